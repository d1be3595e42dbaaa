/*
 * Holds the download tasks in the order they were added and starts a new one at once while fewer
 * than MaxJob are active; otherwise the task is set to Waiting. A task's signals are passed on as
 * the scheduler's own, and its status reports also keep up the set that ActiveCount reads. Nothing
 * here reacts to a slot coming free, so the owner has to call StartWaiting then.
 */
#include "download/DownloadScheduler.h"

#include "core/TVDFun.h"
#include "download/JobNaming.h"

using namespace JobNaming;

TDownloadScheduler::TDownloadScheduler(QObject* parent) : QObject(parent), m_hints(DefaultHints()) {
    qRegisterMetaType<TDownItemInfo>();
    qRegisterMetaType<TTaskStatus>();
}

TDownloadScheduler::~TDownloadScheduler() {
    for (TDownloadTask* t : m_tasks) delete t;  // each teardown saves its part table when it was active
    m_tasks.clear();
}

// Texts are looked up by position with a TTaskHint as the index, so the order here must match that
// enum.
QStringList TDownloadScheduler::DefaultHints() {
    return {QStringLiteral("User Abourt"),
            QStringLiteral("Downloading overtime."),
            QStringLiteral("Download task has completed."),
            QStringLiteral("Start Download task."),
            QStringLiteral("Fail to resume the download task."),
            QStringLiteral("Resume the download task."),
            QStringLiteral("Fail to start the download task."),
            QStringLiteral("User pause."),
            QStringLiteral("Has reached the maximum number of tasks")};
}

void TDownloadScheduler::SetHints(const QStringList& hints) {
    m_hints = hints;
}

int TDownloadScheduler::AddTask(const TDownItemInfo& info) {
    TDownItemInfo r = info;
    r.SaveDir = WithTrailingSlash(r.SaveDir);
    r.FileName = SafeGivenName(r.FileName);
    r.Ext = SafeExt(r.Ext);
    // The index stays valid for the scheduler's life: released tasks remain in the list too.
    const int index = m_tasks.size();
    auto* task = new TDownloadTask;  // owned by the array, destroyed in order by the destructor
    m_tasks.append(task);
    connect(task, &TDownloadTask::OnGetData, this, &TDownloadScheduler::OnGetData);
    connect(task, &TDownloadTask::OnBeginData, this, &TDownloadScheduler::OnBeginData);
    // Before the report goes on: its receivers may ask ActiveCount.
    connect(task, &TDownloadTask::OnStatusChange, this, [this, task] {
        // SetStatus updates the active flag before it emits, so Active() already gives the new
        // state.
        if (task->Active())
            m_mayBeActive.insert(task);
        else
            m_mayBeActive.remove(task);
    });
    connect(task, &TDownloadTask::OnStatusChange, this, &TDownloadScheduler::OnStatusChange);
    connect(task, &TDownloadTask::OnRetry, this, &TDownloadScheduler::OnRetry);
    task->ItemInfo = r;
    task->FilePath = r.SaveDir + r.FileName;
    task->AutoName = AutoName;
    task->StreamVariant = StreamVariant;
    task->StreamMaxHeight = StreamMaxHeight;
    task->Attach(this, index, m_hints);
    task->ProxyInfo.Assign(ProxyInfo);
    task->Connections = qBound(1, Connections, TMultipartHttpDownloader::kMaxConnections);
    task->UseOverallLimit(OverallLimit);
    task->SetSpeedLimit(r.SpeedLimit);
    // The new task has reported nothing yet and is not counted: with MaxJob 5 it starts beside
    // four active tasks and waits beside five.
    if (ActiveCount() < MaxJob)
        task->Query();
    else
        task->SetStatus(m_hints.value(int(TTaskHint::AtTaskLimit)), TTaskStatus::Waiting);
    return index;
}

int TDownloadScheduler::ActiveCount() const {
    // A task becomes active only through a report of its state.
    int n = 0;
    // Finish can clear the active flag without a report, as after a release, so each entry is
    // asked again. Paused tasks count as active and keep their slot.
    for (const TDownloadTask* t : m_mayBeActive)
        if (t->Active())
            ++n;
    return n;
}

// A released task asks this before removing files left by an earlier run. Failed and aborted tasks
// count too, since they may be restarted.
bool TDownloadScheduler::OtherGoesOnWith(const TDownloadTask* task) const {
    for (const TDownloadTask* t : m_tasks)
        if (t != task && !t->Released() && t->Status() != TTaskStatus::Finished && t->FilePath == task->FilePath)
            return true;
    return false;
}

// Starts at most one task per call, the earliest added that waits; three free slots take three
// calls.
void TDownloadScheduler::StartWaiting() {
    if (ActiveCount() >= MaxJob)
        return;
    for (TDownloadTask* t : m_tasks) {
        if (t->Status() == TTaskStatus::Waiting) {
            t->Query();
            return;
        }
    }
}
