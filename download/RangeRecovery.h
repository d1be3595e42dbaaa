#pragma once

// TRangeRecovery: what follows a range request that ended before its part did: asked again at once
// after progress, after a growing pause without, after 1, 2, 4 ... s at a server that cannot be
// reached, until the attempts without a byte or the outage limit end the transfer with the reason.
// Part of TMultipartHttpDownloader, on its thread.

#include "download/TransferResult.h"

class TMultipartHttpDownloader;
struct TTransferRange;

class TRangeRecovery {
public:
    explicit TRangeRecovery(TMultipartHttpDownloader& downloader) : m_dl(downloader) {}

    void Failed(TTransferRange& r, int error);

private:
    // Why a range that makes no progress ends the transfer.
    TTransferResult GaveUpOn(const TTransferRange& r, int error) const;
    void Restart(TTransferRange& r, int delayMs);

    TMultipartHttpDownloader& m_dl;
};
