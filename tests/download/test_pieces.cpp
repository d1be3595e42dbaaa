// A part fetched as a sequence of bounded range requests: the pieces the server sees, the connections
// they come on, splits and pauses between and during pieces, and the checks every piece's reply passes.

#include "download/DownloadScheduler.h"
#include "download/MultipartHttpDownloader.h"
#include "tests/download/DownloadTestUtil.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <limits>

using namespace TestSupport;
using namespace DownloadTest;

namespace {

// What the server does wrong to the first request that starts at a given byte.
enum TPieceFault { pfNone, pfWholeFile, pfOtherETag, pfOtherTotal, pfOtherRange, pfTooMany };

// A range server over one buffer that records every request with the client port it came from (one
// port per connection). Replies to ranges starting in [slowFrom, slowTo] are paced; the reply to the
// first range starting at holdAt waits before its head until Release(); the first range starting at faultAt
// gets the fault. Settings are made before the first request.
class TPieceServer {
public:
    struct TGet {
        quint16 port = 0;
        qint64 first = 0;
        qint64 last = 0;
    };

    explicit TPieceServer(QByteArray data)
        : m_data(std::move(data)), m_server([this](QTcpSocket* s, const QByteArray& h) { Serve(s, h); }) {}

    qint64 slowFrom = -1, slowTo = -1;
    int bytesPerSecond = 0;
    qint64 holdAt = -1;
    qint64 faultAt = -1;
    TPieceFault fault = pfNone;

    QString Url() const { return m_server.Url(QStringLiteral("/file.bin")); }
    QList<TGet> Gets() const {
        QMutexLocker l(&m_mutex);
        return m_gets;
    }
    int Connections() const {
        QMutexLocker l(&m_mutex);
        return m_ports.size();
    }
    // Sends the held reply, if its connection is still open.
    void Release() {
        QMutexLocker l(&m_mutex);
        m_released = true;
        if (m_heldSocket)
            QMetaObject::invokeMethod(m_heldSocket, m_heldSend);
    }
    int AskedAt(qint64 first) const {
        QMutexLocker l(&m_mutex);
        return int(std::count_if(m_gets.begin(), m_gets.end(), [first](const TGet& g) { return g.first == first; }));
    }

private:
    void Serve(QTcpSocket* s, const QByteArray& head) {
        const bool isHead = head.startsWith("HEAD");
        const QByteArray range = TFixtureServer::Header(head, "Range");
        const qint64 len = m_data.size();
        qint64 a = 0, b = len - 1;
        if (!range.isEmpty()) {
            const QList<QByteArray> ab = range.mid(6).split('-');
            a = ab.value(0).toLongLong();
            if (!ab.value(1).isEmpty())
                b = qMin(len - 1, ab.value(1).toLongLong());
        }
        bool faulty = false;
        bool held = false;
        {
            QMutexLocker l(&m_mutex);
            m_ports.insert(s->peerPort());
            if (!isHead && !range.isEmpty()) {
                m_gets.append({s->peerPort(), a, b});
                faulty = fault != pfNone && a == faultAt && !m_faulted;
                m_faulted = m_faulted || faulty;
                held = a == holdAt && !m_held && !m_released;
                m_held = m_held || held;
            }
        }
        QByteArray h;
        QByteArray body;
        if (range.isEmpty() || (faulty && fault == pfWholeFile)) {
            h = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nETag: \"p\"\r\nContent-Length: " + QByteArray::number(len) +
                "\r\n\r\n";
            body = m_data;
        } else {
            const qint64 n = b - a + 1;
            const qint64 shown = faulty && fault == pfOtherRange ? a + 1 : a;
            const qint64 total = faulty && fault == pfOtherTotal ? len + 1 : len;
            h = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(shown) + '-' +
                QByteArray::number(shown + n - 1) + '/' + QByteArray::number(total) +
                "\r\nETag: " + (faulty && fault == pfOtherETag ? "\"q\"" : "\"p\"") + "\r\n";
            body = m_data.mid(a, n);
            if (faulty && fault == pfTooMany) {
                // No length: the reply ends when the connection does, after bytes nobody asked for.
                h += "Connection: close\r\n\r\n";
                body += QByteArray(1000, 'X');
            } else {
                h += "Content-Length: " + QByteArray::number(n) + "\r\n\r\n";
            }
        }
        const bool close = faulty && fault == pfTooMany;
        if (isHead)
            body.clear();
        const bool paced = !isHead && bytesPerSecond > 0 && a >= slowFrom && a <= slowTo;
        auto send = [s = QPointer<QTcpSocket>(s), h, body, paced, close, rate = bytesPerSecond] {
            if (!s || s->state() != QAbstractSocket::ConnectedState)
                return;
            s->write(h);
            if (!paced) {
                s->write(body);
                if (close)
                    s->disconnectFromHost();
                return;
            }
            // A tenth of a second's worth at a time.
            auto left = std::make_shared<QByteArray>(body);
            auto* timer = new QTimer(s);
            const qint64 chunk = qMax(1, rate / 10);
            QObject::connect(timer, &QTimer::timeout, s, [s, timer, left, chunk] {
                if (!s || s->state() != QAbstractSocket::ConnectedState || left->isEmpty()) {
                    timer->deleteLater();
                    return;
                }
                s->write(left->left(chunk));
                left->remove(0, chunk);
            });
            timer->start(100);
        };
        if (held) {
            QMutexLocker l(&m_mutex);
            m_heldSocket = s;
            m_heldSend = send;
            return;
        }
        send();
    }

    QByteArray m_data;
    mutable QMutex m_mutex;
    QList<TGet> m_gets;
    QSet<quint16> m_ports;
    bool m_faulted = false;
    bool m_held = false;
    bool m_released = false;
    QPointer<QTcpSocket> m_heldSocket;
    std::function<void()> m_heldSend;
    TFixtureServer m_server;
};

QByteArray FileHash(const QString& path) {
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return {};
    return h.result();
}

// The last byte a part holds (the table's last part ends at the length itself).
qint64 PartLast(const TPartRec& p, qint64 len) {
    return qMin(p.EndSize, len - 1);
}

QString Describe(const QList<TPieceServer::TGet>& gets) {
    QStringList out;
    for (const auto& g : gets) out << QStringLiteral("%1:%2-%3").arg(g.port).arg(g.first).arg(g.last);
    return out.join(QLatin1Char(' '));
}

}  // namespace

class TestPieces : public QObject {
    Q_OBJECT
private slots:
    // The files here are small: each is cut into parts as a large one would be (tvd too).
    void initTestCase() { qputenv("TVD_MIN_PART_SIZE", "1024"); }
    void pieces_data();
    void pieces();
    void everyReplyChecked_data();
    void everyReplyChecked();
    void fastLinkFewRequests();
    void redirectFollowedOncePerPart();

private:
    // A task whose pieces are exactly bound bytes (no pace rule).
    static TDownloadTask* AddFixedPieces(TDownloadScheduler& job, const QString& url, const QString& dir,
                                         qint64 bound) {
        job.AddTask(Item(url, dir));
        TDownloadTask* t = job.Tasks().first();
        t->Downloader->RequestMinimum = bound;
        t->Downloader->RequestSeconds = 0;
        t->Downloader->RequestWaits = 0;
        // A held reply is the test's own doing: no stalled-part split may change the table meanwhile,
        // however long a loaded machine takes to end the other parts.
        t->Downloader->StallSplitMs = std::numeric_limits<int>::max();
        return t;
    }
    QString NewDir() {
        const QString d = m_home.File(QStringLiteral("dl%1/").arg(++m_dirs));
        QDir().mkpath(d);
        return d;
    }
    TTestHome m_home;
    int m_dirs = 0;
};

void TestPieces::pieces_data() {
    // File size; the bound of a piece (fixed); which part is slow (-1: none) and its pace; the split
    // threshold; whether the task is paused while the second piece of part 2 waits for its reply.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<int>("slowPart");
    QTest::addColumn<int>("rate");
    QTest::addColumn<qint64>("threshold");
    QTest::addColumn<bool>("pause");
    // Parts of 300000 bytes (the last 299999) in pieces of 100000: the third piece ends at the part's end.
    // clang-format off
    QTest::newRow("piece ends exactly at the part's end") << qint64(1499999) << qint64(100000) << -1 << 0 << qint64(0) << false;
    QTest::newRow("bound not a multiple of the block size") << qint64(5 * 1024 * 1024 + 3) << qint64(300007) << -1 << 0 << qint64(0) << false;
    QTest::newRow("bound of one byte more than the part") << qint64(1499999) << qint64(300001) << -1 << 0 << qint64(0) << false;
    QTest::newRow("split beyond the running piece") << qint64(2 * 1024 * 1024 + 5) << qint64(64 * 1024) << 1 << 256 * 1024 << qint64(128 * 1024) << false;
    QTest::newRow("split inside the running piece") << qint64(2 * 1024 * 1024 + 5) << qint64(1024 * 1024) << 3 << 256 * 1024 << qint64(128 * 1024) << false;
    QTest::newRow("pause between two pieces") << qint64(1499999) << qint64(100000) << -1 << 0 << qint64(0) << true;
    // clang-format on
}

void TestPieces::pieces() {
    QFETCH(qint64, size);
    QFETCH(qint64, bound);
    QFETCH(int, slowPart);
    QFETCH(int, rate);
    QFETCH(qint64, threshold);
    QFETCH(bool, pause);
    const QByteArray data = Pattern(size, int(size % 11));
    const QList<TPartRec> initial = TMultipartHttpDownloader::SplitParts(size, 5);
    TPieceServer server(data);
    if (slowPart >= 0) {
        server.bytesPerSecond = rate;
        server.slowFrom = initial[slowPart].BeginSize;
        server.slowTo = PartLast(initial[slowPart], size);
    }
    // The second piece of part 2: its request is sent the moment the first piece's reply ends.
    const qint64 second = initial[2].BeginSize + bound;
    if (pause) {
        server.holdAt = second;
    }
    const QString dir = NewDir();
    TDownloadScheduler job;
    TDownloadTask* t = AddFixedPieces(job, server.Url(), dir, bound);
    if (threshold > 0)
        t->Downloader->SplitThreshold = threshold;
    else
        t->Downloader->SplitThreshold = size;  // no split
    if (pause) {
        QTRY_VERIFY_WITH_TIMEOUT(server.AskedAt(second) == 1, 20000);
        // The other parts end while that reply is held, so the pause catches only part 2 between
        // two pieces.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<TPartRec> now = t->Downloader->CurrentParts();
                for (int i = 0; i < now.size(); ++i)
                    if (i != 2 && now[i].RecSize != PartLast(now[i], size) - now[i].BeginSize + 1)
                        return false;
                return true;
            }(),
            30000);
        QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
        t->Pause();
        QCOMPARE(int(t->Status()), int(TTaskStatus::Paused));
        // The table holds part 2's first piece, and nothing of the one whose reply had not come.
        QCOMPARE(t->Downloader->CurrentParts()[2].RecSize, bound);
        server.Release();
        t->Resume();
    }
    QVERIFY(WaitEnded(t, 30000));
    const QString log = t->ItemInfo.Log->join(QLatin1Char('\n'));
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(log));
    QCOMPARE(FileHash(dir + QStringLiteral("file.bin")), QCryptographicHash::hash(data, QCryptographicHash::Sha256));

    const QList<TPieceServer::TGet> gets = server.Gets();
    const QList<TPartRec> parts = t->Downloader->CurrentParts();
    const QString seen = Describe(gets);
    // The table covers every byte once.
    QList<TPartRec> sorted = parts;
    std::sort(sorted.begin(), sorted.end(),
              [](const TPartRec& x, const TPartRec& y) { return x.BeginSize < y.BeginSize; });
    qint64 next = 0, stored = 0;
    for (const TPartRec& p : sorted) {
        QCOMPARE(p.BeginSize, next);
        next = p.EndSize + 1;
        stored += p.RecSize;
    }
    QCOMPARE(sorted.last().EndSize, size);
    QCOMPARE(stored, size);
    // Every piece asks for at most the bound and lies inside one part of the final table, unless a
    // split moved its part's end below the piece's end while it ran (then its reply was cut there).
    // With pieces of at most half the split threshold, a split always lands beyond the running piece.
    const bool cutsPossible = slowPart >= 0 && 2 * bound > threshold;
    int crossing = 0;
    for (const auto& g : gets) {
        QVERIFY2(g.last - g.first + 1 <= bound, qPrintable(seen));
        const bool inside = std::any_of(parts.begin(), parts.end(), [&](const TPartRec& p) {
            return g.first >= p.BeginSize && g.last <= PartLast(p, size);
        });
        crossing += inside ? 0 : 1;
    }
    QVERIFY2(cutsPossible ? crossing >= 1 : crossing == 0, qPrintable(seen));
    // A piece that ends where it was asked to is a normal step: no restart, no complaint in the log.
    if (!pause) {
        QVERIFY2(!log.contains(QLatin1String("Restarting")) && !log.contains(QLatin1String("Status =")),
                 qPrintable(log));
    }
    if (slowPart < 0) {
        // Without splits, each part is asked for in consecutive pieces from its first byte to its last,
        // in as few pieces as the bound allows; only the paused piece is asked for twice.
        QCOMPARE(parts.size(), 5);
        for (const TPartRec& p : parts) {
            QList<TPieceServer::TGet> mine;
            for (const auto& g : gets)
                if (g.first >= p.BeginSize && g.first <= PartLast(p, size))
                    mine << g;
            std::sort(mine.begin(), mine.end(),
                      [](const TPieceServer::TGet& x, const TPieceServer::TGet& y) { return x.first < y.first; });
            if (pause && p.Index == 2) {
                // Asked, paused before its reply came, and asked again from the same byte.
                QCOMPARE(server.AskedAt(second), 2);
                mine.removeAt(1);
            }
            const qint64 partSize = PartLast(p, size) - p.BeginSize + 1;
            QCOMPARE(mine.size(), int((partSize + bound - 1) / bound));
            qint64 next = p.BeginSize;
            QSet<quint16> ports;
            for (const auto& g : mine) {
                QVERIFY2(g.first == next, qPrintable(seen));
                next = g.last + 1;
                ports.insert(g.port);
            }
            // All pieces of a part come on its one keep-alive connection (after a pause, on a new one).
            QVERIFY2(ports.size() <= (pause ? 2 : 1), qPrintable(seen));
            QCOMPARE(next, PartLast(p, size) + 1);
        }
    } else {
        const int splits = t->ItemInfo.Log->filter(QStringLiteral(" split: part ")).size();
        QVERIFY2(splits >= 1, qPrintable(log));
        QCOMPARE(parts.size(), 5 + splits);
    }
    // The pieces of a part follow each other on its connection: no new connection per piece (at most
    // one per part and the probe's). Replies cut by a split or a pause close their connections.
    const QString counts =
        QStringLiteral("%1 connections, %2 requests: %3").arg(server.Connections()).arg(gets.size()).arg(seen);
    if (slowPart < 0 && !pause)
        QVERIFY2(server.Connections() <= 6, qPrintable(counts));
    if (!pause && 2 * bound <= size / 5)
        QVERIFY2(gets.size() >= 3 * server.Connections(), qPrintable(counts));
}

void TestPieces::everyReplyChecked_data() {
    // The second piece of part 1 gets a reply that is not the one asked for.
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("said");  // what the task's log shows
    QTest::newRow("the whole file") << int(pfWholeFile) << QStringLiteral("answers ranges with the whole file");
    QTest::newRow("another ETag") << int(pfOtherETag) << QStringLiteral("has changed; starting again from byte 0");
    QTest::newRow("another total") << int(pfOtherTotal) << QStringLiteral("has changed; starting again from byte 0");
    QTest::newRow("another range") << int(pfOtherRange) << QStringLiteral("Restarting 1");
    QTest::newRow("more bytes than asked for") << int(pfTooMany) << QStringLiteral("Restarting 1");
}

void TestPieces::everyReplyChecked() {
    QFETCH(int, fault);
    QFETCH(QString, said);
    const qint64 size = 1499999, bound = 100000;
    const QByteArray data = Pattern(size, 3);
    TPieceServer server(data);
    server.fault = TPieceFault(fault);
    server.faultAt = TMultipartHttpDownloader::SplitParts(size, 5)[1].BeginSize + bound;
    const QString dir = NewDir();
    TDownloadScheduler job;
    TDownloadTask* t = AddFixedPieces(job, server.Url(), dir, bound);
    t->Downloader->SplitThreshold = size;
    QVERIFY(WaitEnded(t, 30000));
    const QString log = t->ItemInfo.Log->join(QLatin1Char('\n'));
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(log));
    QCOMPARE(FileHash(dir + QStringLiteral("file.bin")), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    QVERIFY2(log.contains(said), qPrintable(log));
    // A wrong range, or one with more bytes than asked for, is asked for again from the same byte; the whole file is
    // read to its end at once; a changed file starts over from byte 0 (and meets the same pieces again), without a
    // restart of single parts.
    const bool changed = fault == pfOtherETag || fault == pfOtherTotal;
    const bool again = fault == pfOtherRange || fault == pfTooMany;
    QCOMPARE(server.AskedAt(server.faultAt), fault == pfWholeFile ? 1 : 2);
    QCOMPARE(server.AskedAt(0), changed ? 2 : 1);
    QCOMPARE(t->ItemInfo.Log->filter(QStringLiteral("Restarting")).size(), again ? 1 : 0);
}

void TestPieces::fastLinkFewRequests() {
    // Unthrottled, the first piece shows the connection's pace and the next one takes the rest: each
    // part costs at most three requests with the default rule.
    const qint64 size = 40 * 1024 * 1024 + 17;
    const QByteArray data = Pattern(size, 5);
    TPieceServer server(data);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    QVERIFY(WaitEnded(t, 60000));
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(t->ItemInfo.Log->join(QLatin1Char('\n'))));
    QCOMPARE(FileHash(dir + QStringLiteral("file.bin")), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    const QList<TPieceServer::TGet> gets = server.Gets();
    const qint64 minimum = t->Downloader->RequestMinimum;
    QVERIFY2(gets.size() >= 5 + 5 && gets.size() <= 5 * 3 + 2, qPrintable(Describe(gets)));
    // The first piece of each part asks for no more than the minimum, as nothing is known yet.
    for (const TPartRec& p : TMultipartHttpDownloader::SplitParts(size, 5)) {
        const auto first =
            std::find_if(gets.begin(), gets.end(), [&](const TPieceServer::TGet& g) { return g.first == p.BeginSize; });
        QVERIFY(first != gets.end());
        QVERIFY2(first->last - first->first + 1 <= minimum, qPrintable(Describe(gets)));
    }
    QVERIFY(server.Connections() <= 6);
}

void TestPieces::redirectFollowedOncePerPart() {
    // Where the range requests themselves are redirected, a part's first piece follows the redirect
    // and the next pieces go straight to where it led, on the connection that is open there.
    TNginxServer nginx;
    nginx.LogRequests = true;
    TVD_START_NGINX(nginx);
    const qint64 size = 1499999, bound = 100000;
    const QByteArray data = nginx.AddFile(QStringLiteral("r.bin"), size);
    const QString dir = NewDir();
    QFile file(dir + QStringLiteral("r.bin"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    TMultipartHttpDownloader d;
    d.URL = nginx.Url(QStringLiteral("/moved/r.bin"));
    d.PartCount = 5;
    d.FileStream = &file;
    d.StateFileName = dir + QStringLiteral("r.state");
    d.RequestMinimum = bound;
    d.RequestSeconds = 0;
    d.RequestWaits = 0;
    d.SplitThreshold = size;
    QSignalSpy done(&d, &TMultipartHttpDownloader::OnRequestDone);
    QVERIFY(d.Start());
    QVERIFY(done.wait(30000));
    QCOMPARE(done.first().at(0).value<TTransferResult>().Status, 200);
    file.close();
    QCOMPARE(FileHash(dir + QStringLiteral("r.bin")), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    int redirected = 0, pieces = 0;
    QSet<QString> connections;
    for (const QStringList& f : nginx.AccessLines()) {
        if (f.value(2) != QLatin1String("GET"))
            continue;
        if (f.value(3) == QLatin1String("/moved/r.bin") && f.value(4) == QLatin1String("302"))
            ++redirected;
        if (f.value(3) == QLatin1String("/files/r.bin") && f.value(4) == QLatin1String("206")) {
            ++pieces;
            connections.insert(f.value(0));
        }
    }
    // The first request (for the length), then the first piece of each part.
    QCOMPARE(redirected, 1 + 5);
    QCOMPARE(pieces, 15);
    QVERIFY2(connections.size() <= 6, qPrintable(QString::number(connections.size())));
}

QTEST_GUILESS_MAIN(TestPieces)
#include "test_pieces.moc"
