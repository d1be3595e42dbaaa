// tvd_loopgap URL DIR [SAVE_MS]: downloads URL into DIR with one scheduler on this thread and reports
// the longest time the thread's event loop went without turning while the task ran (a 1 ms timer
// measures it), with the transfer's size and speed. The part table is saved every SAVE_MS (default
// 5000) so that a short transfer sees saves too. With --on-loop the same saves run on the loop's own
// thread (sync, then table), for comparison. Used by bench/download_bench.sh; not a test.
#include "download/DownloadScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool onLoop = args.removeAll(QStringLiteral("--on-loop")) > 0;
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: tvd_loopgap [--on-loop] URL DIR [SAVE_MS]\n");
        return 2;
    }
    TDownloadScheduler job;
    job.TimeOut = 30;
    TDownItemInfo info;
    info.URL = args[1];
    info.SaveDir = QFileInfo(args[2]).absoluteFilePath() + QLatin1Char('/');
    info.Log = std::make_shared<QStringList>();
    info.RowId = 0;

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0, over50 = 0, runStart = -1;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const TDownloadTask* t = job.Tasks().isEmpty() ? nullptr : job.Tasks().first();
        if (t && t->Status() == TTaskStatus::Running) {
            if (runStart < 0)
                runStart = now;
            else {
                const qint64 gap = now - last;
                longest = qMax(longest, gap);
                if (gap > 50'000'000)
                    ++over50;
            }
        }
        last = now;
    });
    int code = 1;
    QObject::connect(&job, &TDownloadScheduler::OnStatusChange, &app,
                     [&](QObject*, TTaskStatus s, const TDownItemInfo&) {
                         if (s == TTaskStatus::Finished || s == TTaskStatus::Failed || s == TTaskStatus::Aborted) {
                             code = s == TTaskStatus::Finished ? 0 : 1;
                             QTimer::singleShot(0, &app, [&] { app.exit(code); });
                         }
                     });
    beat.start();
    job.AddTask(info);
    TDownloadTask* task = job.Tasks().first();
    const int saveMs = args.size() > 3 ? args[3].toInt() : 5000;
    QTimer loopSaves;
    if (onLoop) {
        task->SaveIntervalMs = 24 * 3600 * 1000;
        QObject::connect(&loopSaves, &QTimer::timeout, [task] {
            if (task->Status() == TTaskStatus::Running)
                task->SavePartTable(task->FilePath + QStringLiteral(".cfg"));
        });
        loopSaves.start(saveMs);
    } else {
        task->SaveIntervalMs = saveMs;
    }
    app.exec();
    const TDownloadTask* t = job.Tasks().first();
    const double secs = runStart < 0 ? 0 : double(clock.nsecsElapsed() - runStart) / 1e9;
    const qint64 bytes = t->Downloader->BytesWritten();
    std::printf("%s: %lld bytes in %.2f s (%.0f MiB/s); longest event-loop gap %.1f ms, gaps over 50 ms: %lld\n",
                code == 0 ? "done" : "failed", static_cast<long long>(bytes), secs,
                secs > 0 ? bytes / secs / 1048576.0 : 0.0, longest / 1e6, static_cast<long long>(over50));
    if (code != 0 && t->ItemInfo.Log && !t->ItemInfo.Log->isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(t->ItemInfo.Log->last()));
    return code;
}
