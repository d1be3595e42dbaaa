#include "platform/os/SingleInstance.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

TSingleInstance::TSingleInstance(const QString& id, QObject* parent)
    : QObject(parent), m_name(QStringLiteral("tvd-%1-%2").arg(id, QString::number(getuid()))) {
    m_name.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::AlreadyRunning(const QStringList& args) {
    {
        QLocalSocket sock;
        sock.connectToServer(m_name);
        if (sock.waitForConnected(1000)) {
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
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A stale socket from a crashed instance: nobody answered above, so take it over.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) {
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
            emit Restore(args);
        });
    }
}
