/*
 * Launches each proxy as a child process on a free loopback port and returns once that port
 * accepts connections. Squid gets a config file, and for Basic a password file, written into a
 * temporary folder first; microsocks takes all its settings as arguments. Start has to succeed
 * before the port is of use, and the proxy then runs for as long as its object lives.
 */
#pragma once

// squid and microsocks on loopback for the proxy tests. Both send their outgoing connections from
// 127.0.0.2, so the fixture site can tell a proxied request from a direct one.

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

inline const char* const kProxyOutAddress = "127.0.0.2";

enum TSquidAuth { sqNone, sqBasic, sqNtlm };

class TSquid {
public:
    // Starts squid; Basic checks user "alice" with password "wonder" from a htpasswd file, NTLM
    // takes any user through the fake helper.
    bool Start(TSquidAuth auth, QString* error) {
        m_squid = TestSupport::FindTool(QStringLiteral("squid"));
        if (m_squid.isEmpty()) {
            *error = QStringLiteral("squid is not installed");
            return false;
        }
        // squid started as root runs as its own user, which must write its logs there.
        ::chmod(m_dir.path().toLocal8Bit().constData(), 0777);
        // Chosen before the config is written, because the same number goes into http_port and
        // into the wait for the server.
        m_port = TestSupport::FreePort();
        QByteArray authLines;
        if (auth == sqBasic) {
            QProcess openssl;
            // Hashes the password in the salted apr1 form used by htpasswd files.
            openssl.start(QStringLiteral("openssl"),
                          {QStringLiteral("passwd"), QStringLiteral("-apr1"), QStringLiteral("wonder")});
            if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0) {
                *error = QStringLiteral("openssl passwd failed");
                return false;
            }
            QFile pw(m_dir.filePath(QStringLiteral("htpasswd")));
            if (!pw.open(QIODevice::WriteOnly))
                return false;
            // openssl ends its output with a newline; trimming it leaves one clean line,
            // "alice:$apr1$...".
            pw.write("alice:" + openssl.readAllStandardOutput().trimmed() + "\n");
            pw.close();
            // The helper may run as squid's own user rather than the one that wrote the file,
            // hence read permission for others.
            pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                              QFileDevice::ReadOther);
            // REQUIRED matches any user the helper accepts, so the allow rule needs a successful
            // login but no particular name.
            authLines = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + pw.fileName().toLocal8Bit() +
                        "\nauth_param basic children 2\nauth_param basic realm tvd\n"
                        "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n";
        } else if (auth == sqNtlm) {
            authLines =
                "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n"
                "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n";
        } else {
            authLines = "http_access allow all\n";
        }
        QFile conf(m_dir.filePath(QStringLiteral("squid.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        const QByteArray d = m_dir.path().toLocal8Bit();
        // Squid applies the first http_access line that matches, so authLines must come before the
        // closing "deny all". With caching denied each request reaches the site and can be counted
        // there, and a zero shutdown_lifetime spares the wait for open connections when stopping.
        conf.write("http_port 127.0.0.1:" + QByteArray::number(m_port) + "\npid_filename " + d +
                   "/squid.pid\ncache_log " + d + "/cache.log\naccess_log " + d +
                   "/access.log\ncache deny all\ncache_mem 8 MB\ncoredump_dir " + d +
                   "\nnetdb_filename none\nshutdown_lifetime 0 seconds\ntcp_outgoing_address " + kProxyOutAddress +
                   "\n" + authLines + "http_access deny all\n");
        conf.close();
        // -N keeps squid in the foreground; otherwise it would detach and m_proc would no longer
        // hold the real server.
        if (!m_proc.Start(m_squid, {QStringLiteral("-N"), QStringLiteral("-f"), conf.fileName()}, m_port, 30000)) {
            *error = m_proc.Error();
            return false;
        }
        return true;
    }
    // 0 until Start has picked one.
    quint16 Port() const { return m_port; }

private:
    QString m_squid;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    // Declared after m_dir so that it is destroyed first: squid stops before its folder is
    // removed.
    TestSupport::TServerProcess m_proc;
};

// Needs no folder, since nothing is written to disk.
class TMicroSocks {
public:
    bool Start(const QString& user, const QString& password, QString* error) {
        const QString ms = TestSupport::FindTool(QStringLiteral("microsocks"));
        if (ms.isEmpty()) {
            *error = QStringLiteral("microsocks is not installed");
            return false;
        }
        m_port = TestSupport::FreePort();
        // -i and -p set the listening side, -b the address that outgoing connections are bound to.
        if (!m_proc.Start(ms,
                          {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(m_port), QStringLiteral("-u"), user, QStringLiteral("-P"), password,
                           QStringLiteral("-b"), QString::fromLatin1(kProxyOutAddress)},
                          m_port)) {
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
