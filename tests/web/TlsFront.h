/*
 * Runs one nginx process that ends TLS on loopback ports and passes the requests on as plain HTTP.
 * Add collects certificate and key pairs; Start gives each a port, writes nginx.conf into a
 * temporary folder and launches the server. Port, Base and Url give usable addresses only after
 * that, and take the index that Add returned.
 */
#pragma once

// nginx serving TLS in front of a plain fixture site: each certificate added gets a port of its own
// whose requests go on to the site unchanged, with the client's address in an X-Peer header (the
// site records it as the request's peer).

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <unistd.h>

class TTlsFront {
public:
    static QString Tool() { return TestSupport::FindTool(QStringLiteral("nginx")); }

    // Before Start: a TLS port serving this certificate. Returns its index.
    int Add(const QString& certFile, const QString& keyFile) {
        // Port 0 means none chosen yet. The index is the place in the list, so entries must keep
        // their order: the first Add gives 0, the second 1.
        m_servers.append({certFile, keyFile, 0});
        return int(m_servers.size()) - 1;
    }

    // Starts on free ports; picks others when another process took one before nginx bound it.
    bool Start(quint16 sitePort, QString* error) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Drops the message of the attempt before, so a success on a later one leaves error
            // empty.
            error->clear();
            if (StartOnFreePorts(sitePort, error))
                return true;
            // Only a port clash is worth another attempt with new ports; any other failure is
            // handed to the caller at once.
            if (!m_proc.PortTaken())
                return false;
        }
        return false;
    }

    bool StartOnFreePorts(quint16 sitePort, QString* error) {
        const QString nginx = Tool();
        if (nginx.isEmpty()) {
            *error = QStringLiteral("nginx is not installed");
            return false;
        }
        const QString d = m_dir.path();
        QString servers;
        for (auto& s : m_servers) {
            s.port = TestSupport::FreePort();
            // The arg calls fill the markers in order: the port %1, both paths %2 and %3 in one
            // pass, the site's port %4. $http_host passes on the Host header as the client sent
            // it; without that line nginx would send the proxy_pass address instead.
            servers += QStringLiteral(
                           "  server {\n    listen 127.0.0.1:%1 ssl;\n    ssl_certificate %2;\n"
                           "    ssl_certificate_key %3;\n    location / {\n"
                           "      proxy_pass http://127.0.0.1:%4;\n      proxy_set_header Host $http_host;\n"
                           "      proxy_set_header X-Peer $remote_addr;\n    }\n  }\n")
                           .arg(s.port)
                           .arg(s.cert, s.key)
                           .arg(sitePort);
        }
        // All scratch paths lie in the test's own folder, so nginx needs no system folder that a
        // normal user cannot write. Started as root, nginx would give its workers an unprivileged
        // account, which cannot enter the private temporary folder; "user root;" prevents that.
        const QString conf = QStringLiteral(
                                 "worker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log;\n%2"
                                 "events { worker_connections 256; }\nhttp {\n  access_log off;\n"
                                 "  client_body_temp_path %1/body; proxy_temp_path %1/proxy;\n"
                                 "  fastcgi_temp_path %1/fcgi; uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n")
                                 .arg(d, geteuid() == 0 ? QStringLiteral("user root;\n") : QString()) +
                             servers + QStringLiteral("}\n");
        QFile f(d + QStringLiteral("/nginx.conf"));
        if (!f.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write nginx.conf");
            return false;
        }
        f.write(conf.toUtf8());
        // Closing flushes the text to disk before nginx reads it.
        f.close();
        QList<quint16> ports;
        for (const auto& s : m_servers) ports << s.port;
        // "daemon off;" keeps nginx in the foreground, so the process m_proc started stays the
        // server itself.
        if (ports.isEmpty() || !m_proc.Start(nginx,
                                             {QStringLiteral("-p"), d, QStringLiteral("-c"), f.fileName(),
                                              QStringLiteral("-g"), QStringLiteral("daemon off;")},
                                             ports)) {
            *error = m_proc.Error();
            return false;
        }
        return true;
    }

    // An index that Add never returned gives port 0.
    quint16 Port(int index) const { return m_servers.value(index).port; }
    // "https://127.0.0.1:PORT": a "Sites" host value naming its scheme.
    QString Base(int index) const { return QStringLiteral("https://127.0.0.1:%1").arg(Port(index)); }
    QString Url(const QString& path, int index) const { return Base(index) + path; }

private:
    struct TServer {
        QString cert, key;
        quint16 port;
    };
    // Declared before m_proc and so destroyed after it: the folder outlives the process object
    // that uses it.
    QTemporaryDir m_dir;
    TestSupport::TServerProcess m_proc;
    QList<TServer> m_servers;
};

// A failed QVERIFY2 returns from the function the macro stands in, so use it directly in a test
// function that returns void. The do-while makes it a single statement.
#define TVD_START_TLS_FRONT(front, sitePort)                                      \
    do {                                                                          \
        TVD_REQUIRE_TOOL(TTlsFront::Tool(), QStringLiteral("nginx"));             \
        QString frontError;                                                       \
        QVERIFY2((front).Start((sitePort), &frontError), qPrintable(frontError)); \
    } while (0)
