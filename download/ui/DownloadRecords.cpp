/*
 * Keeps the download records and links them to list rows and scheduler tasks by index. MarkRemoved
 * flags a record instead of erasing it, so the indexes held elsewhere still point at the same
 * records. SetTask stores the link in both directions: TaskOf follows it from record to task,
 * RecordOfSender from a reporting task back to its record. SavedList and HeldByOther prefer the
 * task's data once there is a task.
 */
#include "download/ui/DownloadRecords.h"

#include "core/TVDFun.h"
#include "download/JobNaming.h"
#include "download/ui/DownloadRows.h"

int TDownloadRecords::Add(const TDownRecord& record) {
    m_items.append(record);
    return int(m_items.size()) - 1;
}

int TDownloadRecords::RecordOf(const QTreeWidgetItem* row) const {
    const int i = TDownloadRows::RecordOf(row);
    return i >= 0 && i < m_items.size() ? i : -1;
}

void TDownloadRecords::SetTask(int index, int task) {
    m_items[index].Task = task;
    m_recordOfTask.insert(task, index);
}

TDownloadTask* TDownloadRecords::TaskOf(const TDownRecord& record) const {
    const int t = record.Task;
    // A record not yet handed over has Task -1 and gives null.
    return t >= 0 && t < m_scheduler->Tasks().size() ? m_scheduler->Tasks()[t] : nullptr;
}

int TDownloadRecords::RecordOfSender(QObject* sender) const {
    // Reports come from a task or from its downloader; the task's position leads to the record.
    auto* task = qobject_cast<TDownloadTask*>(sender);
    if (!task && sender)
        task = qobject_cast<TDownloadTask*>(sender->parent());
    if (!task)
        return -1;
    const int i = m_recordOfTask.value(task->Index(), -1);
    // The map can keep an entry of an earlier task. If record 2 went from task 3 to task 7, 3
    // still maps to 2, but the record's Task is 7, so a report from task 3 gives -1.
    return i >= 0 && m_items[i].Task == task->Index() && !m_items[i].Removed ? i : -1;
}

void TDownloadRecords::NoteStatus(int index, TTaskStatus status) {
    if (status == TTaskStatus::Running)
        m_mayRun.insert(index);
    else
        m_mayRun.erase(index);
}

void TDownloadRecords::RunningTotals(int* running, double* bytesPerMs) const {
    for (int i : m_mayRun) {
        const TDownRecord& r = m_items[i];
        const TDownloadTask* task = r.Row ? TaskOf(r) : nullptr;
        // m_mayRun only narrows the search; the status is asked again because a task may have
        // stopped since its last NoteStatus.
        if (task && task->Status() == TTaskStatus::Running) {
            // Both totals are added to what the caller passes in, so they must be set beforehand.
            ++*running;
            *bytesPerMs += TDownloadRows::Speed(r.Row);
        }
    }
}

void TDownloadRecords::Log(int index, const QString& text) {
    if (index >= 0 && index < m_items.size() && m_items[index].Info.Log)
        m_items[index].Info.Log->append(text);
}

void TDownloadRecords::MarkRemoved(int index) {
    m_items[index].Removed = true;
    m_items[index].Row = nullptr;
    m_items[index].Info.RowId = -1;
    m_mayRun.erase(index);
}

QList<TSavedTask> TDownloadRecords::SavedList() const {
    QList<TSavedTask> out;
    for (const TDownRecord& r : m_items) {
        const auto* row = r.Row;
        if (r.Removed || !row)
            continue;
        const TDownloadTask* task = TaskOf(r);
        if (task && (task->Released() || task->Status() == TTaskStatus::Finished))
            continue;
        // Once handed over, the task's copy is the newer one (the address after redirects, the name
        // it chose); before, the record says what is known (a saved address being checked, or only
        // the play page of an address being resolved).
        const TDownItemInfo& info = task ? task->ItemInfo : r.Info;
        if (info.URL.isEmpty() && r.PlayURL.isEmpty())
            continue;  // nothing to start again from
        TSavedTask t;
        t.Title = info.Title;
        t.SaveDir = info.SaveDir;
        t.FileName = info.FileName;
        t.Download = info.URL;
        t.Size = TDownloadRows::SizeCell(row);
        t.PlayURL = r.PlayURL;
        t.SpeedLimit = info.SpeedLimit;
        out.append(t);
    }
    return out;
}

QString TDownloadRecords::PartialPathOf(const TDownRecord& record) {
    // The path is empty while the record has no usable name, for then the file's place is not
    // known yet.
    const QString name = JobNaming::SafeGivenName(record.Info.FileName);
    return name.isEmpty() ? QString() : WithTrailingSlash(record.Info.SaveDir) + name;
}

bool TDownloadRecords::HeldByOther(int index, const QString& path) const {
    for (int k = 0; k < m_items.size(); ++k) {
        const TDownRecord& r = m_items[k];
        if (k == index || r.Removed)
            continue;
        const TDownloadTask* task = TaskOf(r);
        // A released task holds no file, and its record's name is not tried instead. The record's
        // own path counts only before there is a task.
        if (task ? !task->Released() && task->FilePath == path : PartialPathOf(r) == path)
            return true;
    }
    return false;
}
