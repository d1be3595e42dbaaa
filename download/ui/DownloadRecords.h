#pragma once

// The Download tab's records, one per download listed since the start (a removed row keeps its
// record, marked Removed, so positions stay valid for late reports), and the questions asked of
// them: which record a row or a task is, what task.cfg is to hold, who else holds a file.

#include "download/DownloadScheduler.h"
#include "download/TaskList.h"
#include "download/ui/DownRecord.h"

#include <QHash>
#include <QList>
#include <QString>

#include <set>

class QObject;
class QTreeWidgetItem;

class TDownloadRecords {
public:
    explicit TDownloadRecords(const TDownloadScheduler* scheduler) : m_scheduler(scheduler) {}

    const TItemInfo& Items() const { return m_items; }
    int Size() const { return int(m_items.size()); }
    TDownRecord& operator[](int index) { return m_items[index]; }
    const TDownRecord& operator[](int index) const { return m_items[index]; }
    // Appends record; its position is returned.
    int Add(const TDownRecord& record);

    // The record of a row, or -1.
    int RecordOf(const QTreeWidgetItem* row) const;
    // The record is handed over as the scheduler's task of that position.
    void SetTask(int index, int task);
    // The task a record was handed over as, or null.
    TDownloadTask* TaskOf(const TDownRecord& record) const;
    // The listed record of a task's report (sent by the task or by its downloader), or -1.
    int RecordOfSender(QObject* sender) const;
    void Log(int index, const QString& text);
    // A task's report of its status: keeps the records whose tasks may be running.
    void NoteStatus(int index, TTaskStatus status);
    // How many listed tasks run, and their speed together as their rows show it (bytes per ms).
    void RunningTotals(int* running, double* bytesPerMs) const;
    // The row is gone: late reports find no record.
    void MarkRemoved(int index);

    // What task.cfg holds for the list as it is: every row not completed, whatever its state.
    QList<TSavedTask> SavedList() const;
    // The partial file an unstarted saved record goes on with, or empty.
    static QString PartialPathOf(const TDownRecord& record);
    // Whether a listed record other than index goes on with the files of path.
    bool HeldByOther(int index, const QString& path) const;

private:
    const TDownloadScheduler* m_scheduler;
    TItemInfo m_items;
    QHash<int, int> m_recordOfTask;  // task position to record: a report finds its row at once
    std::set<int> m_mayRun;          // records whose tasks reported running last (they may have stopped since)
};
