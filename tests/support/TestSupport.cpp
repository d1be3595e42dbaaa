/*
 * Gives tests an environment of their own: temporary home folders, ports, external server
 * processes, scripted HTTP servers and a virtual display. The HTTP side is built in layers. A
 * threaded TCP server accepts sockets in its own thread, the fixture server cuts their bytes into
 * request heads, and the file server turns a head into a reply bent by its fault settings. Test
 * code reads the file server's counters from another thread, so a mutex guards them. External
 * servers count as started once /proc shows them listening. Environment variables set here must be
 * in place before the code under test reads them.
 */
#include "tests/support/TestSupport.h"

#include "platform/ini/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

namespace TestSupport {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 StoredBytes(const QString& cfg) {
    TIniFile ini(cfg);
    qint64 sum = 0;
    // Sections are counted from Job0 up to the first missing number: with Job0, Job1 and Job3
    // present, Job3 adds nothing. A section without RecSize adds 0.
    for (int i = 0; ini.SectionExists(QStringLiteral("Job%1").arg(i)); ++i)
        sum += ini.ReadInt64(QStringLiteral("Job%1").arg(i), QStringLiteral("RecSize"), 0);
    return sum;
}

bool InCi() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

QString BinPath(const QString& name) {
    QString dir = qEnvironmentVariable("TVD_BIN_DIR");
    // Without the variable the folder of the running test binary is used, which needs a
    // QCoreApplication to exist already.
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return dir + QLatin1Char('/') + name;
}

QString SourcePath(const QString& rel) {
    return qEnvironmentVariable("TVD_SOURCE_DIR") + QLatin1Char('/') + rel;
}

QString FindTool(const QString& name, const QStringList& extraDirs) {
    // PATH wins; the extra folders are searched only when it has no match, since sbin folders are
    // often not on a normal user's PATH.
    QString p = QStandardPaths::findExecutable(name);
    if (p.isEmpty())
        p = QStandardPaths::findExecutable(name, extraDirs);
    return p;
}

quint16 FreePort() {
    QTcpServer s;
    // Port 0 lets the system choose. The socket closes on return, so the port is merely likely to
    // be free later; TServerProcess::Start checks who really listens on it.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

QList<quint16> FreePorts(int n) {
    // All held at once, so the system cannot hand out one of them twice.
    std::vector<std::unique_ptr<QTcpServer>> held;
    QList<quint16> ports;
    for (int i = 0; i < n; ++i) {
        held.push_back(std::make_unique<QTcpServer>());
        held.back()->listen(QHostAddress::LocalHost, 0);
        ports.append(held.back()->serverPort());
    }
    return ports;
}

TClosedPort::TClosedPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves sin_port at 0, so bind picks a free port and getsockname reads
    // back which one. If a step fails, m_port stays 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        m_port = ntohs(a.sin_port);
}

TClosedPort::~TClosedPort() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool WaitForPort(quint16 port, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    // The clock is read before a try, not during it, so the last try may overrun timeoutMs by up
    // to 200 ms of connecting plus the pause. A timeout of 0 makes no try. A fresh socket per try
    // leaves no state from a refused one.
    while (t.elapsed() < timeoutMs) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

TTestHome::TTestHome() {
    // m_dir is already created here, as members are built before the constructor body. The two XDG
    // folders are only named, not made; Write creates the parents it needs.
    qputenv("TVD_HOME", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + QLatin1String("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (m_dir.path() + QLatin1String("/.local/share")).toUtf8());
}

void TTestHome::Write(const QString& name, const QByteArray& content) const {
    const QString p = File(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    // WriteOnly truncates, so a second Write to the same name replaces the content.
    QFile f(p);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

TServerProcess::~TServerProcess() {
    Stop();
}

// Launches the process, then polls about every 50 ms until one pass finds it listening on all
// ports. An empty port list succeeds on the first pass while the process runs.
bool TServerProcess::Start(const QString& program, const QStringList& args, const QList<quint16>& ports,
                           int timeoutMs) {
    m_portTaken = false;
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    m_proc.start(program, args);
    if (!m_proc.waitForStarted(5000)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(program, m_proc.errorString());
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (m_proc.state() != QProcess::Running) {
            m_error = QStringLiteral("%1 exited: %2").arg(program, QString::fromLocal8Bit(m_proc.readAll()));
            return false;
        }
        bool all = true;
        for (quint16 port : ports) {
            // The owner of the socket is checked rather than a mere connection, because a
            // connection would also succeed against a foreign server on the same port.
            if (ProcessListensOn(m_proc.processId(), port))
                continue;
            all = false;
            // Someone answers there, but not this process: the port was taken after it was picked.
            if (WaitForPort(port, 200))
                m_portTaken = true;
            // One missing port settles this pass; the ports after it are looked at again in the
            // next one.
            break;
        }
        if (all)
            return true;
        QThread::msleep(50);
    }
    QStringList names;
    for (quint16 port : ports) names << QString::number(port);
    m_error = QStringLiteral("%1 did not open port %2%3: %4")
                  .arg(program, names.join(QLatin1Char(' ')),
                       m_portTaken ? QStringLiteral(" (taken by another process)") : QString(),
                       QString::fromLocal8Bit(m_proc.readAll()));
    // The process may still be running after a timeout, unlike in the branch where it had exited,
    // so it is ended here and does not outlive the failed start.
    Stop();
    return false;
}

// Works in two steps: collect the inodes of sockets listening on the port, then look for one of
// them among the open descriptors of pid. A child's descriptors are not searched, and an
// unreadable fd folder gives false.
bool ProcessListensOn(qint64 pid, quint16 port) {
    // The listening sockets' inodes from /proc/net/tcp{,6}: "sl local rem st ... uid timeout inode".
    QSet<QByteArray> inodes;
    // Both tables are needed: a server bound to an IPv6 address, including the wildcard that also
    // takes IPv4, is listed only in tcp6.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();  // the header
        while (!f.atEnd()) {
            const QList<QByteArray> cols = f.readLine().simplified().split(' ');
            if (cols.size() < 10 || cols.at(3) != "0A")  // 0A: listening
                continue;
            bool ok = false;
            // The local address looks like "0100007F:1F90"; the part after the colon is
            // hexadecimal, here 8080. The conversion must stand before the test of ok, which it
            // sets; ok keeps an unreadable field, converted to 0, from matching port 0.
            if (cols.at(1).split(':').value(1).toUShort(&ok, 16) == port && ok)
                inodes.insert("socket:[" + cols.at(9) + "]");
        }
    }
    if (inodes.isEmpty())
        return false;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System is needed because socket descriptors are links to targets such as
    // "socket:[12345]" that do not exist as paths, and QDir leaves out broken links otherwise.
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[64];
        // readlink adds no terminating zero, so the length it returns bounds the array. A longer
        // target is cut at 64 bytes, which is no loss as socket names are far shorter.
        const ssize_t n = ::readlink(fds.filePath(fd).toLocal8Bit().constData(), target, sizeof target);
        if (n > 0 && inodes.contains(QByteArray(target, int(n))))
            return true;
    }
    return false;
}

void TServerProcess::Stop() {
    if (m_proc.state() == QProcess::NotRunning)
        return;
    m_proc.terminate();
    // A server that ignores SIGTERM for 3 seconds is killed. The second wait lets QProcess collect
    // the exit, so a later Stop returns at once.
    if (!m_proc.waitForFinished(3000)) {
        m_proc.kill();
        m_proc.waitForFinished(3000);
    }
}

struct TThreadedTcpServer::Impl {
    QThread thread;
    QTcpServer* server = nullptr;
    // Set by the server's thread once the server and its sockets are gone. QThread::wait syncs
    // inside libQt6Core, where ThreadSanitizer cannot see it; this release/acquire pair it can.
    std::atomic<bool> stopped = false;
};

TThreadedTcpServer::TThreadedTcpServer(ConnectionHandler onConnection) : m_impl(std::make_unique<Impl>()) {
    // Made here and only then handed to the server's thread, where it and its sockets live: what is
    // set up before the thread starts needs no queued call (whose hand-over ThreadSanitizer misses).
    Impl* impl = m_impl.get();
    impl->server = new QTcpServer;
    impl->server->listen(QHostAddress::LocalHost, 0);
    m_port = impl->server->serverPort();
    // The server is the context object, so after the move the handler runs in the server's thread.
    // The loop drains the queue, as several connections may be waiting when the signal is handled.
    QObject::connect(impl->server, &QTcpServer::newConnection, impl->server, [impl, onConnection] {
        while (QTcpSocket* sock = impl->server->nextPendingConnection()) onConnection(sock);
    });
    // finished is emitted from the ending thread, and the direct connection keeps the deletion
    // there. Deleting the server also deletes its child sockets, which must happen in the thread
    // they live in.
    QObject::connect(
        &impl->thread, &QThread::finished, impl->server,
        [impl] {
            delete impl->server;
            impl->server = nullptr;
            impl->stopped.store(true, std::memory_order_release);
        },
        Qt::DirectConnection);
    impl->server->moveToThread(&impl->thread);
    impl->thread.start();
}

TThreadedTcpServer::~TThreadedTcpServer() {
    // quit ends the event loop once a running handler returns, then the finished handler deletes
    // the server before wait returns. A handler that blocks would therefore block this destructor,
    // and what it captured must live until here.
    m_impl->thread.quit();
    m_impl->thread.wait();
    const bool stopped = m_impl->stopped.load(std::memory_order_acquire);
    Q_ASSERT(stopped);
    Q_UNUSED(stopped);
}

TFixtureServer::TFixtureServer(Handler handler)
    // One handler for all connections: a handler may keep its own state.
    : m_server([handler = std::make_shared<Handler>(std::move(handler))](QTcpSocket* sock) {
          // Each connection has its own buffer, because a head may arrive in pieces or several in
          // one read. "GET / HT" waits for the rest, while two complete heads in one read give two
          // handler calls. Bytes after a blank line count as the start of the next head.
          auto buf = std::make_shared<QByteArray>();
          QObject::connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
          QObject::connect(sock, &QTcpSocket::readyRead, sock, [handler, sock, buf] {
              buf->append(sock->readAll());
              qsizetype end;
              while ((end = buf->indexOf("\r\n\r\n")) >= 0) {
                  const QByteArray head = buf->left(end + 4);
                  buf->remove(0, end + 4);
                  (*handler)(sock, head);
              }
          });
      }) {}

QString TFixtureServer::Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path);
}

QByteArray TFixtureServer::RequestPath(const QByteArray& head) {
    // "GET /file.bin HTTP/1.1" gives "/file.bin"; a request line without a space gives an empty
    // result.
    const QList<QByteArray> parts = head.left(head.indexOf("\r\n")).split(' ');
    return parts.size() >= 2 ? parts[1] : QByteArray();
}

QByteArray TFixtureServer::Header(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype c = line.indexOf(':');
        if (c > 0 && line.left(c).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(c + 1).trimmed();
    }
    return QByteArray();
}

struct TFileServer::Impl {
    QByteArray data;
    TServeFaults faults;
    // Guards the counters and ranges, which the server's thread writes while the test's thread
    // reads them. data and faults need no lock: they are set before the server starts and not
    // changed afterwards.
    mutable QMutex mutex;
    int requests = 0;
    int etagSerial = 0;
    QList<QByteArray> ranges;
    // Declared after data, mutex and ranges and so destroyed before them: its destructor waits for
    // the thread whose handlers still use them.
    std::unique_ptr<TFixtureServer> server;

    int busy = 0;
    int mostAtOnce = 0;
    // bytes covers head and body together, since bytesWritten reports both. Serve calls this
    // before any delay or pacing, so a reply that is held back counts as in progress too.
    void Track(QTcpSocket* s, qint64 bytes) {
        // A reply is in progress from its head until the socket has sent its body (or closed).
        {
            QMutexLocker l(&mutex);
            mostAtOnce = qMax(mostAtOnce, ++busy);
        }
        auto left = std::make_shared<qint64>(bytes);
        // Both the last bytesWritten and the later disconnect can call end; the shared flag makes
        // busy go down once per reply.
        auto ended = std::make_shared<bool>(false);
        auto end = [this, ended] {
            if (*ended)
                return;
            *ended = true;
            QMutexLocker l(&mutex);
            --busy;
        };
        if (bytes <= 0) {
            end();
            return;
        }
        auto* ctx = new QObject(s);
        QObject::connect(s, &QTcpSocket::bytesWritten, ctx, [left, end, ctx](qint64 n) {
            *left -= n;
            if (*left <= 0) {
                end();
                ctx->deleteLater();
            }
        });
        QObject::connect(s, &QTcpSocket::disconnected, ctx, [end] { end(); });
    }

    // Builds one reply in order: record the request, choose the range, write the head, shorten the
    // body if a fault asks for it, then send it delayed, paced or at once.
    void Serve(QTcpSocket* s, const QByteArray& head) {
        const bool isHead = head.startsWith("HEAD");
        const QByteArray range = TFixtureServer::Header(head, "Range");
        QByteArray etag;
        {
            QMutexLocker l(&mutex);
            ++requests;
            if (!isHead)
                ranges << range;
            etag = faults.etagPerRequest ? "\"v" + QByteArray::number(++etagSerial) + '"' : faults.etag;
        }
        const qint64 real = data.size();
        const qint64 total = faults.claimedLength >= 0 ? faults.claimedLength : real;
        QByteArray h;
        // b is inclusive. An empty file gives b = -1, so n below becomes 0 and the plain reply is
        // still a valid empty one.
        qint64 a = 0, b = total - 1;
        const bool asRange = !range.isEmpty() && (faults.ranges || (isHead && faults.probe206));
        if (asRange) {
            // mid(6) skips "bytes=". With a total of 1000, "bytes=100-199" gives a = 100, b = 199
            // and n = 100; "bytes=900-" or "bytes=900-2000" ends at 999.
            const QList<QByteArray> ab = range.mid(6).split('-');
            a = ab.value(0).toLongLong();
            if (!ab.value(1).isEmpty())
                b = qMin(total - 1, ab.value(1).toLongLong());
            // With a total of 1000, "bytes=1000-" has a = 1000 and b = 999 and gets 416. Such a
            // reply is in Requests() but never reaches Track.
            if (a > b || a >= total) {
                s->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            h = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(a) + '-' +
                QByteArray::number(b) + '/' +
                (isHead && faults.probeWithoutTotal ? QByteArray("*") : QByteArray::number(total)) + "\r\n";
        } else {
            h = "HTTP/1.1 200 OK\r\nAccept-Ranges: " + QByteArray(faults.ranges ? "bytes" : "none") + "\r\n";
        }
        if (!etag.isEmpty())
            h += "ETag: " + etag + "\r\n";
        const qint64 n = b - a + 1;
        h += "Content-Length: " + QByteArray::number(n) + "\r\n\r\n";
        QByteArray body = isHead ? QByteArray() : data.mid(a, n);  // short when the length is over-long
        const bool cut = !isHead && faults.cutAfter >= 0 && body.size() > faults.cutAfter;
        if (cut)
            body.truncate(faults.cutAfter);
        // Content-Length still promises n bytes, so a shorter body must end with a close or the
        // client would wait for the rest. With cutAfter 100 and a 500-byte body, the head says
        // 500, 100 bytes follow and the connection closes.
        const bool close = cut || (!isHead && body.size() < n);
        if (!isHead)
            Track(s, h.size() + body.size());
        auto send = [s, h, body, close] {
            s->write(h);
            s->write(body);
            if (close)
                s->disconnectFromHost();
        };
        // The socket is the timer's context, so a client that leaves during the wait cancels the
        // reply. A delayed reply then goes out in one piece, as this branch returns before the
        // pacing.
        if ((isHead || range.isEmpty()) && faults.headDelayMs > 0) {
            QPointer<QTcpSocket> ps(s);
            QTimer::singleShot(faults.headDelayMs, s, [ps, send] {
                if (ps)
                    send();
            });
            return;
        }
        // With slowOnlyAt set, a plain GET is not slowed, because it is not a range reply. With
        // only fastOnlyAt set to 0, plain GETs and ranges from other offsets are paced, and the
        // range from byte 0 is not.
        const bool paced = faults.rangeBytesPerSecond > 0 &&
                           (faults.slowOnlyAt < 0 || (asRange && a == faults.slowOnlyAt)) &&
                           !(faults.fastOnlyAt >= 0 && asRange && a == faults.fastOnlyAt);
        if (!isHead && paced && body.size() > faults.fastBytes) {
            // About a tenth of a second's worth at a time.
            s->write(h);
            s->write(body.left(faults.fastBytes));
            auto left = std::make_shared<QByteArray>(body.mid(faults.fastBytes));
            auto* timer = new QTimer(s);
            // At 50000 bytes per second this is 5000 every 100 ms. The minimum of 1 matters for
            // rates below 10, where the division gives 0 and the body would never shrink.
            const qint64 chunk = qMax(1, faults.rangeBytesPerSecond / 10);
            QObject::connect(timer, &QTimer::timeout, s, [s, timer, left, chunk, close] {
                if (s->state() != QAbstractSocket::ConnectedState) {
                    timer->stop();
                    return;
                }
                s->write(left->left(chunk));
                left->remove(0, chunk);
                if (left->isEmpty()) {
                    timer->stop();
                    timer->deleteLater();
                    if (close)
                        s->disconnectFromHost();
                }
            });
            timer->start(100);
            return;
        }
        send();
    }
};

TFileServer::TFileServer(QByteArray data, TServeFaults faults) : m_impl(std::make_unique<Impl>()) {
    // Data and faults must be in place before the server is made, since its thread can call Serve
    // as soon as it starts.
    m_impl->data = std::move(data);
    m_impl->faults = faults;
    Impl* impl = m_impl.get();
    m_impl->server =
        std::make_unique<TFixtureServer>([impl](QTcpSocket* s, const QByteArray& head) { impl->Serve(s, head); });
}

// Defined here, where Impl is complete, as the unique_ptr needs that to delete it.
TFileServer::~TFileServer() = default;

QString TFileServer::Url(const QString& path) const {
    return m_impl->server->Url(path);
}

int TFileServer::MostAtOnce() const {
    QMutexLocker l(&m_impl->mutex);
    return m_impl->mostAtOnce;
}

int TFileServer::Requests() const {
    QMutexLocker l(&m_impl->mutex);
    return m_impl->requests;
}

QList<QByteArray> TFileServer::Ranges() const {
    QMutexLocker l(&m_impl->mutex);
    return m_impl->ranges;
}

namespace {
// Process id of the running Xvfb, 0 for none. A failed fork leaves -1, which the "> 0" tests treat
// as none.
pid_t s_xvfb = 0;
}  // namespace

bool StartXvfb(const QString& program, const char* screen) {
    int fds[2];
    // Xvfb picks a free display itself and writes its number to the descriptor given by -displayfd
    // once it is ready, so reading the pipe also waits for the start.
    if (pipe(fds) != 0)
        return false;
    s_xvfb = fork();
    if (s_xvfb == 0) {
        close(fds[0]);
        // The setting survives exec, but it is tied to the thread that forked: call StartXvfb from
        // a thread that lives as long as the display is needed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // no stray server when the test dies
        const QByteArray prog = program.toLocal8Bit();
        const QByteArray fd = QByteArray::number(fds[1]);
        execl(prog.constData(), prog.constData(), "-displayfd", fd.constData(), "-screen", "0", screen, "-nolisten",
              "tcp", static_cast<char*>(nullptr));
        // Reached only when execl failed. _exit skips the exit handlers and buffers copied from
        // the test process; the parent then reads end of file and reports failure.
        _exit(127);
    }
    // The parent's copy of the write end must go, or read would never see end of file when the
    // child dies early.
    close(fds[1]);
    if (s_xvfb < 0) {
        close(fds[0]);
        return false;
    }
    char buf[32] = {};
    ssize_t n = 0, got = 0;
    // The number may come in pieces, so reading goes on to the newline, end of file, an error or
    // 31 bytes. "99\n" becomes DISPLAY ":99".
    while (got < ssize_t(sizeof buf) - 1 && (n = read(fds[0], buf + got, sizeof buf - 1 - size_t(got))) > 0) {
        got += n;
        if (memchr(buf, '\n', size_t(got)))
            break;
    }
    close(fds[0]);
    const int display = QByteArray(buf, int(got)).trimmed().toInt();
    if (got <= 0) {
        StopXvfb();
        return false;
    }
    qputenv("DISPLAY", ":" + QByteArray::number(display));
    return true;
}

void StopXvfb() {
    if (s_xvfb > 0) {
        kill(s_xvfb, SIGTERM);
        // Waiting reaps the child and makes sure the display is gone on return. Clearing the id
        // afterwards keeps a second call from signalling a process that reused it.
        waitpid(s_xvfb, nullptr, 0);
        s_xvfb = 0;
    }
}

bool XvfbRunning() {
    return s_xvfb > 0;
}

}  // namespace TestSupport
