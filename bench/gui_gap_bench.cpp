// Responsiveness of the Download tab: five downloads at full loopback speed from nginx into the real
// list widgets, while a 5 ms timer measures how long the GUI event loop goes without turning. Run by
// bench/gui_gap_bench.sh, never by ctest. Prints the longest and the 99th-percentile gap with the
// downloads running and, for comparison, with the same window idle, plus row updates per second.
#include "core/AppHome.h"
#include "download/ui/DownloadTab.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {
// Gaps in milliseconds between successive timer ticks, about 5 each while the loop is free. Both
// statistics give 0 when no tick was recorded.
struct TGaps {
    QList<qint64> gaps;
    qint64 Max() const { return gaps.isEmpty() ? 0 : *std::max_element(gaps.begin(), gaps.end()); }
    qint64 P99() const {
        if (gaps.isEmpty())
            return 0;
        QList<qint64> s = gaps;
        std::sort(s.begin(), s.end());
        // The product is cut down to an index into the ascending copy: 150 gaps give 148.5, so
        // index 148, which leaves one gap above the result.
        return s[qMin(s.size() - 1, qsizetype(s.size() * 0.99))];
    }
};

// Runs the event loop until done() or timeoutMs, recording the gaps between 5 ms timer ticks.
TGaps Measure(const std::function<bool()>& done, int timeoutMs) {
    TGaps g;
    QElapsedTimer clock;
    clock.start();
    // Zero is the clock's own start, so the first gap also covers the time up to the first tick.
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    // The handler runs on this same thread, from processEvents below, so it needs no lock. Work
    // that holds the loop delays the next tick, and its length shows up as one long gap.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        g.gaps << now - last;
        if (now - last >= 50 && qEnvironmentVariableIsSet("GAP_TRACE"))
            std::fprintf(stderr, "gap of %lld ms ending at %lld ms\n", now - last, now);
        last = now;
    });
    // The ticks also wake a waiting processEvents, so done() and the time limit are looked at
    // again even when nothing else happens.
    tick.start();
    while (!done() && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return g;
}
}  // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform plugin while it is constructed, so the variable has to be
    // set before that. A value from the caller is kept; an unset or empty one becomes offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The argument counts MiB per file; the default of 96 gives 100663296 bytes.
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 96) * 1024 * 1024;
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    TNginxServer nginx;
    QString error;
    if (!nginx.Start(&error)) {
        std::fprintf(stderr, "nginx did not start: %s\n", qPrintable(error));
        return 1;
    }
    for (int i = 0; i < 5; ++i) nginx.AddFile(QStringLiteral("f%1.bin").arg(i), size);

    TSettings settings;
    settings.SaveDir = home.File(QStringLiteral("Videos"));
    QDir().mkpath(settings.SaveDir);
    settings.MaxTask = 5;
    settings.HintPanel = false;
    settings.PlaySound = false;
    settings.AutoPlay = false;
    TProxyInfo proxy;
    QWidget window;
    window.resize(700, 300);
    auto* tab = new TDownloadTab(settings, proxy, &window);
    (new QVBoxLayout(&window))->addWidget(tab->Page());
    window.show();

    // The condition is never true, so this runs the full 2000 ms, roughly 400 ticks. It must come
    // before the tasks are added to serve as the idle baseline.
    const TGaps idle = Measure([] { return false; }, 2000);

    int updates = 0;
    // Counts signals, not cells: one dataChanged counts once however many cells its range spans.
    QObject::connect(tab->lvdown()->model(), &QAbstractItemModel::dataChanged, [&] { ++updates; });
    int finished = 0;
    QElapsedTimer run;
    QObject::connect(tab, &TDownloadTab::FileCompleted, [&] {
        ++finished;
        if (qEnvironmentVariableIsSet("GAP_TRACE"))
            std::fprintf(stderr, "download %d finished at %lld ms\n", finished, run.elapsed());
    });
    QObject::connect(tab->Scheduler(), &TDownloadScheduler::OnStatusChange,
                     [&](QObject*, TTaskStatus s, const TDownItemInfo&) {
                         if (qEnvironmentVariableIsSet("GAP_TRACE"))
                             std::fprintf(stderr, "status %d at %lld ms\n", int(s), run.elapsed());
                     });
    // Started after the handlers are connected and before the first task is added, so no
    // completion is missed and the time covers all five downloads.
    run.start();
    for (int i = 0; i < 5; ++i)
        tab->AddSavedTask(QString(), QString(), settings.SaveDir, nginx.Url(QStringLiteral("/files/f%1.bin").arg(i)),
                          QStringLiteral("0"));
    // Ends at the fifth completion or after ten minutes; the check of finished below tells the two
    // apart.
    const TGaps busy = Measure([&] { return finished == 5; }, 600000);
    const double secs = run.elapsed() / 1000.0;
    if (finished != 5) {
        std::fprintf(stderr, "only %d of 5 downloads finished\n", finished);
        return 1;
    }
    // A fast run that stored other bytes would say nothing.
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        QFile a(nginx.WwwPath(name)), b(settings.SaveDir + QStringLiteral("/") + name);
        // Equal sizes are required first, so reading in 1 MiB blocks until the served file ends
        // covers the whole stored file too.
        bool same = a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.size() == b.size();
        while (same && !a.atEnd()) same = a.read(1 << 20) == b.read(1 << 20);
        if (!same) {
            std::fprintf(stderr, "%s differs from the served file\n", qPrintable(name));
            return 1;
        }
    }
    std::printf("five downloads of %lld MiB: %.1f s, %.0f MiB/s in all\n", size / 1024 / 1024, secs,
                5.0 * double(size) / 1048576.0 / secs);
    std::printf("event-loop gap  idle: max %lld ms, p99 %lld ms\n", idle.Max(), idle.P99());
    std::printf("event-loop gap  busy: max %lld ms, p99 %lld ms  (target: max under 50 ms)\n", busy.Max(), busy.P99());
    // 1500 signals in 10 s over five rows print as 30.0.
    std::printf("cell updates: %.1f per second per row\n", updates / secs / 5.0);
    // Exit code 2 means a gap of 50 ms or more, while 1 is kept for a run that failed earlier.
    return busy.Max() < 50 ? 0 : 2;
}
