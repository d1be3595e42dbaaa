/*
 * Runs media conversions from a list with a log beneath it. Files come in through the chooser,
 * drops, notices or automatic requests and wait in one of two queues, one for the dialog and one
 * for automatic work. Each file is probed on a worker thread, its options are built, and
 * AddConversionTask makes a queue task and a list row for it. Row number and task index must stay
 * equal, because the converter's reports find their row by task index. A finished output is probed
 * again before it is announced or deleted. When the batch ends, rows and tasks are cleared
 * together.
 */
#include "convert/ui/ConvertTab.h"

#include "convert/OutputPresets.h"
#include "convert/ui/OutputOptionsDialog.h"
#include "core/AppConst.h"
#include "core/Languages.h"
#include "platform/media/AVProbe.h"
#include "platform/media/ConversionQueue.h"
#include "platform/ui/ReportList.h"
#include "platform/ui/StateImages.h"
#include "platform/ui/UiFun.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The list's columns.
namespace Column {
// Positions must match the order of the headers given to MakeReportList in the constructor. "File
// Size" appears there twice: Size (2) is the source's, OutSize (7) the output's.
constexpr int Input = 0, Total = 1, Size = 2, Output = 3, Progress = 4, FPS = 5, Time = 6, OutSize = 7;
}
// These roles keep per-row data on the Input cell, next to its text and icon. The state is what
// StateImage returns; the two flags record which kinds of stream the source had, for the check of
// the output.
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kHasVideoRole = Qt::UserRole + 2;
constexpr int kHasAudioRole = Qt::UserRole + 3;

// The section passed to GetLangText for the texts that OutputChecked shows.
const QString kMessage = QStringLiteral("Message");
// Message boxes carry the application title.
const QString kAppTitle = QString::fromLatin1(kProgramTitle);

// Turns a row state into its icon. The enum's numbers are part of the icon lookup: Finished (5)
// loads ":/icons/convert/state5.svg" and Paused (6) state6.svg, while Converting and Stopped go by
// number to DownStateIcon. Renumbering the enum would change the pictures.
QIcon ConvertStateIcon(TConvertTab::TRowImage image) {
    using TRowImage = TConvertTab::TRowImage;
    if (image == TRowImage::Finished || image == TRowImage::Paused)
        return QIcon(QStringLiteral(":/icons/convert/state%1.svg").arg(int(image)));
    return DownStateIcon(int(image));
}

// What the file chooser of "Add files..." offers.
const char* const kAddFilter =
    "All support files (*.flv *.psp *.3gp *.mp3 *.mp4 *.mpg *.mpeg *.rm *.rmvb *.wmv *.wma *.avi *.wav *.mov *.mkv "
    "*.webm *.m4v *.m4a *.ogg *.ogv *.flac *.aac *.ts *.vob);;All files (*)";

// The local files among urls that exist (folders and web addresses are left out).
QStringList LocalFiles(const QList<QUrl>& urls) {
    // Keeps the order of the urls and any duplicates, and gives absolute paths. An empty result
    // makes eventFilter leave the drag or drop to the default handling.
    QStringList files;
    for (const QUrl& url : urls)
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << QFileInfo(url.toLocalFile()).absoluteFilePath();
    return files;
}

// Tells whether the task writes no video, which can be asked for in two ways: the DisableVideo
// flag, or a line of its own in the input's ExtOptions. Spaces are dropped before comparing, so
// "vn = 1" counts as "vn=1", but "vn=10" does not.
bool AudioOnlyTask(const TInputOptions& in, const TOutputOptions& out) {
    for (const QString& line : in.ExtOptions.split(QLatin1Char('\n')))
        if (line.trimmed().remove(QLatin1Char(' ')) == QLatin1String("vn=1"))
            return true;
    return out.DisableVideo;
}

}  // namespace

// Carries a probe's outcome from the worker to the window's thread. The worker fills one of the
// two fields: Probe when the file opened, Error when it did not, so a null Probe means failure.
struct TConvertTab::TProbeResult {
    std::shared_ptr<TAVProbe> Probe;
    QString Error;
};

// Builds the page, the menu and the queue, in that order. UpdateMenu asks the queue whether it is
// converting, so the first direct call has to come last, after m_queue exists.
TConvertTab::TConvertTab(QWidget* window) : QObject(window), m_window(window) {
    m_page = new QWidget(window);
    auto* split = new QSplitter(Qt::Vertical, m_page);
    split->setObjectName(QStringLiteral("spl1"));
    m_lvconvert = MakeReportList(split, QStringLiteral("lvconvert"),
                                 {{"Input File", 100},
                                  {"Total Time", 80},
                                  {"File Size", 70},
                                  {"Output File", 100},
                                  {"Progress", 70},
                                  {"FPS", 50},
                                  {"Current Time", 80},
                                  {"File Size", 70}},
                                 true);
    m_mmoLog = new QPlainTextEdit(split);
    m_mmoLog->setObjectName(QStringLiteral("mmoLog"));
    m_mmoLog->setReadOnly(true);
    m_mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    split->addWidget(m_lvconvert);
    split->addWidget(m_mmoLog);
    split->setSizes({216, 89});
    auto* lay = new QVBoxLayout(m_page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    m_btnaddfiles = new QToolButton(m_page);
    m_btnaddfiles->setObjectName(QStringLiteral("btnaddfiles"));
    m_btnaddfiles->setText(QStringLiteral("Add files..."));
    m_btnaddfiles->setIcon(QIcon(QStringLiteral(":/icons/convert/add.svg")));
    m_btnaddfiles->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_btnaddfiles->setAutoRaise(true);
    lay->addWidget(m_btnaddfiles, 0, Qt::AlignLeft);
    lay->addWidget(split);
    connect(m_btnaddfiles, &QToolButton::clicked, this, &TConvertTab::AddFiles);
    // Media files dropped on the list go through the dialog like chosen ones.
    m_lvconvert->setAcceptDrops(true);
    // Qt delivers drag and drop events of a scrolling view to its viewport, so the filter is
    // installed there and not on the list itself.
    m_dropArea = m_lvconvert->viewport();
    m_dropArea->setAcceptDrops(true);
    m_dropArea->installEventFilter(this);

    // These two actions are not in the menu themselves; pmpause passes its click on to one of
    // them. Their texts also serve as the default captions in SetPauseEntry.
    m_actPause = new QAction(QStringLiteral("&Pause"), this);
    m_actPause->setObjectName(QStringLiteral("actPause"));
    m_actResume = new QAction(QStringLiteral("Res&ume"), this);
    m_actResume->setObjectName(QStringLiteral("actResume"));
    m_pmconvert = new QMenu(m_lvconvert);
    m_pmconvert->setObjectName(QStringLiteral("pmconvert"));
    m_pmaddfiles = AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("pmaddfiles"), QStringLiteral("Add files..."));
    AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("N11"), QStringLiteral("-"));
    connect(m_pmaddfiles, &QAction::triggered, this, &TConvertTab::AddFiles);
    m_pmpause = AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("pmpause"), m_actPause->text());
    m_pmStop1 = AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("pmStop1"), QStringLiteral("&Stop"));
    AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("N10"), QStringLiteral("-"));
    m_pmremove = AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("pmremove"), QStringLiteral("&Remove"),
                             QKeySequence(Qt::Key_Delete));
    m_pmremoveall = AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("pmremoveall"), QStringLiteral("Remove &All"),
                                QKeySequence(QStringLiteral("Ctrl+Del")));
    AttachMenu(m_lvconvert, m_pmconvert);
    // The menu entry carries whichever of the two actions applies.
    connect(m_pmpause, &QAction::triggered, this, [this] {
        // The entry's data is the flag set by SetPauseEntry: true while it offers Resume. Unset
        // data reads as false, so a new entry pauses.
        if (m_pmpause->data().toBool())
            m_actResume->trigger();
        else
            m_actPause->trigger();
    });
    connect(m_actPause, &QAction::triggered, this, &TConvertTab::PauseConversion);
    connect(m_actResume, &QAction::triggered, this, &TConvertTab::ResumeConversion);
    connect(m_pmStop1, &QAction::triggered, this, &TConvertTab::StopConversion);
    connect(m_pmremove, &QAction::triggered, this, &TConvertTab::RemoveSelected);
    connect(m_pmremoveall, &QAction::triggered, this, &TConvertTab::RemoveAll);
    // The menu is refreshed on opening as well as on selection changes, since the queue's state
    // can change without the selection doing so.
    connect(m_pmconvert, &QMenu::aboutToShow, this, &TConvertTab::UpdateMenu);
    connect(m_lvconvert, &QTreeWidget::itemSelectionChanged, this, &TConvertTab::UpdateMenu);

    m_queue = new TConversionQueue(this);
    m_queue->setObjectName(QStringLiteral("fmpg1"));
    m_queue->SetLogLevel(TLogLevel::Info);
    m_queue->SetProgressInterval(500);
    m_queue->SetThreadPriority(QThread::NormalPriority);
    connect(m_queue, &TConversionQueue::OnLog, this, &TConvertTab::OnConversionLog);
    connect(m_queue, &TConversionQueue::OnProgress, this, &TConvertTab::OnConversionProgress);
    connect(m_queue, &TConversionQueue::OnTerminate, this, &TConvertTab::OnConversionEnded);
    UpdateMenu();
}

TConvertTab::~TConvertTab() {
    // A probe still running holds only its own data; wait for it so no thread outlives the program.
    for (const QPointer<QThread>& t : std::as_const(m_workers))
        if (t) {
            // Workers whose finished handler has run are already off the list, so these are the
            // ones still running or just ended. wait() must come before delete, because destroying
            // a running QThread aborts the program.
            t->wait();
            delete t.data();
        }
    // ProbeAsync sets one override cursor for all probes together, so one restore is enough
    // whatever the count.
    if (m_probing > 0)
        QApplication::restoreOverrideCursor();
}

// Uses units of 1024 * 1024 bytes: 1572864 gives "1.50 MB".
QString TConvertTab::SizeText(qint64 bytes) {
    return QString::asprintf("%.2f MB", double(bytes) / 1048576.0);
}

// Hours are not padded and do not wrap into days: 3725 gives "1:02:05" and 90000 gives "25:00:00".
QString TConvertTab::TimeText(qint64 seconds) {
    return QString::asprintf("%d:%02d:%02d", int(seconds / 3600), int(seconds % 3600 / 60), int(seconds % 60));
}

void TConvertTab::AddFiles() {
    // Not modal to the batch: conversions go on while the user picks.
    auto* chooser = new QFileDialog(m_window, QString(), m_addFolder, QLatin1String(kAddFilter));
    chooser->setObjectName(QStringLiteral("dlgAddFiles"));
    chooser->setFileMode(QFileDialog::ExistingFiles);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // With this tab as the context object, a chooser that outlives the tab no longer calls into
    // it.
    connect(chooser, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        if (!files.isEmpty())
            m_addFolder = QFileInfo(files.first()).absolutePath();  // the next chooser opens there
        ConvertWithDialog(files);
    });
    chooser->open();
}

// Accepts a drag when it holds at least one existing local file, then hands the dropped files to
// ConvertWithDialog. Returning true keeps the list's own drag handling from seeing the event;
// everything else goes on to the base class.
bool TConvertTab::eventFilter(QObject* watched, QEvent* event) {
    // Compared by address only: the list may be half destroyed when its viewport's last events come.
    if (watched != m_dropArea)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // Qt's drag enter and drag move events both derive from QDropEvent, so one cast serves for
        // the two types.
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData()->hasUrls() && !LocalFiles(drag->mimeData()->urls()).isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
    } else if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = drop->mimeData()->hasUrls() ? LocalFiles(drop->mimeData()->urls()) : QStringList();
        if (!files.isEmpty()) {
            drop->acceptProposedAction();
            ConvertWithDialog(files);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// A null item gives -1, the same as a row that has not started, which AddConversionTask marks with
// -1. Without that mark the missing data would read as 0.
int TConvertTab::StateImage(const QTreeWidgetItem* item) {
    return item ? item->data(Column::Input, kStateRole).toInt() : -1;
}

// Stores the state and shows its icon together, so StateImage agrees with what is seen. A row out
// of range is ignored; callers rely on this when a report comes for a row that is gone or when
// CurrentIndex() - 1 is negative.
void TConvertTab::SetRowState(int row, TRowImage image) {
    QTreeWidgetItem* item = m_lvconvert->topLevelItem(row);
    if (!item)
        return;
    item->setData(Column::Input, kStateRole, int(image));
    item->setIcon(Column::Input, ConvertStateIcon(image));
}

void TConvertTab::AppendLog(const QString& line) {
    m_mmoLog->appendPlainText(line);
}

// Writes the line with an empty line before and after it. For an empty log the whole text is set
// at once: "X" becomes "\nX\n", which shows as blank, X, blank.
void TConvertTab::AppendFramed(const QString& line) {
    // An empty log has one empty line already, which the first append would fill.
    if (m_mmoLog->document()->isEmpty()) {
        m_mmoLog->setPlainText(QLatin1Char('\n') + line + QLatin1Char('\n'));
        return;
    }
    AppendLog(QString());
    AppendLog(line);
    AppendLog(QString());
}

void TConvertTab::ShowWarning(const QString& text) {
    // Not modal to the converter: the next task starts while the box is open.
    auto* box = new QMessageBox(QMessageBox::Warning, kAppTitle, text, QMessageBox::Ok, m_window);
    box->setObjectName(QStringLiteral("ConvertWarningBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// Climbs from the page to the nearest enclosing QTabWidget and selects the page there. The page
// must be a tab of that widget itself; when there is no tab widget above, nothing happens.
void TConvertTab::BringToFront() {
    for (QWidget* w = m_page->parentWidget(); w; w = w->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            tabs->setCurrentWidget(m_page);
            return;
        }
}

// Opens the file on a new thread and calls done later on this object's thread, never before
// ProbeAsync returns. NextDialog and NextAutomatic depend on that delay: they start the next probe
// from within a callback without nesting.
void TConvertTab::ProbeAsync(const QString& file, std::function<void(std::shared_ptr<TAVProbe>, const QString&)> done) {
    auto result = std::make_shared<TProbeResult>();
    // The lambda captures the path and the shared result but not this, so the worker touches no
    // member of the tab. The result is written before finished is emitted and read only after it,
    // so it needs no lock.
    QThread* worker = QThread::create([file, result] {
        auto probe = std::make_shared<TAVProbe>();
        if (probe->OpenMedia(file))
            result->Probe = probe;
        else
            result->Error = probe->ErrorText();
    });
    // Only the first of several overlapping probes sets the busy cursor, and only the last to end
    // restores it.
    if (m_probing++ == 0)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    connect(worker, &QThread::finished, this, [this, worker, result, done = std::move(done)] {
        // The bookkeeping is complete before done runs, because done may start another probe,
        // which then counts and sets the cursor anew.
        m_workers.removeAll(worker);
        worker->deleteLater();
        if (--m_probing == 0)
            QApplication::restoreOverrideCursor();
        done(result->Probe, result->Error);
    });
    // Started last, after the connection and the entry in m_workers, so the end of even a very
    // short probe is noticed and the destructor knows of the thread.
    m_workers.append(worker);
    worker->start();
}

// Loads the converter's libraries on first need. A failure is logged and not remembered, so the
// next request tries again.
bool TConvertTab::EnsureLibraries() {
    if (m_queue->LibrariesReady() || m_queue->LoadLibraries())
        return true;
    AppendLog(m_queue->ErrorText());
    return false;
}

// Files given while another is being probed or asked about just join the queue; DialogFinished or
// a failed probe moves on to them. Empty names are skipped.
void TConvertTab::ConvertWithDialog(const QStringList& files) {
    for (const QString& f : files)
        if (!f.isEmpty())
            m_dialogQueue.append(f);
    if (!m_dialogBusy)
        NextDialog();
}

void TConvertTab::ConvertFromNotice(const QString& file) {
    if (QFileInfo(file).isFile())
        ConvertWithDialog({file});
}

// Takes the next file, or leaves the chain idle when none is left. m_dialogBusy is cleared first,
// so each early return lets a later ConvertWithDialog start the chain again.
void TConvertTab::NextDialog() {
    m_dialogBusy = false;
    if (m_dialogQueue.isEmpty())
        return;
    const QString file = m_dialogQueue.takeFirst();
    if (!EnsureLibraries()) {
        // The other waiting files need the same libraries, so they are dropped too instead of
        // logging the same error for each.
        m_dialogQueue.clear();
        return;
    }
    m_queue->SetLogLevel(TLogLevel::Info);
    m_dialogBusy = true;
    ProbeAsync(file, [this](std::shared_ptr<TAVProbe> probe, const QString& error) {
        if (!probe) {
            AppendLog(QStringLiteral("***File load error: ") + error);
            NextDialog();
            return;
        }
        // The dialog is created once, on first use, and then reused, so its finished signal is
        // connected only here.
        if (!m_outputOptions) {
            m_outputOptions = new TOutputOptionsDialog(m_window);
            connect(m_outputOptions, &QDialog::finished, this, &TConvertTab::DialogFinished);
        }
        // The dialog gets a plain pointer; this shared pointer keeps the probe alive until
        // DialogFinished takes the source away again.
        m_dialogProbe = probe;
        m_outputOptions->SetSource(probe.get());
        m_outputOptions->open();
    });
}

// Runs for accepted and cancelled dialogs alike, so that cancelling one file still leads on to the
// next.
void TConvertTab::DialogFinished(int result) {
    if (result == QDialog::Accepted && m_dialogProbe) {
        // The outputs of waiting tasks are passed in so that the new name avoids files that are
        // planned but not yet on disk.
        const TOutputOptions out = m_outputOptions->GetOutputOptions(m_queue->PendingOutputs());
        const TInputOptions in = m_outputOptions->GetInputOptions();
        AddConversionTask(in, out, *m_dialogProbe);
    }
    // The order matters: options are read while the source is set, then the dialog lets go of the
    // probe, and only then is the probe released.
    m_outputOptions->SetSource(nullptr);
    m_dialogProbe.reset();
    NextDialog();
}

void TConvertTab::ConvertAutomatically(const QString& file) {
    m_autoQueue.append(file);
    if (!m_autoBusy)
        NextAutomatic();
}

void TConvertTab::NextAutomatic() {
    // One probe at a time, so tasks are queued in the order they were asked for.
    m_autoBusy = false;
    if (m_autoQueue.isEmpty())
        return;
    const QString file = m_autoQueue.takeFirst();
    if (!EnsureLibraries()) {
        m_autoQueue.clear();
        return;
    }
    m_autoBusy = true;
    ProbeAsync(file, [this](std::shared_ptr<TAVProbe> probe, const QString& error) {
        if (probe) {
            // The format is asked for when the probe is done, not when the file was queued.
            // Without a query, or with an index outside the list, the first format name is used.
            const int index = m_formatIndex ? m_formatIndex() : 0;
            const QString key = FormatKey(OutputFormatNames().value(index, OutputFormatNames().first()));
            const TSourceInfo src = TSourceInfo::FromProbe(*probe);
            // PendingOutputs is read after the previous file's task has been added, so two
            // downloads with the same base name get different output names.
            AddConversionTask(MakeAutoInputOptions(src, key),
                              MakeAutoOutputOptions(src, key, m_queue->PendingOutputs()), *probe);
        } else {
            AppendLog(QStringLiteral("***File load error: ") + error);
        }
        // Done after a failed probe as well, since the error is shown in this tab's log.
        BringToFront();
        NextAutomatic();
    });
}

// Adds a task and its row, or neither. The row is created only after the queue has accepted both
// input and output, which keeps row numbers equal to task indexes. Returns false, with the reason
// in the log, when the queue refuses either.
bool TConvertTab::AddConversionTask(const TInputOptions& in, const TOutputOptions& out, const TAVProbe& probe) {
    // The first task after an ended batch clears that batch's log, before any message of its own
    // is written. Tasks added while a batch runs leave the log alone.
    if (!m_queue->Converting() && m_logStale) {
        m_mmoLog->clear();
        m_logStale = false;
    }
    // The source was opened by the prober on a worker just now.
    const int index = m_queue->AddTaskInput(in.FileName, in, true);
    if (index < 0) {
        AppendFramed(QStringLiteral("***File open error: ") + m_queue->ErrorText());
        return false;
    }
    if (!m_queue->SetTaskOutput(index, out.FileName, out)) {
        // The reason is copied before DropTask, so the message is about the refused output even if
        // dropping the task changes the queue's error text.
        const QString why = m_queue->ErrorText();
        m_queue->DropTask(index);
        AppendFramed(QStringLiteral("***Cannot do convert, error: ") + why);
        return false;
    }
    auto* item = new QTreeWidgetItem(m_lvconvert);
    item->setText(Column::Input, QFileInfo(in.FileName).fileName());
    // The duration is in microseconds and TimeText wants seconds: 3725000000 becomes 3725, shown
    // as "1:02:05". Zero or a negative value means unknown.
    const qint64 duration = probe.MediaDuration();
    item->setText(Column::Total, duration > 0 ? TimeText(duration / 1000000) : QStringLiteral("N/A"));
    item->setText(Column::Size, SizeText(probe.MediaFileSize()));
    // The converter may have moved the output on to the next free name.
    item->setText(Column::Output, QFileInfo(m_queue->TaskOutputOptions(index).FileName).fileName());
    item->setData(Column::Input, kStateRole, -1);
    // Kept on the row because the source's probe is released soon after, while
    // CheckConvertedOutput needs to know its streams when the conversion ends.
    item->setData(Column::Input, kHasVideoRole, probe.FirstVideoStream() >= 0);
    item->setData(Column::Input, kHasAudioRole, probe.FirstAudioStream() >= 0);
    AppendFramed(QStringLiteral("***File has been added to convert list."));
    // One conversion at a time, whatever the task limit for downloads says.
    if (!m_queue->Converting())
        m_queue->BeginTasks(1);
    UpdateMenu();
    return true;
}

void TConvertTab::OnConversionLog(int index, int level, const QString& text) {
    // The text is filled in last, so a "%1" inside a converter message is not taken for a
    // placeholder.
    AppendLog(QStringLiteral("#%1.%2: %3").arg(index).arg(level).arg(text));
}

void TConvertTab::OnConversionProgress(int index, int, float fps, qint64 currentDurationMs, float, float,
                                       qint64 currentSize, qint64 totalDurationMs) {
    QTreeWidgetItem* item = m_lvconvert->topLevelItem(index);
    if (!item)
        return;
    // A report raised just before a pause took effect must not mark the row converting again.
    SetRowState(index, m_queue->Suspended() ? TRowImage::Paused : TRowImage::Converting);
    // Whole percent, rounded down: 30000 of 120000 ms gives "25%". An unknown total would divide
    // by zero and shows "N/A" instead.
    item->setText(Column::Progress, totalDurationMs > 0
                                        ? QString::number(currentDurationMs * 100 / totalDurationMs) + QLatin1Char('%')
                                        : QStringLiteral("N/A"));
    // Without a rate the last one shown stays. Four significant digits: 29.97 stays "29.97",
    // 123.456 becomes "123.5".
    if (fps > 0)
        item->setText(Column::FPS, QString::number(double(fps), 'g', 4));
    item->setText(Column::Time, TimeText(currentDurationMs / 1000));
    item->setText(Column::OutSize, SizeText(currentSize));
}

// Handles two reports: a negative index for the end of the whole batch, otherwise the end of one
// task. A task that ended neither finished nor with an exception only refreshes the menu.
void TConvertTab::OnConversionEnded(int index, bool finished, bool exception, const QString& message) {
    if (index < 0) {
        // The batch has ended: list and queue are emptied; the log stays for reading until the next
        // batch begins.
        m_queue->DropAllTasks();
        // Rows go together with the tasks, so the next task, with index 0, again meets row 0.
        m_lvconvert->clear();
        m_logStale = true;
        SetPauseEntry(false);
        UpdateMenu();
        return;
    }
    if (finished) {
        if (QTreeWidgetItem* item = m_lvconvert->topLevelItem(index)) {
            // Set outright, since the last progress report may have come before the end.
            item->setText(Column::Progress, QStringLiteral("100%"));
            item->setText(Column::Output, QFileInfo(m_queue->TaskOutputOptions(index).FileName).fileName());
        }
        SetRowState(index, TRowImage::Finished);
        CheckConvertedOutput(index);
    } else if (exception) {
        ShowWarning(message);
    }
    UpdateMenu();
}

// Works out which streams the output must have, then probes it on a worker. An index without a
// task is ignored.
void TConvertTab::CheckConvertedOutput(int index) {
    if (index < 0 || index >= m_queue->TaskCount())
        return;
    const TInputOptions in = m_queue->TaskInputOptions(index);
    const TOutputOptions out = m_queue->TaskOutputOptions(index);
    const QTreeWidgetItem* item = m_lvconvert->topLevelItem(index);
    // What the output must hold: the kinds of stream the source had that the target keeps.
    const bool needVideo = (!item || item->data(Column::Input, kHasVideoRole).toBool()) && !AudioOnlyTask(in, out);
    const bool needAudio = (!item || item->data(Column::Input, kHasAudioRole).toBool()) && !out.DisableAudio;
    // Names and flags are copied for the callback because the batch may end during the probe,
    // which empties both the queue and the list.
    const QString source = in.FileName, output = out.FileName;
    ProbeAsync(output,
               [this, source, output, needVideo, needAudio](std::shared_ptr<TAVProbe> probe, const QString& error) {
                   // Starts as the probe's error, which is empty when the file opened. The stream
                   // checks follow only then, and the first that fails supplies the text.
                   QString problem = error;
                   if (probe) {
                       if (probe->Streams().isEmpty())
                           problem = QStringLiteral("%1 holds no streams").arg(output);
                       else if (needVideo && probe->FirstVideoStream() < 0)
                           problem = QStringLiteral("%1 holds no video stream").arg(output);
                       else if (needAudio && probe->FirstAudioStream() < 0)
                           problem = QStringLiteral("%1 holds no audio stream").arg(output);
                   }
                   OutputChecked(source, output, problem);
               });
}

// Ends the check: an empty problem announces the output, any other text deletes the output file,
// logs the reason and warns. The source file is not touched either way.
void TConvertTab::OutputChecked(const QString& source, const QString& output, const QString& problem) {
    if (!problem.isEmpty()) {
        QFile::remove(output);
        const QString text = GetLangText(kMessage, QStringLiteral("OutputUnusable"),
                                         QStringLiteral("The converted file is not usable and has been removed:")) +
                             QLatin1Char(' ') + problem;
        AppendLog(QStringLiteral("***") + text);
        ShowWarning(text);
        return;
    }
    emit OutputReady(output);
    emit ShowPlayNotice(
        output, QFileInfo(source).fileName() + QLatin1Char('\r') +
                    GetLangText(kMessage, QStringLiteral("ConvertedTo"), QStringLiteral("has been converted to ")) +
                    QLatin1Char('\r') + QFileInfo(output).fileName());
}

// Without a running batch this does nothing, as do ResumeConversion and StopConversion.
void TConvertTab::PauseConversion() {
    if (!m_queue->Converting())
        return;
    m_queue->SuspendTasks();
    // CurrentIndex is one ahead of the row number, so 1 stands for row 0. A result of -1 finds no
    // row and is ignored by SetRowState.
    SetRowState(m_queue->CurrentIndex() - 1, TRowImage::Paused);
    SetPauseEntry(true);
}

void TConvertTab::ResumeConversion() {
    if (!m_queue->Converting())
        return;
    m_queue->ResumeTasks();
    SetRowState(m_queue->CurrentIndex() - 1, TRowImage::Converting);
    SetPauseEntry(false);
}

void TConvertTab::StopConversion() {
    if (!m_queue->Converting())
        return;
    m_queue->HaltTasks();
    SetRowState(m_queue->CurrentIndex() - 1, TRowImage::Stopped);
    // Stopping ends a pause too.
    SetPauseEntry(false);
}

void TConvertTab::RemoveSelected() {
    // While a batch runs nothing is removed, since its reports find their rows by index and
    // removal would shift them.
    if (m_queue->Converting())
        return;
    // Every selected row, from the last up, so the indexes above stay valid.
    for (int i = m_lvconvert->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = m_lvconvert->topLevelItem(i);
        // The row is deleted only when the queue has dropped the task, otherwise rows and tasks
        // would no longer match. Deleting the item also takes it out of the list.
        if (item->isSelected() && m_queue->DropTask(i))
            delete item;
    }
    UpdateMenu();
}

void TConvertTab::RemoveAll() {
    // The queue is emptied first; if it refuses, rows and log stay as they are.
    if (m_queue->Converting() || !m_queue->DropAllTasks())
        return;
    m_lvconvert->clear();
    m_mmoLog->clear();
    // The log was just cleared, so the next batch has nothing old to remove.
    m_logStale = false;
    UpdateMenu();
}

// Sets the flag that decides what a click does together with the caption, so the entry does what
// it says.
void TConvertTab::SetPauseEntry(bool resume) {
    m_pmpause->setData(resume);
    // In the current language: a language switch may have retranslated the entry meanwhile.
    const QString t = QStringLiteral("Translation");
    m_pmpause->setText(resume ? GetLangText(t, QStringLiteral("FrmMain.actResume.caption"), m_actResume->text())
                              : GetLangText(t, QStringLiteral("FrmMain.pmpause.caption"), m_actPause->text()));
}

void TConvertTab::UpdateMenu() {
    // Keeps the current choice and only sets the caption again, which picks up a changed language.
    SetPauseEntry(m_pmpause->data().toBool());
    const bool busy = m_queue->Converting();
    const bool selected = !m_lvconvert->selectedItems().isEmpty();
    // Both actions are enabled together, whichever the menu entry offers: a disabled QAction
    // ignores trigger(), and pausing switches the entry to Resume without another call of this
    // method.
    m_actPause->setEnabled(busy);
    m_actResume->setEnabled(busy);
    m_pmpause->setEnabled(busy);
    m_pmStop1->setEnabled(busy);
    m_pmremove->setEnabled(!busy && selected);
    m_pmremoveall->setEnabled(!busy && selected);
}
