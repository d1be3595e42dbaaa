#pragma once

// TWriteWatch: the transfer's side of its TBlockSink: reads are held while too much waits for the
// disk, a failed write stops the reading and ends the transfer once the queue is through, and blocks
// that did not reach the file are taken off what their parts hold. Part of TMultipartHttpDownloader,
// on its thread.

#include "download/BlockSink.h"

class TMultipartHttpDownloader;

class TWriteWatch {
public:
    explicit TWriteWatch(TMultipartHttpDownloader& downloader) : m_dl(downloader) {}

    // Holds or lets go the replies' reading; a hold ends once the queued blocks are written.
    void Hold(bool hold);
    // Starts watching the Sink for a failed write.
    void Watch();
    // Blocks that did not reach the file end what their parts hold.
    void ApplyFailures(const TBlockSink::TFailure& f);

private:
    void OnWriteFailed();
    void AfterWritesDone(const TBlockSink::TFailure& f);

    TMultipartHttpDownloader& m_dl;
};
