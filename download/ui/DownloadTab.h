#pragma once

// The Download tab's controller: the task records, the rows of lvdown with their menu pmdown, the
// scheduler dtask1 and its handlers, the saved list task.cfg, the New Download dialog and what happens
// when a download completes. The main window creates it and wires its signals to the file list, the
// player, the converter and the notices.

#include "core/Settings.h"
#include "download/DownloadScheduler.h"
#include "download/TaskList.h"
#include "download/ui/NewDownloadDialog.h"
#include "platform/http/ProxyInfo.h"
#include "platform/ui/StateImages.h"
#include "web/ParseData.h"
#include "web/WebSite.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// One download as the Download tab keeps it: the record handed to the scheduler, plus what the tab
// needs of its own.
struct TDownRecord {
    TDownItemInfo Info;  // Info.RowId: the record's position while its row is listed
    QTreeWidgetItem* Row = nullptr;
    QString PlayURL;       // the video's page, kept to resolve an expired address again
    int Task = -1;         // position in dtask1's task array, once handed over
    bool Removed = false;  // the row is gone; late reports are dropped
    bool Saved = false;    // came from task.cfg
    bool Reresolving = false;
    bool Ready = true;  // a saved task whose address is being checked is not handed over yet
};
using TItemInfo = QList<TDownRecord>;

class TDownloadTab : public QObject {
    Q_OBJECT
public:
    TDownloadTab(TSettings& settings, TProxyInfo& proxy, QWidget* window);
    ~TDownloadTab() override;

    QWidget* Page() const { return m_page; }
    QTreeWidget* lvdown() const { return m_lvdown; }
    QMenu* pmdown() const { return m_pmdown; }
    int RowCount() const;
    TDownloadScheduler* Scheduler() const { return m_scheduler; }
    const TItemInfo& Items() const { return m_items; }
    // The dialog while it is open, else null.
    TNewDownloadDialog* NewDownDialog() const { return m_dialog; }
    // The task of a row, or null.
    TDownloadTask* TaskOf(const QTreeWidgetItem* row) const;
    int RecordOf(const QTreeWidgetItem* row) const;

    void AddFromSearch(const QList<TParseData>& rows, TWebSite site);
    // Opens the New Download dialog for address; what the user confirms is added when it closes.
    void AddFromAddress(const QString& address);
    void AddSavedTask(const QString& fileName, const QString& title, const QString& saveDir, const QString& url,
                      const QString& sizeText, const QString& playURL = QString());
    // Reads task.cfg; from then on every change of the list is written back to it (at most once a
    // second), so an end without SaveTaskList loses nothing that was listed.
    void LoadTaskList();
    // Writes task.cfg at the end of the program; no dialog opens and no later change is written
    // after this.
    bool SaveTaskList(QString* error = nullptr);
    // reason: why the play page could not be fetched, shown below the message when known.
    void ShowResolveFailure(int index, const QString& reason = QString());
    void CompleteDownload(QTreeWidgetItem* row);

    // Cell texts.
    static QString SizeText(qint64 bytes);
    static QString ElapsedText(double days);

public slots:
    void OnAddressResolved(int index, const QString& url, const QString& title, const QString& reason = QString());
    // An address for the New Download dialog; dialogs come one after the other, in order.
    void QueueAddress(const QString& address);

    // The first reply arrived: the row shows the file's name and size.
    void OnTaskBegins(QObject* sender, const TDownItemInfo& info);
    // bytesPerMs: the transfer's speed in bytes per millisecond (shown as KB/Sec).
    void OnTaskProgress(QObject* sender, double percent, double bytesPerMs, const TDownItemInfo& info);
    void OnTaskStatus(QObject* sender, TTaskStatus status, const TDownItemInfo& info);
    // The row's Speed cell says "Retrying in N s: reason" while the task waits for a server that
    // cannot be reached.
    void OnTaskRetry(QObject* sender, int seconds, const QString& reason, const TDownItemInfo& info);

    void StartSelected();
    void StartAll();
    void PauseSelected();
    void PauseAll();
    void DeleteSelected();
    void DeleteAll();
    void ShowTaskInfo();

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

private:
    int NewRecord(const QString& title, const QString& saveDir, const QString& ext, const QString& shownDir,
                  const QString& caption = QString(), const QString& sizeText = QStringLiteral("UnKnow"));
    void StartResolve(int index, const QString& playURL, TWebSite site, const QString& titleExp);
    void HandOver(int index);
    void CheckSavedAddress(int index);
    void FlushSaved();
    void ProcessPending();
    // What the user confirmed in the New Download dialog.
    void AddConfirmed(const QString& address, const QString& folder, const QString& name);
    void SetState(QTreeWidgetItem* row, TStateImage image);
    QTreeWidgetItem* RowOfSender(QObject* sender, int* record = nullptr) const;
    QTreeWidgetItem* SelectedRow() const;
    void RemoveRow(QTreeWidgetItem* row);
    // Lets go of what the row's download holds (its task, or the files of a saved one).
    void ReleaseRow(QTreeWidgetItem* row);
    void Log(int index, const QString& text);
    void ResumeOrRestart(TDownloadTask* task);
    // The settings' proxy as it is now, for the tasks that start from here on.
    void SyncProxy();
    void StartWaiting();
    // A row of the list changed: task.cfg is written soon.
    void ListChanged();
    // What task.cfg holds for the list as it is: every row not completed, whatever its state.
    QList<TSavedTask> CurrentList() const;
    bool WriteTaskList(QString* error);

    TSettings& m_settings;
    TProxyInfo& m_proxy;
    QWidget* m_window;
    QWidget* m_page;
    QTreeWidget* m_lvdown;
    QMenu* m_pmdown;
    TDownloadScheduler* m_scheduler;
    TItemInfo m_items;
    QList<int> m_savedQueue;  // saved tasks in file order, handed over in that order
    QPointer<TNewDownloadDialog> m_dialog;
    QStringList m_pending;
    bool m_inDialog = false;
    bool m_closing = false;
    bool m_loaded = false;  // task.cfg was read: writing it before would lose its tasks
    QTimer* m_saveTimer = nullptr;
    QElapsedTimer m_lastSave;
};
