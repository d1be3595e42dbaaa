// Each range hands its bytes to the writer in large batches: a part table or pause-state file never
// counts bytes that are still in a batch, pause, stop and a split with a batch pending lose nothing,
// and the bytes of a reply found untrusted never reach the file.

#include "DownloadTestUtil.h"
#include "download/DownloadScheduler.h"
#include "platform/ini/IniFile.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <atomic>

#include <signal.h>

using namespace TestSupport;
using namespace DownloadTest;

namespace {

// Ranges of one buffer, each reply fed slowly (Rate bytes a second, in twentieths) while Rate is set,
// at once when it is 0; the reply to the range from StallAt sends StallAfter bytes and then nothing;
// the first reply to the range from UntrustedAt announces its range without a length and sends more
// bytes than that, none of them the file's; later requests for it are never answered.
class TTrickleServer {
public:
    explicit TTrickleServer(QByteArray data)
        : m_data(std::move(data)), m_server([this](QTcpSocket* s, const QByteArray& h) { Serve(s, h); }) {}
    QString Url() const { return m_server.Url(QStringLiteral("/file.bin")); }

    std::atomic<qint64> Rate{0};
    std::atomic<qint64> StallAt{-1};
    qint64 StallAfter = 0;
    std::atomic<qint64> UntrustedAt{-1};

private:
    void Serve(QTcpSocket* s, const QByteArray& head) {
        const bool isHead = head.startsWith("HEAD");
        const QByteArray range = TFixtureServer::Header(head, "Range");
        const qint64 len = m_data.size();
        if (range.isEmpty()) {
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(len) + "\r\n\r\n");
            if (!isHead)
                s->write(m_data);
            return;
        }
        const QList<QByteArray> ab = range.mid(6).split('-');
        const qint64 a = ab.value(0).toLongLong();
        const qint64 b = ab.value(1).isEmpty() ? len - 1 : qMin(len - 1, ab.value(1).toLongLong());
        const qint64 n = b - a + 1;
        const QByteArray h = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(a) + '-' +
                             QByteArray::number(b) + '/' + QByteArray::number(len) + "\r\n";
        if (!isHead && a == UntrustedAt) {
            if (m_untrustedSent.exchange(true))
                return;
            s->write(h + "Connection: close\r\n\r\n" + QByteArray(n + 1000, '\xff'));
            s->disconnectFromHost();
            return;
        }
        s->write(h + "Content-Length: " + QByteArray::number(n) + "\r\n\r\n");
        if (isHead)
            return;
        if (a == StallAt) {
            s->write(m_data.mid(a, StallAfter));
            return;
        }
        Feed(s, m_data.mid(a, n));
    }

    void Feed(QTcpSocket* s, QByteArray body) {
        if (Rate == 0) {
            s->write(body);
            return;
        }
        auto left = std::make_shared<QByteArray>(std::move(body));
        auto* timer = new QTimer(s);
        QObject::connect(timer, &QTimer::timeout, s, [this, s, timer, left] {
            const qint64 rate = Rate;
            const qint64 chunk = rate == 0 ? left->size() : qMax<qint64>(1, rate / 20);
            if (s->state() == QAbstractSocket::ConnectedState)
                s->write(left->left(chunk));
            left->remove(0, chunk);
            if (left->isEmpty() || s->state() != QAbstractSocket::ConnectedState)
                timer->deleteLater();
        });
        timer->start(50);
    }

    QByteArray m_data;
    std::atomic<bool> m_untrustedSent{false};
    TFixtureServer m_server;
};

// Bytes below 0x80 only, so the untrusted reply's 0xff bytes show wherever they land.
QByteArray SevenBitPattern(qint64 n) {
    QByteArray data = Pattern(n);
    for (char& c : data) c = char(c & 0x7f);
    return data;
}

// Every part of the table at cfg holds in partial what the source holds there; the bytes it counts.
qint64 CheckTable(const QString& cfg, const QByteArray& partial, const QByteArray& source) {
    const TIniFile ini(cfg);
    qint64 counted = 0;
    for (int i = 0; ini.SectionExists(QStringLiteral("Job%1").arg(i)); ++i) {
        const QString sec = QStringLiteral("Job%1").arg(i);
        const qint64 begin = ini.ReadInt64(sec, QStringLiteral("BeginSize"), 0);
        const qint64 rec = ini.ReadInt64(sec, QStringLiteral("RecSize"), 0);
        if (partial.mid(begin, rec) != source.mid(begin, rec)) {
            qWarning("part %d: the table counts %lld bytes from %lld that the partial file does not hold", i, rec,
                     begin);
            return -1;
        }
        counted += rec;
    }
    return counted;
}

}  // namespace

class TestBatches : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedAnyMoment_data();
    void killedAnyMoment();
    void heldBatch_data();
    void heldBatch();
    void untrustedReplyWritesNothing();

private:
    QString NewDir() {
        const QString d = m_home.File(QStringLiteral("dl%1/").arg(++m_dirs));
        QDir().mkpath(d);
        return d;
    }
    TTestHome m_home;
    int m_dirs = 0;
};

void TestBatches::initTestCase() {
    // Small files still start with one part per connection.
    qputenv("TVD_MIN_PART_SIZE", "1024");
}

void TestBatches::killedAnyMoment_data() {
    // How many saves of the part table (every 200 ms) the test sees before the kill -9.
    QTest::addColumn<int>("saves");
    for (int saves : {1, 2, 4, 7, 11}) QTest::newRow(qPrintable(QStringLiteral("after %1 saves").arg(saves))) << saves;
}

void TestBatches::killedAnyMoment() {
    // A real tvd get fed slowly in small pieces, so its ranges always have bytes in their batches, is
    // killed at some save of its table: the table counts only bytes the partial file holds, and the next
    // run ends with the exact bytes.
    QFETCH(int, saves);
    const QString tvd = BinPath(QStringLiteral("tvd"));
    QVERIFY2(QFile::exists(tvd), "tvd is not built");
    const QByteArray data = Pattern(6 * 1024 * 1024 + 333, saves);
    TTrickleServer server(data);
    server.Rate = 120 * 1024;
    const QString dir = NewDir();
    const QString cfg = dir + QStringLiteral("file.bin.cfg");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TVD_SAVE_INTERVAL_MS"), QStringLiteral("200"));
    const QStringList args{QStringLiteral("--home"), m_home.Path(), QStringLiteral("get"),
                           QStringLiteral("--dir"),  dir,           server.Url()};
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tvd, args);
    QVERIFY(p.waitForStarted());
    QList<qint64> seen;
    auto sawSaves = [&] {
        const qint64 now = StoredBytes(cfg);
        if (now > 0 && (seen.isEmpty() || seen.last() != now))
            seen << now;
        return seen.size() >= saves || p.state() != QProcess::Running;
    };
    QTRY_VERIFY_WITH_TIMEOUT(sawSaves(), 60000);
    QCOMPARE(p.state(), QProcess::Running);
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished(30000));
    const qint64 counted = CheckTable(cfg, ReadAll(dir + QStringLiteral("file.bin.bkd")), data);
    QVERIFY(counted > 0 && counted < data.size());

    server.Rate = 0;
    QProcess again;
    again.start(tvd, args);
    QVERIFY(again.waitForFinished(90000));
    QCOMPARE(again.exitCode(), 0);
    QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == data);
    QVERIFY(!QFile::exists(cfg));
}

void TestBatches::heldBatch_data() {
    // What happens while every range's bytes wait in its batch: a pause and a resume, a stop and a new
    // task that continues from the table, a part that stalls and is split where its bytes end.
    QTest::addColumn<QString>("action");
    QTest::newRow("pause") << "pause";
    QTest::newRow("stop") << "stop";
    QTest::newRow("split") << "split";
}

void TestBatches::heldBatch() {
    QFETCH(QString, action);
    const QByteArray data = Pattern(2 * 1024 * 1024 + 77, int(action.size()));
    const qint64 part = data.size() / 5 + 1;
    TTrickleServer server(data);
    if (action == QLatin1String("split")) {
        server.StallAt = part;  // the second part brings 100 KB, then nothing: the others finish first
        server.StallAfter = 100 * 1000;
    } else {
        server.Rate = 64 * 1024;
    }
    const QString dir = NewDir();
    auto job = std::make_unique<TDownloadScheduler>();
    job->AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job->Tasks().first();
    TMultipartHttpDownloader* d = t->Downloader;
    // Nothing is handed over before the action: batches larger than the file, one request per part,
    // no table saved on the way.
    d->BatchSize = 64 * 1024 * 1024;
    d->RequestMinimum = 0;
    d->StallSplitMs = 300;
    t->SaveIntervalMs = 24 * 3600 * 1000;
    const QString cfg = dir + QStringLiteral("file.bin.cfg");
    if (action == QLatin1String("split")) {
        QTRY_VERIFY_WITH_TIMEOUT(LogOf(t).contains(QStringLiteral("split: part 5 takes")) || IsEnded(t->Status()),
                                 60000);
        QVERIFY2(LogOf(t).contains(QStringLiteral("Part 1 split")), qPrintable(LogOf(t)));
        QVERIFY(WaitEnded(t, 60000));
        QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
        QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == data);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(d->BytesWritten() >= 5 * 64 * 1024 || IsEnded(t->Status()), 60000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
    QCOMPARE(d->BytesStored(), qint64(0));  // all of it still in the batches
    if (action == QLatin1String("pause")) {
        t->Pause();
        const qint64 taken = d->BytesWritten();
        const QString state = dir + QStringLiteral("file.bin.bkd.Status");
        QVERIFY(QFile::exists(state));
        // The pause-state file counts every byte taken, and the partial file holds them once written.
        const TIniFile ini(state);
        qint64 counted = 0;
        for (int i = 0; ini.SectionExists(QStringLiteral("PART_%1").arg(i)); ++i)
            counted += ini.ReadInt64(QStringLiteral("PART_%1").arg(i), QStringLiteral("DataCount"), 0);
        QCOMPARE(counted, taken);
        QTRY_COMPARE_WITH_TIMEOUT(d->BytesStored(), taken, 30000);
        server.Rate = 0;
        QVERIFY(t->Resume());
    } else {
        t->Stop(true);
        const qint64 taken = d->BytesWritten();
        QTRY_VERIFY_WITH_TIMEOUT(StoredBytes(cfg) > 0, 30000);
        QCOMPARE(CheckTable(cfg, ReadAll(dir + QStringLiteral("file.bin.bkd")), data), taken);
        server.Rate = 0;
        job.reset();  // lets go of the partial file
        job = std::make_unique<TDownloadScheduler>();
        job->AddTask(Item(server.Url(), dir));
        t = job->Tasks().first();
        QVERIFY(WaitEnded(t, 60000));
        QVERIFY2(t->Downloader->RcvdCount() <= data.size() - taken, qPrintable(LogOf(t)));
    }
    QVERIFY(WaitEnded(t, 60000));
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == data);
}

void TestBatches::untrustedReplyWritesNothing() {
    // The second part's first reply runs past the range it announced, with bytes that are not the
    // file's; it asks again and gets no answer. Stopped then, the partial file holds none of those
    // bytes, and the table counts nothing of that part.
    const QByteArray data = SevenBitPattern(1024 * 1024 + 5);
    const qint64 part = data.size() / 5 + 1;
    TTrickleServer server(data);
    server.UntrustedAt = part;
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(
        LogOf(t).contains(QStringLiteral("Download done index = 1  Status = -1")) || IsEnded(t->Status()), 60000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
    t->Stop(true);
    const QString cfg = dir + QStringLiteral("file.bin.cfg");
    QTRY_VERIFY_WITH_TIMEOUT(StoredBytes(cfg) > 0, 30000);
    const QByteArray partial = ReadAll(dir + QStringLiteral("file.bin.bkd"));
    QVERIFY(!partial.contains('\xff'));
    QVERIFY(CheckTable(cfg, partial, data) > 0);
    QCOMPARE(TIniFile(cfg).ReadInt64(QStringLiteral("Job1"), QStringLiteral("RecSize"), -1), 0);
}

QTEST_GUILESS_MAIN(TestBatches)
#include "test_batches.moc"
