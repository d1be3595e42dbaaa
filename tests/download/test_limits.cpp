// Speed limits and connections per download against an unthrottled nginx. Only what the limit makes
// certain is asserted: bytes read never exceed the limit times the time since the start (plus one
// read's worth); a limit far below the file's size keeps the task running for the whole check; once
// lifted, the download finishes byte for byte.

#include "download/DownloadScheduler.h"
#include "download/MultipartHttpDownloader.h"
#include "download/RangePlan.h"
#include "download/RateLimiter.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

using namespace TestSupport;

namespace {

constexpr qint64 kFileSize = 8 * 1024 * 1024;

TDownItemInfo Item(const QString& url, const QString& dir) {
    TDownItemInfo info;
    info.URL = url;
    info.SaveDir = dir;
    info.Log = std::make_shared<QStringList>();
    info.RowId = 0;
    return info;
}

bool IsEnded(TTaskStatus s) {
    return s == TTaskStatus::Finished || s == TTaskStatus::Failed || s == TTaskStatus::Aborted;
}

// The most a limit of rate bytes/s lets through in ms: the rate, plus the one read that may go over
// it and the bucket's start.
qint64 Allowed(qint64 rate, qint64 ms) {
    TRateLimiter probe;
    probe.SetRate(rate);
    return rate * ms / 1000 + 2 * probe.ReadSize() + 1;
}

}  // namespace

class TestLimits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void limits_data();
    void limits();
    void connections_data();
    void connections();
    void tableOfAnotherCount();

private:
    QString NewDir() {
        const QString d = m_home.File(QStringLiteral("dl%1/").arg(++m_dirs));
        QDir().mkpath(d);
        return d;
    }
    TTestHome m_home;
    TNginxServer m_nginx;
    QByteArray m_data;
    int m_dirs = 0;
};

void TestLimits::initTestCase() {
    // Files far smaller than 16 MiB still start with one part per connection.
    qputenv("TVD_MIN_PART_SIZE", "1024");
    TVD_START_NGINX(m_nginx);
    m_data = m_nginx.AddFile(QStringLiteral("big.bin"), kFileSize);
}

void TestLimits::limits_data() {
    // The overall and the task's own limit in KB/s (0: none); what happens while the limit holds
    // (change: the limit is lifted, then set again lower; split: small parts are split again; pause:
    // paused and resumed); the limit is lifted at the end and the file must be whole.
    QTest::addColumn<int>("overall");
    QTest::addColumn<int>("own");
    QTest::addColumn<QString>("during");
    QTest::newRow("overall only") << 96 << 0 << "";
    QTest::newRow("own only") << 0 << 96 << "";
    QTest::newRow("both, the task's lower") << 1024 << 64 << "";
    QTest::newRow("both, the overall lower") << 64 << 1024 << "";
    QTest::newRow("zero is no limit") << 0 << 0 << "";
    QTest::newRow("changed while running") << 64 << 0 << "change";
    QTest::newRow("pause and resume") << 0 << 96 << "pause";
}

void TestLimits::limits() {
    QFETCH(int, overall);
    QFETCH(int, own);
    QFETCH(QString, during);
    const QString dir = NewDir();
    TRateLimiter shared;
    shared.SetRate(qint64(overall) * 1024);
    TDownloadScheduler job;
    job.OverallLimit = &shared;
    TDownItemInfo info = Item(m_nginx.Url(QStringLiteral("/files/big.bin")), dir);
    info.SpeedLimit = own;
    QElapsedTimer clock;
    clock.start();
    job.AddTask(info);
    TDownloadTask* t = job.Tasks().first();
    TMultipartHttpDownloader* d = t->Downloader;
    const int kb = overall > 0 && own > 0 ? qMin(overall, own) : qMax(overall, own);
    const qint64 rate = qint64(kb) * 1024;
    auto withinLimit = [&] {
        // Read before the clock: the bytes can only be fewer than at the moment the time is taken.
        const qint64 bytes = d->BytesWritten();
        return rate <= 0 || bytes <= Allowed(rate, clock.elapsed());
    };
    if (rate > 0) {
        // The limit lets a quarter of the file through in no less than this many seconds.
        QVERIFY(kFileSize / 4 / rate >= 10);
        QTRY_VERIFY_WITH_TIMEOUT(d->BytesWritten() >= 4 * rate / 10 || IsEnded(t->Status()), 60000);
        QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
        QVERIFY(withinLimit());
    }
    if (during == QLatin1String("change")) {
        // Lowered while running: from the change on, the new limit counts.
        const qint64 from = d->BytesWritten();
        clock.restart();
        shared.SetRate(16 * 1024);
        QTRY_VERIFY_WITH_TIMEOUT(d->BytesWritten() >= from + 16 * 1024 || IsEnded(t->Status()), 60000);
        const qint64 now = d->BytesWritten();
        QVERIFY2(now - from <= Allowed(16 * 1024, clock.elapsed()), qPrintable(QString::number(now - from)));
        QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
    } else if (during == QLatin1String("pause")) {
        t->Pause();
        QCOMPARE(int(t->Status()), int(TTaskStatus::Paused));
        QVERIFY(t->Resume());
        const qint64 before = d->BytesWritten();
        QTRY_VERIFY_WITH_TIMEOUT(d->BytesWritten() >= before + rate / 4 || IsEnded(t->Status()), 60000);
        QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
        QVERIFY(withinLimit());
    }
    shared.SetRate(0);
    t->SetSpeedLimit(0);
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 120000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("big.bin")) == m_data);
}

void TestLimits::connections_data() {
    QTest::addColumn<int>("connections");
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
    QTest::newRow("16") << 16;
}

void TestLimits::connections() {
    QFETCH(int, connections);
    const QString dir = NewDir();
    TRateLimiter shared;
    // Held far below the file's size: every connection is busy with its first part, none is free
    // to split one, so the table is the plain split into that many parts.
    shared.SetRate(64 * 1024);
    TDownloadScheduler job;
    job.OverallLimit = &shared;
    job.Connections = connections;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/big.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(t->Downloader->BytesWritten() > 0 || IsEnded(t->Status()), 60000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
    const QList<TPartRec> parts = t->Downloader->CurrentParts();
    const QList<TPartRec> plain = RangePlan::Split(kFileSize, connections);
    QCOMPARE(parts.size(), connections);
    for (int i = 0; i < connections; ++i) {
        QCOMPARE(parts[i].BeginSize, plain[i].BeginSize);
        QCOMPARE(parts[i].EndSize, plain[i].EndSize);
    }
    t->Pause();
    const QString state = dir + QStringLiteral("big.bin.bkd.Status");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state), 30000);
    shared.SetRate(0);
    QVERIFY(t->Resume());
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 120000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("big.bin")) == m_data);
}

void TestLimits::tableOfAnotherCount() {
    // A part table of three parts continues with 16 connections under a limit: the free connections
    // split the parts again, the limit holds, and the file is whole from the table on.
    const QString dir = NewDir();
    TRateLimiter shared;
    shared.SetRate(64 * 1024);
    const QString table = dir + QStringLiteral("big.bin.cfg");
    {
        TDownloadScheduler job;
        job.OverallLimit = &shared;
        job.Connections = 3;
        job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/big.bin")), dir));
        TDownloadTask* t = job.Tasks().first();
        QTRY_VERIFY_WITH_TIMEOUT(t->Downloader->BytesWritten() > 64 * 1024 || IsEnded(t->Status()), 60000);
        QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
        t->Stop(true);
    }
    QTRY_VERIFY_WITH_TIMEOUT(StoredBytes(table) > 0, 30000);
    const qint64 stored = StoredBytes(table);
    TDownloadScheduler job;
    job.OverallLimit = &shared;
    job.Connections = 16;
    QElapsedTimer clock;
    clock.start();
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/big.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    TMultipartHttpDownloader* d = t->Downloader;
    QTRY_VERIFY_WITH_TIMEOUT(d->CurrentParts().size() > 3 || IsEnded(t->Status()), 60000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
    QTRY_VERIFY_WITH_TIMEOUT(d->BytesWritten() >= 32 * 1024 || IsEnded(t->Status()), 60000);
    const qint64 bytes = d->BytesWritten();
    QVERIFY(bytes <= Allowed(64 * 1024, clock.elapsed()));
    QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
    shared.SetRate(0);
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 120000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("big.bin")) == m_data);
    // It went on from the table, not from byte 0.
    QVERIFY2(t->Downloader->RcvdCount() <= kFileSize - stored, qPrintable(QString::number(stored)));
}

QTEST_GUILESS_MAIN(TestLimits)
#include "test_limits.moc"
