#pragma once

// TTransferRange: one running part of a TMultipartHttpDownloader transfer: its connection, where its
// current request stands and how the connection has fared.

#include <QByteArray>
#include <QtGlobal>

class THttpCli;

struct TTransferRange {
    THttpCli* cli = nullptr;
    int pos = 0;
    qint64 start = 0;      // first byte of the current request
    qint64 end = 0;        // the part's EndSize (lowered when the part is split)
    qint64 dataCount = 0;  // bytes of the current request taken (handed to the writer or in batch)
    qint64 best = 0;       // first byte not yet handed to the writer (all of BeginSize..best-1 was)
    // Bytes taken and not yet handed to the writer: the last batch.size() of the current request's.
    QByteArray batch;
    qint64 bestAtSend = 0;
    qint64 askedLast = -1;  // last byte the current request asked for, then the last its reply brings
    qint64 replyLast = -1;  // last byte the current reply announced (its Content-Range)
    qint64 sentMs = 0;      // when the current request was sent (downloader's clock)
    qint64 runFrom = 0;     // first byte and time of this run of requests (since the last failure)
    qint64 runMs = 0;
    double pace = 0;    // bytes per millisecond of the last request that ended at its end; 0 = unknown
    qint64 waitMs = 0;  // from sending the current request to its reply's head
    bool done = false;
    bool started = false;   // holds a connection (a request or a pending restart)
    bool accepted = false;  // the reply's head proved it carries the range asked for
    int status = 0;
    int fruitless = 0;  // failed attempts in a row without a new byte
    int outages = 0;    // attempts in a row that could not reach the server
    qint64 lastByteMs = 0;
    quint64 gen = 0;  // bumps on every request, so stale restarts are dropped

    // The first byte not yet here, of the current request or of an earlier one.
    qint64 Reached() const { return qMax(best, start + dataCount); }
    // The first byte not yet handed to the writer: what a part table may count.
    qint64 Handed() const { return Reached() - batch.size(); }
};
