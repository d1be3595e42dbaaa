// Files smaller than two minimum parts come over one connection, in one request after the probe.

#include "download/DownloadScheduler.h"
#include "download/RangePlan.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QtTest>

using namespace TestSupport;

class TestSmallFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void requests_data();
    void requests();

private:
    TTestHome m_home;
    TNginxServer m_nginx;
};

void TestSmallFiles::initTestCase() {
    m_nginx.LogRequests = true;
    TVD_START_NGINX(m_nginx);
}

void TestSmallFiles::requests_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("parts");  // the ranges the transfer starts with
    // clang-format off
    QTest::newRow("100 KiB") << qint64(100 * 1024) << 1;
    QTest::newRow("just under two parts") << qint64(2 * RangePlan::MinPartSize() - 1) << 1;
    QTest::newRow("two parts") << qint64(2 * RangePlan::MinPartSize()) << 2;
    QTest::newRow("3.5 parts") << qint64(7 * RangePlan::MinPartSize() / 2) << 3;
    QTest::newRow("large") << qint64(40 * RangePlan::MinPartSize()) << 5;
    // clang-format on
}

void TestSmallFiles::requests() {
    QFETCH(qint64, size);
    QFETCH(int, parts);
    const QString name = QStringLiteral("s%1.bin").arg(size);
    const QByteArray body = m_nginx.AddFile(name, size);
    const int from = int(m_nginx.AccessLines().size());
    const QString dir = m_home.File(QStringLiteral("%1/").arg(size));
    QDir().mkpath(dir);
    TDownloadScheduler job;
    TDownItemInfo info;
    info.URL = m_nginx.Url(QStringLiteral("/files/") + name);
    info.SaveDir = dir;
    info.Log = std::make_shared<QStringList>();
    info.RowId = 0;
    job.AddTask(info);
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(t->Status() == TTaskStatus::Finished || t->Status() == TTaskStatus::Failed, 60000);
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(t->ItemInfo.Log->join('\n')));
    QCOMPARE(ReadAll(t->FilePath), body);
    // Where the requests began (fields: connection reused method uri status range ...), the probe's
    // two bytes aside: the start of every part, and with one part a single request.
    QList<qint64> starts;
    for (const QStringList& l : m_nginx.AccessLines(from)) {
        const QString range = l.value(5);
        if (range != QLatin1String("bytes=0-1"))
            starts << (range.startsWith(QLatin1String("bytes="))
                           ? range.mid(6).section(QLatin1Char('-'), 0, 0).toLongLong()
                           : 0);
    }
    const QString log = t->ItemInfo.Log->join('\n');
    for (const TPartRec& p : TMultipartHttpDownloader::SplitParts(size, parts)) {
        QVERIFY2(p.EndSize - p.BeginSize + 1 >= RangePlan::MinPartSize() || parts == 1, qPrintable(log));
        QVERIFY2(starts.contains(p.BeginSize), qPrintable(log));
    }
    if (parts == 1)
        QCOMPARE(starts.size(), 1);
}

QTEST_GUILESS_MAIN(TestSmallFiles)
#include "test_smallfiles.moc"
