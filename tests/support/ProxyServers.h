#pragma once

// squid and microsocks on loopback for the proxy tests. Both send their outgoing connections from
// 127.0.0.2, so the fixture site can tell a proxied request from a direct one.

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

inline const char* const kProxyOutAddress = "127.0.0.2";

enum TSquidAuth { sqNone, sqBasic, sqNtlm, sqBasicFake };

class TSquid {
public:
    static QString Tool() { return TestSupport::FindTool(QStringLiteral("squid")); }
    // Starts squid; Basic checks user "alice" with password "wonder" from a htpasswd file, NTLM and
    // BasicFake take any user and password through squid's fake helpers.
    bool Start(TSquidAuth auth, QString* error) {
        // Another port when another process took the one picked before squid bound it.
        for (int attempt = 0; attempt < 3; ++attempt) {
            error->clear();
            if (StartOnFreePort(auth, error))
                return true;
            if (!m_proc.PortTaken())
                return false;
        }
        return false;
    }
    bool StartOnFreePort(TSquidAuth auth, QString* error) {
        m_squid = Tool();
        if (m_squid.isEmpty()) {
            *error = QStringLiteral("squid is not installed");
            return false;
        }
        // squid started as root runs as its own user, which must write its logs there.
        ::chmod(m_dir.path().toLocal8Bit().constData(), 0777);
        m_port = TestSupport::FreePort();
        QByteArray authLines;
        if (auth == sqBasic) {
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {QStringLiteral("passwd"), QStringLiteral("-apr1"), QStringLiteral("wonder")});
            if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0) {
                *error = QStringLiteral("openssl passwd failed");
                return false;
            }
            QFile pw(m_dir.filePath(QStringLiteral("htpasswd")));
            if (!pw.open(QIODevice::WriteOnly))
                return false;
            pw.write("alice:" + openssl.readAllStandardOutput().trimmed() + "\n");
            pw.close();
            pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                              QFileDevice::ReadOther);
            authLines = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + pw.fileName().toLocal8Bit() +
                        "\nauth_param basic children 2\nauth_param basic realm tvd\n"
                        "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n";
        } else if (auth == sqNtlm) {
            authLines =
                "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n"
                "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n";
        } else if (auth == sqBasicFake) {
            authLines =
                "auth_param basic program /usr/lib/squid/basic_fake_auth\nauth_param basic children 2\n"
                "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n";
        } else {
            authLines = "http_access allow all\n";
        }
        QFile conf(m_dir.filePath(QStringLiteral("squid.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        const QByteArray d = m_dir.path().toLocal8Bit();
        conf.write("http_port 127.0.0.1:" + QByteArray::number(m_port) + "\npid_filename " + d +
                   "/squid.pid\ncache_log " + d + "/cache.log\naccess_log " + d +
                   "/access.log\ncache deny all\ncache_mem 8 MB\ncoredump_dir " + d +
                   "\nnetdb_filename none\nshutdown_lifetime 0 seconds\ntcp_outgoing_address " + kProxyOutAddress +
                   "\n" + authLines + "http_access deny all\n");
        conf.close();
        if (!m_proc.Start(m_squid, {QStringLiteral("-N"), QStringLiteral("-f"), conf.fileName()}, m_port, 30000)) {
            *error = m_proc.Error();
            return false;
        }
        return true;
    }
    quint16 Port() const { return m_port; }

private:
    QString m_squid;
    // Not under TMPDIR: squid's own user must reach the folder.
    QTemporaryDir m_dir{QStringLiteral("/tmp/tvd-squid-XXXXXX")};
    quint16 m_port = 0;
    TestSupport::TServerProcess m_proc;
};

class TMicroSocks {
public:
    static QString Tool() { return TestSupport::FindTool(QStringLiteral("microsocks")); }
    bool Start(const QString& user, const QString& password, QString* error) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            error->clear();
            if (StartOnFreePort(user, password, error))
                return true;
            if (!m_proc.PortTaken())
                return false;
        }
        return false;
    }
    bool StartOnFreePort(const QString& user, const QString& password, QString* error) {
        const QString ms = Tool();
        if (ms.isEmpty()) {
            *error = QStringLiteral("microsocks is not installed");
            return false;
        }
        m_port = TestSupport::FreePort();
        // An empty user: a proxy that asks for no credentials.
        QStringList args{QStringLiteral("-i"),    QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(m_port), QStringLiteral("-b"),        QString::fromLatin1(kProxyOutAddress)};
        if (!user.isEmpty())
            args << QStringLiteral("-u") << user << QStringLiteral("-P") << password;
        if (!m_proc.Start(ms, args, m_port)) {
            *error = m_proc.Error();
            return false;
        }
        return true;
    }
    quint16 Port() const { return m_port; }

private:
    quint16 m_port = 0;
    TestSupport::TServerProcess m_proc;
};

// squid's fake NTLM helper sends a challenge whose target-name offset is garbage (0xaaaaaaae);
// curl ignores it, Qt rightly refuses it. This relay sits between the client and squid and puts
// the offset where the name actually is, so the rest of the handshake runs against squid as it is.
class TNtlmChallengeFix {
public:
    explicit TNtlmChallengeFix(quint16 squidPort)
        : m_server([squidPort](QTcpSocket* client) { Relay(client, squidPort); }) {}
    quint16 Port() const { return m_server.Port(); }

    // Rebuilds a challenge whose buffers point outside it: the standard 48-byte header (name
    // buffer, flags, nonce, empty context and target info) followed by the name, which the helper
    // puts last.
    static QByteArray FixChallenge(const QByteArray& b64) {
        const QByteArray m = QByteArray::fromBase64(b64);
        if (m.size() < 32 || !m.startsWith(QByteArray("NTLMSSP\0", 8)) || m.at(8) != 2)
            return b64;
        const quint16 len = quint16(uchar(m.at(12)) | (uchar(m.at(13)) << 8));
        const quint32 off = quint32(uchar(m.at(16))) | (quint32(uchar(m.at(17))) << 8) |
                            (quint32(uchar(m.at(18))) << 16) | (quint32(uchar(m.at(19))) << 24);
        if (m.size() >= 48 && quint64(off) + len <= quint64(m.size()))
            return b64;
        if (len > m.size())
            return b64;
        auto le16 = [](QByteArray& out, quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
        auto le32 = [](QByteArray& out, quint32 v) {
            for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
        };
        QByteArray out = m.left(12);
        le16(out, len);
        le16(out, len);
        le32(out, 48);
        out += m.mid(20, 4);         // flags
        out += m.mid(24, 8);         // server nonce
        out += QByteArray(8, '\0');  // context
        le16(out, 0);
        le16(out, 0);
        le32(out, 48 + len);  // no target info
        out += m.right(len);
        return out.toBase64();
    }

private:
    // Forwards one client connection to squid, mending the challenges on the way back.
    static void Relay(QTcpSocket* client, quint16 upstreamPort) {
        auto* up = new QTcpSocket(client);
        auto pending = std::make_shared<QByteArray>();
        up->connectToHost(QHostAddress::LocalHost, upstreamPort);
        QObject::connect(client, &QTcpSocket::readyRead, up, [client, up] { up->write(client->readAll()); });
        QObject::connect(up, &QTcpSocket::readyRead, client, [client, up, pending] {
            pending->append(up->readAll());
            // Hold back only a possibly incomplete challenge line.
            static const QRegularExpression re(QStringLiteral("(Proxy-Authenticate: NTLM )([A-Za-z0-9+/=]+)\r\n"));
            const qsizetype start = pending->lastIndexOf("Proxy-Authenticate:");
            if (start >= 0 && pending->indexOf("\r\n", start) < 0)
                return;
            QString text = QString::fromLatin1(*pending);
            QString out;
            qsizetype last = 0;
            auto it = re.globalMatch(text);
            while (it.hasNext()) {
                const auto m = it.next();
                out += text.mid(last, m.capturedStart(2) - last);
                out += QString::fromLatin1(FixChallenge(m.captured(2).toLatin1()));
                last = m.capturedEnd(2);
            }
            out += text.mid(last);
            client->write(out.toLatin1());
            pending->clear();
        });
        QObject::connect(up, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    TestSupport::TThreadedTcpServer m_server;
};
