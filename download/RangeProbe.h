#pragma once

// TRangeProbe: a task's first question to the server, a HEAD for bytes 0-1: whether the server serves
// ranges (a 2-byte reply) and, from a 206's Content-Range, the file's length and validators, so that
// the transfer can skip its first GET. A server that cannot be reached is asked again after 1, 2,
// 4 ... s until nothing has come for the limit. Runs on the task's thread.

#include "platform/http/HttpCli.h"
#include "platform/http/ProxyInfo.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QTimer;

class TRangeProbe : public QObject {
    Q_OBJECT
public:
    // wanted tells whether the task still waits for the answer; when it no longer does, a reply or
    // a due attempt is let go. limitMs gives the outage limit, read when the server cannot be reached
    // (the task's setting may change while the probe runs).
    TRangeProbe(QNetworkAccessManager* nam, std::function<bool()> wanted, std::function<qint64()> limitMs,
                QObject* parent);

    // The probe's request, for its address changes and header lines.
    THttpCli* Client() const { return m_cli; }

    void Start(const QString& url, int idleMs, const TProxyInfo& proxy);
    // No further attempt.
    void StopRetry();
    void Abort() { m_cli->Abort(); }

    // The probe has answered, or failed.
    bool Answered() const { return m_answered; }
    // ... without a usable answer (no connection, an error status).
    bool Failed() const { return m_failed; }
    // The server answered the two bytes asked for; kept from the last answer.
    bool Resumable() const { return m_resumable; }
    // The file's length from a 206's Content-Range, or -1.
    qint64 Length() const { return m_length; }
    const QString& ETag() const { return m_etag; }
    const QString& LastModified() const { return m_lastModified; }

signals:
    // The server could not be reached: asked again after delayMs; reason says why.
    void Retrying(int delayMs, const QString& reason);
    // Nothing came for the limit: the probe has failed with text.
    void GaveUp(const QString& text);
    // The probe has answered (or failed otherwise than by an outage); error is the client's.
    void Done(int error);

private:
    void OnRequestDone(int error);
    void OnUnreachable();

    THttpCli* m_cli;
    QTimer* m_retry;
    std::function<bool()> m_wanted;
    std::function<qint64()> m_limitMs;
    int m_outages = 0;
    QElapsedTimer m_clock;
    bool m_answered = false;
    bool m_failed = false;
    bool m_resumable = false;
    qint64 m_length = -1;
    QString m_etag, m_lastModified;
};
