// The window's lists at scale, over the real widgets (offscreen, or on the X server of DISPLAY when
// QT_QPA_PLATFORM=xcb). Run by bench/gui_scale_bench.sh, never by ctest. Subcommands:
//   write-tasks HOME N BASE MIX [WWW]  task.cfg of N tasks, written by the program's own writer.
//                                      MIX "failed": every address BASE/none/<i>.bin (404); "mixed":
//                                      in turn failing, finishing (BASE/files/small.bin), paused with a
//                                      part table (BASE/slow/big.bin, half of it in p<i>.bin.bkd, the
//                                      first half of WWW/big.bin) and waiting (BASE/slow/w.bin)
//   write-files HOME N                 N files in HOME/Videos and FileList.cfg naming them
//   tasks HOME SECONDS [FAILURES]      the Download tab loads task.cfg; the window thread's longest
//                                      gap from the load until SECONDS later (or FAILURES tasks failed)
//   files HOME                         the file list loads FileList.cfg and paints; then saves it
//   search HOME PAGES                  the Search tab searches PAGES result pages of config.ini's site
// Every run prints one line "key=value ..." for the script.
#include "core/AppHome.h"
#include "core/Settings.h"
#include "download/PartTableFile.h"
#include "download/TaskList.h"
#include "download/ui/DownloadTab.h"
#include "player/FileList.h"
#include "player/ui/FileListTab.h"
#include "web/ResultPager.h"
#include "web/ui/SearchTab.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
int Entries(const char* dir) {
    return int(QDir(QString::fromLatin1(dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// The threads of this process by name, the most common first ("name xN ...").
QString ThreadNames() {
    QMap<QString, int> names;
    const QDir dir(QStringLiteral("/proc/self/task"));
    for (const QString& t : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(dir.filePath(t) + QStringLiteral("/comm"));
        if (f.open(QIODevice::ReadOnly))
            ++names[QString::fromUtf8(f.readAll()).trimmed()];
    }
    QList<QPair<int, QString>> byCount;
    for (auto it = names.begin(); it != names.end(); ++it) byCount.append({-it.value(), it.key()});
    std::sort(byCount.begin(), byCount.end());
    QStringList out;
    for (const auto& [n, name] : byCount) out << QStringLiteral("%1x%2").arg(name).arg(-n);
    return out.join(QLatin1Char(' '));
}

struct TGaps {
    qint64 max = 0;
    qint64 loadMs = 0;  // work() itself
    qint64 doneMs = 0;  // from the start of work() until done()
};

// Runs the event loop until done() or timeoutMs, the longest gap between ticks of a 5 ms timer
// counted from the start (work() runs from the first tick, so its own time counts as a gap).
TGaps Measure(const std::function<void()>& work, const std::function<bool()>& done, int timeoutMs) {
    TGaps g;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    bool started = false;
    qint64 begun = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        g.max = std::max(g.max, now - last);
        if (now - last >= 30 && qEnvironmentVariableIsSet("GAP_TRACE"))
            std::fprintf(stderr, "gap of %lld ms ending at %lld ms\n", now - last, now);
        last = now;
        if (!started) {
            started = true;
            begun = now;
            QElapsedTimer w;
            w.start();
            work();
            g.loadMs = w.elapsed();
        }
    });
    tick.start();
    while ((!started || !done()) && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 now = clock.elapsed();
    g.max = std::max(g.max, now - last);
    g.doneMs = now - begun;
    return g;
}

QString SaveDirOf(const QString& home) {
    return home + QStringLiteral("/Videos");
}

TSettings BenchSettings(const QString& home) {
    TSettings s;
    s.SaveDir = SaveDirOf(home);
    s.MaxTask = 5;
    s.HintPanel = false;
    s.PlaySound = false;
    s.AutoPlay = false;
    return s;
}

// A paused download of www/big.bin: its first half in the partial file, the table counting it.
bool WritePaused(const QString& saveDir, const QString& name, const QString& url, const QByteArray& source) {
    const QString path = saveDir + QLatin1Char('/') + name;
    QFile bkd(path + QStringLiteral(".bkd"));
    const qint64 half = source.size() / 2;
    if (!bkd.open(QIODevice::WriteOnly) || bkd.write(source.left(half)) != half)
        return false;
    PartTableFile::TPartTable t;
    t.fileName = path + QStringLiteral(".cfg");
    t.length = source.size();
    t.url = url;
    t.finalUrl = url;
    TPartRec p;
    p.RecSize = half;
    p.EndSize = source.size();
    t.parts = {p};
    return PartTableFile::Write(t, nullptr);
}

int WriteTasks(const QString& home, int n, const QString& base, const QString& mix, const QString& www) {
    const QString dir = SaveDirOf(home);
    QDir().mkpath(dir);
    QByteArray big;
    if (mix == QLatin1String("mixed")) {
        QFile f(www + QStringLiteral("/big.bin"));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        big = f.readAll();
    }
    QList<TSavedTask> tasks;
    for (int i = 0; i < n; ++i) {
        TSavedTask t;
        t.SaveDir = dir + QLatin1Char('/');
        t.Title = QStringLiteral("Task %1").arg(i);
        const int kind = mix == QLatin1String("failed") ? 0 : i % 4;
        if (kind == 0) {
            t.Download = base + QStringLiteral("/none/%1.bin").arg(i);
            t.FileName = QStringLiteral("%1.bin").arg(i);
        } else if (kind == 1) {
            t.Download = base + QStringLiteral("/files/small.bin");
            t.FileName = QStringLiteral("s%1.bin").arg(i);
        } else if (kind == 2) {
            t.Download = base + QStringLiteral("/slow/big.bin");
            t.FileName = QStringLiteral("p%1.bin").arg(i);
            t.Size = QString::number(big.size());
            if (!WritePaused(dir, t.FileName, t.Download, big))
                return 1;
        } else {
            t.Download = base + QStringLiteral("/slow/w.bin");
            t.FileName = QStringLiteral("w%1.bin").arg(i);
        }
        tasks << t;
    }
    QString error;
    if (!TaskList::Write(home + QStringLiteral("/task.cfg"), tasks, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

int WriteFiles(const QString& home, int n) {
    const QString dir = SaveDirOf(home);
    QDir().mkpath(dir);
    QList<TFileRow> rows;
    for (int i = 0; i < n; ++i) {
        const QString name = QStringLiteral("Clip number %1.mp4").arg(i);
        QFile f(dir + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(i % 7 * 1000, 'x')) < 0)
            return 1;
        f.close();
        rows.append({name, QStringLiteral("mp4"), FileSizeText(f.fileName()), dir});
    }
    QString error;
    if (!SaveFileList(home + QStringLiteral("/FileList.cfg"), rows, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

int Tasks(const QString& home, int seconds, int failures) {
    TSettings settings = BenchSettings(home);
    TProxyInfo proxy;
    auto* window = new QWidget;
    window->resize(900, 500);
    auto* tab = new TDownloadTab(settings, proxy, window);
    (new QVBoxLayout(window))->addWidget(tab->Page());
    window->show();
    QCoreApplication::processEvents();
    const int threads0 = Entries("/proc/self/task"), fds0 = Entries("/proc/self/fd");
    int failed = 0, finished = 0;
    QObject::connect(tab->Scheduler(), &TDownloadScheduler::OnStatusChange,
                     [&](QObject*, TTaskStatus s, const TDownItemInfo&) {
                         failed += s == TTaskStatus::Failed;
                         finished += s == TTaskStatus::Finished;
                     });
    const TGaps g =
        Measure([&] { tab->LoadTaskList(); }, [&] { return failures > 0 && failed >= failures; }, seconds * 1000);
    // Ended tasks let go of their resources a turn of the loop after their end.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("load_ms=%lld max_gap_ms=%lld rows=%d failed=%d finished=%d threads=%d/%d fds=%d/%d\n", g.loadMs, g.max,
                tab->lvdown()->topLevelItemCount(), failed, finished, threads0, Entries("/proc/self/task"), fds0,
                Entries("/proc/self/fd"));
    if (qEnvironmentVariableIsSet("TVD_BENCH_THREADS"))
        std::printf("threads: %s\n", qPrintable(ThreadNames()));
    QElapsedTimer exit;
    exit.start();
    tab->SaveTaskList();
    delete window;
    std::printf("exit_ms=%lld\n", exit.elapsed());
    return 0;
}

int Files(const QString& home) {
    TSettings settings = BenchSettings(home);
    QElapsedTimer clock;
    clock.start();
    auto* window = new QWidget;
    window->resize(900, 500);
    auto* tab = new TFileListTab(settings, window);
    (new QVBoxLayout(window))->addWidget(tab->Page());
    tab->LoadFileList();
    window->show();
    // Until the list has painted once.
    bool painted = false;
    QTimer::singleShot(0, window, [&] { painted = true; });
    while (!painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    const qint64 startMs = clock.elapsed();
    const int rows = tab->RowCount();
    clock.restart();
    tab->SaveFileList();
    delete window;
    std::printf("rows=%d start_ms=%lld exit_ms=%lld\n", rows, startMs, clock.elapsed());
    return 0;
}

int Search(const QString& home, int pages) {
    TSettings settings = BenchSettings(home);
    settings.MaxPage = pages;
    TProxyInfo proxy;
    auto* window = new QWidget;
    window->resize(900, 500);
    auto* tab = new TSearchTab(settings, proxy, window);
    auto* lay = new QHBoxLayout(window);
    lay->addWidget(tab->SidePanel());
    lay->addWidget(tab->Page());
    window->show();
    QCoreApplication::processEvents();
    window->findChild<QLineEdit*>(QStringLiteral("edtKey"))->setText(QStringLiteral("cats"));
    if (qEnvironmentVariableIsSet("BENCH_NORMAL_PRIORITY"))
        tab->Parser()->ThreadPriority = QThread::NormalPriority;
    bool ended = false;
    QObject::connect(tab->Parser(), &TResultPager::OnEndParse, [&] { ended = true; });
    auto* list = tab->Page()->findChild<QTreeWidget*>(QStringLiteral("lvsearch"));
    const TGaps g = Measure([&] { window->findChild<QPushButton*>(QStringLiteral("btnSearch"))->click(); },
                            [&] { return ended; }, 120000);
    QCoreApplication::processEvents();
    std::printf("fill_ms=%lld rows=%d max_gap_ms=%lld\n", g.doneMs, list->topLevelItemCount(), g.max);
    delete window;
    return ended ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList a = QApplication::arguments();
    if (a.size() < 3) {
        std::fprintf(stderr, "usage: see bench/gui_scale_bench.cpp\n");
        return 2;
    }
    const QString cmd = a[1], home = a[2];
    AppHome::Set(home);
    if (cmd == QLatin1String("write-tasks") && a.size() >= 6)
        return WriteTasks(home, a[3].toInt(), a[4], a[5], a.value(6));
    if (cmd == QLatin1String("write-files") && a.size() >= 4)
        return WriteFiles(home, a[3].toInt());
    if (cmd == QLatin1String("tasks") && a.size() >= 4)
        return Tasks(home, a[3].toInt(), a.value(4).toInt());
    if (cmd == QLatin1String("files"))
        return Files(home);
    if (cmd == QLatin1String("search") && a.size() >= 4)
        return Search(home, a[3].toInt());
    std::fprintf(stderr, "unknown command\n");
    return 2;
}
