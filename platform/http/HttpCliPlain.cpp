// THttpCli's plain transport: the request head as Qt's HTTP layer writes it, the exchange's events
// turned into the client's, its failures into Qt's reply errors and so into the same codes and texts.

#include "platform/http/HttpCli.h"

#include "platform/http/IdleConnections.h"
#include "platform/http/PlainExchange.h"

#include <QLocale>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>

namespace {
using THeaders = QList<QPair<QByteArray, QByteArray>>;

// Qt's reply error and text for a socket's failure during a request. Qt 6.4 reports a SOCKS proxy's
// refusal, closing or silence as an unknown network error with the socket's text.
QPair<int, QString> AsReplyError(int socketError, const QString& socketText, const QString& host) {
    // Switches on an int because TPlainExchange::ProtocolError is mixed in with the socket's own
    // codes. MapError then finishes the job: SocketTimeoutError becomes TimeoutError here and
    // httpErrTimeout there.
    switch (socketError) {
        case QAbstractSocket::HostNotFoundError:
            return {QNetworkReply::HostNotFoundError, QStringLiteral("Host %1 not found").arg(host)};
        case QAbstractSocket::ConnectionRefusedError:
            return {QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused")};
        case QAbstractSocket::RemoteHostClosedError:
            return {QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed")};
        case QAbstractSocket::SocketTimeoutError:
            return {QNetworkReply::TimeoutError, QStringLiteral("Socket operation timed out")};
        case QAbstractSocket::ProxyAuthenticationRequiredError:
            return {QNetworkReply::ProxyAuthenticationRequiredError, QStringLiteral("Proxy requires authentication")};
        case TPlainExchange::ProtocolError:
            return {QNetworkReply::ProtocolFailure, QStringLiteral("Data corrupted: %1").arg(socketText)};
        // The code says nothing specific here, so the socket's own text is passed on as the only
        // detail.
        default:
            return {QNetworkReply::UnknownNetworkError, socketText};
    }
}

// Header names ignore case, so a caller's "user-agent" also suppresses the default "User-Agent".
bool Has(const THeaders& headers, const char* name) {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The Accept-Language Qt sends when none is set.
QByteArray AcceptLanguage() {
    // Worked out once per process, on the first call; a later change of the system locale is not
    // seen. Examples: "C" gives "en,*", en_US gives "en-US,*", de_DE gives "de-DE,en,*".
    static const QByteArray value = [] {
        const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
        if (locale == QLatin1String("C"))
            return QByteArray("en,*");
        if (locale.startsWith(QLatin1String("en-")))
            return (locale + QStringLiteral(",*")).toLatin1();
        return (locale + QStringLiteral(",en,*")).toLatin1();
    }();
    return value;
}

QByteArray RequestHead(const QUrl& url, bool head, const THeaders& headers) {
    // What remains is the path and query: "/a?b#c" is sent as "/a?b". The request line needs a
    // leading slash, so an empty path becomes "/" and a bare "?b" becomes "/?b".
    QByteArray path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (path.isEmpty() || path.startsWith('?'))
        path.prepend('/');
    QByteArray host = QUrl::toAce(url.host());
    // Brackets keep the colons of an IPv6 literal apart from the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    // The default port is left out: port 80 sends the bare host name, port 8080 adds ":8080".
    if (url.port() != -1 && url.port() != 80)
        host += ':' + QByteArray::number(url.port());
    QByteArray out = (head ? "HEAD " : "GET ") + path + " HTTP/1.1\r\n";
    // Each default is added only if the caller has not set that header, so none is sent twice; the
    // caller's headers keep their own order between the defaults.
    THeaders all;
    if (!Has(headers, "Host"))
        all.append(QPair<QByteArray, QByteArray>("Host", host));
    if (!Has(headers, "Cache-Control"))
        all.append(QPair<QByteArray, QByteArray>("Cache-Control", "no-cache"));
    if (!Has(headers, "Pragma"))
        all.append(QPair<QByteArray, QByteArray>("Pragma", "no-cache"));
    all += headers;
    if (!Has(headers, "Connection"))
        all.append(QPair<QByteArray, QByteArray>("Connection", "Keep-Alive"));
    if (!Has(headers, "Accept-Language"))
        all.append(QPair<QByteArray, QByteArray>("Accept-Language", AcceptLanguage()));
    if (!Has(headers, "User-Agent"))
        all.append(QPair<QByteArray, QByteArray>("User-Agent", "Mozilla/5.0"));
    for (const auto& h : std::as_const(all)) out += h.first + ": " + h.second + "\r\n";
    // The empty line ends the head; without it the server would go on waiting for more headers.
    return out + "\r\n";
}
}  // namespace

void THttpCli::CloseIdleConnections() {
    TIdleConnections::OfThisThread().CloseAll();
}

// False means nothing was started and the request has to go through Qt; true means its end will
// arrive in OnPlainDone.
bool THttpCli::SendPlain(const QList<QPair<QByteArray, QByteArray>>& headers, bool asStored) {
    // Pages may come compressed, which Qt inflates; credentials in the address need Qt's answer to a
    // challenge; an HTTP proxy needs Qt's proxy handling.
    m_usedPlain = false;
    if (!asStored || !Proxy.isEmpty() || !m_url.userInfo().isEmpty() ||
        m_url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (!SocksServer.isEmpty()) {
        // The cast keeps only the low 16 bits (65616 would become 80), so the port's range must be
        // checked before this point.
        proxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, SocksServer, quint16(SocksPort));
        if (!SocksUsername.isEmpty()) {
            proxy.setUser(SocksUsername);
            proxy.setPassword(SocksPassword);
        }
    }
    // Made once and reused by later requests. The callbacks capture this, which holds because the
    // exchange is the client's child.
    if (!m_plain) {
        m_plain = new TPlainExchange(MaxRead, this);
        m_plain->OnSent = [this] { m_sent = true; };
        m_plain->OnActivity = [this] {
            m_gotByte = true;
            m_quiet.restart();
        };
        m_plain->OnHead = [this](int status, const QByteArray& reason, const THeaders& h) {
            TakeHead(status, QString::fromLatin1(reason), h);
        };
        m_plain->OnData = [this](const char* data, qint64 len) { OnPlainData(data, len); };
        m_plain->OnDone = [this](int error, const QString& text) { OnPlainDone(error, text); };
    }
    // Set before Start, so that Busy() is already true for any callback from there on.
    m_onPlain = true;
    m_usedPlain = true;
    m_quiet.restart();
    // A hold outlives a single request, so it is handed over before the exchange can deliver data.
    m_plain->SetHold(m_hold);
    m_plain->Start(m_url.host(), quint16(m_url.port(80)), proxy, RequestHead(m_url, m_head, headers), m_head,
                   ReadBufferSize);
    if (IdleTimeoutMs > 0 && !m_hold)
        m_idle->start(IdleTimeoutMs);
    return true;
}

void THttpCli::OnPlainData(const char* data, qint64 len) {
    if (m_redirecting || !m_headerDone)
        return;  // a redirect's body
    // Tested before the block is counted, so a block that crosses the cap is dropped whole: with a
    // cap of 100 and 90 received, 10 more bytes pass, while 20 end the request and RcvdCount()
    // stays 90.
    if (MaxBodySize >= 0 && m_rcvd + len > MaxBodySize) {
        Finish(httpErrTooLarge);
        return;
    }
    // Count and Body() are updated before the signal, so a slot sees totals that include this
    // block; nothing is touched after it, as a slot may abort the request.
    m_rcvd += len;
    if (KeepBody)
        m_body.append(data, len);
    emit OnDocData(data, len);
}

void THttpCli::OnPlainDone(int socketError, const QString& socketText) {
    // Cleared first, since the calls below may begin another request, whose flag must not be wiped
    // afterwards.
    m_onPlain = false;
    m_idle->stop();
    // A negative code means the exchange ended without a failure, except ProtocolError, which has
    // to be excluded by name.
    if (socketError < 0 && socketError != TPlainExchange::ProtocolError) {
        // A redirect is followed only now, once the exchange that brought it is over.
        if (m_redirecting)
            Redirect(Header("Location"));
        else
            EndWith(QNetworkReply::NoError, {});
        return;
    }
    // Translated into Qt's terms so that EndWith can treat both transports alike.
    const auto [error, text] = AsReplyError(socketError, socketText, m_url.host());
    EndWith(error, text);
}
