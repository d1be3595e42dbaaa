#pragma once

// The Download tab's controller: it hands the downloads to the scheduler dtask1, handles the
// scheduler's reports and the list's menu, and decides what happens when a download completes. The
// main window creates it and wires its signals to the file list, the player, the converter and the
// notices. Its parts, each in its own file:
//   TDownloadRecords    the records of the listed downloads (what task.cfg is to hold)
//   TDownloadRows       the rows of lvdown and what their cells show (texts, state images)
//   TDownloadMenu       the menu pmdown: its items and shortcuts; the handlers are below
//   TAddressQueue       addresses waiting for the New Download dialog, one dialog at a time
//   TAddressResolver    a record's download address from its play page, saved tasks in file order
//   TSavedAddressCheck  whether a saved download address still serves its file
//   TTaskListSaver      task.cfg: read at the start, written soon after each change and at the end

#include "core/Settings.h"
#include "download/DownloadScheduler.h"
#include "download/TaskList.h"
#include "download/ui/DownRecord.h"
#include "download/ui/DownloadRecords.h"
#include "download/ui/DownloadRows.h"
#include "download/ui/NewDownloadDialog.h"
#include "platform/http/ProxyInfo.h"
#include "web/ParseData.h"
#include "web/WebSite.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TAddressQueue;
class TAddressResolver;
class TDownloadMenu;
class TTaskListLoader;
class TTaskListSaver;

class TDownloadTab : public QObject {
    Q_OBJECT
public:
    TDownloadTab(TSettings& settings, TProxyInfo& proxy, QWidget* window);
    ~TDownloadTab() override;

    QWidget* Page() const { return m_page; }
    QTreeWidget* lvdown() const { return m_rows.List(); }
    QMenu* pmdown() const;
    int RowCount() const { return m_rows.Count(); }
    TDownloadScheduler* Scheduler() const { return m_scheduler; }
    int OverallLimit() const { return m_overallKb; }
    const TItemInfo& Items() const { return m_records.Items(); }
    // The dialog while it is open, else null.
    TNewDownloadDialog* NewDownDialog() const;
    // The task of a row, or null.
    TDownloadTask* TaskOf(const QTreeWidgetItem* row) const;
    int RecordOf(const QTreeWidgetItem* row) const;

    void AddFromSearch(const QList<TParseData>& rows, TWebSite site);
    // Opens the New Download dialog for address; what the user confirms is added when it closes.
    void AddFromAddress(const QString& address);
    void AddSavedTask(const QString& fileName, const QString& title, const QString& saveDir, const QString& url,
                      const QString& sizeText, const QString& playURL = QString(), int speedLimit = 0);
    // Reads task.cfg; from then on every change of the list is written back to it (at most once a
    // second), so an end without SaveTaskList loses nothing that was listed.
    void LoadTaskList();
    // Writes task.cfg at the end of the program; no dialog opens and no later change is written
    // after this.
    bool SaveTaskList(QString* error = nullptr);
    // reason: why the play page could not be fetched, shown below the message when known.
    void ShowResolveFailure(int index, const QString& reason = QString());
    void CompleteDownload(QTreeWidgetItem* row);
    // Sets the own limit of the rows' downloads (KB/s, 0 for none); task.cfg keeps it.
    void SetSpeedLimit(const QList<QTreeWidgetItem*>& rows, int kbPerSecond);
    // The limit all downloads share (KB/s, 0 for none); running downloads follow it at once.
    void SetOverallLimit(int kbPerSecond);

public slots:
    // The download address of record index (url empty: none found); TAddressResolver takes it.
    void OnAddressResolved(int index, const QString& url, const QString& title, const QString& reason = QString());
    // An address for the New Download dialog; dialogs come one after the other, in order.
    void QueueAddress(const QString& address);

    // The scheduler's reports; the row's cells are TDownloadRows' to draw.
    // The first reply arrived: the row shows the file's name and size.
    void OnTaskBegins(QObject* sender, const TDownItemInfo& info);
    // bytesPerMs: the transfer's speed in bytes per millisecond (shown as KB/Sec).
    void OnTaskProgress(QObject* sender, double percent, double bytesPerMs, const TDownItemInfo& info);
    void OnTaskStatus(QObject* sender, TTaskStatus status, const TDownItemInfo& info);
    // The row's Speed cell says "Retrying in N s: reason" while the task waits for a server that
    // cannot be reached.
    void OnTaskRetry(QObject* sender, int seconds, const QString& reason, const TDownItemInfo& info);

    // The menu's commands.
    void StartSelected();
    void StartAll();
    void PauseSelected();
    void PauseAll();
    void DeleteSelected();
    void DeleteAll();
    void ShowTaskInfo();
    // "Speed Limit...": asks for the selected tasks' own limit (KB/s, 0 for none), without waiting.
    void AskSpeedLimit();

signals:
    // A completed download for the file list.
    void FileCompleted(const QString& path);
    void AutoPlay(const QString& path);
    void ConvertAutomatically(const QString& path);
    void PlayCompletionSound();
    void RestoreMainWindow();
    void ShowDownloadPage();
    void TaskInfoRequested(const QStringList& lines);
    // A notice about the completed file: kind 1 offers "Convert", kind 2 "Play".
    void CompletionNotice(int kind, const QString& file, const QString& text);
    // The number of running downloads and their speed together, in bytes per second, when it changes.
    void TotalsChanged(int running, double bytesPerSecond);

private:
    void ConnectMenu();
    void ShowSpeedLimit(int record);
    void ConnectScheduler();
    int NewRecord(const QString& title, const QString& saveDir, const QString& ext, const QString& shownDir,
                  const QString& caption = QString(), const QString& sizeText = QStringLiteral("UnKnow"));
    void HandOver(int index);
    // What the user confirmed in the New Download dialog (name empty: the download names the file).
    void AddConfirmed(const QString& address, const QString& folder, const QString& name);
    // What a new download of address would repeat: a listed task, or a file already in folder.
    QString DuplicateOf(const QString& address, const QString& folder, const QString& name) const;
    QTreeWidgetItem* RowOfSender(QObject* sender, int* record = nullptr) const;
    void RemoveRow(QTreeWidgetItem* row);
    // Lets go of what the row's download holds (its task, or the files of a saved one).
    // keepFiles: the partial file and its part table stay for a later run.
    void ReleaseRow(QTreeWidgetItem* row, bool keepFiles = false);
    // Whether the row's download has bytes in its partial file.
    bool HoldsBytes(const QTreeWidgetItem* row) const;
    // Asks before rows are removed: delete the partial files, keep them, or cancel.
    void AskDelete(const QList<QTreeWidgetItem*>& rows, const QString& question);
    void DeleteRows(const QList<QTreeWidgetItem*>& rows, bool keepFiles);
    void ResumeOrRestart(TDownloadTask* task);
    // The settings' proxy as it is now, for the tasks that start from here on.
    void SyncProxy();
    void StartWaiting();
    // A row of the list changed: task.cfg is written soon.
    void ListChanged();
    void EmitTotals();

    TSettings& m_settings;
    TProxyInfo& m_proxy;
    QWidget* m_window;
    QWidget* m_page;
    TDownloadRows m_rows;
    TDownloadMenu* m_menu;
    TDownloadScheduler* m_scheduler;
    TDownloadRecords m_records;
    TAddressResolver* m_resolver;
    TAddressQueue* m_addresses;
    TTaskListSaver* m_saver;
    TTaskListLoader* m_loader;
    QPointer<QMessageBox> m_deleteQuestion;
    int m_shownRunning = 0;
    double m_shownSpeed = 0;
    int m_overallKb = 0;
};
