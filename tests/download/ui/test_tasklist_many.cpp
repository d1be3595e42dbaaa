// A saved list of many more tasks than the loader puts in at once: every row in the file's order
// with its texts, the same file written back at the end (also when the end comes before the last
// rows are in), and the failed tasks of a long list holding no threads or descriptors afterwards.
#include "core/AppHome.h"
#include "download/TaskList.h"
#include "download/ui/DownloadTab.h"
#include "download/ui/TaskListLoader.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

using namespace TestSupport;

namespace {
int Entries(const char* dir) {
    return int(QDir(QString::fromLatin1(dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}
}  // namespace

class TestTaskListMany : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadsInOrder_data();
    void loadsInOrder();
    void failedTasksLetGo();

private:
    // count tasks whose addresses are not found; every third has a title of its own.
    QList<TSavedTask> Tasks(int count) const;
    QByteArray WriteList(const QList<TSavedTask>& tasks) const;

    TTestHome m_home;
    TNginxServer m_nginx;
    TSettings m_settings;
    TProxyInfo m_proxy;
    QString m_saveDir;
    QWidget* m_window = nullptr;
    TDownloadTab* m_tab = nullptr;
};

void TestTaskListMany::initTestCase() {
    AppHome::Set(m_home.Path());
    TVD_START_NGINX(m_nginx);
}

void TestTaskListMany::init() {
    m_saveDir = m_home.File(QStringLiteral("Videos%1").arg(QRandomGenerator::global()->generate()));
    QDir().mkpath(m_saveDir);
    m_settings = TSettings();
    m_settings.SaveDir = m_saveDir;
    m_settings.AutoPlay = false;
    m_settings.PlaySound = false;
    m_settings.MaxTask = 5;
    m_window = new QWidget;
    m_window->resize(600, 300);
    m_tab = new TDownloadTab(m_settings, m_proxy, m_window);
    (new QVBoxLayout(m_window))->addWidget(m_tab->Page());
    m_window->show();
}

void TestTaskListMany::cleanup() {
    delete m_window;
    m_window = nullptr;
    m_tab = nullptr;
    QFile::remove(m_home.File("task.cfg"));
}

QList<TSavedTask> TestTaskListMany::Tasks(int count) const {
    QList<TSavedTask> out;
    for (int i = 0; i < count; ++i) {
        TSavedTask t;
        t.Title = i % 3 == 0 ? QStringLiteral("Clip %1").arg(i) : QString();
        t.SaveDir = m_saveDir + QLatin1Char('/');
        t.FileName = QStringLiteral("n%1.bin").arg(i);
        t.Download = m_nginx.Url(QStringLiteral("/files/none%1.bin").arg(i));
        t.Size = QStringLiteral("0.00 MB");  // as the row shows a failed download of no known size
        out << t;
    }
    return out;
}

QByteArray TestTaskListMany::WriteList(const QList<TSavedTask>& tasks) const {
    QString error;
    if (!TaskList::Write(m_home.File("task.cfg"), tasks, &error))
        qWarning("%s", qPrintable(error));
    return ReadAll(m_home.File("task.cfg"));
}

void TestTaskListMany::loadsInOrder_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("endEarly");  // the program ends before the loader's second batch
    const int batch = TTaskListLoader::kBatch;
    QTest::newRow("one batch") << batch << false;
    QTest::newRow("many batches") << 6 * batch + 7 << false;
    QTest::newRow("end before the second batch") << 3 * batch << true;
}

void TestTaskListMany::loadsInOrder() {
    QFETCH(int, count);
    QFETCH(bool, endEarly);
    const QList<TSavedTask> tasks = Tasks(count);
    const QByteArray file = WriteList(tasks);
    QVERIFY(!file.isEmpty());
    QSignalSpy status(m_tab->Scheduler(), &TDownloadScheduler::OnStatusChange);
    m_tab->LoadTaskList();
    QTreeWidget* list = m_tab->lvdown();
    QVERIFY(list->topLevelItemCount() > 0);
    QVERIFY(list->topLevelItemCount() <= TTaskListLoader::kBatch);
    if (endEarly) {
        QVERIFY(list->topLevelItemCount() < count);
        QVERIFY(m_tab->SaveTaskList());
        QCOMPARE(ReadAll(m_home.File("task.cfg")), file);
        // Nothing more is added after the end.
        const int shown = list->topLevelItemCount();
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(list->topLevelItemCount(), shown);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), count, 60000);
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        QCOMPARE(row->text(0), tasks[i].FileName);
        QCOMPARE(row->text(1), tasks[i].Title);
        QCOMPARE(row->text(6), m_saveDir + QLatin1Char('/'));
    }
    // The tasks have run and failed (five at a time): what the file holds of them is as it was.
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(status.begin(), status.end(),
                                           [](const QList<QVariant>& a) {
                                               return a.at(1).value<TTaskStatus>() == TTaskStatus::Failed;
                                           }) == count,
                             120000);
    QVERIFY(m_tab->SaveTaskList());
    QCOMPARE(ReadAll(m_home.File("task.cfg")), file);
}

void TestTaskListMany::failedTasksLetGo() {
    constexpr int kCount = 1000;
    WriteList(Tasks(kCount));
    QCoreApplication::processEvents();
    const int threads = Entries("/proc/self/task"), fds = Entries("/proc/self/fd");
    int failed = 0;
    connect(m_tab->Scheduler(), &TDownloadScheduler::OnStatusChange, this,
            [&failed](QObject*, TTaskStatus s, const TDownItemInfo&) { failed += s == TTaskStatus::Failed; });
    m_tab->LoadTaskList();
    QTRY_COMPARE_WITH_TIMEOUT(failed, kCount, 300000);
    QCOMPARE(m_tab->RowCount(), kCount);
    // Letting go comes a turn of the event loop after a task's end.
    QTRY_VERIFY_WITH_TIMEOUT(Entries("/proc/self/task") <= threads + 20 && Entries("/proc/self/fd") <= fds + 100,
                             30000);
}

QTEST_MAIN(TestTaskListMany)
#include "test_tasklist_many.moc"
