#pragma once

// TFirstRequest: the first GET of a transfer, which learns the length and the validators (its body is
// left to the ranges): a web page, an empty file, an error status, a missing length and a server that
// cannot be reached are told apart here. Skipped when a range probe already told the length. Part of
// TMultipartHttpDownloader, on its thread.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class TMultipartHttpDownloader;

class TFirstRequest {
public:
    explicit TFirstRequest(TMultipartHttpDownloader& downloader) : m_dl(downloader) {}

    // Sends the first request, or, with the length known, starts the ranges after the current event.
    void Send();
    void Clear();
    // A byte arrived: the outage count starts again.
    void ClearOutages() { m_outages = 0; }

private:
    void OnHeaderEnd();
    void OnDone(int error);
    void Retry(int error);   // the server could not be reached
    void Failed(int error);  // an error status, a transport error, no length
    // A preset part table of another file than the server's is dropped: the transfer starts at byte 0.
    void DropOtherFilesTable();

    int m_status = 0;
    QString m_reason;
    bool m_isPage = false;  // the first reply is a web page; m_pageHead holds its start
    QByteArray m_pageHead;
    int m_outages = 0;     // attempts that could not reach the server
    qint64 m_length = -1;  // the Content-Length of the first reply as sent, -1 = none

    TMultipartHttpDownloader& m_dl;
};
