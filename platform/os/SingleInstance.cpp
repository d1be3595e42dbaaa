#include "platform/os/SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <unistd.h>

namespace {
QString canonicalHome(const QString& home) {
    const QFileInfo fi(home);
    const QString c = fi.canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : c;
}
}  // namespace

TSingleInstance::TSingleInstance(const QString& home, const QString& id, QObject* parent) : QObject(parent) {
    // Socket paths are short, so the home folder enters the name as a hash.
    const QByteArray homeHash =
        QCryptographicHash::hash(canonicalHome(home).toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    m_name = QStringLiteral("tvd-%1-%2-%3").arg(id, QString::number(getuid()), QString::fromLatin1(homeHash));
    m_name.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::handOver(const QStringList& args) {
    QLocalSocket sock;
    sock.connectToServer(m_name);
    if (!sock.waitForConnected(1000))
        return false;
    QByteArray payload;
    {
        QDataStream ps(&payload, QIODevice::WriteOnly);
        ps << args;
    }
    QDataStream out(&sock);
    out << payload;
    sock.flush();
    // Wait for the first instance's acknowledgement so the hand-over is not lost.
    sock.waitForReadyRead(3000);
    return true;
}

bool TSingleInstance::AlreadyRunning(const QStringList& args) {
    // Only one start at a time looks for a first instance and, finding none, becomes it: without the
    // lock two starts could both find nobody, and the second one's cleanup of a "stale" socket would
    // remove the first one's.
    QLockFile lock(QDir::tempPath() + QLatin1Char('/') + m_name + QLatin1String(".lock"));
    lock.setStaleLockTime(0);  // a lock is stale only when its process is gone
    const bool locked = lock.tryLock(10000);
    if (handOver(args))
        return true;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A socket left by a crashed instance: nobody answered above, and under the lock nobody else
        // can be starting, so take it over.
        if (locked)
            QLocalServer::removeServer(m_name);
        if (!locked || !m_server->listen(m_name)) {
            delete m_server;
            m_server = nullptr;
            return false;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &TSingleInstance::onConnection);
    return false;
}

void TSingleInstance::onConnection() {
    while (QLocalSocket* sock = m_server->nextPendingConnection()) {
        connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
        connect(sock, &QLocalSocket::readyRead, this, [this, sock] {
            QDataStream in(sock);
            in.startTransaction();
            QByteArray payload;
            in >> payload;
            if (!in.commitTransaction())
                return;
            QStringList args;
            QDataStream ps(payload);
            ps >> args;
            sock->write("1");
            sock->flush();
            // Queued: the receiver may run a modal window, inside which this socket can go away.
            QMetaObject::invokeMethod(
                this, [this, args] { emit Restore(args); }, Qt::QueuedConnection);
        });
    }
}
