#pragma once

// TRangeRecovery: what follows the end of a range request: the part is done and its connection free,
// or the next piece follows on it; a request that ended before its part did is asked again at once
// after progress, after a growing pause without, after 1, 2, 4 ... s at a server that cannot be
// reached, until the attempts without a byte or the outage limit end the transfer with the reason.
// Part of TMultipartHttpDownloader, on its thread.

#include "download/TransferResult.h"

class TMultipartHttpDownloader;
struct TTransferRange;

class TRangeRecovery {
public:
    explicit TRangeRecovery(TMultipartHttpDownloader& downloader) : m_dl(downloader) {}

    // r's request is over: its part is done, or the next piece follows, or Failed.
    void OnDone(TTransferRange* r, int error);
    // r's request ended before its part did.
    void Failed(TTransferRange& r, int error);

private:
    // Why a range that makes no progress ends the transfer.
    TTransferResult GaveUpOn(const TTransferRange& r, int error) const;
    void Restart(TTransferRange& r, int delayMs);

    TMultipartHttpDownloader& m_dl;
};
