/*
 * Lends out open sockets by key and takes them back, with one pool per thread, so nothing here is
 * locked. A socket belongs to the pool from Put until Take or Close, and meanwhile its signals
 * lead to Close. m_idle stays in order of arrival, and the limits, the expiry and the single timer
 * rely on that order. Each change to the list ends in Arm, which sets the timer for the entry that
 * is now first.
 */
#include "platform/http/IdleConnections.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {
constexpr int kPerKey = 8;
constexpr int kInAll = 32;
}  // namespace

TIdleConnections& TIdleConnections::OfThisThread() {
    // Destroyed when the thread ends, its sockets with it.
    thread_local std::unique_ptr<TIdleConnections> pool;
    if (!pool)
        pool.reset(new TIdleConnections);
    return *pool;
}

int TIdleConnections::IdleMs() {
    static const int ms = [] {
        bool ok = false;
        const int v = qEnvironmentVariableIntValue("TVD_IDLE_CONNECTION_MS", &ok);
        return ok && v >= 0 ? v : 30000;
    }();
    return ms;
}

TIdleConnections::TIdleConnections() : m_timer(new QTimer(this)) {
    m_clock.start();
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TIdleConnections::Expire);
}

TIdleConnections::~TIdleConnections() {
    // Empties m_idle while it still exists. The sockets are still children here, so QObject's
    // destructor deletes them even if their deferred deletion never runs.
    CloseAll();
}

QTcpSocket* TIdleConnections::Take(const QString& key) {
    // The newest first: the one least likely to have been closed by the server meanwhile.
    for (qsizetype i = m_idle.size() - 1; i >= 0; --i) {
        if (m_idle[i].key != key)
            continue;
        QTcpSocket* s = m_idle[i].socket;
        m_idle.removeAt(i);
        // The caller owns the socket from here on; with the pool's handlers still connected, its
        // next reply would reach Close.
        s->disconnect(this);
        s->setParent(nullptr);
        Arm();
        if (s->state() == QAbstractSocket::ConnectedState && s->bytesAvailable() == 0)
            return s;
        // Closed meanwhile or holding unasked bytes: dropped, and the search starts again. Each
        // round removes an entry, so the recursion ends.
        s->abort();
        s->deleteLater();
        return Take(key);
    }
    return nullptr;
}

void TIdleConnections::Put(const QString& key, QTcpSocket* socket) {
    if (IdleMs() == 0 || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const auto oldestOfKey = [this, &key]() -> QTcpSocket* {
        for (const TEntry& e : std::as_const(m_idle))
            if (e.key == key)
                return e.socket;
        return nullptr;
    };
    int same = 0;
    for (const TEntry& e : std::as_const(m_idle)) same += e.key == key ? 1 : 0;
    // Room is made before adding: with 8 of the key held, one is closed and the new one is the
    // eighth.
    for (; same >= kPerKey; --same) Close(oldestOfKey());
    while (m_idle.size() >= kInAll) Close(m_idle.first().socket);
    socket->setParent(this);
    // The server closing an idle connection, or sending what nobody asked for, ends it here.
    connect(socket, &QIODevice::readyRead, this, [this, socket] { Close(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { Close(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { Close(socket); });
    m_idle.append({key, socket, m_clock.elapsed() + IdleMs()});
    Arm();
}

void TIdleConnections::CloseAll() {
    while (!m_idle.isEmpty()) Close(m_idle.first().socket);
}

void TIdleConnections::Close(QTcpSocket* socket) {
    for (qsizetype i = 0; i < m_idle.size(); ++i) {
        if (m_idle[i].socket != socket)
            continue;
        // Removed and disconnected before abort, whose disconnected signal would otherwise enter
        // Close again.
        m_idle.removeAt(i);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();  // may be inside one of its own signals
        break;
    }
    Arm();
}

void TIdleConnections::Expire() {
    const qint64 now = m_clock.elapsed();
    while (!m_idle.isEmpty() && m_idle.first().until <= now) Close(m_idle.first().socket);
    Arm();
}

// With 30000 ms, a socket put at 1000 has until = 31000; at 5000 the timer is set to 26000. An
// overdue entry gives 0.
void TIdleConnections::Arm() {
    if (m_idle.isEmpty()) {
        m_timer->stop();
        return;
    }
    // Entries are in the order they came, so the first is the first to expire.
    m_timer->start(int(qBound<qint64>(0, m_idle.first().until - m_clock.elapsed(), qint64(IdleMs()))));
}
