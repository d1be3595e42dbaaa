// The player area as the program builds it, driven through its phases while the process counts its
// own context switches (every thread, from /proc): playing, paused, and at rest after a stop; and
// how long a stop and a file switch hold up the window's thread.
//   player_wakeups CLIP [SECONDS]
#include "core/AppHome.h"
#include "core/Settings.h"
#include "player/ui/FileListTab.h"
#include "player/ui/PlayerPanel.h"
#include "player/ui/VideoPanel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Context switches per thread; a thread that ends takes its count with it, so rates are summed over
// the threads present at both ends of a measurement.
QHash<QString, qint64> contextSwitches() {
    QHash<QString, qint64> counts;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                counts[task] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return counts;
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double ratePerSecond(int seconds) {
    const QHash<QString, qint64> before = contextSwitches();
    runFor(seconds * 1000);
    const QHash<QString, qint64> after = contextSwitches();
    qint64 sum = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (before.contains(it.key()))
            sum += it.value() - before.value(it.key());
    return double(sum) / seconds;
}

// CPU time of the whole process (every thread), in seconds.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: player_wakeups CLIP [SECONDS]\n");
        return 2;
    }
    const QString clip = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    QTemporaryDir home;
    AppHome::Set(home.path());
    TSettings settings;
    settings.SaveDir = home.path();
    QWidget window;
    auto* list = new TFileListTab(settings, &window);
    auto* panel = new TPlayerPanel(settings, *list, &window);
    panel->SetMessageHandler([](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    window.show();
    runFor(500);

    std::printf("at rest before playing: %.1f wake-ups/s\n", ratePerSecond(seconds));
    panel->PlayLocalFile(clip);
    if (!panel->IsOpen())
        return 1;
    runFor(1000);
    std::printf("video surface:          %dx%d\n", panel->VideoPanel()->width(), panel->VideoPanel()->height());
    std::printf("playing:                %.1f wake-ups/s\n", ratePerSecond(std::min(seconds, 5)));
    {
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(5000);
        std::printf("playing CPU:            %.1f %%\n",
                    100.0 * (cpuSeconds() - cpu0) * 1000.0 / double(wall.elapsed()));
    }
    panel->Button(QStringLiteral("btnPlay"))->click();  // pause
    runFor(1000);
    std::printf("paused:                 %.1f wake-ups/s\n", ratePerSecond(seconds));
    panel->Button(QStringLiteral("btnPlay"))->click();  // resume
    runFor(500);

    // Time on the window's thread for a stop, and for a switch to another file.
    std::vector<double> halts, switches;
    QElapsedTimer t;
    for (int i = 0; i < 9; ++i) {
        runFor(300);
        t.start();
        panel->Halt();
        halts.push_back(t.nsecsElapsed() / 1e6);
        panel->PlayFile(clip);
        runFor(300);
        t.start();
        panel->PlayFile(clip);  // closes the playing file, opens the next
        switches.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("stop (Halt):            %.1f ms median\n", medianMs(halts));
    std::printf("file switch (PlayFile): %.1f ms median\n", medianMs(switches));
    panel->Halt();
    runFor(1000);
    std::printf("at rest after a stop:   %.1f wake-ups/s\n", ratePerSecond(seconds));
    return 0;
}
