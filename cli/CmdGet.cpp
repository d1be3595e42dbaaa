// tvd get [--dir DIR] [--verbose] URL...: every address becomes a task of one scheduler (a play address of a known
// site is first resolved into its title and download address); progress once a second
// on stderr, the path of each completed file on stdout. SIGINT/SIGTERM stop every task with its part
// table saved (exit 130); running the same command again continues from the tables.
#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "core/Languages.h"
#include "core/Settings.h"
#include "core/TVDFun.h"
#include "download/DownloadScheduler.h"
#include "web/ResolveTarget.h"
#include "web/ResolveWorker.h"
#include "web/WebFun.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace {

// Latest figures reported for one address, found by its position on the command line.
struct TGetRow {
    double percent = 0;
    double speed = 0;  // bytes per millisecond
    bool started = false;
};

// A size of zero or less is shown as "?". 1536 bytes give "1.5 KB"; from 1048576 on the text
// changes to "1.00 MB".
QString SizeText(qint64 bytes) {
    if (bytes <= 0)
        return QStringLiteral("?");
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 2);
}

// Takes a time in days: 0.5 becomes 43200 seconds and "12:00:00". Hours do not wrap at a day, so
// 1.25 gives "30:00:00".
QString ElapsedText(double days) {
    const qint64 secs = qint64(days * 86400.0);
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 3600, 2, 10, QLatin1Char('0'))
        .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

// States that count as ended for AllEnded, whether or not the file is complete; Report tells
// success from failure later.
bool Terminal(TTaskStatus s) {
    return s == TTaskStatus::Finished || s == TTaskStatus::Failed || s == TTaskStatus::Aborted ||
           s == TTaskStatus::Removed;
}

// One run of "tvd get": every address becomes a task of one scheduler; the run ends when every
// task has ended or a stop signal arrived.
class TGetCommand {
public:
    // One row per address, sized once. An address keeps its index from here through resolving and
    // its task's RowId, so that index is valid in both Urls and m_rows.
    explicit TGetCommand(const TGetOptions& options) : m_options(options), m_rows(options.Urls.size()) {}
    // Reads the settings and makes the output folder.
    bool Prepare(QString* error);
    // Runs until every address is done; 0, or 130 when stopped.
    int Run();
    // Final messages on stderr; the exit status.
    int Report(int code) const;

private:
    void Connect();
    void AddTask(int index, const QString& url, const QString& title, const QString& ext,
                 const QString& playURL = QString());
    void Resolve(int index, const TResolveTarget& target);
    void OnResolved(int index, const QString& url, const QString& title, const QString& ext, const QString& reason);
    void OnStatusChange(QObject* sender, TTaskStatus status);
    void ShowProgress();
    void Stop();
    bool AnyActive() const;
    void EndStopped();
    bool AllEnded() const;
    void PrintLogs() const;

    TGetOptions m_options;
    TSettings m_settings;
    TProxyInfo m_proxy;
    QString m_dir;
    std::vector<TGetRow> m_rows;
    QEventLoop m_loop;
    QTimer m_ticker;
    TProgressLine m_progress;
    // -1 while the run is open. EndStopped sets it, and from then on late reports and further
    // signals are ignored.
    int m_exitCode = -1;
    // Set by the first stop signal and not cleared again; from then on an ended task no longer
    // starts a waiting one.
    bool m_stopping = false;
    int m_resolving = 0;  // play addresses still being resolved
    // The workers delete themselves, so these pointers turn null on their own and Run waits only
    // for those still alive.
    QList<QPointer<TResolveWorker>> m_workers;
    QList<QPair<QString, QString>> m_unresolved;  // address, reason
    // Last, so it goes first: a task that reports while the scheduler ends still finds the rest.
    TDownloadScheduler m_job;
};

bool TGetCommand::Prepare(QString* error) {
    m_settings.Load(m_proxy);
    if (const QString notice = m_settings.SaveDirNotice(); !notice.isEmpty())
        Err() << "tvd: " << notice << Qt::endl;
    // A folder given on the command line wins over the setting. The absolute form makes the
    // printed paths independent of the working folder.
    m_dir = QFileInfo(m_options.Dir.isEmpty() ? m_settings.SaveDir : m_options.Dir).absoluteFilePath();
    // mkpath creates missing parents too and succeeds when the folder already exists.
    if (!QDir().mkpath(m_dir)) {
        if (error)
            *error = QStringLiteral("cannot create the folder ") + m_dir;
        return false;
    }
    // Keeps the limit at one task or more, even if the setting holds zero or a negative number.
    m_job.MaxJob = qMax(1, m_settings.MaxTask);
    m_job.TimeOut = m_settings.TimeOut;
    m_job.AutoName = true;
    UseStreamMediaOnDemand();
    m_job.StreamVariant = m_settings.StreamVariant;
    m_job.StreamMaxHeight = m_settings.StreamMaxHeight;
    m_job.ProxyInfo.Assign(m_proxy);
    return true;
}

// Runs before any address is added, so no early report is missed. The scheduler is the context
// object of the connections: the handlers run in its thread and are cut off when it is destroyed.
void TGetCommand::Connect() {
    QObject::connect(&m_job, &TDownloadScheduler::OnGetData, &m_job,
                     [this](QObject*, double pen, double spd, const TDownItemInfo& info) {
                         // RowId is the index that AddTask stored, not the task's position in the
                         // scheduler.
                         auto* row = &m_rows[info.RowId];
                         row->percent = pen;
                         row->speed = spd;
                         row->started = true;
                     });
    QObject::connect(
        &m_job, &TDownloadScheduler::OnStatusChange, &m_job,
        [this](QObject* sender, TTaskStatus status, const TDownItemInfo&) { OnStatusChange(sender, status); });
    m_ticker.setInterval(1000);
    QObject::connect(&m_ticker, &QTimer::timeout, &m_job, [this] { ShowProgress(); });
    InstallStopSignals([this] { Stop(); });
}

int TGetCommand::Run() {
    Connect();
    for (int i = 0; i < m_options.Urls.size(); ++i) {
        const TResolveTarget target = ResolveTargetFor(m_options.Urls[i]);
        if (target.Known)
            Resolve(i, target);
        else
            AddTask(i, m_options.Urls[i], QString(), QString());
    }
    m_ticker.start();
    // QEventLoop::exit has no effect on a loop that is not running, so when all has already ended
    // the loop must not be entered: nothing would be left to end it.
    const int code = AllEnded() ? 0 : m_loop.exec();
    m_ticker.stop();
    m_progress.Finish();
    for (const auto& w : m_workers)
        if (w)
            w->wait();  // a late report goes nowhere; the worker frees itself
    // m_exitCode is tested as well, because code is 0 when the loop was never entered. Failed
    // downloads also give 0 here; Report turns them into 1.
    return code == 130 || m_exitCode == 130 ? 130 : 0;
}

void TGetCommand::AddTask(int index, const QString& url, const QString& title, const QString& ext,
                          const QString& playURL) {
    TDownItemInfo info;
    info.URL = url;
    info.PlayURL = playURL;
    info.Title = title;
    info.Ext = ext;
    info.SaveDir = WithTrailingSlash(m_dir);
    // Each task gets its own log list. PrintLogs and Report read it after the run, the latter for
    // the last line as the reason of a failure.
    info.Log = std::make_shared<QStringList>();
    info.RowId = index;
    m_job.AddTask(info);
}

void TGetCommand::Resolve(int index, const TResolveTarget& target) {
    // Counted before the worker starts, so AllEnded cannot report the end while this address has
    // no task yet.
    ++m_resolving;
    auto* worker = new TResolveWorker(m_proxy, index, m_options.Urls[index], target.Site, target.DownExp);
    m_workers << worker;
    worker->TitleExp = target.TitleExp;
    // With the scheduler as context, the result is handled in its thread and not in the worker's,
    // so the counters need no lock. The extension is captured by value because target is gone from
    // Run's loop by then.
    QObject::connect(worker, &TResolveWorker::Resolved, &m_job,
                     [this, ext = target.Ext](int i, const QString& url, const QString& title, const QString& reason) {
                         OnResolved(i, url, title, ext, reason);
                     });
    worker->start();
}

void TGetCommand::OnResolved(int index, const QString& url, const QString& title, const QString& ext,
                             const QString& reason) {
    // Must come first: AllEnded below returns false while this address still counts as pending.
    --m_resolving;
    if (m_exitCode >= 0)
        return;
    // An empty address means that resolving failed; the reason is kept for Report. Otherwise the
    // task gets the original play address along with the resolved one.
    if (url.isEmpty())
        m_unresolved.append({m_options.Urls[index], reason});
    else
        AddTask(index, url, title, ext, m_options.Urls[index]);
    // When the last pending address fails to resolve, no task may be left to report a change, so
    // the loop has to be ended from here.
    if (AllEnded())
        m_loop.exit(0);
}

void TGetCommand::OnStatusChange(QObject* sender, TTaskStatus status) {
    auto* task = static_cast<TDownloadTask*>(sender);
    if (status == TTaskStatus::Finished) {
        // Closes the redrawn line first, or the path would be appended to it on a terminal.
        m_progress.Finish();
        Out() << QDir::cleanPath(task->FilePath) << "\n";
        // A program reading the output through a pipe gets each path as soon as its file is done.
        Out().flush();
    }
    if (!Terminal(status))
        return;
    // A slot is free: the next waiting address may start.
    QTimer::singleShot(0, &m_job, [this] {
        // While stopping, nothing new is started; the last active task to end closes the run.
        if (m_stopping) {
            if (!AnyActive() && m_exitCode < 0)
                EndStopped();
            return;
        }
        m_job.StartWaiting();
        if (AllEnded() && m_exitCode < 0)
            m_loop.exit(0);
    });
}

// On a terminal all running tasks share one redrawn line, joined by " | "; otherwise each gets its
// own line per tick. Speed goes from bytes per millisecond to KB/s: 512 * 1000 / 1024 shows as
// 500.0.
void TGetCommand::ShowProgress() {
    QStringList parts;
    for (const TDownloadTask* t : m_job.Tasks()) {
        if (t->Status() != TTaskStatus::Running)
            continue;
        const TGetRow* row = &m_rows[t->ItemInfo.RowId];
        const QString text =
            QStringLiteral("%1  %2  %3  %4 KB/s  %5")
                .arg(t->ItemInfo.FileName, SizeText(t->ItemInfo.Size), ProgressBar(row->percent / 100.0))
                .arg(row->speed * 1000.0 / 1024.0, 0, 'f', 1)
                .arg(ElapsedText(t->ItemInfo.Elapsed));
        if (m_progress.IsTerminal())
            parts << text;
        else
            m_progress.Update(text);
    }
    if (m_progress.IsTerminal() && !parts.isEmpty())
        m_progress.Update(parts.join(QStringLiteral(" | ")));
}

void TGetCommand::Stop() {
    // A second signal, or one after the run was closed, changes nothing.
    if (m_exitCode >= 0 || m_stopping)
        return;
    m_stopping = true;
    for (TDownloadTask* t : m_job.Tasks())
        if (t->Active())
            t->Stop(false);  // saves the part table
    // A stopped live stream keeps its task until what it recorded is remuxed.
    if (!AnyActive())
        EndStopped();
}

bool TGetCommand::AnyActive() const {
    for (const TDownloadTask* t : m_job.Tasks())
        if (t->Active())
            return true;
    return false;
}

// A signal that comes when every task is already finished and nothing is being resolved gives 0;
// one unfinished task makes it 130. Addresses that could not be resolved do not count here, as
// Report adds them and returns 1.
void TGetCommand::EndStopped() {
    bool allDone = m_resolving == 0;
    for (const TDownloadTask* t : m_job.Tasks()) allDone = allDone && t->Status() == TTaskStatus::Finished;
    m_exitCode = allDone ? 0 : 130;
    m_loop.exit(m_exitCode);
}

bool TGetCommand::AllEnded() const {
    // Addresses being resolved have no task yet, so the task list alone could look complete too
    // early.
    if (m_resolving > 0)
        return false;
    for (const TDownloadTask* t : m_job.Tasks())
        if (!Terminal(t->Status()))
            return false;
    return true;
}

void TGetCommand::PrintLogs() const {
    for (const TDownloadTask* t : m_job.Tasks())
        if (t->ItemInfo.Log)
            Err() << t->ItemInfo.Log->join(QLatin1Char('\n')) << "\n";
}

int TGetCommand::Report(int code) const {
    if (m_options.Verbose)
        PrintLogs();
    // A stopped run lists no failures, since its unfinished tasks were interrupted and can be
    // continued.
    if (code == 130) {
        Err() << "tvd get: stopped; run the same command again to continue\n";
        return 130;
    }
    for (const auto& [address, reason] : m_unresolved)
        Err() << address << ": "
              << WithReason(GetLangText(QStringLiteral("Message"), QStringLiteral("FialDownURL"),
                                        QStringLiteral("Can not get download URL.")),
                            reason)
              << "\n";
    // Counts addresses that never became a task plus tasks in any state but Finished: one
    // unresolved and one aborted give 2, and a count above zero gives exit status 1.
    int failed = m_unresolved.size();
    for (const TDownloadTask* t : m_job.Tasks()) {
        if (t->Status() == TTaskStatus::Finished)
            continue;
        ++failed;
        const QString last = t->ItemInfo.Log && !t->ItemInfo.Log->isEmpty() ? t->ItemInfo.Log->last() : QString();
        Err() << t->ItemInfo.URL << ": " << last << "\n";
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

int RunGet(const QStringList& args) {
    TGetOptions options;
    QString error;
    const bool parsed = ParseGet(args, options, &error);
    // Help and parse errors end here with their status; -1 means go on. This also chooses the home
    // folder, so it has to run before Prepare loads the settings.
    if (const int rc = CheckParsed("get", parsed, options, error); rc >= 0)
        return rc;
    TGetCommand command(options);
    if (!command.Prepare(&error)) {
        Err() << "tvd get: " << error << "\n";
        return 1;
    }
    return command.Report(command.Run());
}
