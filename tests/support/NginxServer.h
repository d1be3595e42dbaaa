#pragma once

// A real nginx on a loopback port serving a temporary folder, for the HTTP and download tests.
//   /files/NAME      ranges on
//   /norange/NAME    max_ranges 0 (full 200 replies only)
//   /slow/NAME       limit_rate SlowRate per connection
//   /c1 ... /c6      a chain of redirects ending at /files/a.bin (/cN is 7 - N redirects away)
//   /toftp           redirect to an ftp address
//   /moved/NAME      302 to /files/NAME
//   /tohttp/NAME     302 to /files/NAME on the plain server (see AddTls for /tohttps/)

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <unistd.h>

class TNginxServer {
public:
    QString SlowRate = QStringLiteral("256k");
    // Requests logged to AccessLog() as "connection reused method uri status range completion peer
    // scheme" (reused: "r" when the TLS session was resumed, "." otherwise; completion: "OK" when the
    // whole reply was sent, else empty; peer: the client's address).
    bool LogRequests = false;

    // Before Start: one more server, on a port of its own, with the same locations over TLS. Returns
    // its index for TlsPort/TlsUrl. The plain server's /tohttps/NAME redirects to /files/NAME on the
    // first of these, and each server's /tohttp/NAME to /files/NAME on the plain one.
    int AddTls(const QString& certFile, const QString& keyFile) {
        m_tls.append({certFile, keyFile, 0});
        return int(m_tls.size()) - 1;
    }

    // Starts on free ports; picks others when another process took one before nginx bound it.
    bool Start(QString* error) {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (StartOnFreePorts(error) || !m_proc.PortTaken())
                return error->isEmpty();
        return false;
    }

    bool StartOnFreePorts(QString* error) {
        error->clear();
        const QString nginx = TestSupport::FindTool(QStringLiteral("nginx"));
        if (nginx.isEmpty()) {
            *error = QStringLiteral("nginx");
            return false;
        }
        const QList<quint16> ports = TestSupport::FreePorts(1 + int(m_tls.size()));
        m_port = ports[0];
        const QString d = m_dir.path();
        QDir().mkpath(d + QStringLiteral("/www"));
        QDir().mkpath(d + QStringLiteral("/tmp"));
        for (qsizetype i = 0; i < m_tls.size(); ++i) m_tls[i].port = ports[i + 1];
        const QString locations = QStringLiteral(
                                      "    location /files/ { alias %1/www/; }\n"
                                      "    location /norange/ { alias %1/www/; max_ranges 0; }\n"
                                      "    location /slow/ { alias %1/www/; limit_rate %2; }\n"
                                      "    location /moved/ { rewrite ^/moved/(.*)$ /files/$1 redirect; }\n"
                                      "    location = /c1 { return 302 /c2; }\n"
                                      "    location = /c2 { return 302 /c3; }\n"
                                      "    location = /c3 { return 302 /c4; }\n"
                                      "    location = /c4 { return 302 /c5; }\n"
                                      "    location = /c5 { return 302 /c6; }\n"
                                      "    location = /c6 { return 302 /files/a.bin; }\n"
                                      "    location = /toftp { return 302 ftp://127.0.0.1/x; }\n"
                                      "    location /tohttp/ { rewrite ^/tohttp/(.*)$ http://127.0.0.1:%3/files/$1 "
                                      "redirect; }\n")
                                      .arg(d, SlowRate)
                                      .arg(m_port);
        QString servers = QStringLiteral("  server {\n    listen 127.0.0.1:%1;\n").arg(m_port) + locations;
        if (!m_tls.isEmpty())
            servers += QStringLiteral(
                           "    location /tohttps/ { rewrite ^/tohttps/(.*)$ https://127.0.0.1:%1/files/$1 "
                           "redirect; }\n")
                           .arg(m_tls.first().port);
        servers += QStringLiteral("  }\n");
        for (const auto& t : m_tls)
            servers += QStringLiteral(
                           "  server {\n    listen 127.0.0.1:%1 ssl;\n    ssl_certificate %2;\n"
                           "    ssl_certificate_key %3;\n")
                           .arg(t.port)
                           .arg(t.cert, t.key) +
                       locations + QStringLiteral("  }\n");
        const QString conf = QStringLiteral(
                                 "worker_processes 1;\n"
                                 "pid %1/nginx.pid;\n"
                                 "error_log %1/error.log;\n"
                                 "%2"
                                 "events { worker_connections 512; }\n"
                                 "http {\n"
                                 "  %3\n"
                                 "  client_body_temp_path %1/tmp/body; proxy_temp_path %1/tmp/proxy;\n"
                                 "  fastcgi_temp_path %1/tmp/fcgi; uwsgi_temp_path %1/tmp/uwsgi; scgi_temp_path "
                                 "%1/tmp/scgi;\n"
                                 "  default_type application/octet-stream;\n"
                                 "  sendfile on; keepalive_requests 10000;\n")
                                 .arg(d, geteuid() == 0 ? QStringLiteral("user root;\n") : QString(),
                                      LogRequests ? QStringLiteral("log_format tvd '$connection $ssl_session_reused "
                                                                   "$request_method $uri $status $http_range "
                                                                   "$request_completion $remote_addr $scheme';\n"
                                                                   "  access_log %1/access.log tvd;")
                                                        .arg(d)
                                                  : QStringLiteral("access_log off;")) +
                             servers + QStringLiteral("}\n");
        QFile f(d + QStringLiteral("/nginx.conf"));
        if (!f.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write nginx.conf");
            return false;
        }
        f.write(conf.toUtf8());
        f.close();
        m_program = nginx;
        m_args = QStringList{QStringLiteral("-p"), d,
                             QStringLiteral("-c"), d + QStringLiteral("/nginx.conf"),
                             QStringLiteral("-g"), QStringLiteral("daemon off;")};
        return Restart(error);
    }

    // Stops the server (an outage): its port refuses connections until Restart.
    void Stop() { m_proc.Stop(); }
    // Starts the stopped server again, on the same port and with the same files.
    bool Restart(QString* error) {
        QList<quint16> ports{m_port};
        for (const auto& t : m_tls) ports << t.port;
        if (!m_proc.Start(m_program, m_args, ports)) {
            *error = m_proc.Error();
            return false;
        }
        return true;
    }

    quint16 Port() const { return m_port; }
    QString Url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    quint16 TlsPort(int index = 0) const { return m_tls.value(index).port; }
    QString TlsUrl(const QString& path, int index = 0) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(TlsPort(index)).arg(path);
    }
    QString AccessLog() const { return m_dir.path() + QStringLiteral("/access.log"); }
    // The logged requests from line from on, each split into its fields.
    QList<QStringList> AccessLines(int from = 0) const {
        QFile f(AccessLog());
        QList<QStringList> lines;
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        const QList<QByteArray> all = f.readAll().split('\n');
        for (int i = from; i < all.size(); ++i)
            if (!all[i].isEmpty())
                lines << QString::fromUtf8(all[i]).split(QLatin1Char(' '));
        return lines;
    }
    QString WwwPath(const QString& name) const { return m_dir.path() + QStringLiteral("/www/") + name; }

    // Writes a file of random bytes into the served folder and returns its content.
    QByteArray AddFile(const QString& name, qint64 size) {
        QByteArray data(size, Qt::Uninitialized);
        auto* rng = QRandomGenerator::global();
        for (qint64 i = 0; i + 4 <= size; i += 4) {
            const quint32 v = rng->generate();
            memcpy(data.data() + i, &v, 4);
        }
        for (qint64 i = size - size % 4; i < size; ++i) data[i] = char(rng->generate());
        QFile f(WwwPath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
        return data;
    }

private:
    struct TlsServer {
        QString cert, key;
        quint16 port;
    };
    QTemporaryDir m_dir;
    TestSupport::TServerProcess m_proc;
    QString m_program;
    QStringList m_args;
    quint16 m_port = 0;
    QList<TlsServer> m_tls;
};

#define TVD_START_NGINX(server)                                       \
    do {                                                              \
        QString nginxError;                                           \
        if (!(server).Start(&nginxError)) {                           \
            if (nginxError == QLatin1String("nginx"))                 \
                TVD_REQUIRE_TOOL(QString(), QStringLiteral("nginx")); \
            QFAIL(qPrintable(nginxError));                            \
        }                                                             \
    } while (0)
