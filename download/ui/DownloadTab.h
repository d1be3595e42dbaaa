#pragma once

// The Download tab's controller: the task records, the rows of lvdown with their menu pmdown, the
// scheduler dtask1 and its handlers, the saved list task.cfg, the New Download dialog, the drop
// window with its notifier, and what happens when a download completes. The main window creates it
// and wires its signals to the file list, the player and the converter.

#include "core/Settings.h"
#include "download/DownloadJob.h"
#include "download/ui/TaskList.h"
#include "download/ui/UnitDrag.h"
#include "download/ui/Unitnewdown.h"
#include "platform/http/ProxyInfo.h"
#include "web/WebInfo.h"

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
    TDownItemInfo Info;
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
    TDownloadJob* dtask1() const { return m_dtask1; }
    const TItemInfo& Items() const { return m_items; }
    TFrmDrag* FrmDrag() const { return m_frmDrag; }
    // The dialog while it is open, else null.
    TFrmNewDown* NewDownDialog() const { return m_dialog; }
    // The task of a row, or null.
    TJob* TaskOf(const QTreeWidgetItem* row) const;
    int RecordOf(const QTreeWidgetItem* row) const;

    // The drop window, made at the first show of the main window.
    void CreateDropWindow();

    void AddFromSearch(const QList<TParseData>& rows, TWebSite site);
    // Shows the New Download dialog for address and adds what the user confirms.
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
    // Kind 1 offers "Convert", kind 2 "Play"; shown only when the HintPanel setting is on.
    void ShowCompletionNotice(int kind, const QString& file, const QString& text);

    // Cell texts.
    static QString SizeText(qint64 bytes);
    static QString ElapsedText(double days);

public slots:
    void WM_URLRESOLVED(int index, const QString& url, const QString& title, const QString& reason = QString());
    // An address for the New Download dialog; dialogs come one after the other, in order.
    void WM_ADDURL(const QString& address);

    void dtask1BeginData(QObject* Sender, const TDownItemInfo& ItemInfo);
    void dtask1GetData(QObject* Sender, double Pen, double Spd, const TDownItemInfo& ItemInfo);
    void dtask1StatusChange(QObject* Sender, TJobStatus Status, const TDownItemInfo& ItemInfo);
    // The row's Speed cell says "Retrying in N s: reason" while the task waits for a server that
    // cannot be reached.
    void dtask1Retry(QObject* Sender, int Seconds, const QString& Reason, const TDownItemInfo& ItemInfo);

    void pmstartClick();
    void pmstartallClick();
    void pmstopClick();
    void pmstopallClick();
    void pmdeleteClick();
    void pmdeleteallClick();
    void pmtaskinfoClick();

signals:
    // A completed download for the file list.
    void FileCompleted(const QString& path);
    void AutoPlay(const QString& path);
    void ConvertAutomatically(const QString& path);
    void PlayCompletionSound();
    void RestoreMainWindow();
    void ShowDownloadPage();
    void TaskInfoRequested(const QStringList& lines);
    // From the drop window and its notices.
    void ConvertClicked(const QString& file);
    void PlayClicked(const QString& file);
    void ToggleMainWindow();
    void ExitClicked();

private:
    int NewRecord(const QString& title, const QString& saveDir, const QString& ext, const QString& shownDir,
                  const QString& caption = QString(), const QString& sizeText = QStringLiteral("UnKnow"));
    void StartResolve(int index, const QString& playURL, TWebSite site, const QString& titleExp);
    void HandOver(int index);
    void CheckSavedAddress(int index);
    void FlushSaved();
    void ProcessPending();
    void SetState(QTreeWidgetItem* row, int image);
    QTreeWidgetItem* RowOfSender(QObject* sender, int* record = nullptr) const;
    QTreeWidgetItem* SelectedRow() const;
    void RemoveRow(QTreeWidgetItem* row);
    // Lets go of what the row's download holds (its task, or the files of a saved one).
    void ReleaseRow(QTreeWidgetItem* row);
    void Log(int index, const QString& text);
    void ResumeOrRestart(TJob* task);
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
    TDownloadJob* m_dtask1;
    TItemInfo m_items;
    QList<int> m_savedQueue;  // saved tasks in file order, handed over in that order
    QPointer<TFrmDrag> m_frmDrag;
    QPointer<TFrmNewDown> m_dialog;
    QStringList m_pending;
    bool m_inDialog = false;
    bool m_closing = false;
    bool m_loaded = false;  // task.cfg was read: writing it before would lose its tasks
    QTimer* m_saveTimer = nullptr;
    QElapsedTimer m_lastSave;
};
