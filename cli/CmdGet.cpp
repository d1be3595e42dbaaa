// tvd get [--dir DIR] URL...: every address becomes a task of one scheduler (a play address of a known
// site is first resolved into its title and download address); progress once a second
// on stderr, the path of each completed file on stdout. SIGINT/SIGTERM stop every task with its part
// table saved (exit 130); running the same command again continues from the tables.
#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "core/Languages.h"
#include "core/Settings.h"
#include "core/TVDFun.h"
#include "download/DownloadJob.h"
#include "web/AddItemThread.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace {

struct TGetRow {
    double percent = 0;
    double speed = 0;  // bytes per millisecond
    bool started = false;
};

QString SizeText(qint64 bytes) {
    if (bytes <= 0)
        return QStringLiteral("?");
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 2);
}

QString ElapsedText(double days) {
    const qint64 secs = qint64(days * 86400.0);
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 3600, 2, 10, QLatin1Char('0'))
        .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

bool Terminal(TJobStatus s) {
    return s == jsFinish || s == jsError || s == jsAbort || s == jsDelete;
}

}  // namespace

int RunGet(const QStringList& args) {
    QString dir;
    QStringList urls;
    bool verbose = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dir")) {
            if (i + 1 >= args.size()) {
                Err() << "tvd get: --dir needs a folder\n";
                return 2;
            }
            dir = args[++i];
        } else if (args[i] == QLatin1String("--verbose")) {
            verbose = true;
        } else if (args[i].startsWith(QLatin1String("--"))) {
            Err() << "tvd get: unknown option " << args[i] << "\n";
            return 2;
        } else {
            urls << args[i];
        }
    }
    if (urls.isEmpty()) {
        Err() << "Usage: tvd get [--dir DIR] URL...\n";
        return 2;
    }

    TSettings settings;
    TProxyInfo proxy;
    settings.Load(proxy);
    if (dir.isEmpty())
        dir = settings.SaveDir;
    dir = QFileInfo(dir).absoluteFilePath();
    if (!QDir().mkpath(dir)) {
        Err() << "tvd get: cannot create the folder " << dir << "\n";
        return 1;
    }

    TDownloadJob job;
    job.MaxJob = qMax(1, settings.MaxTask);
    job.TimeOut = settings.TimeOut;
    job.AutoName = true;
    job.ProxyInfo.Assign(proxy);

    std::vector<TGetRow> rows(urls.size());
    QEventLoop loop;
    TProgressLine progress;
    int exitCode = -1;

    int resolving = 0;  // play addresses still being resolved
    QList<QPointer<TAddItemThread>> workers;
    QStringList unresolved;
    auto allEnded = [&job, &resolving] {
        if (resolving > 0)
            return false;
        for (const TJob* t : job.Tasks())
            if (!Terminal(t->Status))
                return false;
        return true;
    };

    QObject::connect(&job, &TDownloadJob::OnGetData, &job,
                     [](QObject*, double pen, double spd, const TDownItemInfo& info) {
                         auto* row = static_cast<TGetRow*>(info.Item);
                         row->percent = pen;
                         row->speed = spd;
                         row->started = true;
                     });
    QObject::connect(&job, &TDownloadJob::OnStatusChange, &job,
                     [&](QObject* sender, TJobStatus status, const TDownItemInfo&) {
                         auto* task = static_cast<TJob*>(sender);
                         if (status == jsFinish) {
                             progress.Finish();
                             Out() << QDir::cleanPath(task->FilePath) << "\n";
                             Out().flush();
                         }
                         if (Terminal(status)) {
                             // A slot is free: the next waiting address may start.
                             QTimer::singleShot(0, &job, [&] {
                                 job.StartWaiting();
                                 if (allEnded() && exitCode < 0)
                                     loop.exit(0);
                             });
                         }
                     });

    QTimer ticker;
    ticker.setInterval(1000);
    QObject::connect(&ticker, &QTimer::timeout, &job, [&] {
        QStringList parts;
        for (const TJob* t : job.Tasks()) {
            if (t->Status != jsRun)
                continue;
            const TGetRow* row = static_cast<const TGetRow*>(t->ItemInfo.Item);
            const QString text =
                QStringLiteral("%1  %2  %3  %4 KB/s  %5")
                    .arg(t->ItemInfo.FileName, SizeText(t->ItemInfo.Size), ProgressBar(row->percent / 100.0))
                    .arg(row->speed * 1000.0 / 1024.0, 0, 'f', 1)
                    .arg(ElapsedText(t->ItemInfo.Elapsed));
            if (progress.IsTerminal())
                parts << text;
            else
                progress.Update(text);
        }
        if (progress.IsTerminal() && !parts.isEmpty())
            progress.Update(parts.join(QStringLiteral(" | ")));
    });

    InstallStopSignals([&] {
        if (exitCode >= 0)
            return;
        exitCode = 130;
        for (TJob* t : job.Tasks())
            if (t->Active)
                t->Stop(false);  // saves the part table
        loop.exit(130);
    });

    auto addTask = [&](int i, const QString& url, const QString& title, const QString& ext) {
        TDownItemInfo info;
        info.URL = url;
        info.Title = title;
        info.Ext = ext;
        info.SaveDir = IncludeBackslash(dir);
        info.Log = std::make_shared<QStringList>();
        info.Item = &rows[i];
        job.AddTask(info);
    };
    for (int i = 0; i < urls.size(); ++i) {
        const TResolveTarget target = ResolveTargetFor(urls[i]);
        if (!target.Known) {
            addTask(i, urls[i], QString(), QString());
            continue;
        }
        ++resolving;
        auto* worker = new TAddItemThread(proxy, i, urls[i], target.Site, target.DownExp);
        workers << worker;
        worker->TitleExp = target.TitleExp;
        QObject::connect(worker, &TAddItemThread::WM_URLRESOLVED, &job,
                         [&, ext = target.Ext](int index, const QString& url, const QString& title) {
                             --resolving;
                             if (exitCode >= 0)
                                 return;
                             if (url.isEmpty())
                                 unresolved << urls[index];
                             else
                                 addTask(index, url, title, ext);
                             if (allEnded())
                                 loop.exit(0);
                         });
        worker->start();
    }
    ticker.start();
    const int code = allEnded() ? 0 : loop.exec();
    ticker.stop();
    progress.Finish();
    for (const auto& w : workers)
        if (w)
            w->wait();  // a late report goes nowhere; the worker frees itself
    if (code == 130 || exitCode == 130) {
        if (verbose)
            for (const TJob* t : job.Tasks())
                if (t->ItemInfo.Log)
                    Err() << t->ItemInfo.Log->join(QLatin1Char('\n')) << "\n";
        Err() << "tvd get: stopped; run the same command again to continue\n";
        return 130;
    }
    int failed = unresolved.size();
    for (const QString& u : unresolved)
        Err() << u << ": "
              << GetLangText(QStringLiteral("Message"), QStringLiteral("FialDownURL"),
                             QStringLiteral("Can not get download URL."))
              << "\n";
    for (const TJob* t : job.Tasks()) {
        if (verbose && t->ItemInfo.Log)
            Err() << t->ItemInfo.Log->join(QLatin1Char('\n')) << "\n";
        if (t->Status == jsFinish)
            continue;
        ++failed;
        const QString last = t->ItemInfo.Log && !t->ItemInfo.Log->isEmpty() ? t->ItemInfo.Log->last() : QString();
        Err() << t->ItemInfo.URL << ": " << last << "\n";
    }
    return failed == 0 ? 0 : 1;
}
