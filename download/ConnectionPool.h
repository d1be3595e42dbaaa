#pragma once

// TConnectionPool: the connection managers of one transfer. Qt runs all connections of one manager,
// their TLS included, on that manager's one thread, which over https would hold back a fast link. So
// every https or HTTP-proxy connection of the transfer has a manager of its own (plain http needs none:
// THttpCli sends it over the thread's own sockets): a new request takes one no client of the
// transfer holds, and with it the connection that manager keeps open. Managers come from, and go
// back to, the thread's kept ones (THostManagers) by server and proxy settings, so the next transfer
// to the same server continues on the connections this one leaves open.

#include "platform/http/ProxyInfo.h"

#include <QList>
#include <QString>

class QNetworkAccessManager;
class QObject;

class TConnectionPool {
public:
    // The managers are children of owner while the transfer has them; the first is made at once.
    explicit TConnectionPool(QObject* owner);
    ~TConnectionPool();
    TConnectionPool(const TConnectionPool&) = delete;
    TConnectionPool& operator=(const TConnectionPool&) = delete;

    // The most managers kept for the next transfer when this one lets go of them.
    int KeepAtMost = 16;

    // What the kept managers are sorted by: the server of url and the proxy settings.
    static QString Key(const QString& url, const TProxyInfo& proxy);

    QNetworkAccessManager* First() const { return m_nams.first().nam; }
    // The first manager, for a request by key: while it has not been used yet, a kept one of key
    // (with its open connection) takes its place.
    QNetworkAccessManager* FirstFor(const QString& key);
    // A manager none of held uses, for a request by key: one of the transfer's own, else one kept for
    // key, else a new one. The transfer's own with an open connection come first.
    QNetworkAccessManager* Free(const QList<const QNetworkAccessManager*>& held, const QString& key);
    // nam's request is over: a manager whose connection stays open (open) is taken first next time,
    // one whose reply ended early (and took its connection with it) last.
    void GiveBack(QNetworkAccessManager* nam, bool open);
    // Lets go, to the kept managers, of every manager but the first and keep (which may be null).
    void Release(const QNetworkAccessManager* keep);
    // Lets go of every manager, the first included, with their threads and open connections; a
    // fresh first one, which holds neither until it is used, takes its place.
    void ReleaseAll();

private:
    struct TOwn {
        QNetworkAccessManager* nam = nullptr;
        QString key;  // empty: not used yet
        bool open = true;
    };
    QNetworkAccessManager* Adopt(QNetworkAccessManager* nam, const QString& key, bool first);
    void LetGo(const TOwn& own);

    QObject* m_owner;
    QList<TOwn> m_nams;  // the first manager first, then the others, those with an open connection first
};
