#include "download/ConnectionPool.h"

#include "download/HostManagers.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

TConnectionPool::TConnectionPool(QObject* owner) : m_owner(owner) {
    THostManagers::Join();
    m_nams.append({new QNetworkAccessManager(owner), {}, true});
}

TConnectionPool::~TConnectionPool() {
    // The managers still here go with their owner.
    THostManagers::Leave();
}

QString TConnectionPool::Key(const QString& url, const TProxyInfo& proxy) {
    const QUrl u(url.trimmed());
    const QString scheme = u.scheme().toLower();
    QString key = scheme + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':') +
                  QString::number(u.port(scheme == QLatin1String("https") ? 443 : 80));
    if (proxy.ProxyMode != httpProxyNone)
        key += QStringLiteral(" via %1 %2:%3 %4")
                   .arg(int(proxy.ProxyMode))
                   .arg(proxy.Host.trimmed().toLower())
                   .arg(proxy.Port)
                   .arg(proxy.UserName);
    return key;
}

QNetworkAccessManager* TConnectionPool::Adopt(QNetworkAccessManager* nam, const QString& key, bool first) {
    nam->setParent(m_owner);
    if (first)
        m_nams.prepend({nam, key, true});
    else
        m_nams.append({nam, key, true});
    return nam;
}

QNetworkAccessManager* TConnectionPool::FirstFor(const QString& key) {
    TOwn& first = m_nams.first();
    if (first.key.isEmpty()) {
        if (QNetworkAccessManager* kept = THostManagers::Take(key)) {
            // The fresh one may still be some client's manager until the caller hands that one over.
            first.nam->deleteLater();
            m_nams.removeFirst();
            return Adopt(kept, key, true);
        }
    }
    first.key = key;
    return first.nam;
}

QNetworkAccessManager* TConnectionPool::Free(const QList<const QNetworkAccessManager*>& held, const QString& key) {
    TOwn* closed = nullptr;
    for (TOwn& o : m_nams) {
        if (held.contains(o.nam))
            continue;
        if (o.open) {
            o.key = key;
            return o.nam;
        }
        closed = closed ? closed : &o;
    }
    if (QNetworkAccessManager* kept = THostManagers::Take(key))
        return Adopt(kept, key, false);
    if (closed) {
        closed->key = key;
        return closed->nam;
    }
    return Adopt(new QNetworkAccessManager(m_owner), key, false);
}

void TConnectionPool::GiveBack(QNetworkAccessManager* nam, bool open) {
    // The first manager keeps its place: the task's probe uses it.
    for (qsizetype i = 0; i < m_nams.size(); ++i) {
        if (m_nams[i].nam != nam)
            continue;
        TOwn own = m_nams[i];
        own.open = open;
        if (i == 0) {
            m_nams[0] = own;
            return;
        }
        m_nams.removeAt(i);
        if (open)
            m_nams.insert(1, own);
        else
            m_nams.append(own);
        return;
    }
}

void TConnectionPool::LetGo(const TOwn& own) {
    if (own.key.isEmpty())
        own.nam->deleteLater();  // never used: nothing worth keeping
    else
        THostManagers::Put(own.key, own.nam, own.open, KeepAtMost);
}

void TConnectionPool::Release(const QNetworkAccessManager* keep) {
    QList<TOwn> kept{m_nams.first()};
    for (qsizetype i = 1; i < m_nams.size(); ++i) {
        if (m_nams[i].nam == keep)
            kept.append(m_nams[i]);
        else
            LetGo(m_nams[i]);  // the clients, which the caller has let go, are deleted later
    }
    m_nams = kept;
}

void TConnectionPool::ReleaseAll() {
    const bool firstUsed = !m_nams.first().key.isEmpty();
    for (qsizetype i = firstUsed ? 0 : 1; i < m_nams.size(); ++i) LetGo(m_nams[i]);
    if (firstUsed)
        m_nams = {{new QNetworkAccessManager(m_owner), {}, true}};
    else
        m_nams = {m_nams.first()};
}
