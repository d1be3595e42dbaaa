#pragma once

// TRangeReplyCheck: whether a range reply's head proves it carries the bytes asked for (a 206 whose
// Content-Range starts at the asked byte, or a 200 for a lone part), of the same file as the first
// reply; a changed file starts the transfer again from byte 0, a server that answers every range with
// the whole file is read on one connection. A range's bytes are collected and handed to the Sink in
// blocks of BatchSize (and what is left when its request ends, stops or fails). Part of
// TMultipartHttpDownloader, on its thread.

#include <QtGlobal>

class TMultipartHttpDownloader;
struct TTransferRange;
class THttpCli;

class TRangeReplyCheck {
public:
    explicit TRangeReplyCheck(TMultipartHttpDownloader& downloader) : m_dl(downloader) {}

    // The head of r's reply is in.
    void OnHeaderEnd(TTransferRange* r);
    // Bytes of r's reply: taken up to the part's end and to the end asked for; more than that drops
    // the reply, what it handed over and what waits in its batch.
    void OnData(TTransferRange* r, const char* data, qint64 len);
    // Hands r's batch to the Sink (more: r's reply goes on, so the batch keeps its room).
    void HandOver(TTransferRange& r, bool more = false);
    void HandOverAll(bool more = false);

private:
    // Takes n bytes of r's reply for offset: into r's batch (handed over once BatchSize are in), or
    // straight into the file without a Sink. False when the write failed and the transfer ended.
    bool Take(TTransferRange* r, qint64 offset, const char* data, qint64 n);
    bool OtherVersion(const THttpCli& cli);
    void OneStream(TTransferRange* r);

    TMultipartHttpDownloader& m_dl;
};
