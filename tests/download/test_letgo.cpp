// Tasks that have ended hold no threads, connections or descriptors; a process out of descriptors
// fails the task that needs one instead of ending.

#include "download/DownloadScheduler.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/resource.h>

using namespace TestSupport;

namespace {

bool IsEnded(TTaskStatus s) {
    return s == TTaskStatus::Finished || s == TTaskStatus::Failed || s == TTaskStatus::Aborted ||
           s == TTaskStatus::Removed;
}

int Entries(const char* dir) {
    return int(QDir(QString::fromLatin1(dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

int Threads() {
    return Entries("/proc/self/task");
}

int Descriptors() {
    return Entries("/proc/self/fd");
}

}  // namespace

class TestLetGo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void endedTasksHoldNothing_data();
    void endedTasksHoldNothing();
    void failedTaskStartsAgain();
    void outOfDescriptors();

private:
    TDownloadTask* Add(TDownloadScheduler& job, const QString& url, const QString& dir);

    TTestHome m_home;
    TNginxServer m_nginx;
    int m_dirs = 0;
};

void TestLetGo::initTestCase() {
    // The managers ended tasks leave for the next task of the server go after a second unused.
    qputenv("TVD_IDLE_MANAGER_MS", "1000");
    // Ended tasks leave their connections open for the next task of the host for this long only.
    qputenv("TVD_IDLE_CONNECTION_MS", "2000");
    TVD_START_NGINX(m_nginx);
    m_nginx.AddFile(QStringLiteral("small.bin"), 200 * 1024);
    m_nginx.AddFile(QStringLiteral("large.bin"), 6 * 1024 * 1024);
}

TDownloadTask* TestLetGo::Add(TDownloadScheduler& job, const QString& url, const QString& dir) {
    TDownItemInfo info;
    info.URL = url;
    info.SaveDir = dir;
    info.Log = std::make_shared<QStringList>();
    info.RowId = 0;
    job.AddTask(info);
    return job.Tasks().last();
}

void TestLetGo::endedTasksHoldNothing_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    // clang-format off
    QTest::newRow("finished, one connection") << "/files/small.bin" << int(TTaskStatus::Finished);
    QTest::newRow("finished, five connections") << "/files/large.bin" << int(TTaskStatus::Finished);
    QTest::newRow("failed: not found") << "/files/none.bin" << int(TTaskStatus::Failed);
    // clang-format on
}

void TestLetGo::endedTasksHoldNothing() {
    QFETCH(QString, path);
    QFETCH(int, status);
    const int threads = Threads(), fds = Descriptors();
    const QString dir = m_home.File(QStringLiteral("d%1/").arg(++m_dirs));
    QDir().mkpath(dir);
    TDownloadScheduler job;
    // Six rounds of five at once: a task that kept its network thread and two disk threads would
    // leave 90 threads behind.
    for (int round = 0; round < 6; ++round) {
        QList<TDownloadTask*> tasks;
        for (int i = 0; i < job.MaxJob; ++i) tasks << Add(job, m_nginx.Url(path), dir);
        for (TDownloadTask* t : std::as_const(tasks)) {
            QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 60000);
            QVERIFY2(int(t->Status()) == status, qPrintable(t->ItemInfo.Log->join('\n')));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(Threads() <= threads + 4, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(Descriptors() <= fds + 8, 30000);
    if (status == int(TTaskStatus::Finished))
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 30);
}

void TestLetGo::failedTaskStartsAgain() {
    // The task that let go of its connections makes new ones when it is asked to start once more.
    const QString dir = m_home.File(QStringLiteral("again/"));
    QDir().mkpath(dir);
    TDownloadScheduler job;
    TDownloadTask* t = Add(job, m_nginx.Url(QStringLiteral("/files/later.bin")), dir);
    const QNetworkAccessManager* before = t->Downloader->Manager();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 60000);
    QCOMPARE(t->Status(), TTaskStatus::Failed);
    QTRY_VERIFY_WITH_TIMEOUT(t->Downloader->Manager() != before, 30000);
    const QByteArray body = m_nginx.AddFile(QStringLiteral("later.bin"), 3 * 1024 * 1024);
    t->Query();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 60000);
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(t->ItemInfo.Log->join('\n')));
    QCOMPARE(ReadAll(t->FilePath), body);
}

void TestLetGo::outOfDescriptors() {
    const QString dir = m_home.File(QStringLiteral("nofd/"));
    QDir().mkpath(dir);
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &old) == 0);
    TDownloadScheduler job;
    rlimit low = old;
    low.rlim_cur = rlim_t(Descriptors() + 8);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    TDownloadTask* t = Add(job, m_nginx.Url(QStringLiteral("/files/small.bin")), dir);
    const TTaskStatus failed = t->Status();
    const QStringList log = *t->ItemInfo.Log;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &old) == 0);
    QVERIFY2(failed == TTaskStatus::Failed, qPrintable(log.join('\n')));
    QVERIFY2(log.last().endsWith(QStringLiteral("Too many open files")), qPrintable(log.join('\n')));
    // With descriptors to spare again the same task is done.
    t->Query();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 60000);
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(t->ItemInfo.Log->join('\n')));
}

QTEST_GUILESS_MAIN(TestLetGo)
#include "test_letgo.moc"
