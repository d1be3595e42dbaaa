#include "platform/os/SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <QtEndian>

#include <memory>
#include <optional>

#include <unistd.h>

// One hand-over message as it arrives: its announced length, then its bytes.
struct TIncoming {
    qint64 expected = -1;  // -1 until the length is read
    QByteArray payload;
};

namespace {
// The arguments as QDataStream writes a QStringList, read without trusting its counts: a count
// that the bytes cannot hold would otherwise reserve room for it first.
std::optional<QStringList> parseArgs(const QByteArray& payload) {
    QDataStream ps(payload);
    quint32 n = 0;
    ps >> n;
    if (ps.status() != QDataStream::Ok || n > quint32(payload.size() / 4))
        return std::nullopt;
    QStringList args;
    for (quint32 i = 0; i < n; ++i) {
        QString a;
        ps >> a;
        if (ps.status() != QDataStream::Ok)
            return std::nullopt;
        args << a;
    }
    return args;
}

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
    if (payload.size() > kMaxHandOver) {
        // The first instance would refuse it; it still comes to the front.
        qWarning("the arguments are too long to hand over; they are left out");
        payload.clear();
        QDataStream ps(&payload, QIODevice::WriteOnly);
        ps << QStringList();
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
        auto incoming = std::make_shared<TIncoming>();
        connect(sock, &QLocalSocket::readyRead, this, [this, sock, incoming] { readMessages(sock, *incoming); });
    }
}

void TSingleInstance::readMessages(QLocalSocket* sock, TIncoming& in) {
    // The bytes are taken as they come, so nothing is read twice; a message announced longer than
    // the limit, or one that does not hold a list of texts, ends the connection.
    const auto refuse = [this, sock] {
        sock->disconnect(this);
        sock->abort();
        sock->deleteLater();
    };
    while (sock->state() == QLocalSocket::ConnectedState || sock->bytesAvailable() > 0) {
        if (in.expected < 0) {
            // QDataStream's QByteArray: a 32-bit length (all ones: null), or 0xFFFFFFFE and a 64-bit one.
            uchar head[12];
            if (sock->peek(reinterpret_cast<char*>(head), 4) < 4)
                return;
            const quint32 shortLength = qFromBigEndian<quint32>(head);
            if (shortLength == 0xFFFFFFFEu) {
                if (sock->peek(reinterpret_cast<char*>(head), 12) < 12)
                    return;
                const quint64 longLength = qFromBigEndian<quint64>(head + 4);
                sock->skip(12);
                in.expected = longLength > quint64(kMaxHandOver) ? kMaxHandOver + 1 : qint64(longLength);
            } else {
                sock->skip(4);
                in.expected = shortLength == 0xFFFFFFFFu ? 0 : qint64(shortLength);
            }
            if (in.expected > kMaxHandOver) {
                refuse();
                return;
            }
            in.payload.reserve(in.expected);
        }
        if (in.payload.size() < in.expected) {
            in.payload += sock->read(in.expected - in.payload.size());
            if (in.payload.size() < in.expected)
                return;
        }
        const std::optional<QStringList> args = parseArgs(in.payload);
        in = TIncoming{};
        if (!args) {
            refuse();
            return;
        }
        sock->write("1");
        sock->flush();
        // Queued: the receiver may run a modal window, inside which this socket can go away.
        QMetaObject::invokeMethod(
            this, [this, args = *args] { emit Restore(args); }, Qt::QueuedConnection);
    }
}
