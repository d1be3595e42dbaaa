/*
 * Runs the Download tab: it turns typed addresses, search results and saved tasks into records
 * with rows, has their file addresses found, hands them to the scheduler and shows what the tasks
 * report. NewRecord begins each of these paths; the resolver's AddressReady signal leads to
 * HandOver, and the scheduler's signals come back to the OnTask handlers, which find the row
 * through the sender. A download is known by its record's position, which the row stores and which
 * outlives the row. When one completes or is deleted, its task is released first, then RemoveRow
 * takes the row away, and StartWaiting lets waiting tasks move up. ListChanged tells the saver
 * about changes, and EmitTotals tells the listeners of TotalsChanged.
 */
#include "download/ui/DownloadTab.h"

#include "core/AppConst.h"
#include "core/Languages.h"
#include "core/TVDFun.h"
#include "download/JobNaming.h"
#include "download/PartialFile.h"
#include "download/RateLimiter.h"
#include "download/TaskList.h"
#include "download/ui/AddressQueue.h"
#include "download/ui/AddressResolver.h"
#include "download/ui/DownloadMenu.h"
#include "download/ui/NewDownloadDialog.h"
#include "download/ui/TaskListLoader.h"
#include "download/ui/TaskListSaver.h"
#include "download/ui/TaskStatusText.h"
#include "platform/ui/StateImages.h"
#include "platform/ui/UiFun.h"
#include "web/ResolveTarget.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
const QString kMessage = QStringLiteral("Message");
}  // namespace

// The saver's callback touches m_records and m_loader only when it runs, so it may be set up
// before the loader exists. It joins the rows' tasks with the loader's Pending ones, so both go
// into the same saved list.
TDownloadTab::TDownloadTab(TSettings& settings, TProxyInfo& proxy, QWidget* window)
    : QObject(window),
      m_settings(settings),
      m_proxy(proxy),
      m_window(window),
      m_page(new QWidget(window)),
      m_rows(m_page),
      m_menu(new TDownloadMenu(m_rows.List())),
      m_scheduler(new TDownloadScheduler(this)),
      m_records(m_scheduler),
      m_resolver(new TAddressResolver(m_records, settings, proxy, this)),
      m_addresses(new TAddressQueue(settings, window, this)),
      m_saver(new TTaskListSaver([this] { return m_records.SavedList() + m_loader->Pending(); }, settings, this)),
      m_loader(new TTaskListLoader(
          [this](const TSavedTask& t) {
              AddSavedTask(t.FileName, t.Title, t.SaveDir, t.Download, t.Size, t.PlayURL, t.SpeedLimit);
          },
          this)) {
    auto* lay = new QVBoxLayout(m_page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_rows.List());
    ConnectMenu();
    ConnectScheduler();
    connect(m_resolver, &TAddressResolver::AddressReady, this, &TDownloadTab::HandOver);
    connect(m_resolver, &TAddressResolver::ResolveFailed, this, &TDownloadTab::ShowResolveFailure);
    connect(m_resolver, &TAddressResolver::RecordChanged, this, &TDownloadTab::ListChanged);
    connect(m_addresses, &TAddressQueue::Confirmed, this, &TDownloadTab::AddConfirmed);
    // A callback and not a signal, because the queue needs the returned text: empty for no
    // duplicate, otherwise the question to show.
    m_addresses->DuplicateOf = [this](const QString& a, const QString& f, const QString& name) {
        return DuplicateOf(a, f, name);
    };
    connect(m_addresses, &TAddressQueue::RestoreMainWindow, this, &TDownloadTab::RestoreMainWindow);
    connect(m_addresses, &TAddressQueue::ShowDownloadPage, this, &TDownloadTab::ShowDownloadPage);
}

TDownloadTab::~TDownloadTab() {
    // The tasks' teardown saves their part tables; their reports find no rows any more.
    m_scheduler->disconnect(this);
    // Deleted here and not left to ~QObject, which deletes children only after members such as
    // m_records and m_rows are gone.
    delete m_scheduler;
}

void TDownloadTab::ConnectMenu() {
    connect(m_menu, &TDownloadMenu::StartSelectedRequested, this, &TDownloadTab::StartSelected);
    connect(m_menu, &TDownloadMenu::StartAllRequested, this, &TDownloadTab::StartAll);
    connect(m_menu, &TDownloadMenu::PauseSelectedRequested, this, &TDownloadTab::PauseSelected);
    connect(m_menu, &TDownloadMenu::PauseAllRequested, this, &TDownloadTab::PauseAll);
    connect(m_menu, &TDownloadMenu::DeleteSelectedRequested, this, &TDownloadTab::DeleteSelected);
    connect(m_menu, &TDownloadMenu::DeleteAllRequested, this, &TDownloadTab::DeleteAll);
    connect(m_menu, &TDownloadMenu::TaskInfoRequested, this, &TDownloadTab::ShowTaskInfo);
    connect(m_menu, &TDownloadMenu::SpeedLimitRequested, this, &TDownloadTab::AskSpeedLimit);
}

void TDownloadTab::ConnectScheduler() {
    m_scheduler->setObjectName(QStringLiteral("dtask1"));
    // Starting values only; HandOver copies the real limits from the settings before each task is
    // added.
    m_scheduler->MaxJob = 0;
    m_scheduler->TimeOut = 0;
    connect(m_scheduler, &TDownloadScheduler::OnBeginData, this, &TDownloadTab::OnTaskBegins);
    connect(m_scheduler, &TDownloadScheduler::OnGetData, this, &TDownloadTab::OnTaskProgress);
    connect(m_scheduler, &TDownloadScheduler::OnStatusChange, this, &TDownloadTab::OnTaskStatus);
    connect(m_scheduler, &TDownloadScheduler::OnRetry, this, &TDownloadTab::OnTaskRetry);
}

QMenu* TDownloadTab::pmdown() const {
    return m_menu->Menu();
}

TNewDownloadDialog* TDownloadTab::NewDownDialog() const {
    return m_addresses->Dialog();
}

// ----------------------------------------------------------------------------------- records, rows

int TDownloadTab::NewRecord(const QString& title, const QString& saveDir, const QString& ext, const QString& shownDir,
                            const QString& caption, const QString& sizeText) {
    TDownRecord r;
    r.Info.Title = title;
    r.Info.SaveDir = WithTrailingSlash(saveDir);
    // The log is held by a shared pointer, so copies of Info, such as the one given to the
    // scheduler, refer to the same list of lines.
    r.Info.Log = std::make_shared<QStringList>();
    r.Info.Size = 0;
    r.Info.Ext = ext;
    r.Info.FileName = caption;
    // Taken before Add, the size is the position the new record will get, so RowId equals index
    // below.
    r.Info.RowId = m_records.Size();
    const int index = m_records.Add(r);
    // The record has to be in the list first, since the row stores its position. Row is then set
    // on the listed record, not on the local r.
    m_records[index].Row = m_rows.Add(index, caption, title, sizeText, shownDir);
    ShowSpeedLimit(index);
    ListChanged();
    return index;
}

int TDownloadTab::RecordOf(const QTreeWidgetItem* row) const {
    return m_records.RecordOf(row);
}

// Null both for a row without a record and for a record not handed to the scheduler yet, so
// callers need one test for the two cases.
TDownloadTask* TDownloadTab::TaskOf(const QTreeWidgetItem* row) const {
    const int i = RecordOf(row);
    return i < 0 ? nullptr : m_records.TaskOf(m_records[i]);
}

// Null means that the report belongs to no listed row any more; the scheduler handlers drop such
// reports. The record, if asked for, is then -1.
QTreeWidgetItem* TDownloadTab::RowOfSender(QObject* sender, int* record) const {
    const int i = m_records.RecordOfSender(sender);
    if (record)
        *record = i;
    return i < 0 ? nullptr : m_records[i].Row;
}

// The record number is read from the row, so it must be fetched before the delete. Once the record
// is marked and the resolver told to forget it, nothing should look for the row. The task is not
// touched here: callers release it beforehand.
void TDownloadTab::RemoveRow(QTreeWidgetItem* row) {
    const int i = RecordOf(row);
    if (i >= 0) {
        m_records.MarkRemoved(i);
        m_resolver->Forget(i);
    }
    delete row;
    ListChanged();
    EmitTotals();
}

// ------------------------------------------------------------------------------ adding downloads

void TDownloadTab::AddFromSearch(const QList<TParseData>& rows, TWebSite site) {
    const QString ext = site == TWebSite::Google ? QStringLiteral(".mp4") : QStringLiteral(".flv");
    for (const TParseData& d : rows) {
        const int i = NewRecord(d.Title, m_settings.SaveDir, ext, m_settings.SaveDir);
        // DuplicateOf compares new addresses with this one, so the play page counts as listed even
        // while its file address is still being looked up.
        m_records[i].PlayURL = d.PlayURL;
        m_records.Log(i, QStringLiteral("Getting download URL..."));
        TDownloadRows::ShowStatusText(m_records[i].Row, TaskStatusText::Resolving());
        // Nothing is handed over yet: the outcome arrives later as AddressReady, which leads to
        // HandOver, or as ResolveFailed.
        m_resolver->Resolve(i, d.PlayURL, site, QString());
    }
}

void TDownloadTab::QueueAddress(const QString& address) {
    m_addresses->Queue(address);
}

void TDownloadTab::AddFromAddress(const QString& address) {
    m_addresses->Ask(address);
}

// An address of a known site is a play page and goes to the resolver. Any other is taken as the
// file's own address and goes straight on as if it had been resolved. An empty folder stands for
// the one in the settings.
void TDownloadTab::AddConfirmed(const QString& a, const QString& f, const QString& name) {
    if (a.isEmpty()) {
        OpenWarning(m_window, QString::fromLatin1(kProgramTitle),
                    GetLangText(kMessage, QStringLiteral("InvalidURL"), QStringLiteral("Invalid play URL!")));
        return;
    }
    const TResolveTarget target = ResolveTargetFor(a);
    const QString dir = f.isEmpty() ? m_settings.SaveDir : f;
    const int i = NewRecord(QString(), dir, target.Known ? target.Ext : QString(), dir);
    TDownRecord& r = m_records[i];
    // For a site whose extension is ".mp4", "clip" becomes "clip.mp4" and "clip.mkv" stays. For an
    // address of no known site Info.Ext is empty, so the name is kept as typed.
    if (!name.isEmpty()) {
        // A name typed in the dialog is the file's name; the site's extension is added when it has none.
        r.Info.FileName = JobNaming::ExtOf(name).isEmpty() ? name + r.Info.Ext : name;
        TDownloadRows::ShowFileName(r.Row, r.Info.FileName);
    }
    m_records.Log(i, QStringLiteral("Getting download URL..."));
    if (target.Known) {
        r.PlayURL = a;
        TDownloadRows::ShowStatusText(r.Row, TaskStatusText::Resolving());
        // The title comes with the worker's report, read from the same page.
        m_resolver->Resolve(i, a, target.Site, target.TitleExp);
    } else {
        OnAddressResolved(i, a, QString());
    }
}

// Looks first through the listed downloads, then for a file already on disk. The text returned is
// the question to ask before downloading again; an empty one means that there is nothing to ask.
QString TDownloadTab::DuplicateOf(const QString& address, const QString& folder, const QString& name) const {
    for (int i = 0; i < m_records.Size(); ++i) {
        const TDownRecord& r = m_records[i];
        const TDownloadTask* task = m_records.TaskOf(r);
        // Rows that are gone and tasks already released no longer count, so a download that was
        // deleted can be added again without a question.
        if (r.Removed || (task && task->Released()))
            continue;
        if (r.PlayURL == address || r.Info.URL == address || (task && task->ItemInfo.URL == address))
            return GetLangText(kMessage, QStringLiteral("DupInList"),
                               QStringLiteral("Already in the list as \"%s\". OK downloads it again."))
                .replace(QLatin1String("%s"), r.Row ? TDownloadRows::ShownName(r.Row) : address);
    }
    // A file of the address's name in the folder: downloaded before (and in the file list).
    if (ResolveTargetFor(address).Known)
        return QString();  // the file is named after the play page's title, not known yet
    // A typed name decides which file is looked for; otherwise the name is taken from the address.
    // Only a regular file counts, not a folder of that name.
    const QString file = name.isEmpty() ? JobNaming::NameFromUrl(address) : name;
    const QString path = WithTrailingSlash(folder.isEmpty() ? m_settings.SaveDir : folder) + file;
    if (file.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    return GetLangText(kMessage, QStringLiteral("DupDownloaded"),
                       QStringLiteral("Already downloaded: \"%s\". Download again? Press OK."))
        .replace(QLatin1String("%s"), path);
}

void TDownloadTab::OnAddressResolved(int index, const QString& url, const QString& title, const QString& reason) {
    m_resolver->OnAddressResolved(index, url, title, reason);
}

// Hands a record with a known address to the scheduler. The settings are copied on each call, so a
// change made in the meantime reaches the scheduler with the next download added.
void TDownloadTab::HandOver(int index) {
    m_scheduler->AutoName = true;
    m_scheduler->MaxJob = m_settings.MaxTask;
    m_scheduler->TimeOut = m_settings.TimeOut;
    m_scheduler->StreamVariant = m_settings.StreamVariant;
    m_scheduler->StreamMaxHeight = m_settings.StreamMaxHeight;
    m_scheduler->Connections = m_settings.Connections;
    SyncProxy();
    // The position is known before the task's first report, which may come at once.
    m_records.SetTask(index, int(m_scheduler->Tasks().size()));
    // Relies on AddTask putting the new task at the end: with 3 tasks in the scheduler the record
    // was given position 3 just above, and reports are matched to rows by that position.
    m_records[index].Info.PlayURL = m_records[index].PlayURL;
    m_scheduler->AddTask(m_records[index].Info);
    ListChanged();
}

// Only waiting tasks are given the changed proxy. A running one keeps the copy it started with,
// and a paused or failed one gets the new record in ResumeOrRestart.
void TDownloadTab::SyncProxy() {
    // The Settings tab changes the shared proxy record; a task takes its copy when it starts.
    if (m_scheduler->ProxyInfo == m_proxy)
        return;  // the waiting tasks took this one when they were added, or at the last change
    m_scheduler->ProxyInfo.Assign(m_proxy);
    for (TDownloadTask* task : m_scheduler->Tasks())
        if (task->Status() == TTaskStatus::Waiting && !task->Released())
            task->ProxyInfo.Assign(m_proxy);
}

// The proxy is brought up to date first, because a task started by the next call goes out with the
// copy it holds at that moment.
void TDownloadTab::StartWaiting() {
    SyncProxy();
    m_scheduler->StartWaiting();
}

void TDownloadTab::ShowResolveFailure(int index, const QString& reason) {
    // The index comes with a signal from the resolver, so it is checked before it is used on the
    // records.
    if (index < 0 || index >= m_records.Size())
        return;
    TDownloadRows::SetState(m_records[index].Row, TStateImage::Failed);
    TDownloadRows::ShowStatusText(m_records[index].Row,
                                  reason.isEmpty()
                                      ? GetLangText(kMessage, QStringLiteral("GetURLFailShort"),
                                                    QStringLiteral("The download address was not found"))
                                      : TaskStatusText::Failure(TTransferResult::TKind::RequestFailed, 0, reason));
    // Not waited for: several failures do not stack nested dialogs.
    auto* box = new QMessageBox(
        QMessageBox::Warning, QString::fromLatin1(kProgramTitle),
        GetLangText(kMessage, QStringLiteral("GetURLFail"),
                    QStringLiteral("Can not get download URL, please check your internet connection,") +
                        QLatin1Char('\r') + QStringLiteral(" if the problem still exists, please contact us."))
            .replace(QLatin1Char('\r'), QLatin1Char('\n')),
        QMessageBox::Ok, m_window);
    box->setObjectName(QStringLiteral("GetURLFailBox"));
    if (!reason.isEmpty())
        box->setInformativeText(reason);
    // open() returns at once, so nobody waits here to delete the box; it deletes itself when
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// ------------------------------------------------------------------------------------ saved list

void TDownloadTab::LoadTaskList() {
    // The loader hands the entries back through the callback given in the constructor, which calls
    // AddSavedTask for each.
    m_loader->Start(m_saver->Read());
    m_saver->Loaded();  // and the rows added before the list was read
}

// Puts a task from the saved list back as a row. Its address is not trusted to be current: the row
// says that it is being checked, and the resolver decides how it goes on.
void TDownloadTab::AddSavedTask(const QString& fileName, const QString& title, const QString& saveDir,
                                const QString& url, const QString& sizeText, const QString& playURL, int speedLimit) {
    // A four-character extension such as ".mp4", counted with its dot, is taken over; any other
    // length, or none, gives ".flv". The saved file name itself goes into the record unchanged.
    const QString ext = JobNaming::ExtOf(fileName);
    const int i =
        NewRecord(title, saveDir, ext.size() == 4 ? ext : QStringLiteral(".flv"), saveDir, fileName, sizeText);
    TDownRecord& r = m_records[i];
    r.Info.URL = url;
    r.PlayURL = playURL;
    r.Info.SpeedLimit = speedLimit;
    // NewRecord has already shown the limit, but before the saved value was set, so it is shown
    // again.
    ShowSpeedLimit(i);
    // Marks the record as one that may own a partial file from an earlier run; ReleaseRow deletes
    // such a file only for records with this mark.
    r.Saved = true;
    TDownloadRows::ShowStatusText(r.Row, TaskStatusText::CheckingSavedAddress());
    m_resolver->AddSaved(i);
}

void TDownloadTab::ListChanged() {
    m_saver->Changed();
}

// The saved list includes what the loader still has pending, so the loader is stopped only after
// the save. The result is that of the save alone.
bool TDownloadTab::SaveTaskList(QString* error) {
    m_addresses->Close();
    const bool ok = m_saver->SaveAtEnd(error);
    m_loader->Stop();
    return ok;
}

// ---------------------------------------------------------------------------- scheduler handlers

void TDownloadTab::OnTaskBegins(QObject* sender, const TDownItemInfo& info) {
    int i = -1;
    QTreeWidgetItem* row = RowOfSender(sender, &i);
    if (!row)
        return;
    // The name and size are put in the record as well as in the cells, because the saved list is
    // made from the records.
    m_records[i].Info.FileName = info.FileName;
    m_records[i].Info.Size = info.Size;
    m_records.Log(i, QStringLiteral("Start download."));
    ListChanged();
    TDownloadRows::ShowBegun(row, info);
}

void TDownloadTab::OnTaskProgress(QObject* sender, double percent, double bytesPerMs, const TDownItemInfo& info) {
    int i = -1;
    QTreeWidgetItem* row = RowOfSender(sender, &i);
    if (!row || info.RowId < 0)
        return;
    // A stream and a plain file take different ShowProgress forms: the one without a size keeps no
    // samples, the one with it averages them and fills Time left.
    if (info.Stream) {
        m_records[i].Info.Size = info.Size;  // a stream's size grows with its segments
        // Its per cent counts playing time, not bytes: no byte-based speed average or time left.
        TDownloadRows::ShowProgress(row, percent, bytesPerMs, info.Elapsed);
        TDownloadRows::ShowStream(row, info);
    } else {
        TDownloadRows::ShowProgress(row, percent, bytesPerMs, info.Elapsed, info.Size);
    }
    EmitTotals();
}

// Signals only when the number or the speed differs from what was sent last, so frequent progress
// reports do not redraw the same totals. The 1 is added because qFuzzyCompare compares relative to
// the values and does not work against 0. A speed of 400 bytes per ms goes out as 400,000 per
// second.
void TDownloadTab::EmitTotals() {
    int running = 0;
    double speed = 0;
    m_records.RunningTotals(&running, &speed);
    if (running == m_shownRunning && qFuzzyCompare(speed + 1, m_shownSpeed + 1))
        return;
    m_shownRunning = running;
    m_shownSpeed = speed;
    emit TotalsChanged(running, speed * 1000.0);
}

// Called with the seconds still to wait, and with 0 when the wait ends. ShowRetry then resets only
// the Speed cell, so the Status text has to be written again here.
void TDownloadTab::OnTaskRetry(QObject* sender, int seconds, const QString& reason, const TDownItemInfo&) {
    QTreeWidgetItem* row = RowOfSender(sender);
    if (!row)
        return;
    TDownloadRows::ShowRetry(row, seconds, reason);
    // The wait is over: the row says again what the task does.
    if (auto* task = qobject_cast<TDownloadTask*>(sender); task && seconds <= 0)
        TDownloadRows::ShowStatusText(row, TaskStatusText::For(task->Status(), task));
}

// The order matters: NoteStatus and ShowStatus come before EmitTotals, so that the totals are
// counted from the new status and from samples already cleared for a task that stopped. A report
// with an empty file name leaves the known name alone.
void TDownloadTab::OnTaskStatus(QObject* sender, TTaskStatus status, const TDownItemInfo& info) {
    int i = -1;
    QTreeWidgetItem* row = RowOfSender(sender, &i);
    if (!row)
        return;
    if (!info.FileName.isEmpty()) {
        m_records[i].Info.FileName = info.FileName;
        TDownloadRows::ShowFileName(row, info.FileName);
    }
    ListChanged();
    m_records.NoteStatus(i, status);
    TDownloadRows::ShowStatus(row, status, qobject_cast<TDownloadTask*>(sender));
    EmitTotals();
    // CompleteDownload deletes the row, so row must not be used after this branch. An aborted or
    // failed task keeps its row and only gives waiting tasks a chance to start; a paused one does
    // not do so here.
    if (status == TTaskStatus::Finished) {
        if (auto* task = qobject_cast<TDownloadTask*>(sender))
            task->Release();
        CompleteDownload(row);
    } else if (status == TTaskStatus::Aborted || status == TTaskStatus::Failed) {
        StartWaiting();
    }
}

// Path and caption are worked out before RemoveRow, since afterwards the row they may come from is
// gone. Waiting tasks are started last, after the listeners have been told about this file.
void TDownloadTab::CompleteDownload(QTreeWidgetItem* row) {
    TDownloadTask* task = TaskOf(row);
    // The task's own path: the folder the user chose, the name the task gave the file.
    const QString path = task ? task->FilePath : TDownloadRows::ShownPath(row);
    const QString caption = QFileInfo(path).fileName();
    emit FileCompleted(path);
    if (m_settings.AutoPlay)
        emit AutoPlay(path);
    if (m_settings.AutoConvert)
        emit ConvertAutomatically(path);
    RemoveRow(row);
    if (m_settings.PlaySound)
        emit PlayCompletionSound();
    emit CompletionNotice(m_settings.AutoConvert ? 2 : 1, path,
                          caption + QLatin1Char('\r') +
                              GetLangText(kMessage, QStringLiteral("DownDone"), QStringLiteral("Download completed.")));
    StartWaiting();
}

// ------------------------------------------------------------------------------------------- menu

void TDownloadTab::ResumeOrRestart(TDownloadTask* task) {
    // The task and its downloader each hold their own proxy, so both are updated before the
    // transfer goes on. Only paused and failed tasks are affected here, which lets StartAll call
    // this for every row whatever its status.
    if (task->Status() == TTaskStatus::Paused || task->Status() == TTaskStatus::Failed) {
        task->ProxyInfo.Assign(m_proxy);
        task->Downloader->ProxyInfo = m_proxy;
    }
    if (task->Status() == TTaskStatus::Paused) {
        if (task->Resumable()) {
            // A resume that fails shows its reason and stops there; it does not turn into a
            // restart, which is kept for tasks that cannot be resumed.
            QString err;
            if (!task->Resume(&err))
                OpenWarning(m_window, QString::fromLatin1(kProgramTitle), err);
        } else {
            task->Restart();
        }
    } else if (task->Status() == TTaskStatus::Failed) {
        task->Restart();
    }
}

void TDownloadTab::StartSelected() {
    if (TDownloadTask* task = TaskOf(m_rows.Selected()))
        ResumeOrRestart(task);
}

void TDownloadTab::StartAll() {
    // Every row is visited: a running row does not end the walk.
    for (int r = 0; r < m_rows.Count(); ++r)
        if (TDownloadTask* task = TaskOf(m_rows.At(r)))
            ResumeOrRestart(task);
}

void TDownloadTab::PauseSelected() {
    TDownloadTask* task = TaskOf(m_rows.Selected());
    if (task && task->Status() == TTaskStatus::Running)
        task->Pause();
}

// Only running tasks are paused; those still waiting are left as they are.
void TDownloadTab::PauseAll() {
    for (int r = 0; r < m_rows.Count(); ++r) {
        TDownloadTask* task = TaskOf(m_rows.At(r));
        if (task && task->Status() == TTaskStatus::Running)
            task->Pause();
    }
}

// A row with nothing downloaded is removed without a question. While a delete question is open, a
// second one is not asked, here or in DeleteAll.
void TDownloadTab::DeleteSelected() {
    QTreeWidgetItem* row = m_rows.Selected();
    if (!row || m_deleteQuestion)
        return;
    if (!HoldsBytes(row)) {
        DeleteRows({row}, false);
        return;
    }
    AskDelete({row}, GetLangText(kMessage, QStringLiteral("DeleteAsk"),
                                 QStringLiteral("Remove the task and delete its partial file?")));
}

// Asks even when no row holds any bytes, unlike DeleteSelected. The rows are gathered from last to
// first, and their number goes into the question.
void TDownloadTab::DeleteAll() {
    if (m_rows.Count() == 0 || m_deleteQuestion)
        return;
    QList<QTreeWidgetItem*> rows;
    for (int r = m_rows.Count() - 1; r >= 0; --r) rows << m_rows.At(r);
    AskDelete(rows, GetLangText(kMessage, QStringLiteral("DeleteAllAsk"),
                                QStringLiteral("Remove all %d tasks and delete their partial files?"))
                        .replace(QLatin1String("%d"), QString::number(rows.size())));
}

// Tells whether a deletion would lose downloaded data. Bytes the task has written are enough;
// otherwise the part table on disk decides, so for "clip.flv" a "clip.flv.bkd" that is not empty
// counts. A missing file has size 0 and counts as nothing.
bool TDownloadTab::HoldsBytes(const QTreeWidgetItem* row) const {
    const int i = RecordOf(row);
    if (i < 0)
        return false;
    const TDownloadTask* task = TaskOf(row);
    if (task && task->Downloader->BytesWritten() > 0)
        return true;
    const QString path = task ? task->FilePath : TDownloadRecords::PartialPathOf(m_records[i]);
    return !path.isEmpty() && QFileInfo(path + QStringLiteral(".bkd")).size() > 0;
}

// Shows the question without waiting for the answer; the deletion happens in the handler for
// finished. Cancel is the default button, so pressing Enter deletes nothing.
void TDownloadTab::AskDelete(const QList<QTreeWidgetItem*>& rows, const QString& question) {
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromLatin1(kProgramTitle), question,
                                QMessageBox::NoButton, m_window);
    box->setObjectName(QStringLiteral("DeleteBox"));
    QPushButton* remove = box->addButton(GetLangText(kMessage, QStringLiteral("DeleteFiles"), QStringLiteral("Delete")),
                                         QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("btnDeleteFiles"));
    QPushButton* keep =
        box->addButton(GetLangText(kMessage, QStringLiteral("KeepPartial"), QStringLiteral("Keep the partial file")),
                       QMessageBox::AcceptRole);
    keep->setObjectName(QStringLiteral("btnKeepPartial"));
    box->addButton(QMessageBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_deleteQuestion = box;
    // The rows may go meanwhile (a download that completes); only those still listed are removed.
    QList<QPersistentModelIndex> listed;
    // A persistent index follows its row when others go: if row 0 of three completes, the index of
    // row 2 becomes 1. If its own row is removed it turns invalid, where a stored row pointer
    // would dangle.
    for (QTreeWidgetItem* row : rows) listed << QPersistentModelIndex(m_rows.IndexOf(row));
    connect(box, &QMessageBox::finished, this, [this, box, remove, keep, listed] {
        const QAbstractButton* clicked = box->clickedButton();
        // Cancel, or closing the box, matches neither button and leaves the rows as they are.
        if (clicked != remove && clicked != keep)
            return;
        QList<QTreeWidgetItem*> still;
        for (const QPersistentModelIndex& index : listed)
            if (index.isValid())
                still << m_rows.ItemOf(index);
        DeleteRows(still, clicked == keep);
    });
    box->open();
}

// Each row is released before it is removed, because ReleaseRow finds the task and the record
// through the row. StartWaiting comes once after the loop, so this call cannot start a task that
// is itself about to be deleted.
void TDownloadTab::DeleteRows(const QList<QTreeWidgetItem*>& rows, bool keepFiles) {
    for (QTreeWidgetItem* row : rows) {
        ReleaseRow(row, keepFiles);
        RemoveRow(row);
    }
    StartWaiting();
}

void TDownloadTab::ReleaseRow(QTreeWidgetItem* row, bool keepFiles) {
    // Once a task exists it deals with its own files, as keepFiles tells it; the steps further
    // down are for records that have none.
    if (TDownloadTask* task = TaskOf(row)) {
        task->Release(keepFiles);
        return;
    }
    if (keepFiles)
        return;
    // A saved task not handed over yet (its address being checked or resolved again) owns the
    // partial file of an earlier run all the same.
    const int i = RecordOf(row);
    // Without the saved mark there is no earlier run whose file could be deleted, and a record
    // with a task position was handed over, so its files are not this method's to remove.
    if (i < 0 || !m_records[i].Saved || m_records[i].Task >= 0)
        return;
    const QString path = TDownloadRecords::PartialPathOf(m_records[i]);
    // Not when another row is to go on with the same files.
    if (path.isEmpty() || m_records.HeldByOther(i, path))
        return;
    RemoveUnheldPartial(path);
}

// Nothing is shown for a row whose download has no task yet, even if its log already holds lines.
void TDownloadTab::ShowTaskInfo() {
    QTreeWidgetItem* row = m_rows.Selected();
    const int i = RecordOf(row);
    if (i >= 0 && TaskOf(row) && m_records[i].Info.Log)
        emit TaskInfoRequested(*m_records[i].Info.Log);
}

// -------------------------------------------------------------------------------- speed limits

void TDownloadTab::ShowSpeedLimit(int record) {
    TDownloadRows::ShowSpeedLimit(m_records[record].Row, m_records[record].Info.SpeedLimit, m_overallKb);
}

// A negative value counts as 0. The limiter takes bytes, so 500 KB/s is set as 512,000. Every
// listed row is shown anew, because its limit is displayed together with the overall one; removed
// records have no row left to update.
void TDownloadTab::SetOverallLimit(int kbPerSecond) {
    m_overallKb = qMax(0, kbPerSecond);
    m_scheduler->OverallLimit->SetRate(qint64(m_overallKb) * 1024);
    for (int i = 0; i < m_records.Size(); ++i)
        if (!m_records[i].Removed)
            ShowSpeedLimit(i);
}

// The limit is kept in the record, so a download not handed over yet takes it along in Info when
// HandOver runs. A task that already exists is told directly.
void TDownloadTab::SetSpeedLimit(const QList<QTreeWidgetItem*>& rows, int kbPerSecond) {
    for (QTreeWidgetItem* row : rows) {
        const int i = RecordOf(row);
        if (i < 0)
            continue;
        m_records[i].Info.SpeedLimit = qMax(0, kbPerSecond);
        if (TDownloadTask* task = TaskOf(row))
            task->SetSpeedLimit(kbPerSecond);
        ShowSpeedLimit(i);
    }
    ListChanged();
}

// Applies to all selected rows, unlike the other menu actions on the selection, which take the
// first. The box opens with the limit of the first selected row.
void TDownloadTab::AskSpeedLimit() {
    const QList<QTreeWidgetItem*> rows = m_rows.List()->selectedItems();
    if (rows.isEmpty())
        return;
    const int first = RecordOf(rows.first());
    auto* box = new QInputDialog(m_window);
    box->setObjectName(QStringLiteral("SpeedLimitBox"));
    box->setWindowTitle(QString::fromLatin1(kProgramTitle));
    box->setLabelText(GetLangText(kMessage, QStringLiteral("SpeedLimitAsk"),
                                  QStringLiteral("Speed limit of the selected downloads in KB/s (0 = no limit):")));
    box->setInputMode(QInputDialog::IntInput);
    // The upper end is 1,048,576 KB/s, which is 1 GB per second.
    box->setIntRange(0, 1024 * 1024);
    box->setIntValue(first >= 0 ? m_records[first].Info.SpeedLimit : 0);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The rows may go while the box is open: they are looked up again when it is confirmed.
    QList<int> records;
    for (QTreeWidgetItem* row : rows) records << RecordOf(row);
    connect(box, &QInputDialog::intValueSelected, this, [this, records](int kb) {
        // Record positions stay usable after a row is deleted, so they are kept in place of row
        // pointers. The test drops the -1 of a row without a record and every record removed since
        // the box was opened.
        QList<QTreeWidgetItem*> still;
        for (int i : records)
            if (i >= 0 && i < m_records.Size() && !m_records[i].Removed && m_records[i].Row)
                still << m_records[i].Row;
        SetSpeedLimit(still, kb);
    });
    box->open();
}
