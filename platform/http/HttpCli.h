#pragma once

// THttpCli: a small HTTP client over Qt Network, one request at a time.
//
// Settings are public fields, read when a request starts:
//   URL                         address (http or https)
//   Range                       byte range; none = no Range header, Last < 0 = open-ended
//                               ("bytes=First-"). A range request asks for the identity encoding, so
//                               offsets are byte offsets.
//   Proxy/ProxyPort             HTTP proxy; SocksServer/SocksPort/SocksLevel ("5") SOCKS proxy; both
//                               empty = direct. A proxy whose port is not 1-65535 fails the request.
//                               ProxyUsername/ProxyPassword/ProxyAuth authenticate to the HTTP proxy (Basic or NTLM, Qt
//                               picks the scheme the proxy offers), SocksUsername/SocksPassword to the SOCKS 5 proxy.
//                               ApplyProxyInfo fills all of these from a TProxyInfo.
//   FollowRelocation/MaxRedirects  redirects are followed (at most 5 by default) to http/https only.
//   IdleTimeoutMs               no byte (header or body) for this long ends the request with
//                               httpErrTimeout; 0 = never. Not counted while the data is held.
//   MaxBodySize                 more body bytes than this end the request with httpErrTooLarge; -1 = no cap.
//   ReadBufferSize              bytes Qt (or the plain connection's socket) may buffer per reply
//                               (bounds memory when the disk is slow).
//   ExtraHeaders                sent with every request.
//
// https: the system's certificate store, plus SSL_CERT_FILE/SSL_CERT_DIR (see TlsTrust.h). A
// certificate that fails verification is never accepted; the request ends with httpErrSsl and an
// ErrorText such as "the certificate of HOST is not trusted: expired on 2020-02-01". A new connection
// resumes the latest TLS session of its server, whichever manager began it (see TlsSessions.h).
//
// Requests: GetASync()/HeadASync() return at once; the events below arrive through the owning thread's
// event loop. Get()/Head() run the same request synchronously in a local event loop and return the
// error code: use them only from a worker thread (never on the GUI thread).
//
// Events, in order, per request:
//   OnLocationChange(url)   before following each redirect (URL is then the new address)
//   OnHeaderData(line)      each response header of the final reply, as "Name: value"
//   OnHeaderEnd()           after the last header line; StatusCode/ReasonPhrase/ContentLength/... valid
//   OnDocData(data, len)    each block of the body, in order, straight from the socket buffer; the
//                           pointer is valid only during the call. Nothing is kept unless KeepBody.
//   OnRequestDone(error)    exactly once; httpErrNone also for 4xx/5xx statuses (see StatusCode).
// Abort() ends a running request; OnRequestDone(httpErrAborted) follows synchronously.
//
// Plain http requests that ask for the bytes as stored (a Range, or "Accept-Encoding: identity" among
// ExtraHeaders: downloads), direct or through the SOCKS proxy, go over a connection of the client's
// thread (TPlainExchange): no network thread, and the connection stays open for the thread's next
// such request to the same server (TIdleConnections). The same headers go out, the same events,
// error codes and texts come back. Everything else (https, an HTTP proxy, pages, which Qt may get
// compressed and inflates) goes through a QNetworkAccessManager: the client's own, made on first
// use, unless one is handed in (Qt allows 6 connections per host per manager: share one only among
// clients with the same proxy and at most 6 at a time). It never uses HTTP/2, so each range is its
// own connection. Create and use it in a single thread.

#include "platform/http/ProxyInfo.h"

#include <optional>

#include <QElapsedTimer>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class TPlainExchange;

enum THttpError {
    httpErrNone = 0,
    httpErrAborted = 1,
    httpErrTimeout = 2,
    httpErrConnectionRefused = 3,
    httpErrHostNotFound = 4,
    httpErrRemoteClosed = 5,
    httpErrProxy = 6,
    httpErrProxyAuth = 7,
    httpErrTooManyRedirects = 8,
    httpErrBadRedirect = 9,
    httpErrTooLarge = 10,
    httpErrSsl = 11,
    httpErrProtocol = 12,
    httpErrBadUrl = 13,
    httpErrOther = 14,
    httpErrUnreachable = 15,  // no route to the host, the network is down
};

// The bytes First..Last (inclusive) of a resource; Last < 0: to its end.
struct TByteRange {
    qint64 First = 0;
    qint64 Last = -1;
};

// A short English text for an error code.
QString HttpErrorText(int error);

class THttpCli : public QObject {
    Q_OBJECT
public:
    // manager: shared with other clients (not owned; its proxy is set before each request), or null
    // for a manager of the client's own.
    explicit THttpCli(QObject* parent = nullptr, QNetworkAccessManager* manager = nullptr);
    ~THttpCli() override;

    // Settings.
    QString URL;
    std::optional<TByteRange> Range;
    QString Proxy;
    int ProxyPort = 0;
    QString ProxyUsername;
    QString ProxyPassword;
    THttpAuthMode ProxyAuth = httpAuthNone;
    QString SocksServer;
    int SocksPort = 0;
    QString SocksLevel;
    QString SocksUsername;
    QString SocksPassword;
    bool FollowRelocation = true;
    int MaxRedirects = 5;
    int IdleTimeoutMs = 0;
    qint64 MaxBodySize = -1;
    qint64 ReadBufferSize = 1 << 20;
    qint64 MaxRead = 0;     // the most one OnDocData carries (a speed limit's share); 0: the usual block
    bool KeepBody = false;  // collect the body into Body() (pages, not downloads)
    QList<QPair<QByteArray, QByteArray>> ExtraHeaders;

    // Requests.
    bool GetASync();
    bool HeadASync();
    int Get();
    int Head();
    void Abort();
    bool Busy() const { return m_reply != nullptr || m_onPlain; }
    // While held, no OnDocData: the body waits in the reply, whose bounded read buffer then holds the
    // connection back. Releasing reads on, and ends a reply that finished meanwhile.
    void HoldData(bool hold);

    // Results of the last request.
    int StatusCode() const { return m_status; }
    QString ReasonPhrase() const { return m_reason; }
    qint64 ContentLength() const { return m_contentLength; }  // -1 when not sent
    QString ContentType() const { return m_contentType; }
    QString AcceptRanges() const { return m_acceptRanges; }
    QString ContentRange() const { return m_contentRange; }  // raw "bytes a-b/c" or empty
    QString Location() const { return m_location; }          // final address after redirects
    QString ETag() const { return m_etag; }
    QString LastModified() const { return m_lastModified; }
    QByteArray Header(const QByteArray& name) const;
    QList<QPair<QByteArray, QByteArray>> ResponseHeaders() const { return m_headers; }
    qint64 RcvdCount() const { return m_rcvd; }
    int Error() const { return m_error; }
    QString ErrorText() const { return m_errorText; }
    // The request failed before the server (or the proxy) sent a byte, because it could not be
    // reached: refused, reset, no route, name not found, or a time-out. Worth asking again later,
    // unlike a server that answers wrongly.
    bool Unreachable() const { return m_unreachable; }
    // The reply had a status line but not one header line: Qt drops a head of more than 100 lines
    // whole (and then reads the body up to the end of the connection).
    bool HeadDropped() const { return m_headerDone && m_status > 0 && m_headers.isEmpty(); }
    const QByteArray& Body() const { return m_body; }
    // The manager of the requests that go through Qt; null until the first such request.
    QNetworkAccessManager* Manager() const { return m_nam; }
    // The last request (its last redirect) went over a connection of the thread's own, not Qt's.
    bool PlainTransport() const { return m_usedPlain; }
    // Closes the calling thread's idle plain connections (they also close on their own after
    // TIdleConnections::IdleMs()).
    static void CloseIdleConnections();
    // The requests from now on go through manager (shared, not owned). Not while Busy.
    void SetManager(QNetworkAccessManager* manager);

    // Parses "bytes a-b/c" (c may be "*"); false when malformed.
    static bool ParseContentRange(const QString& text, qint64& first, qint64& last, qint64& total);

signals:
    void OnLocationChange(const QString& url);
    void OnHeaderData(const QString& line);
    void OnHeaderEnd();
    void OnDocData(const char* data, qint64 len);
    void OnRequestDone(int error);

private:
    bool Start(bool head);
    void Send();
    void ApplyProxy();
    void OnMetaData();
    void OnReadyRead();
    void OnFinished();
    void OnIdle();
    void Finish(int error, const QString& text = {});
    void FinishLater(int error, const QString& text = {});
    void DropReply();
    int MapError(int qtError) const;
    QString ProxyName() const;
    QString DescribeFailure(int code, int qtError, const QString& qtText) const;
    void TakeHead(int status, const QString& reason, const QList<QPair<QByteArray, QByteArray>>& headers);
    void Redirect(const QByteArray& location);
    void EndWith(int qtError, const QString& qtText);
    QNetworkAccessManager* Nam();
    // The plain transport (HttpCliPlain.cpp).
    bool SendPlain(const QList<QPair<QByteArray, QByteArray>>& headers, bool identity);
    void OnPlainData(const char* data, qint64 len);
    void OnPlainDone(int socketError, const QString& socketText);

    QNetworkAccessManager* m_nam = nullptr;
    QNetworkReply* m_reply = nullptr;
    TPlainExchange* m_plain = nullptr;
    bool m_onPlain = false;    // the running request is on m_plain
    bool m_usedPlain = false;  // ... or the last one was
    QElapsedTimer m_quiet;     // since the plain transport last read a byte
    QTimer* m_idle = nullptr;
    bool m_head = false;
    bool m_headerDone = false;
    bool m_redirecting = false;
    bool m_finishing = false;
    bool m_hold = false;
    bool m_finishHeld = false;  // the reply finished while held, with bytes still unread
    int m_dispatching = 0;      // inside a signal of the reply
    bool m_gotByte = false;     // the current request's reply has sent something
    bool m_sent = false;        // ... its request reached a server (or the proxy)
    bool m_unreachable = false;
    QStringList m_visited;  // addresses of this request's redirects, to name a loop
    int m_redirects = 0;
    quint64 m_gen = 0;
    QUrl m_url;
    int m_status = 0;
    QString m_reason;
    qint64 m_contentLength = -1;
    QString m_contentType, m_acceptRanges, m_contentRange, m_location, m_etag, m_lastModified;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_rcvd = 0;
    int m_error = httpErrNone;
    QString m_errorText;
    QString m_certText;  // the certificate errors of the running request, for the user
    QByteArray m_body;
    QByteArray m_buf;
};

// Sets a client's proxy and credential fields from the user's proxy settings.
void ApplyProxyInfo(THttpCli& client, const TProxyInfo& info);
