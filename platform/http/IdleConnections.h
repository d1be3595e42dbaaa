#pragma once

// TIdleConnections: the open keep-alive connections of one thread that no request uses, kept for the
// next plain request to the same server through the same proxy. Every THttpCli of the thread shares
// them, so the next range, the next piece and the next task of one host go on an open connection.
//
// Bounded: at most 8 per key and 32 in all (the oldest goes first); each is closed after
// IdleMs() without a request, or as soon as the server closes it or sends anything unasked.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

class TIdleConnections : public QObject {
    Q_OBJECT
public:
    // The calling thread's connections; made on first use, closed when the thread ends.
    static TIdleConnections& OfThisThread();
    // How long an idle connection is kept: TVD_IDLE_CONNECTION_MS (read once; 0: none is kept), else
    // 30 s.
    static int IdleMs();

    // An open connection for key (taken out of the pool), or null.
    QTcpSocket* Take(const QString& key);
    // Keeps socket, a connection whose last reply was read to its end, for the next request.
    void Put(const QString& key, QTcpSocket* socket);
    // Closes every idle connection of the thread.
    void CloseAll();
    int Count() const { return int(m_idle.size()); }

    ~TIdleConnections() override;

private:
    TIdleConnections();
    struct TEntry {
        QString key;
        QTcpSocket* socket = nullptr;
        qint64 until = 0;  // m_clock time at which it is closed
    };
    void Close(QTcpSocket* socket);
    void Expire();
    void Arm();

    QList<TEntry> m_idle;  // oldest first
    QTimer* m_timer;
    QElapsedTimer m_clock;
};
