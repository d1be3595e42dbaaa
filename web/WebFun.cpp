/*
 * Fetches pages over HTTP and turns the received bytes into text the rest of the program can use.
 * Both ways of fetching share one bounded GET: FetchPage keeps the client's proxy settings and
 * insists on status 200, while FetchPageXmlHttp chooses the proxy itself and accepts other
 * statuses. The proxy override is process-wide state behind a mutex, set on one thread and read by
 * fetches on others. The remaining routines are plain text work without shared mutable state:
 * decoding by code page, cleaning HTML and unescaping addresses.
 */
#include "web/WebFun.h"

#include "platform/http/HttpCli.h"
#include "web/LocaleText.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMutex>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QStringDecoder>

#include <atomic>

namespace {
// Atomic because worker threads read it while another thread may set it. Each request takes the
// value once at its start, so a change affects later requests only.
std::atomic<int> g_idleMs{30000};

// Guards the three override values below, which must change and be read together.
QMutex g_proxyLock;
bool g_overridden = false;
QString g_overrideHost;
QString g_overridePort;

bool IsHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Without a zero byte the whole array is returned.
QByteArray CutAtZero(const QByteArray& bytes) {
    const qsizetype z = bytes.indexOf('\0');
    return z < 0 ? bytes : bytes.left(z);
}

// Runs a GET on client, collecting at most kMaxPageBytes of body; true when the request completed
// (a capped body counts as complete). reason: the client's error text when it did not.
bool RunGet(THttpCli& client, const QString& url, QByteArray& body, QString* reason) {
    client.URL = url;
    // The client may have been used before, so the request options are set afresh each time.
    client.Range.reset();
    client.FollowRelocation = true;
    client.MaxRedirects = 5;
    client.IdleTimeoutMs = g_idleMs.load();
    client.MaxBodySize = -1;
    // The body is gathered by the handler below, which can stop at the limit and still keep what
    // has arrived.
    client.KeepBody = false;
    bool capped = false;
    auto c = QObject::connect(&client, &THttpCli::OnDocData, &client, [&](const char* data, qint64 len) {
        // Counts on body being empty at the start. With 10 bytes of room and a block of 4096, 10
        // are taken; once the limit is reached the room is 0 and later blocks add nothing.
        const qint64 room = kMaxPageBytes - body.size();
        body.append(data, qMin(len, room));
        // The flag keeps Abort from being called again if more data is delivered after the first
        // call.
        if (body.size() >= kMaxPageBytes && !capped) {
            capped = true;
            client.Abort();
        }
    });
    const int err = client.Get();
    // The handler refers to locals of this function, while the client lives on in the caller, so
    // the connection must not survive the request.
    QObject::disconnect(c);
    // An abort counts as success only when the limit caused it; one requested by the caller
    // remains a failure.
    const bool completed = err == httpErrNone || (capped && err == httpErrAborted);
    if (reason)
        *reason = completed ? QString() : client.ErrorText();
    return completed;
}

void SetReason(QString* reason, const QString& text) {
    if (reason)
        *reason = text;
}
}  // namespace

int PageIdleTimeoutMs() {
    return g_idleMs.load();
}

void SetPageIdleTimeoutMs(int ms) {
    g_idleMs.store(ms);
}

QByteArray FetchPage(THttpCli& client, const QString& url, QString* reason) {
    try {
        QByteArray body;
        if (!RunGet(client, url, body, reason))
            return {};
        // RunGet has cleared the reason by now, so status 200 leaves it empty and another status
        // fills it. The trim removes the blank left by a missing reason phrase.
        if (client.StatusCode() != 200) {
            SetReason(reason,
                      QStringLiteral("HTTP %1 %2").arg(client.StatusCode()).arg(client.ReasonPhrase()).trimmed());
            return {};
        }
        return CutAtZero(body);
    } catch (...) {
        // No text is available for an exception, so a stale reason is cleared instead.
        SetReason(reason, QString());
        return {};
    }
}

QString FetchPageXmlHttp(const QString& url) {
    try {
        // Created inside the try block so that an exception from the constructor also ends in an
        // empty result.
        THttpCli client;
        return FetchPageXmlHttp(client, url);
    } catch (...) {
        return {};
    }
}

QString FetchPageXmlHttp(THttpCli& client, const QString& url, QString* reason) {
    try {
        SetReason(reason, QString());
        // Settings left from an earlier request are removed first; otherwise an old SOCKS server
        // or login could stay in force beside the proxy chosen now.
        client.Proxy.clear();
        client.ProxyPort = 0;
        client.ProxyAuth = httpAuthNone;
        client.SocksServer.clear();
        client.SocksPort = 0;
        QString host, port;
        {
            // The values are copied and the lock released before the request, so a slow server
            // cannot hold up a thread that sets or restores the override.
            QMutexLocker lock(&g_proxyLock);
            if (g_overridden) {
                host = g_overrideHost;
                port = g_overridePort;
            }
        }
        // An override with an empty host counts as none and falls through to the system's
        // configuration.
        if (!host.isEmpty()) {
            client.Proxy = host;
            client.ProxyPort = TProxyInfo::PortOf(port);
        } else {
            const QList<QNetworkProxy> proxies =
                QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(url)));
            // The list is in order of preference and the first usable entry wins. Kinds handled by
            // none of the tests are passed over.
            for (const QNetworkProxy& p : proxies) {
                if (p.type() == QNetworkProxy::HttpProxy || p.type() == QNetworkProxy::HttpCachingProxy) {
                    client.Proxy = p.hostName();
                    client.ProxyPort = p.port();
                    if (!p.user().isEmpty()) {
                        client.ProxyAuth = httpAuthBasic;
                        client.ProxyUsername = p.user();
                        client.ProxyPassword = p.password();
                    }
                    break;
                }
                if (p.type() == QNetworkProxy::Socks5Proxy) {
                    client.SocksServer = p.hostName();
                    client.SocksPort = p.port();
                    client.SocksLevel = QStringLiteral("5");
                    client.SocksUsername = p.user();
                    client.SocksPassword = p.password();
                    break;
                }
                // A direct connection is a choice as well: the search ends here with the proxy
                // fields still empty.
                if (p.type() == QNetworkProxy::NoProxy || p.type() == QNetworkProxy::DefaultProxy)
                    break;
            }
        }
        QByteArray body;
        if (!RunGet(client, url, body, reason) || client.StatusCode() == 0)
            return {};
        // Accepts the name with or without an opening quotation mark: both charset=utf-8 and
        // charset="utf-8" give "utf-8".
        static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([A-Za-z0-9_.:-]+)"),
                                                  QRegularExpression::CaseInsensitiveOption);
        const auto m = charsetRe.match(client.ContentType());
        if (m.hasMatch()) {
            const auto enc = QStringConverter::encodingForName(m.captured(1).toLatin1().constData());
            // A name that Qt has no encoding for falls through to UTF-8.
            if (enc) {
                QStringDecoder dec(*enc);
                return dec.decode(body);
            }
        }
        return QString::fromUtf8(body);
    } catch (...) {
        return {};
    }
}

QString WithReason(const QString& text, const QString& reason) {
    if (reason.isEmpty())
        return text;
    QString t = text.trimmed();
    // The full stop would otherwise end up in front of the colon.
    if (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    return t + QStringLiteral(": ") + reason;
}

void SetSystemProxy(const QString& host, const QString& port) {
    // However the program ends, the override does not outlive it.
    static const bool restoreAtExit = [] {
        // The static initialiser registers the routine once, however often the override is set. Qt
        // runs it when the application object is destroyed.
        qAddPostRoutine(RestoreSystemProxy);
        return true;
    }();
    Q_UNUSED(restoreAtExit);
    QMutexLocker lock(&g_proxyLock);
    g_overrideHost = host.trimmed();
    g_overridePort = port.trimmed();
    g_overridden = true;
}

void RestoreSystemProxy() {
    // Harmless without an override, so callers may repeat it.
    QMutexLocker lock(&g_proxyLock);
    g_overrideHost.clear();
    g_overridePort.clear();
    g_overridden = false;
}

bool SystemProxyOverridden() {
    QMutexLocker lock(&g_proxyLock);
    return g_overridden;
}

bool IsAnsiSystemCharset() {
    switch (QLocale::system().language()) {
        case QLocale::C:
        case QLocale::English:
        case QLocale::German:
        case QLocale::French:
        case QLocale::Spanish:
        case QLocale::Italian:
        case QLocale::Portuguese:
        case QLocale::Dutch:
        case QLocale::Danish:
        case QLocale::Swedish:
        case QLocale::NorwegianBokmal:
        case QLocale::NorwegianNynorsk:
        case QLocale::Finnish:
        case QLocale::Icelandic:
        case QLocale::Catalan:
        case QLocale::Basque:
        case QLocale::Galician:
        case QLocale::Irish:
        case QLocale::Faroese:
        case QLocale::Luxembourgish:
        case QLocale::Afrikaans:
        case QLocale::Indonesian:
        case QLocale::Malay:
        case QLocale::Swahili:
            return true;
        default:
            return false;
    }
}

QString BytesToText(const QByteArray& bytes, int codePage) {
    const QByteArray data = CutAtZero(bytes);
    switch (codePage) {
        case CP_UTF8:
            return QString::fromUtf8(data);
        case 1200: {
            QStringDecoder d(QStringConverter::Utf16LE);
            return d.decode(data);
        }
        case 1201: {
            QStringDecoder d(QStringConverter::Utf16BE);
            return d.decode(data);
        }
        case 28591:
            return QString::fromLatin1(data);
        case 20127: {
            QString out = QString::fromLatin1(data);
            // Latin-1 decoding gives each byte the character of the same value, so the test finds
            // exactly the bytes outside US-ASCII: 0xE9 becomes "?".
            for (QChar& c : out)
                if (c.unicode() > 0x7F)
                    c = QLatin1Char('?');
            return out;
        }
        default:
            return DecodeLocale8Bit(data);
    }
}

QString CleanHtmlText(const QString& text) {
    static const QRegularExpression tags(QStringLiteral("<[^<>]+>"));
    static const QRegularExpression amp(QStringLiteral("&amp;"));
    static const QRegularExpression quot(QStringLiteral("&quot;"));
    static const QRegularExpression apos(QStringLiteral("&#39;"));
    static const QRegularExpression space(QStringLiteral("(\\s+|&nbsp;)"));
    QString s = text;
    // Tags go before white space is folded, so the blanks on both sides of a removed tag merge: "a
    // <b> c" gives "a c".
    s.replace(tags, QString());
    // Titles and descriptions are shown as the site wrote them; file names are cleaned where they are
    // made (JobNaming).
    s.replace(amp, QStringLiteral("&"));
    s.replace(quot, QStringLiteral("\""));
    s.replace(apos, QStringLiteral("'"));
    s.replace(space, QStringLiteral(" "));
    // Control characters are cut from the ends along with spaces. Text made only of them leaves b
    // equal to e and gives an empty string.
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20) ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

std::optional<QString> UnescapeUrl(const QString& text) {
    QString s = text;
    // Each round shortens the text by at least one character, so the loop ends. Starting again
    // from the front also resolves nested escapes: "%2541" becomes "%41" and then "A".
    for (;;) {
        const qsizetype p = s.indexOf(QLatin1Char('%'));
        if (p < 0)
            break;
        const QString esc = s.mid(p + 1, 2);
        // A "%" at the very end has nothing to decode and is dropped.
        if (esc.isEmpty()) {
            s.remove(p, 1);
            continue;
        }
        QString digits;
        for (QChar c : esc) {
            // Blanks inside an escape are ignored, but one made only of blanks has no digits and
            // fails below.
            if (c == QLatin1Char(' '))
                continue;
            if (!IsHexDigit(c))
                return std::nullopt;
            digits += c;
        }
        if (digits.isEmpty())
            return std::nullopt;
        const QChar ch(char16_t(digits.toUInt(nullptr, 16)));
        // Replaces all occurrences spelled the same way at once; "%2f" and "%2F" take separate
        // rounds.
        s.replace(QLatin1Char('%') + esc, QString(ch));
    }
    // The last address of a list; pages served over https list https addresses.
    const QString http = QStringLiteral("http://");
    const QString https = QStringLiteral("https://");
    const qsizetype last = s.lastIndexOf(http);
    const qsizetype lastSecure = s.lastIndexOf(https);
    if (lastSecure > last)
        s = https + s.mid(lastSecure + https.size());
    else if (last >= 0)
        s = http + s.mid(last + http.size());
    return s;
}
