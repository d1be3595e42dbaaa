#include "platform/http/TlsSessions.h"

#include <QHash>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

namespace {
// Sessions are few (one per server), so none is ever dropped.
struct TStore {
    QMutex lock;
    QHash<QString, QByteArray> sessions;
};

TStore& Store() {
    static TStore store;
    return store;
}

QString ServerOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}
}  // namespace

void OfferTlsSession(QNetworkRequest& request, const QUrl& url) {
    // The default configuration holds the trusted authorities and the checks; only the session's
    // keeping changes (Qt keeps none by default).
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    const QByteArray session = KeptTlsSession(url);
    if (!session.isEmpty())
        config.setSessionTicket(session);
    request.setSslConfiguration(config);
}

void KeepTlsSession(const QNetworkReply& reply, const QUrl& url) {
    const QByteArray session = reply.sslConfiguration().sessionTicket();
    if (session.isEmpty())
        return;
    TStore& s = Store();
    const QMutexLocker locker(&s.lock);
    s.sessions.insert(ServerOf(url), session);
}

QByteArray KeptTlsSession(const QUrl& url) {
    TStore& s = Store();
    const QMutexLocker locker(&s.lock);
    return s.sessions.value(ServerOf(url));
}
