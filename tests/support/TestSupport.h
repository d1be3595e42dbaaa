#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace TestSupport {

// True when running under CI (CI=true): a missing server then fails the test instead of skipping.
bool InCi();
// Path of a built program or library in the build's bin folder (TVD_BIN_DIR).
QString BinPath(const QString& name);
// The source tree (TVD_SOURCE_DIR).
QString SourcePath(const QString& rel);
// Full path of an installed tool, or empty.
QString FindTool(const QString& name, const QStringList& extraDirs = {"/usr/sbin", "/usr/local/sbin"});
// A file's whole content; empty when it cannot be read.
QByteArray ReadAll(const QString& path);
// The bytes a download's part table (FILE.cfg) counts as stored, over all its "Job<n>" sections.
qint64 StoredBytes(const QString& cfg);
// A free TCP port on 127.0.0.1.
quint16 FreePort();
// n distinct free ports on 127.0.0.1 (ports picked one after the other may repeat).
QList<quint16> FreePorts(int n);
// A port of 127.0.0.1 that refuses connections for the object's life: bound but never listening, so
// no other test's server can start on it meanwhile.
class TClosedPort {
public:
    TClosedPort();
    ~TClosedPort();
    TClosedPort(const TClosedPort&) = delete;
    TClosedPort& operator=(const TClosedPort&) = delete;
    quint16 Port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};
// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(quint16 port, int timeoutMs = 10000);

// Waits until value() has held still for stillMs (what a worker or a player thread had on its way
// when it was paused); false when it kept changing for the whole timeout.
template <class F>
bool HoldsStill(F value, int stillMs = 300, int timeoutMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    for (auto last = value(); clock.elapsed() < timeoutMs;) {
        QTest::qWait(stillMs);
        const auto now = value();
        if (now == last)
            return true;
        last = now;
    }
    return false;
}

// Starts Xvfb on a free display with one screen ("WxHxD") and points DISPLAY at it; the server ends
// with the test process at the latest. False when it did not start.
bool StartXvfb(const QString& program, const char* screen = "1280x1024x24");
void StopXvfb();
bool XvfbRunning();

// A temporary home folder for the program: sets TVD_HOME and XDG_CONFIG_HOME into it so config.ini
// and the secret key never touch the user's real files. Restores nothing on purpose: each test
// binary runs in its own process.
class TTestHome {
public:
    TTestHome();
    QString Path() const { return m_dir.path(); }
    QString File(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    void Write(const QString& name, const QByteArray& content) const;

private:
    QTemporaryDir m_dir;
};

// An external server (nginx, squid, microsocks, ...) started on loopback and stopped with the object.
class TServerProcess {
public:
    ~TServerProcess();
    // Starts program with args and waits until it listens on every one of ports itself: a port
    // another test's server took meanwhile (a free port is only free when it is picked) does not
    // count. On failure Error() says why and PortTaken() whether another process held a port.
    bool Start(const QString& program, const QStringList& args, const QList<quint16>& ports, int timeoutMs = 15000);
    bool Start(const QString& program, const QStringList& args, quint16 port, int timeoutMs = 15000) {
        return Start(program, args, QList<quint16>{port}, timeoutMs);
    }
    void Stop();
    QString Error() const { return m_error; }
    bool PortTaken() const { return m_portTaken; }
    QProcess& Process() { return m_proc; }

private:
    QProcess m_proc;
    QString m_error;
    bool m_portTaken = false;
};

// Whether process pid listens on TCP port (any local address).
bool ProcessListensOn(qint64 pid, quint16 port);

// A TCP server on 127.0.0.1 running in its own thread, so tests can block on the client side.
// Each accepted socket goes to the handler in that thread; the server owns it, so the sockets
// still open go with the server.
class TThreadedTcpServer {
public:
    using ConnectionHandler = std::function<void(class QTcpSocket* sock)>;
    explicit TThreadedTcpServer(ConnectionHandler onConnection);
    ~TThreadedTcpServer();
    quint16 Port() const { return m_port; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    quint16 m_port = 0;
};

// A scriptable HTTP server for what real servers will not do on demand. The handler gets each
// request's head (request line and headers, up to the blank line) and the socket, and answers
// however it likes (or never). The handler runs in the server's own thread.
class TFixtureServer {
public:
    using Handler = std::function<void(class QTcpSocket* sock, const QByteArray& head)>;
    explicit TFixtureServer(Handler handler);
    quint16 Port() const { return m_server.Port(); }
    QString Url(const QString& path = QStringLiteral("/")) const;
    // Helpers for handlers.
    static QByteArray RequestPath(const QByteArray& head);
    static QByteArray Header(const QByteArray& head, const QByteArray& name);

private:
    TThreadedTcpServer m_server;
};

// One file served over HTTP with the ways real servers and proxies go wrong, switched on per server.
// Counts every request, so a test can bound how many a client made.
struct TServeFaults {
    bool ranges = true;              // honour "Range: bytes=a-b" (206 with Content-Range), else 200 with all
    bool probe206 = false;           // a HEAD with a Range gets 206 and Content-Range even when ranges is off
    bool probeWithoutTotal = false;  // ... whose total is "*" (the length stays unknown)
    qint64 cutAfter = -1;            // every reply closes after this many body bytes (a proxy's limit)
    qint64 claimedLength = -1;       // Content-Length and total announced instead of the real size
    bool etagPerRequest = false;     // each reply carries another ETag (back-ends that disagree)
    QByteArray etag;                 // the ETag of every reply, unless etagPerRequest
    int headDelayMs = 0;             // replies to HEADs and to GETs without a Range wait this long
    int rangeBytesPerSecond = 0;     // bodies sent at about this rate (0 = at once)
    qint64 slowOnlyAt = -1;          // ... only the reply to the range that starts at this byte
    qint64 fastBytes = 0;            // ... after this many body bytes sent at once
    qint64 fastOnlyAt = -1;          // ... all but the reply to the range that starts at this byte
};

class TFileServer {
public:
    TFileServer(QByteArray data, TServeFaults faults = {});
    ~TFileServer();
    QString Url(const QString& path = QStringLiteral("/file.bin")) const;
    int Requests() const;              // every request, HEAD included
    QList<QByteArray> Ranges() const;  // the Range header of each GET, "" for none, in order
    int MostAtOnce() const;            // the most replies in progress at the same time

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace TestSupport

// Skips outside CI, fails in CI, when a required tool is missing.
#define TVD_REQUIRE_TOOL(path, name)                                                                  \
    do {                                                                                              \
        if ((path).isEmpty()) {                                                                       \
            if (TestSupport::InCi())                                                                  \
                QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(name)));                   \
            QSKIP(qPrintable(QStringLiteral("%1 is not installed; run scripts/setup.sh").arg(name))); \
        }                                                                                             \
    } while (0)
