#pragma once

// A real nginx on a loopback port serving a temporary folder, for the HTTP and download tests.
//   /files/NAME      ranges on
//   /norange/NAME    max_ranges 0 (full 200 replies only)
//   /slow/NAME       limit_rate SlowRate per connection
//   /c1 ... /c6      a chain of redirects ending at /files/a.bin (/cN is 7 - N redirects away)
//   /toftp           redirect to an ftp address
//   /moved/NAME      302 to /files/NAME

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <unistd.h>

class TNginxServer {
public:
    QString SlowRate = QStringLiteral("256k");

    bool Start(QString* error) {
        const QString nginx = TestSupport::FindTool(QStringLiteral("nginx"));
        if (nginx.isEmpty()) {
            *error = QStringLiteral("nginx");
            return false;
        }
        m_port = TestSupport::FreePort();
        const QString d = m_dir.path();
        QDir().mkpath(d + QStringLiteral("/www"));
        QDir().mkpath(d + QStringLiteral("/tmp"));
        QString conf =
            QStringLiteral(
                "worker_processes 1;\n"
                "pid %1/nginx.pid;\n"
                "error_log %1/error.log;\n"
                "%3"
                "events { worker_connections 512; }\n"
                "http {\n"
                "  access_log off;\n"
                "  client_body_temp_path %1/tmp/body; proxy_temp_path %1/tmp/proxy;\n"
                "  fastcgi_temp_path %1/tmp/fcgi; uwsgi_temp_path %1/tmp/uwsgi; scgi_temp_path %1/tmp/scgi;\n"
                "  default_type application/octet-stream;\n"
                "  sendfile on; keepalive_requests 10000;\n"
                "  server {\n"
                "    listen 127.0.0.1:%2;\n"
                "    location /files/ { alias %1/www/; }\n"
                "    location /norange/ { alias %1/www/; max_ranges 0; }\n"
                "    location /slow/ { alias %1/www/; limit_rate %4; }\n"
                "    location /moved/ { rewrite ^/moved/(.*)$ /files/$1 redirect; }\n"
                "    location = /c1 { return 302 /c2; }\n"
                "    location = /c2 { return 302 /c3; }\n"
                "    location = /c3 { return 302 /c4; }\n"
                "    location = /c4 { return 302 /c5; }\n"
                "    location = /c5 { return 302 /c6; }\n"
                "    location = /c6 { return 302 /files/a.bin; }\n"
                "    location = /toftp { return 302 ftp://127.0.0.1/x; }\n"
                "  }\n"
                "}\n")
                .arg(d)
                .arg(m_port)
                .arg(geteuid() == 0 ? QStringLiteral("user root;\n") : QString())
                .arg(SlowRate);
        QFile f(d + QStringLiteral("/nginx.conf"));
        if (!f.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write nginx.conf");
            return false;
        }
        f.write(conf.toUtf8());
        f.close();
        if (!m_proc.Start(nginx,
                          {QStringLiteral("-p"), d, QStringLiteral("-c"), d + QStringLiteral("/nginx.conf"),
                           QStringLiteral("-g"), QStringLiteral("daemon off;")},
                          m_port)) {
            *error = m_proc.Error();
            return false;
        }
        return true;
    }

    quint16 Port() const { return m_port; }
    QString Url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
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
    QTemporaryDir m_dir;
    TestSupport::TServerProcess m_proc;
    quint16 m_port = 0;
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
