// Tasks of one host, one after the other, go on one open connection: the probe, the transfer and
// the next task's requests alike.

#include "download/DownloadScheduler.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QSet>
#include <QtTest>

using namespace TestSupport;

class TestConnReuse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tasksShareConnection();

private:
    TTestHome m_home;
    TNginxServer m_nginx;
};

void TestConnReuse::initTestCase() {
    m_nginx.LogRequests = true;
    TVD_START_NGINX(m_nginx);
}

void TestConnReuse::tasksShareConnection() {
    const QByteArray body = m_nginx.AddFile(QStringLiteral("one.bin"), 100 * 1024);
    const int from = int(m_nginx.AccessLines().size());
    TDownloadScheduler job;
    for (int i = 0; i < 2; ++i) {
        const QString dir = m_home.File(QStringLiteral("t%1/").arg(i));
        QDir().mkpath(dir);
        TDownItemInfo info;
        info.URL = m_nginx.Url(QStringLiteral("/files/one.bin"));
        info.SaveDir = dir;
        info.Log = std::make_shared<QStringList>();
        info.RowId = 0;
        job.AddTask(info);
        TDownloadTask* t = job.Tasks().last();
        QTRY_VERIFY_WITH_TIMEOUT(t->Status() == TTaskStatus::Finished || t->Status() == TTaskStatus::Failed, 60000);
        QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(t->ItemInfo.Log->join('\n')));
        QCOMPARE(ReadAll(t->FilePath), body);
    }
    // Fields: connection reused method uri ...; each task a probe and one GET.
    QTRY_COMPARE_WITH_TIMEOUT(m_nginx.AccessLines(from).size(), 4, 20000);
    QSet<QString> connections;
    for (const QStringList& l : m_nginx.AccessLines(from)) connections << l.value(0);
    QCOMPARE(connections.size(), 1);
}

QTEST_GUILESS_MAIN(TestConnReuse)
#include "test_connreuse.moc"
