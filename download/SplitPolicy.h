#pragma once

// TSplitPolicy: keeps the transfer's connections busy: a free connection takes a part that waits,
// else the upper half of the running part worth it most (see RangePlan::ChooseSplit); a part whose
// connection has brought nothing for a while hands what it has left to a fresh connection. Part of
// TMultipartHttpDownloader, on its thread.

class TMultipartHttpDownloader;

class TSplitPolicy {
public:
    explicit TSplitPolicy(TMultipartHttpDownloader& downloader) : m_dl(downloader) {}

    // Starts waiting parts, and splits, while connections are free.
    void StartQueued();
    // Once a second: a stalled part is split or asked again on a new connection.
    void SplitStalled();

private:
    bool SplitLargest();

    TMultipartHttpDownloader& m_dl;
};
