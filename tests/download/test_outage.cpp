// Servers that cannot be reached for a while, and parts whose connection stalls.

#include "download/DownloadScheduler.h"
#include "download/MultipartHttpDownloader.h"
#include "tests/download/DownloadTestUtil.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using namespace TestSupport;
using namespace DownloadTest;

namespace {

// The retry reports the scheduler sent, as "seconds reason".
QStringList Retries(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& a : spy)
        out << QString::number(a.at(1).toInt()) + QLatin1Char(' ') + a.at(2).toString();
    return out;
}

// Ranges over one buffer; the first request for the range that starts at stallAt is answered with the
// head and stallBytes of its body (none: -1 sends not even the head), and then nothing more.
class TStallServer {
public:
    TStallServer(QByteArray data, qint64 stallAt, qint64 stallBytes)
        : m_data(std::move(data)),
          m_stallAt(stallAt),
          m_stallBytes(stallBytes),
          m_server([this](QTcpSocket* s, const QByteArray& h) { Serve(s, h); }) {}
    QString Url() const { return m_server.Url(QStringLiteral("/stall.bin")); }
    bool Stalled() {
        QMutexLocker l(&m_mutex);
        return m_stalled;
    }

private:
    void Serve(QTcpSocket* s, const QByteArray& head) {
        const QByteArray range = TFixtureServer::Header(head, "Range");
        const qint64 len = m_data.size();
        if (range.isEmpty()) {
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(len) + "\r\n\r\n" + m_data);
            return;
        }
        const QList<QByteArray> ab = range.mid(6).split('-');
        const qint64 a = ab.value(0).toLongLong();
        const qint64 b = ab.value(1).isEmpty() ? len - 1 : qMin(len - 1, ab.value(1).toLongLong());
        const QByteArray h = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(a) + '-' +
                             QByteArray::number(b) + '/' + QByteArray::number(len) +
                             "\r\nContent-Length: " + QByteArray::number(b - a + 1) + "\r\n\r\n";
        if (head.startsWith("HEAD")) {
            s->write(h);
            return;
        }
        bool stall = false;
        if (a == m_stallAt) {
            QMutexLocker l(&m_mutex);
            stall = !m_stalled;
            m_stalled = true;
        }
        if (!stall) {
            s->write(h + m_data.mid(a, b - a + 1));
            return;
        }
        if (m_stallBytes >= 0)
            s->write(h + m_data.mid(a, m_stallBytes));
    }

    QByteArray m_data;
    qint64 m_stallAt, m_stallBytes;
    QMutex m_mutex;
    bool m_stalled = false;
    TFixtureServer m_server;
};

}  // namespace

class TestOutage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void outage_data();
    void outage();
    void probeUnreachable();
    void firstRequestRetried();
    void stalledPart_data();
    void stalledPart();

private:
    QString NewDir();
    TTestHome m_home;
    int m_dirs = 0;
};

void TestOutage::initTestCase() {
    // Parts of 50,000 bytes at least: the stalled part's 200,000 can be split.
    qputenv("TVD_MIN_PART_SIZE", "50000");
    QVERIFY(!TestSupport::FindTool(QStringLiteral("nginx")).isEmpty() || !TestSupport::InCi());
}

QString TestOutage::NewDir() {
    const QString d = m_home.File(QStringLiteral("d%1/").arg(++m_dirs));
    QDir().mkpath(d);
    return d;
}

void TestOutage::outage_data() {
    QTest::addColumn<int>("seconds");  // -1: the server never comes back
    QTest::addColumn<bool>("pause");   // paused and resumed during the outage
    QTest::newRow("2 s") << 2 << false;
    QTest::newRow("20 s, paused and resumed meanwhile") << 20 << true;
    QTest::newRow("90 s") << 90 << false;
    QTest::newRow("never back") << -1 << false;
}

void TestOutage::outage() {
    // A real nginx, stopped during the download and started again on the same port. Throttled, so
    // the download cannot end before the outage: five connections at 64 KiB/s need seconds for 2 MiB.
    QFETCH(int, seconds);
    QFETCH(bool, pause);
    TNginxServer nginx;
    nginx.SlowRate = QStringLiteral("64k");
    TVD_START_NGINX(nginx);
    const QByteArray data = nginx.AddFile(QStringLiteral("o.bin"), 2 * 1024 * 1024);
    const QString dir = NewDir();
    TDownloadScheduler job;  // TimeOut 30: the watchdog is armed and must leave a waiting task alone
    QSignalSpy retries(&job, &TDownloadScheduler::OnRetry);
    job.AddTask(Item(nginx.Url(QStringLiteral("/slow/o.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    if (seconds < 0)
        t->UnreachableLimitMs = 4000;
    QTRY_VERIFY_WITH_TIMEOUT(t->Status() == TTaskStatus::Running && t->Downloader->RcvdCount() > 0, 20000);
    nginx.Stop();
    QTRY_VERIFY2_WITH_TIMEOUT(t->Downloader->InOutage(), qPrintable(LogOf(t)), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!t->ItemInfo.Log->filter(QStringLiteral("Retrying in 1 s: Connection refused")).isEmpty(),
                             20000);
    QVERIFY2(Retries(retries).contains(QStringLiteral("1 Connection refused")),
             qPrintable(Retries(retries).join('\n')));
    if (seconds < 0) {
        QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 30000);
        QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
        QVERIFY2(t->ItemInfo.Log->last().startsWith(QStringLiteral("The server could not be reached for 4 s (")),
                 qPrintable(LogOf(t)));
        QVERIFY(QFile::exists(dir + QStringLiteral("o.bin.cfg")));  // what arrived is kept
        return;
    }
    if (pause) {
        t->Pause();
        QCOMPARE(int(t->Status()), int(TTaskStatus::Paused));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + QStringLiteral("o.bin.bkd.Status")), 10000);
        QVERIFY(t->Resume());
        QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
        QTRY_VERIFY_WITH_TIMEOUT(t->Downloader->InOutage(), 20000);
    }
    const qint64 before = t->Downloader->BytesPresent();
    QTest::qWait(seconds * 1000);  // the outage itself
    QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
    QCOMPARE(t->Downloader->BytesPresent(), before);
    QString error;
    QVERIFY2(nginx.Restart(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 150000);
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(LogOf(t)));
    QVERIFY(ReadAll(dir + QStringLiteral("o.bin")) == data);
    // The row's text was taken back once bytes flowed again.
    QVERIFY(!retries.isEmpty());
    QVERIFY2(retries.last().at(1).toInt() == 0 && retries.last().at(2).toString().isEmpty(),
             qPrintable(Retries(retries).join('\n')));
    QVERIFY(t->ItemInfo.Log->filter(QStringLiteral("overtime")).isEmpty());
}

void TestOutage::probeUnreachable() {
    // Nothing listens: the range probe is asked again and again, the row says so, Pause and Stop take
    // effect during the wait, and after the limit the task fails with the reason.
    const TClosedPort closed;  // bound, never listening: no other test's server can take it
    const quint16 nobody = closed.Port();
    const QString url = QStringLiteral("http://127.0.0.1:%1/p.bin").arg(nobody);
    const QString dir = NewDir();
    TDownloadScheduler job;
    QSignalSpy retries(&job, &TDownloadScheduler::OnRetry);
    job.AddTask(Item(url, dir));
    TDownloadTask* t = job.Tasks().first();
    t->UnreachableLimitMs = 600000;
    QTRY_VERIFY_WITH_TIMEOUT(retries.size() >= 1, 20000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Probing));
    QCOMPARE(Retries(retries).first(), QStringLiteral("1 Connection refused"));
    QCOMPARE(t->ItemInfo.Log->filter(QStringLiteral("Retrying in ")).first(),
             QStringLiteral("Retrying in 1 s: Connection refused"));
    t->Pause();
    QCOMPARE(int(t->Status()), int(TTaskStatus::Paused));
    QCOMPARE(retries.last().at(1).toInt(), 0);
    QVERIFY(t->Resume());
    QCOMPARE(int(t->Status()), int(TTaskStatus::Probing));
    QTRY_VERIFY_WITH_TIMEOUT(retries.last().at(1).toInt() > 0, 20000);
    t->Stop(true);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Aborted));
    QCOMPARE(retries.last().at(1).toInt(), 0);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());

    job.AddTask(Item(url, dir));
    TDownloadTask* u = job.Tasks().last();
    u->UnreachableLimitMs = 2500;
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(u->Status()), 30000);
    QCOMPARE(int(u->Status()), int(TTaskStatus::Failed));
    QCOMPARE(u->ItemInfo.Log->last(), QStringLiteral("The server could not be reached for 3 s (Connection refused)"));
    QVERIFY2(!u->ItemInfo.Log->filter(QStringLiteral("Retrying in")).isEmpty(), qPrintable(LogOf(u)));
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestOutage::firstRequestRetried() {
    // The probe learns nothing of the length, and the first request's connections are reset before a
    // byte (Qt itself may try a reused connection once more): it is asked again, not counted as the
    // server's fault, and the file comes whole.
    QByteArray data(300 * 1000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 13 + i / 511) & 0xff);
    auto resets = std::make_shared<int>(0);
    TFixtureServer server([data, resets](QTcpSocket* s, const QByteArray& head) {
        const QByteArray range = TFixtureServer::Header(head, "Range");
        if (head.startsWith("HEAD")) {
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(data.size()) + "\r\n\r\n");
        } else if (range.isEmpty() && (*resets)++ < 4) {
            s->abort();
        } else if (range.isEmpty()) {
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(data.size()) + "\r\n\r\n" + data);
        } else {
            const QList<QByteArray> ab = range.mid(6).split('-');
            const qint64 a = ab.value(0).toLongLong();
            const qint64 b = qMin<qint64>(data.size() - 1, ab.value(1).toLongLong());
            s->write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(a) + '-' +
                     QByteArray::number(b) + '/' + QByteArray::number(data.size()) +
                     "\r\nContent-Length: " + QByteArray::number(b - a + 1) + "\r\n\r\n" + data.mid(a, b - a + 1));
        }
    });
    const QString dir = NewDir();
    TDownloadScheduler job;
    QSignalSpy retries(&job, &TDownloadScheduler::OnRetry);
    job.AddTask(Item(server.Url(QStringLiteral("/f.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    t->Downloader->MaxFruitlessAttempts = 1;  // a reset before a byte is not one of them
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 30000);
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(LogOf(t)));
    QVERIFY(ReadAll(dir + QStringLiteral("f.bin")) == data);
    QCOMPARE(t->ItemInfo.Log->filter(QStringLiteral("GetASyncRequestDone")).size(), 1);
    QVERIFY2(!t->ItemInfo.Log->filter(QStringLiteral("Retrying in 1 s: ")).isEmpty(), qPrintable(LogOf(t)));
    QVERIFY(!retries.isEmpty());
}

void TestOutage::stalledPart_data() {
    QTest::addColumn<qint64>("stallBytes");  // of the stalled reply's body; -1: no head either
    QTest::addColumn<QString>("logLine");
    QTest::newRow("half of the part, then nothing") << qint64(100 * 1000) << "Part 4 split: part 5 takes";
    // A split would leave a part under the minimum: the rest is asked again on a new connection.
    QTest::newRow("a little, then nothing") << qint64(20 * 1000) << "Part 4 brought nothing more for";
    QTest::newRow("most of the part, then nothing") << qint64(180 * 1000) << "Part 4 brought nothing more for";
    QTest::newRow("the head, then nothing") << qint64(0) << "Part 4 brought nothing for";
    QTest::newRow("no answer at all") << qint64(-1) << "Part 4 brought nothing for";
}

void TestOutage::stalledPart() {
    // The last part's connection stalls while the others finish. No split after a completion is worth
    // it here and no idle limit will end the stall, so only the split on the timer completes the file.
    QFETCH(qint64, stallBytes);
    QFETCH(QString, logLine);
    QByteArray data(1000 * 1000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 7 + i / 997) & 0xff);
    const QList<TPartRec> parts = TMultipartHttpDownloader::SplitParts(data.size(), 5);
    TStallServer server(data, parts[4].BeginSize, stallBytes);
    const QString path = NewDir() + QStringLiteral("stall.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    TMultipartHttpDownloader dl;
    dl.URL = server.Url();
    dl.PartCount = 5;
    dl.FileStream = &file;
    dl.StateFileName = path + QStringLiteral(".Status");
    dl.IdleTimeoutMs = 600000;
    dl.SplitThreshold = qint64(1) << 40;
    dl.SplitMinimum = qint64(1) << 40;
    QStringList log;
    connect(&dl, &TMultipartHttpDownloader::OnDisplay, this, [&log](const QString& s) { log << s; });
    QSignalSpy done(&dl, &TMultipartHttpDownloader::OnRequestDone);
    QVERIFY(dl.Start());
    QVERIFY2(done.wait(60000), qPrintable(log.join('\n')));
    QCOMPARE(done.first().at(0).value<TTransferResult>().Status, 200);
    QVERIFY(server.Stalled());
    QVERIFY2(!log.filter(logLine).isEmpty(), qPrintable(log.join('\n')));
    file.close();
    QVERIFY(ReadAll(path) == data);
}

QTEST_GUILESS_MAIN(TestOutage)
#include "test_outage.moc"
