#pragma once

// TRangeReplyCheck: whether a range reply's head proves it carries the bytes asked for (a 206 whose
// Content-Range starts at the asked byte, or a 200 for a lone part), of the same file as the first
// reply; a changed file starts the transfer again from byte 0, a server that answers every range with
// the whole file is read on one connection. Part of TMultipartHttpDownloader, on its thread.

#include <QtGlobal>

class TMultipartHttpDownloader;
struct TTransferRange;
class THttpCli;

class TRangeReplyCheck {
public:
    explicit TRangeReplyCheck(TMultipartHttpDownloader& downloader) : m_dl(downloader) {}

    // The head of r's reply is in.
    void OnHeaderEnd(TTransferRange* r);
    // Bytes of r's reply: written up to the part's end and to the end asked for; more than that
    // drops the reply and what it wrote.
    void OnData(TTransferRange* r, const char* data, qint64 len);

private:
    bool OtherVersion(const THttpCli& cli);
    void OneStream(TTransferRange* r);

    TMultipartHttpDownloader& m_dl;
};
