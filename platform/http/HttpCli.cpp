/*
 * Runs one HTTP request at a time and reports it through signals that end with OnRequestDone.
 * Start clears the last results and Send issues the request, either as a plain exchange or through
 * Qt's network manager. TakeHead records the reply's headers, OnReadyRead delivers the body in
 * blocks, and a redirect leads back to Send with the new address. EndWith translates the
 * transport's outcome before Finish closes the request. Handlers may abort or start again from
 * inside a signal, so code that emits one checks m_reply or the generation m_gen, which rises
 * whenever a request ends, before going on.
 */
#include "platform/http/HttpCli.h"

#include "platform/http/PlainExchange.h"
#include "platform/http/TlsSessions.h"
#include "platform/http/TlsTrust.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>

namespace {
constexpr qint64 kBlockSize = 256 * 1024;  // one read from the reply per OnDocData

// Marks the client as inside one of its reply's signals for as long as it lives.
class TDispatch {
public:
    // A counter and not a flag, because the marks nest: OnFinished calls OnReadyRead, which may
    // call OnMetaData. DropReply must see a value above zero until the outermost of them returns.
    explicit TDispatch(int& depth) : m_depth(depth) { ++m_depth; }
    ~TDispatch() { --m_depth; }
    TDispatch(const TDispatch&) = delete;
    TDispatch& operator=(const TDispatch&) = delete;

private:
    int& m_depth;
};

}  // namespace

THttpCli::THttpCli(QObject* parent, QNetworkAccessManager* manager) : QObject(parent), m_nam(manager) {
    // Redirects are left to this client, which counts them and announces each new address.
    if (m_nam)
        m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_idle = new QTimer(this);
    m_idle->setSingleShot(true);
    connect(m_idle, &QTimer::timeout, this, &THttpCli::OnIdle);
}

void THttpCli::SetManager(QNetworkAccessManager* manager) {
    // A running request keeps its manager: the call then changes nothing.
    if (!manager || manager == m_nam || Busy())
        return;
    // A manager is deleted here only if this client is its parent, as with the one Nam makes; one
    // owned elsewhere is left alone.
    if (m_nam && m_nam->parent() == this)
        m_nam->deleteLater();
    m_nam = manager;
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

THttpCli::~THttpCli() {
    if (m_reply) {
        // Aborting a reply emits finished, which must not reach OnFinished in a client that is
        // being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
        m_reply = nullptr;
    }
}

bool THttpCli::GetASync() {
    return Start(false);
}
bool THttpCli::HeadASync() {
    return Start(true);
}

// Blocks the caller in a local event loop, in which other events and handlers keep running. If
// Start refuses, the loop is not entered and the error stored earlier is returned.
int THttpCli::Get() {
    QEventLoop loop;
    auto c = connect(this, &THttpCli::OnRequestDone, &loop, &QEventLoop::quit);
    if (Start(false))
        loop.exec();
    disconnect(c);
    return m_error;
}

int THttpCli::Head() {
    QEventLoop loop;
    auto c = connect(this, &THttpCli::OnRequestDone, &loop, &QEventLoop::quit);
    if (Start(true))
        loop.exec();
    disconnect(c);
    return m_error;
}

// The first header of that name counts. A missing one gives a null array, which TakeHead uses to
// tell a redirect with a Location from one without.
QByteArray THttpCli::Header(const QByteArray& name) const {
    for (const auto& h : m_headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool THttpCli::ParseContentRange(const QString& text, qint64& first, qint64& last, qint64& total) {
    static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    bool ok1 = false, ok2 = false;
    first = m.captured(1).toLongLong(&ok1);
    last = m.captured(2).toLongLong(&ok2);
    total = m.captured(3) == QLatin1String("*") ? -1 : m.captured(3).toLongLong();
    // The outputs are already written at this point, so a reversed range such as "bytes 9-3/20"
    // changes them and still returns false.
    return ok1 && ok2 && first <= last;
}

QNetworkAccessManager* THttpCli::Nam() {
    if (!m_nam) {
        m_nam = new QNetworkAccessManager(this);
        m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return m_nam;
}

// False means that a request is still going or about to report its end. A bad address returns
// true, and its error arrives through OnRequestDone.
bool THttpCli::Start(bool head) {
    if (Busy() || m_finishing)
        return false;
    m_head = head;
    m_redirects = 0;
    m_status = 0;
    m_reason.clear();
    m_contentLength = -1;
    m_contentType.clear();
    m_acceptRanges.clear();
    m_contentRange.clear();
    m_etag.clear();
    m_lastModified.clear();
    m_headers.clear();
    m_rcvd = 0;
    m_error = httpErrNone;
    m_errorText.clear();
    m_body.clear();
    m_unreachable = false;
    m_visited.clear();
    m_url = QUrl(URL.trimmed());
    m_location = m_url.toString();
    const QString scheme = m_url.scheme().toLower();
    if (!m_url.isValid() || m_url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Get and Head enter their event loop only after Start returns, so a signal sent from here
        // would be missed and the loop would not end.
        FinishLater(httpErrBadUrl);
        return true;
    }
    Send();
    return true;
}

void THttpCli::FinishLater(int error, const QString& text) {
    // Still asynchronous, so callers see one code path; an Abort before then wins.
    m_finishing = true;
    // The flag alone is not enough: after an Abort and a new Start that also waits here, the old
    // timer would end the new request. The generation differs by then.
    const quint64 gen = m_gen;
    QTimer::singleShot(0, this, [this, gen, error, text] {
        if (m_finishing && gen == m_gen)
            Finish(error, text);
    });
}

void THttpCli::ApplyProxy() {
    // Set explicitly even for a direct connection: the manager is reused, so it could still hold
    // an earlier proxy, and a manager without a setting follows the application's proxy. An HTTP
    // proxy takes precedence if a SOCKS server is given too.
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (!Proxy.isEmpty()) {
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, Proxy, quint16(ProxyPort));
        if (ProxyAuth != httpAuthNone && !ProxyUsername.isEmpty()) {
            proxy.setUser(ProxyUsername);
            proxy.setPassword(ProxyPassword);
        }
    } else if (!SocksServer.isEmpty()) {
        proxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, SocksServer, quint16(SocksPort));
        if (!SocksUsername.isEmpty()) {
            proxy.setUser(SocksUsername);
            proxy.setPassword(SocksPassword);
        }
    }
    Nam()->setProxy(proxy);
}

void THttpCli::Send() {
    // A proxy that cannot be used must not turn into a direct connection.
    auto invalid = [](int port) { return port < 1 || port > 65535; };
    // The SOCKS port matters only when no HTTP proxy is set. ApplyProxy narrows the port to 16
    // bits, which would turn 65536 into 0.
    if ((!Proxy.isEmpty() && invalid(ProxyPort)) || (Proxy.isEmpty() && !SocksServer.isEmpty() && invalid(SocksPort))) {
        FinishLater(httpErrProxy, QStringLiteral("Invalid proxy port"));
        return;
    }
    const bool secure = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (secure) {
        if (!QSslSocket::supportsSsl()) {
            FinishLater(httpErrSsl, QStringLiteral("secure connections are not available: no TLS library"));
            return;
        }
        EnsureTlsTrust();  // before the request copies the default configuration
    }
    QList<QPair<QByteArray, QByteArray>> headers;
    bool identity = false;
    // First 0 and Last 1 give "bytes=0-1"; a negative Last leaves the end open, as in
    // "bytes=500-".
    if (Range && Range->First >= 0) {
        const QByteArray last = Range->Last >= 0 ? QByteArray::number(Range->Last) : QByteArray();
        headers.append(
            QPair<QByteArray, QByteArray>("Range", "bytes=" + QByteArray::number(Range->First) + '-' + last));
        identity = true;
    }
    bool asStored = identity;
    // An Accept-Encoding given by the caller replaces the one a range would add, so the header is
    // not sent twice. asStored then follows the caller's value.
    for (const auto& h : ExtraHeaders) {
        headers.append(h);
        if (h.first.compare("Accept-Encoding", Qt::CaseInsensitive) == 0) {
            identity = false;
            asStored = h.second.trimmed().compare("identity", Qt::CaseInsensitive) == 0;
        }
    }
    // Qt inflates gzip silently; byte offsets need the bytes as stored.
    if (identity)
        headers.append(QPair<QByteArray, QByteArray>("Accept-Encoding", "identity"));
    // These flags belong to one hop and are reset for each, while the redirect count and the
    // visited addresses are reset only in Start.
    m_headerDone = false;
    m_redirecting = false;
    m_gotByte = false;
    m_sent = false;
    // The second argument holds for http requests that want their bytes as stored. A true result
    // means the exchange has taken the request, and Qt's path below is skipped.
    if (SendPlain(headers, asStored && !secure))
        return;
    // Must come before the request is made: besides setting the proxy it creates the manager,
    // through Nam, if there is none yet, and m_nam is used directly below.
    ApplyProxy();
    QNetworkRequest req(m_url);
    if (secure)
        OfferTlsSession(req, m_url);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& h : std::as_const(headers)) req.setRawHeader(h.first, h.second);
    m_reply = m_head ? m_nam->head(req) : m_nam->get(req);
    // Without a limit Qt goes on buffering the body in memory while nobody reads it, as during
    // HoldData.
    if (ReadBufferSize > 0)
        m_reply->setReadBufferSize(ReadBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &THttpCli::OnMetaData);
    connect(m_reply, &QIODevice::readyRead, this, &THttpCli::OnReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &THttpCli::OnFinished);
    // Lets OnIdle tell a server that does not answer from a connection that was never made.
    connect(m_reply, &QNetworkReply::requestSent, this, [this] { m_sent = true; });
    m_certText.clear();
    if (secure)
        connect(m_reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
            // Not ignored: the handshake fails, and the reply's finish reports this text.
            m_certText = DescribeCertificateErrors(errors, m_url.host());
        });
    // The limit is on silence, not on the whole request: it starts anew for each hop and whenever
    // headers or data arrive.
    if (IdleTimeoutMs > 0 && !m_hold)
        m_idle->start(IdleTimeoutMs);
}

void THttpCli::OnMetaData() {
    // Reached from the reply's signal and from OnReadyRead; m_headerDone keeps the head from being
    // reported twice.
    if (!m_reply || m_headerDone || m_redirecting)
        return;
    const TDispatch guard(m_dispatching);
    QNetworkReply* reply = m_reply;
    if (IdleTimeoutMs > 0 && !m_hold)
        m_idle->start(IdleTimeoutMs);
    const QVariant st = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!st.isValid())
        return;
    m_gotByte = true;
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const auto& h : reply->rawHeaderPairs()) headers.append({h.first, h.second});
    TakeHead(st.toInt(),
             QString::fromLatin1(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()), headers);
}

void THttpCli::TakeHead(int status, const QString& reason, const QList<QPair<QByteArray, QByteArray>>& headers) {
    m_headers = headers;
    // The status and the other head fields stay unset for a redirect, since they describe the
    // final answer. Without a Location there is nowhere to go, so such a reply is treated as the
    // final answer itself.
    if (FollowRelocation && (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        !Header("Location").isNull()) {
        m_redirecting = true;
        return;
    }
    m_headerDone = true;
    m_status = status;
    m_reason = reason;
    bool ok = false;
    // A missing, malformed or negative length is stored as -1, so that it differs from a true
    // length of 0.
    const qint64 len = Header("Content-Length").trimmed().toLongLong(&ok);
    m_contentLength = ok && len >= 0 ? len : -1;
    m_contentType = QString::fromLatin1(Header("Content-Type"));
    m_acceptRanges = QString::fromLatin1(Header("Accept-Ranges"));
    m_contentRange = QString::fromLatin1(Header("Content-Range"));
    m_etag = QString::fromLatin1(Header("ETag"));
    m_lastModified = QString::fromLatin1(Header("Last-Modified"));
    // A handler may abort and even start another request; the rest of this head must not be
    // reported as the new one's.
    const quint64 gen = m_gen;
    for (const auto& h : headers) {
        emit OnHeaderData(QString::fromLatin1(h.first) + QStringLiteral(": ") + QString::fromUtf8(h.second));
        if (gen != m_gen)
            return;  // aborted by a handler
    }
    emit OnHeaderEnd();
}

void THttpCli::OnReadyRead() {
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    const TDispatch guard(m_dispatching);
    if (IdleTimeoutMs > 0 && !m_hold)
        m_idle->start(IdleTimeoutMs);
    // The head has to be reported before the first data. Its handlers may end the request, hence
    // the comparison after the call.
    if (!m_headerDone) {
        OnMetaData();
        if (m_reply != reply)
            return;
    }
    m_gotByte = m_gotByte || reply->bytesAvailable() > 0;
    // The body of a redirect is read and dropped: it is not the caller's data, and left unread it
    // could fill a limited read buffer and keep the reply from finishing.
    if (m_redirecting || !m_headerDone) {
        reply->readAll();
        return;
    }
    if (m_buf.size() != kBlockSize)
        m_buf.resize(kBlockSize);
    // All conditions are tested again for each block, because an OnDocData handler may abort, hold
    // the data or start another request.
    while (m_reply == reply && !m_hold && reply->bytesAvailable() > 0) {
        // A MaxRead of 4096 gives blocks of at most 4096 bytes. Zero or less means no cap of its
        // own, and larger values are cut to the size of m_buf.
        const qint64 n = reply->read(m_buf.data(), MaxRead > 0 ? qMin(MaxRead, kBlockSize) : kBlockSize);
        if (n <= 0)
            break;
        // Checked before delivery: with a limit of 1000 and 900 bytes received, a block of 200
        // ends the request and none of it is passed on. A negative limit switches the check off.
        if (MaxBodySize >= 0 && m_rcvd + n > MaxBodySize) {
            Finish(httpErrTooLarge);
            return;
        }
        m_rcvd += n;
        if (KeepBody)
            m_body.append(m_buf.constData(), n);
        // The pointer leads into m_buf, which the next read overwrites, so a handler that keeps
        // the data must copy it.
        emit OnDocData(m_buf.constData(), n);
    }
}

void THttpCli::OnFinished() {
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    const TDispatch guard(m_dispatching);
    OnReadyRead();  // whatever is still buffered
    if (m_reply != reply)
        return;
    // The caller has paused with data still unread, so the end is put off. Releasing the hold
    // calls this method again, which delivers the rest first.
    if (m_hold && m_headerDone && !m_redirecting && reply->bytesAvailable() > 0) {
        m_finishHeld = true;
        return;
    }
    if (m_redirecting) {
        Redirect(reply->rawHeader("Location"));
        return;
    }
    EndWith(reply->error(), reply->errorString());
}

void THttpCli::Redirect(const QByteArray& location) {
    m_headers.clear();
    const QUrl target = m_url.resolved(QUrl(QString::fromUtf8(location.trimmed())));
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        Finish(httpErrBadRedirect);
        return;
    }
    m_visited.append(m_url.toString());
    // With MaxRedirects at 5, five redirects are followed and the sixth ends the request. A loop
    // is not cut short: it runs up to the limit too, and the visited addresses only decide which
    // text is reported.
    if (++m_redirects > MaxRedirects) {
        const QString again = target.toString();
        Finish(httpErrTooManyRedirects,
               m_visited.contains(again)
                   ? QStringLiteral("Too many redirections: the address redirects in a loop (%1)").arg(again)
                   : QStringLiteral("Too many redirections (more than %1)").arg(MaxRedirects));
        return;
    }
    DropReply();
    m_url = target;
    m_location = target.toString();
    emit OnLocationChange(m_location);
    // The old reply was dropped before the signal, so a client that is busy now has been given a
    // new request by a handler, and sending this one would overwrite it.
    if (Busy() || m_finishing)
        return;
    Send();
}

void THttpCli::EndWith(int err, const QString& errText) {
    int code = httpErrNone;
    if (err != QNetworkReply::NoError) {
        // Qt also reports HTTP statuses as errors: a 404 arrives as 203, a 503 as 403 and a 400 as
        // ProtocolInvalidOperationError. Once a head was received these count as answers, so the
        // error stays httpErrNone and the caller reads the status.
        const bool httpLevel = m_headerDone && m_status > 0 &&
                               ((err >= 201 && err <= 299) || (err >= 401 && err <= 499) ||
                                err == QNetworkReply::ProtocolInvalidOperationError);
        if (!httpLevel)
            code = MapError(err);
    }
    // An end without an error and without a final head is still no usable answer.
    if (code == httpErrNone && !m_headerDone)
        code = httpErrProtocol;
    QString text = code == httpErrNone ? QString() : errText;
    // A certificate problem recorded during the handshake explains the failure better than Qt's
    // general message, so it comes first, whatever code Qt's error was mapped to.
    if (code != httpErrNone && !m_certText.isEmpty()) {
        code = httpErrSsl;
        text = m_certText;
    } else if (code == httpErrSsl) {
        text = QStringLiteral("the secure connection to %1 failed: %2").arg(m_url.host(), errText);
    } else if (code != httpErrNone) {
        text = DescribeFailure(code, err, text);
    } else if (m_reply && m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        KeepTlsSession(*m_reply, m_url);  // https always goes through Qt's reply
    }
    // True only if nothing of an answer arrived and the error is one of reaching the other end; a
    // connection lost in mid-body does not count. Qt's unspecific network error is included only
    // when a proxy is set. Finish clears the flag again on success or abort.
    m_unreachable = !m_gotByte && !m_headerDone &&
                    (code == httpErrConnectionRefused || code == httpErrHostNotFound || code == httpErrRemoteClosed ||
                     code == httpErrTimeout || code == httpErrUnreachable ||
                     (code == httpErrProxy && err != QNetworkReply::UnknownProxyError) ||
                     (!ProxyName().isEmpty() && err == QNetworkReply::UnknownNetworkError));
    Finish(code, text);
}

// Empty means a direct connection. The HTTP proxy comes before SOCKS, as in ApplyProxy, so that
// messages name the proxy really used.
QString THttpCli::ProxyName() const {
    if (!Proxy.isEmpty())
        return Proxy + QLatin1Char(':') + QString::number(ProxyPort);
    if (!SocksServer.isEmpty())
        return SocksServer + QLatin1Char(':') + QString::number(SocksPort);
    return {};
}

QString THttpCli::DescribeFailure(int code, int qtError, const QString& qtText) const {
    // Through a proxy Qt often reports the proxy's failure as the server's ("Connection refused").
    const QString proxy = ProxyName();
    // After the first byte of an answer the proxy has done its part, so a later failure is not
    // blamed on it.
    if (!proxy.isEmpty() && !m_gotByte) {
        switch (qtError) {
            case QNetworkReply::ConnectionRefusedError:
            case QNetworkReply::ProxyConnectionRefusedError:
                return QStringLiteral("the proxy %1 refused the connection").arg(proxy);
            case QNetworkReply::ProxyNotFoundError:
                return QStringLiteral("the proxy host %1 was not found").arg(Proxy.isEmpty() ? SocksServer : Proxy);
            case QNetworkReply::ProxyConnectionClosedError:
                return QStringLiteral("the proxy %1 closed the connection").arg(proxy);
            case QNetworkReply::ProxyTimeoutError:
                return QStringLiteral("the proxy %1 did not answer in time").arg(proxy);
            case QNetworkReply::UnknownNetworkError:
                if (!SocksServer.isEmpty() && Proxy.isEmpty())
                    return QStringLiteral("the proxy %1 cannot be used: %2").arg(proxy, qtText);
                break;
            default:
                break;
        }
    }
    if (code == httpErrHostNotFound)
        return QStringLiteral("the host name %1 was not found").arg(m_url.host());
    return qtText;
}

void THttpCli::OnIdle() {
    if (!Busy())
        return;
    // On the plain exchange m_quiet measures the silence. With a limit of 30000 ms and 12000 ms of
    // quiet, the timer is set again for the remaining 18000.
    if (m_onPlain && m_quiet.isValid() && m_quiet.elapsed() < IdleTimeoutMs) {
        m_idle->start(int(IdleTimeoutMs - m_quiet.elapsed()));  // bytes came meanwhile
        return;
    }
    // Rounded up, so a limit of 1500 ms reads as 2 s and a short one never as 0 s.
    const int secs = (IdleTimeoutMs + 999) / 1000;
    QString text;
    if (HeadDropped())
        text = QStringLiteral("No data for %1 s: the server's reply head has too many lines to be read (over 100)")
                   .arg(secs);
    else if (m_gotByte || m_headerDone)
        text = QStringLiteral("No data for %1 s").arg(secs);
    else if (m_sent)
        text = QStringLiteral("No reply within %1 s of the request").arg(secs);
    else
        text = QStringLiteral("Could not connect within %1 s").arg(secs);
    m_unreachable = !m_gotByte && !m_headerDone;
    DropReply();
    m_finishing = false;
    ++m_gen;
    m_error = httpErrTimeout;
    m_errorText = text;
    emit OnRequestDone(httpErrTimeout);
}

void THttpCli::HoldData(bool hold) {
    if (m_hold == hold)
        return;
    m_hold = hold;
    // A held reply waits for the caller, not for the network: its idle limit starts again on release.
    if (hold)
        m_idle->stop();
    else if (Busy() && IdleTimeoutMs > 0)
        m_idle->start(IdleTimeoutMs);
    if (m_onPlain) {
        // Time spent on hold must not count as silence of the server.
        m_quiet.restart();
        m_plain->SetHold(hold);
        return;
    }
    if (hold || !m_reply)
        return;
    // Not from inside the caller's own data handler.
    QTimer::singleShot(0, this, [this, reply = QPointer<QNetworkReply>(m_reply)] {
        // By the time the timer fires the reply may be deleted, replaced by that of another
        // request, or on hold again; in each case there is nothing to resume.
        if (!reply || m_reply != reply || m_hold)
            return;
        if (m_finishHeld) {
            m_finishHeld = false;
            OnFinished();
        } else {
            OnReadyRead();
        }
    });
}

void THttpCli::DropReply() {
    m_idle->stop();
    m_finishHeld = false;
    if (m_onPlain) {
        m_onPlain = false;
        m_plain->Stop();
    }
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    // Cleared first, so that OnReadyRead or OnFinished further up the call stack sees that its
    // reply is gone and stops.
    m_reply = nullptr;
    reply->disconnect(this);
    if (reply->isFinished()) {
        reply->deleteLater();
        return;
    }
    // The network thread may have queued an error for the reply already: an aborted reply that is
    // still alive when it arrives raises its error a second time. So the reply goes at once, or,
    // from inside one of its own signals, right after the events queued for it so far.
    auto drop = [](QNetworkReply* r) {
        if (r->error() == QNetworkReply::NoError && !r->isFinished())
            r->abort();
        delete r;
    };
    // The queued call has the reply as its context and captures nothing of the client, so it still
    // works if the client is deleted first.
    if (m_dispatching)
        QMetaObject::invokeMethod(
            reply, [reply, drop] { drop(reply); }, Qt::QueuedConnection);
    else
        drop(reply);
}

// Also ends a request that waits in FinishLater. OnRequestDone is emitted before this returns;
// with nothing going on, no signal is sent.
void THttpCli::Abort() {
    if (Busy() || m_finishing)
        Finish(httpErrAborted);
}

void THttpCli::Finish(int error, const QString& text) {
    if (error == httpErrNone || error == httpErrAborted)
        m_unreachable = false;
    // The reply is let go, the generation raised and the result stored before the signal, so a
    // handler of OnRequestDone can read the result or start the next request at once. Nothing may
    // touch the request's state after the signal.
    DropReply();
    m_finishing = false;
    ++m_gen;
    m_error = error;
    m_errorText = text.isEmpty() ? HttpErrorText(error) : text;
    emit OnRequestDone(error);
}

// Clears both kinds of proxy before filling in one: ApplyProxy prefers the HTTP proxy, so a
// leftover one would hide a newly chosen SOCKS server. The fields are read on every Send, so a
// change during a request already applies to its next redirect.
void ApplyProxyInfo(THttpCli& client, const TProxyInfo& info) {
    // A user name is passed on only if authentication is switched on as well.
    const bool creds = info.AuthMode != httpAuthNone && !info.UserName.isEmpty();
    client.Proxy.clear();
    client.ProxyPort = 0;
    client.SocksServer.clear();
    client.SocksPort = 0;
    client.SocksLevel.clear();
    client.ProxyUsername.clear();
    client.ProxyPassword.clear();
    client.SocksUsername.clear();
    client.SocksPassword.clear();
    client.ProxyAuth = httpAuthNone;
    switch (info.ProxyMode) {
        case httpProxyHttp:
            client.Proxy = info.Host.trimmed();
            client.ProxyPort = info.Port;
            if (creds) {
                client.ProxyAuth = info.AuthMode;
                client.ProxyUsername = info.UserName;
                client.ProxyPassword = info.Password;
            }
            break;
        case httpProxySocks:
            client.SocksServer = info.Host.trimmed();
            client.SocksPort = info.Port;
            client.SocksLevel = QStringLiteral("5");
            if (creds) {
                client.ProxyAuth = info.AuthMode;
                client.SocksUsername = info.UserName;
                client.SocksPassword = info.Password;
            }
            break;
        // The cleared fields already mean a direct connection.
        case httpProxyNone:
            break;
    }
}
