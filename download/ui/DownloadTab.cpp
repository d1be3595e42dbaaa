#include "download/ui/DownloadTab.h"

#include "core/AppConst.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "core/TVDFun.h"
#include "download/JobNaming.h"
#include "download/PartialFile.h"
#include "download/TaskList.h"
#include "download/ui/NewDownloadDialog.h"
#include "platform/http/HttpCli.h"
#include "platform/ui/ReportList.h"
#include "platform/ui/StateImages.h"
#include "platform/ui/UiFun.h"
#include "web/ResolveTarget.h"
#include "web/ResolveWorker.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {
const QString kMessage = QStringLiteral("Message");
const QString kAutomatic = QStringLiteral("<Automatic>");
constexpr int kRecordRole = Qt::UserRole + 1;
enum Column { cFile, cTitle, cSize, cProgress, cSpeed, cElapsed, cSavePath };

void SetCell(QTreeWidgetItem* row, int column, const QString& text) {
    // Unchanged texts cause no repaint.
    if (row->text(column) != text)
        row->setText(column, text);
}

QString TaskListPath() {
    return ExeDir() + QStringLiteral("task.cfg");
}

constexpr int kSaveSpacingMs = 1000;  // task.cfg is written at most this often while the list changes
}  // namespace

TDownloadTab::TDownloadTab(TSettings& settings, TProxyInfo& proxy, QWidget* window)
    : QObject(window), m_settings(settings), m_proxy(proxy), m_window(window) {
    m_page = new QWidget(window);
    m_lvdown = MakeReportList(m_page, QStringLiteral("lvdown"),
                              {{"File", 150},
                               {"Title", 110},
                               {"Size", 80},
                               {"Progress", 80},
                               {"Speed", 90},
                               {"Elapsed time", 80},
                               {"Save Path", 150}},
                              false);
    auto* lay = new QVBoxLayout(m_page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_lvdown);
    m_pmdown = new QMenu(m_lvdown);
    m_pmdown->setObjectName(QStringLiteral("pmdown"));
    auto item = [this](const char* name, const QString& caption, const QKeySequence& keys = {}) {
        return AddMenuItem(m_pmdown, m_lvdown, QLatin1String(name), caption, keys);
    };
    connect(item("pmstart", QStringLiteral("&Start"), QKeySequence(QStringLiteral("Ctrl+S"))), &QAction::triggered,
            this, &TDownloadTab::StartSelected);
    connect(item("pmstartall", QStringLiteral("Start &All"), QKeySequence(QStringLiteral("Ctrl+Alt+A"))),
            &QAction::triggered, this, &TDownloadTab::StartAll);
    item("N3", QStringLiteral("-"));
    connect(item("pmstop", QStringLiteral("S&top"), QKeySequence(QStringLiteral("Ctrl+T"))), &QAction::triggered, this,
            &TDownloadTab::PauseSelected);
    connect(item("pmstopall", QStringLiteral("Stop All"), QKeySequence(QStringLiteral("Ctrl+Alt+T"))),
            &QAction::triggered, this, &TDownloadTab::PauseAll);
    item("N4", QStringLiteral("-"));
    connect(item("pmdelete", QStringLiteral("&Delete"), QKeySequence(Qt::Key_Delete)), &QAction::triggered, this,
            &TDownloadTab::DeleteSelected);
    connect(item("pmdeleteall", QStringLiteral("Delete All"), QKeySequence(QStringLiteral("Ctrl+Del"))),
            &QAction::triggered, this, &TDownloadTab::DeleteAll);
    item("N5", QStringLiteral("-"));
    connect(item("pmtaskinfo", QStringLiteral("Task &information...")), &QAction::triggered, this,
            &TDownloadTab::ShowTaskInfo);
    AttachMenu(m_lvdown, m_pmdown);

    m_scheduler = new TDownloadScheduler(this);
    m_scheduler->setObjectName(QStringLiteral("dtask1"));
    m_scheduler->MaxJob = 0;
    m_scheduler->TimeOut = 0;
    connect(m_scheduler, &TDownloadScheduler::OnBeginData, this, &TDownloadTab::OnTaskBegins);
    connect(m_scheduler, &TDownloadScheduler::OnGetData, this, &TDownloadTab::OnTaskProgress);
    connect(m_scheduler, &TDownloadScheduler::OnStatusChange, this, &TDownloadTab::OnTaskStatus);
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    connect(m_saveTimer, &QTimer::timeout, this, [this] {
        if (!m_closing)
            WriteTaskList(nullptr);
    });
    connect(m_scheduler, &TDownloadScheduler::OnRetry, this, &TDownloadTab::OnTaskRetry);
}

TDownloadTab::~TDownloadTab() {
    // The tasks' teardown saves their part tables; their reports find no rows any more.
    m_scheduler->disconnect(this);
    delete m_scheduler;
}

int TDownloadTab::RowCount() const {
    return m_lvdown->topLevelItemCount();
}

QString TDownloadTab::SizeText(qint64 bytes) {
    return QString::asprintf("%.2f MB", double(bytes) / 1024.0 / 1024.0);
}

QString TDownloadTab::ElapsedText(double days) {
    // Total hours: a transfer of more than a day does not start again at 00.
    const qint64 secs = days > 0 ? qint64(std::floor(days * 86400.0 + 1e-6)) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
}

// ----------------------------------------------------------------------------------- records, rows

int TDownloadTab::NewRecord(const QString& title, const QString& saveDir, const QString& ext, const QString& shownDir,
                            const QString& caption, const QString& sizeText) {
    TDownRecord r;
    r.Info.Title = title;
    r.Info.SaveDir = WithTrailingSlash(saveDir);
    r.Info.Log = std::make_shared<QStringList>();
    r.Info.Size = 0;
    r.Info.Ext = ext;
    r.Info.FileName = caption;
    auto* row = new QTreeWidgetItem(QStringList{caption, title, sizeText, QStringLiteral("0"), QStringLiteral("0"),
                                                QStringLiteral("0:00"), shownDir});
    const int index = int(m_items.size());
    row->setData(0, kRecordRole, index);
    r.Row = row;
    r.Info.RowId = index;
    m_items.append(r);
    m_lvdown->addTopLevelItem(row);
    SetState(row, TStateImage::New);
    ListChanged();
    return index;
}

void TDownloadTab::SetState(QTreeWidgetItem* row, TStateImage image) {
    if (!row)
        return;
    row->setData(0, Qt::UserRole, int(image));
    row->setIcon(0, DownStateIcon(image));
}

void TDownloadTab::Log(int index, const QString& text) {
    if (index >= 0 && index < m_items.size() && m_items[index].Info.Log)
        m_items[index].Info.Log->append(text);
}

int TDownloadTab::RecordOf(const QTreeWidgetItem* row) const {
    if (!row)
        return -1;
    bool ok = false;
    const int i = row->data(0, kRecordRole).toInt(&ok);
    return ok && i >= 0 && i < m_items.size() ? i : -1;
}

TDownloadTask* TDownloadTab::TaskOf(const QTreeWidgetItem* row) const {
    const int i = RecordOf(row);
    if (i < 0)
        return nullptr;
    const int t = m_items[i].Task;
    return t >= 0 && t < m_scheduler->Tasks().size() ? m_scheduler->Tasks()[t] : nullptr;
}

QTreeWidgetItem* TDownloadTab::RowOfSender(QObject* sender, int* record) const {
    // Reports come from a task or from its downloader; the task's position leads to the record.
    TDownloadTask* task = qobject_cast<TDownloadTask*>(sender);
    if (!task && sender)
        task = qobject_cast<TDownloadTask*>(sender->parent());
    if (!task)
        return nullptr;
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i].Task == task->Index() && !m_items[i].Removed) {
            if (record)
                *record = i;
            return m_items[i].Row;
        }
    }
    return nullptr;
}

QTreeWidgetItem* TDownloadTab::SelectedRow() const {
    const auto sel = m_lvdown->selectedItems();
    return sel.isEmpty() ? nullptr : sel.first();
}

void TDownloadTab::RemoveRow(QTreeWidgetItem* row) {
    const int i = RecordOf(row);
    if (i >= 0) {
        m_items[i].Removed = true;
        m_items[i].Row = nullptr;
        m_items[i].Info.RowId = -1;
        m_savedQueue.removeAll(i);
    }
    delete row;
    ListChanged();
}

// ------------------------------------------------------------------------------ adding downloads

void TDownloadTab::AddFromSearch(const QList<TParseData>& rows, TWebSite site) {
    const QString ext = site == TWebSite::Google ? QStringLiteral(".mp4") : QStringLiteral(".flv");
    for (const TParseData& d : rows) {
        const int i = NewRecord(d.Title, m_settings.SaveDir, ext, m_settings.SaveDir);
        m_items[i].PlayURL = d.PlayURL;
        Log(i, QStringLiteral("Getting download URL..."));
        StartResolve(i, d.PlayURL, site, QString());
    }
}

void TDownloadTab::StartResolve(int index, const QString& playURL, TWebSite site, const QString& titleExp) {
    const TSiteRule* rule = SiteRule(site);
    auto* worker = new TResolveWorker(m_proxy, index, playURL, site, rule ? rule->DownExp : QString());
    worker->TitleExp = titleExp;
    // The address travels with the report; the worker never touches a record.
    connect(worker, &TResolveWorker::Resolved, this, &TDownloadTab::OnAddressResolved, Qt::QueuedConnection);
    worker->start();
}

void TDownloadTab::QueueAddress(const QString& address) {
    emit RestoreMainWindow();
    m_pending.append(address);
    if (!m_inDialog)
        QTimer::singleShot(0, this, &TDownloadTab::ProcessPending);
}

void TDownloadTab::ProcessPending() {
    if (m_inDialog || m_closing || m_pending.isEmpty())
        return;
    AddFromAddress(m_pending.takeFirst());
}

void TDownloadTab::AddFromAddress(const QString& address) {
    auto* dlg = new TNewDownloadDialog(m_window);
    m_dialog = dlg;
    m_inDialog = true;
    // Modal to the main window only, so the drop window keeps taking addresses meanwhile.
    dlg->setWindowModality(Qt::WindowModal);
    dlg->edturl()->setText(address);
    dlg->edtdir()->setText(m_settings.SaveDir);
    dlg->edtname()->setText(kAutomatic);
    connect(dlg, &QDialog::finished, this, [this, dlg](int result) {
        const QString a = dlg->edturl()->text().trimmed();
        const QString f = dlg->edtdir()->text().trimmed();
        const QString name = dlg->edtname()->text().trimmed();
        m_dialog = nullptr;
        dlg->deleteLater();
        if (result == QDialog::Accepted && !m_closing)
            AddConfirmed(a, f, name);
        m_inDialog = false;
        emit RestoreMainWindow();
        emit ShowDownloadPage();
        // The addresses dropped meanwhile, one dialog after the other.
        QTimer::singleShot(0, this, &TDownloadTab::ProcessPending);
    });
    dlg->open();
}

void TDownloadTab::AddConfirmed(const QString& a, const QString& f, const QString& name) {
    if (a.isEmpty()) {
        QMessageBox::warning(m_window, QString::fromLatin1(kProgramTitle),
                             GetLangText(kMessage, QStringLiteral("InvalidURL"), QStringLiteral("Invalid play URL!")));
        return;
    }
    const TResolveTarget target = ResolveTargetFor(a);
    const QString dir = f.isEmpty() ? m_settings.SaveDir : f;
    const int i = NewRecord(QString(), dir, target.Known ? target.Ext : QString(), dir);
    TDownRecord& r = m_items[i];
    if (!name.isEmpty() && name != kAutomatic) {
        // A name typed in the dialog is the file's name; the site's extension is added when it has none.
        r.Info.FileName = JobNaming::ExtOf(name).isEmpty() ? name + r.Info.Ext : name;
        SetCell(r.Row, cFile, r.Info.FileName);
    }
    Log(i, QStringLiteral("Getting download URL..."));
    if (target.Known) {
        r.PlayURL = a;
        // The title comes with the worker's report, read from the same page.
        StartResolve(i, a, target.Site, target.TitleExp);
    } else {
        OnAddressResolved(i, a, QString());
    }
}

void TDownloadTab::OnAddressResolved(int index, const QString& url, const QString& title, const QString& reason) {
    if (index < 0 || index >= m_items.size() || m_items[index].Removed)
        return;  // the row was removed meanwhile
    TDownRecord& r = m_items[index];
    auto* row = r.Row;
    if (r.Reresolving) {
        r.Reresolving = false;
        // A task saved while its title was still being fetched gets it now.
        if (r.Info.Title.isEmpty() && !title.isEmpty()) {
            r.Info.Title = title;
            if (row)
                SetCell(row, cTitle, title);
        }
        if (!url.isEmpty()) {
            Log(index, QStringLiteral("Got a new download URL from the play page."));
            r.Info.RenewedFrom = r.Info.URL;  // the partial file's table names the old address
            r.Info.URL = url;
        } else {
            Log(index, WithReason(GetLangText(kMessage, QStringLiteral("FialDownURL"),
                                              QStringLiteral("Can not get download URL.")),
                                  reason));
        }
        r.Ready = true;
        FlushSaved();
        ListChanged();
        return;
    }
    if (r.Info.Title.isEmpty() && !title.isEmpty()) {
        r.Info.Title = title;
        if (row)
            SetCell(row, cTitle, title);
        ListChanged();
    }
    if (!url.isEmpty()) {
        Log(index, GetLangText(kMessage, QStringLiteral("GetDownURL"), QStringLiteral("Got download URL.")));
        r.Info.URL = url;
        HandOver(index);
    } else {
        Log(index, WithReason(GetLangText(kMessage, QStringLiteral("FialDownURL"),
                                          QStringLiteral("Can not get download URL.")),
                              reason));
        ShowResolveFailure(index, reason);
    }
}

void TDownloadTab::HandOver(int index) {
    m_scheduler->AutoName = true;
    m_scheduler->MaxJob = m_settings.MaxTask;
    m_scheduler->TimeOut = m_settings.TimeOut;
    m_scheduler->StreamVariant = m_settings.StreamVariant;
    m_scheduler->StreamMaxHeight = m_settings.StreamMaxHeight;
    SyncProxy();
    // The position is known before the task's first report, which may come at once.
    m_items[index].Task = int(m_scheduler->Tasks().size());
    m_items[index].Info.PlayURL = m_items[index].PlayURL;
    m_scheduler->AddTask(m_items[index].Info);
    ListChanged();
}

void TDownloadTab::SyncProxy() {
    // The Settings tab changes the shared proxy record; a task takes its copy when it starts.
    m_scheduler->ProxyInfo.Assign(m_proxy);
    for (TDownloadTask* task : m_scheduler->Tasks())
        if (task->Status() == TTaskStatus::Waiting && !task->Released())
            task->ProxyInfo.Assign(m_proxy);
}

void TDownloadTab::StartWaiting() {
    SyncProxy();
    m_scheduler->StartWaiting();
}

void TDownloadTab::ShowResolveFailure(int index, const QString& reason) {
    if (index < 0 || index >= m_items.size())
        return;
    SetState(m_items[index].Row, TStateImage::Failed);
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
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// ------------------------------------------------------------------------------------ saved list

void TDownloadTab::LoadTaskList() {
    for (const TSavedTask& t : TaskList::Read(TaskListPath(), m_settings.SaveDir))
        AddSavedTask(t.FileName, t.Title, t.SaveDir, t.Download, t.Size, t.PlayURL);
    m_loaded = true;
    ListChanged();  // rows added before the list was read
}

void TDownloadTab::AddSavedTask(const QString& fileName, const QString& title, const QString& saveDir,
                                const QString& url, const QString& sizeText, const QString& playURL) {
    const QString ext = JobNaming::ExtOf(fileName);
    const int i =
        NewRecord(title, saveDir, ext.size() == 4 ? ext : QStringLiteral(".flv"), saveDir, fileName, sizeText);
    TDownRecord& r = m_items[i];
    r.Info.URL = url;
    r.PlayURL = playURL;
    r.Saved = true;
    m_savedQueue.append(i);
    if (!playURL.isEmpty() && ResolveTargetFor(playURL).Known) {
        r.Ready = false;
        CheckSavedAddress(i);
    }
    FlushSaved();
}

void TDownloadTab::FlushSaved() {
    // Saved tasks go to the scheduler in file order, so the first ones start and the rest wait.
    while (!m_savedQueue.isEmpty() && m_items[m_savedQueue.first()].Ready) HandOver(m_savedQueue.takeFirst());
}

void TDownloadTab::CheckSavedAddress(int index) {
    // Download addresses expire: a saved one is asked first, and a refused one is resolved again
    // from the play page before the task sees it (its partial file stays as it is meanwhile).
    auto* probe = new THttpCli(this);
    probe->URL = m_items[index].Info.URL;
    probe->Range = TByteRange{0, 1};
    probe->IdleTimeoutMs = qMax(5, m_settings.TimeOut) * 1000;
    ApplyProxyInfo(*probe, m_proxy);
    Log(index, QStringLiteral("Checking the saved download URL."));
    connect(probe, &THttpCli::OnRequestDone, this, [this, probe, index](int error) {
        probe->deleteLater();
        if (m_items[index].Removed)
            return;
        const int status = probe->StatusCode();
        const bool refused = status == 403 || status == 404 || status == 410 ||
                             (error == httpErrNone && status < 400 && probe->ContentLength() <= 0) ||
                             m_items[index].Info.URL.isEmpty();
        if (!refused) {
            m_items[index].Ready = true;
            FlushSaved();
            return;
        }
        Log(index, QStringLiteral("The saved download URL was refused (%1); getting a new one from the play page.")
                       .arg(status > 0 ? QStringLiteral("HTTP %1").arg(status) : QStringLiteral("no length")));
        const TResolveTarget target = ResolveTargetFor(m_items[index].PlayURL);
        m_items[index].Reresolving = true;
        StartResolve(index, m_items[index].PlayURL, target.Site, QString());
    });
    if (probe->URL.isEmpty() || !probe->HeadASync()) {
        probe->deleteLater();
        const TResolveTarget target = ResolveTargetFor(m_items[index].PlayURL);
        m_items[index].Reresolving = true;
        StartResolve(index, m_items[index].PlayURL, target.Site,
                     m_items[index].Info.Title.isEmpty() ? target.TitleExp : QString());
    }
}

QList<TSavedTask> TDownloadTab::CurrentList() const {
    QList<TSavedTask> out;
    for (const TDownRecord& r : m_items) {
        const auto* row = r.Row;
        if (r.Removed || !row)
            continue;
        const TDownloadTask* task =
            r.Task >= 0 && r.Task < m_scheduler->Tasks().size() ? m_scheduler->Tasks()[r.Task] : nullptr;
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
        t.Size = row->text(cSize);
        t.PlayURL = r.PlayURL;
        out.append(t);
    }
    return out;
}

bool TDownloadTab::WriteTaskList(QString* error) {
    m_saveTimer->stop();
    m_lastSave.start();
    QList<TSavedTask> out = CurrentList();
    // Closed before the saved list was read: its tasks stay in the file.
    if (!m_loaded)
        out = TaskList::Read(TaskListPath(), m_settings.SaveDir) + out;
    QString err;
    const bool ok = TaskList::Write(TaskListPath(), out, &err);
    if (!ok) {
        qWarning("task.cfg was not saved: %s", qPrintable(err));
        if (error)
            *error = err;
    }
    return ok;
}

void TDownloadTab::ListChanged() {
    if (!m_loaded || m_closing || m_saveTimer->isActive())
        return;
    const qint64 since = m_lastSave.isValid() ? m_lastSave.elapsed() : kSaveSpacingMs;
    m_saveTimer->start(int(qBound(qint64(0), qint64(kSaveSpacingMs) - since, qint64(kSaveSpacingMs))));
}

bool TDownloadTab::SaveTaskList(QString* error) {
    m_closing = true;
    return WriteTaskList(error);
}

// ---------------------------------------------------------------------------- scheduler handlers

void TDownloadTab::OnTaskBegins(QObject* sender, const TDownItemInfo& info) {
    int i = -1;
    QTreeWidgetItem* row = RowOfSender(sender, &i);
    if (!row)
        return;
    m_items[i].Info.FileName = info.FileName;
    m_items[i].Info.Size = info.Size;
    Log(i, QStringLiteral("Start download."));
    ListChanged();
    SetCell(row, cFile, info.FileName);
    SetCell(row, cTitle, info.Title);
    SetCell(row, cSize, SizeText(info.Size));
    SetCell(row, cProgress, QStringLiteral("0%"));
    SetCell(row, cSpeed, QStringLiteral("0"));
    SetCell(row, cElapsed, QStringLiteral("0:00"));
}

void TDownloadTab::OnTaskProgress(QObject* sender, double percent, double bytesPerMs, const TDownItemInfo& info) {
    int i = -1;
    QTreeWidgetItem* row = RowOfSender(sender, &i);
    if (!row || info.RowId < 0)
        return;
    if (info.Stream) {
        // A stream's size grows with its segments.
        m_items[i].Info.Size = info.Size;
        SetCell(row, cSize, SizeText(info.Size));
    }
    SetCell(row, cProgress, info.Live ? QStringLiteral("Live, recording") : QString::asprintf("%.2f%%", percent));
    SetCell(row, cSpeed, QString::asprintf("%.2f KB/Sec", bytesPerMs));
    SetCell(row, cElapsed, ElapsedText(info.Elapsed));
}

void TDownloadTab::OnTaskRetry(QObject* sender, int seconds, const QString& reason, const TDownItemInfo&) {
    QTreeWidgetItem* row = RowOfSender(sender);
    if (!row)
        return;
    const QString text = seconds > 0
                             ? GetLangText(kMessage, QStringLiteral("RetryIn"), QStringLiteral("Retrying in %d s:"))
                                       .replace(QLatin1String("%d"), QString::number(seconds)) +
                                   QLatin1Char(' ') + reason
                             : QString();
    SetCell(row, cSpeed, seconds > 0 ? text : QStringLiteral("0"));
    row->setToolTip(cSpeed, text);
}

void TDownloadTab::OnTaskStatus(QObject* sender, TTaskStatus status, const TDownItemInfo& info) {
    int i = -1;
    QTreeWidgetItem* row = RowOfSender(sender, &i);
    if (!row)
        return;
    if (!info.FileName.isEmpty()) {
        m_items[i].Info.FileName = info.FileName;
        SetCell(row, cFile, info.FileName);
    }
    ListChanged();
    switch (status) {
        case TTaskStatus::Probing:
            SetState(row, TStateImage::New);
            break;
        case TTaskStatus::Running:
            SetState(row, TStateImage::Running);
            break;
        case TTaskStatus::Paused:
            SetState(row, TStateImage::Paused);
            break;
        case TTaskStatus::Waiting:
            SetState(row, TStateImage::Waiting);
            break;
        case TTaskStatus::Finished:
            if (auto* task = qobject_cast<TDownloadTask*>(sender))
                task->Release();
            CompleteDownload(row);
            break;
        case TTaskStatus::Aborted:
        case TTaskStatus::Failed:
            SetState(row, TStateImage::Failed);
            StartWaiting();
            break;
        default:
            break;
    }
}

void TDownloadTab::CompleteDownload(QTreeWidgetItem* row) {
    TDownloadTask* task = TaskOf(row);
    // The task's own path: the folder the user chose, the name the task gave the file.
    const QString path = task ? task->FilePath : WithTrailingSlash(row->text(cSavePath)) + row->text(cFile);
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
    if (task->Status() == TTaskStatus::Paused || task->Status() == TTaskStatus::Failed) {
        task->ProxyInfo.Assign(m_proxy);
        task->Downloader->ProxyInfo = m_proxy;
    }
    if (task->Status() == TTaskStatus::Paused) {
        if (task->Resumable()) {
            QString err;
            if (!task->Resume(&err))
                QMessageBox::warning(m_window, QString::fromLatin1(kProgramTitle), err);
        } else {
            task->Restart();
        }
    } else if (task->Status() == TTaskStatus::Failed) {
        task->Restart();
    }
}

void TDownloadTab::StartSelected() {
    if (TDownloadTask* task = TaskOf(SelectedRow()))
        ResumeOrRestart(task);
}

void TDownloadTab::StartAll() {
    // Every row is visited: a running row does not end the walk.
    for (int r = 0; r < m_lvdown->topLevelItemCount(); ++r)
        if (TDownloadTask* task = TaskOf(m_lvdown->topLevelItem(r)))
            ResumeOrRestart(task);
}

void TDownloadTab::PauseSelected() {
    TDownloadTask* task = TaskOf(SelectedRow());
    if (task && task->Status() == TTaskStatus::Running)
        task->Pause();
}

void TDownloadTab::PauseAll() {
    for (int r = 0; r < m_lvdown->topLevelItemCount(); ++r) {
        TDownloadTask* task = TaskOf(m_lvdown->topLevelItem(r));
        if (task && task->Status() == TTaskStatus::Running)
            task->Pause();
    }
}

void TDownloadTab::DeleteSelected() {
    QTreeWidgetItem* row = SelectedRow();
    if (!row)
        return;
    ReleaseRow(row);
    RemoveRow(row);
    StartWaiting();
}

void TDownloadTab::DeleteAll() {
    for (int r = m_lvdown->topLevelItemCount() - 1; r >= 0; --r) {
        QTreeWidgetItem* row = m_lvdown->topLevelItem(r);
        ReleaseRow(row);
        RemoveRow(row);
    }
}

void TDownloadTab::ReleaseRow(QTreeWidgetItem* row) {
    if (TDownloadTask* task = TaskOf(row)) {
        task->Release();
        return;
    }
    // A saved task not handed over yet (its address being checked or resolved again) owns the
    // partial file of an earlier run all the same.
    const int i = RecordOf(row);
    if (i < 0 || !m_items[i].Saved || m_items[i].Task >= 0)
        return;
    auto pathOf = [](const TDownRecord& r) {
        const QString name = JobNaming::SafeGivenName(r.Info.FileName);
        return name.isEmpty() ? QString() : WithTrailingSlash(r.Info.SaveDir) + name;
    };
    const QString path = pathOf(m_items[i]);
    if (path.isEmpty())
        return;
    // Not when another row is to go on with the same files.
    for (int k = 0; k < m_items.size(); ++k) {
        const TDownRecord& r = m_items[k];
        if (k == i || r.Removed)
            continue;
        const TDownloadTask* task =
            r.Task >= 0 && r.Task < m_scheduler->Tasks().size() ? m_scheduler->Tasks()[r.Task] : nullptr;
        if (task ? !task->Released() && task->FilePath == path : pathOf(r) == path)
            return;
    }
    RemoveUnheldPartial(path);
}

void TDownloadTab::ShowTaskInfo() {
    QTreeWidgetItem* row = SelectedRow();
    const int i = RecordOf(row);
    if (i >= 0 && TaskOf(row) && m_items[i].Info.Log)
        emit TaskInfoRequested(*m_items[i].Info.Log);
}
