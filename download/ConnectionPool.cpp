/*
 * Keeps a transfer's network managers in a list whose order is the order of preference: Free
 * returns the first one not held, creating one when all are taken, and GiveBack decides where a
 * returned one goes.
 */
#include "download/ConnectionPool.h"

#include <QNetworkAccessManager>

TConnectionPool::TConnectionPool(QObject* owner) : m_owner(owner), m_main(new QNetworkAccessManager(owner)) {
    m_nams.append(m_main);
}

QNetworkAccessManager* TConnectionPool::Free(const QList<const QNetworkAccessManager*>& held) {
    for (QNetworkAccessManager* nam : std::as_const(m_nams))
        if (!held.contains(nam))
            return nam;
    m_nams.append(new QNetworkAccessManager(m_owner));
    return m_nams.last();
}

void TConnectionPool::GiveBack(QNetworkAccessManager* nam, bool open) {
    if (!m_nams.contains(nam))
        return;  // a client's own, not one of the pool's
    // With managers A, B, C, giving back B yields B, A, C when its connection is open, else A, C,
    // B.
    m_nams.removeOne(nam);
    if (open)
        m_nams.prepend(nam);
    else
        m_nams.append(nam);
}

void TConnectionPool::Release(const QNetworkAccessManager* keep) {
    QList<QNetworkAccessManager*> kept;
    for (QNetworkAccessManager* nam : std::as_const(m_nams)) {
        if (nam == m_main || nam == keep)
            kept.append(nam);
        else
            nam->deleteLater();  // after the clients, which the caller has let go
    }
    m_nams = kept;
}

void TConnectionPool::ReleaseAll() {
    for (QNetworkAccessManager* nam : std::as_const(m_nams)) nam->deleteLater();
    m_main = new QNetworkAccessManager(m_owner);
    m_nams = {m_main};
}
