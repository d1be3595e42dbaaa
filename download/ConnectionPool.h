#pragma once

// TConnectionPool: the connection managers of one transfer. Qt runs all connections of one manager,
// their TLS included, on that manager's one thread, which over https would hold back a fast link. So
// every connection of the transfer has a manager of its own: a new request takes one no client of the
// transfer holds, and with it the connection that manager keeps open.

#include <QList>

class QNetworkAccessManager;
class QObject;

class TConnectionPool {
public:
    // The managers are children of owner; the first is made at once.
    explicit TConnectionPool(QObject* owner);

    QNetworkAccessManager* First() const { return m_main; }
    // A manager none of held uses; a new one when every manager is held.
    QNetworkAccessManager* Free(const QList<const QNetworkAccessManager*>& held);
    // nam's request is over: a manager whose connection stays open (open) is taken first next time,
    // one whose reply ended early (and took its connection with it) last.
    void GiveBack(QNetworkAccessManager* nam, bool open);
    // Deletes, later, every manager but the first and keep (which may be null).
    void Release(const QNetworkAccessManager* keep);
    // Deletes, later, every manager, the first included, with their threads and open connections; a
    // fresh first one, which holds neither until it is used, takes its place.
    void ReleaseAll();

private:
    QObject* m_owner;
    QNetworkAccessManager* m_main;  // the first, kept to the end wherever it stands in m_nams
    QList<QNetworkAccessManager*> m_nams;
};
