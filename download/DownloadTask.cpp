#include "download/DownloadTask.h"

#include "download/DownloadScheduler.h"
#include "download/JobNaming.h"
#include "download/PartialFile.h"
#include "download/RangePlan.h"
#include "download/RangeProbe.h"
#include "download/RateLimiter.h"
#include "download/RetryCountdown.h"
#include "platform/os/FileOps.h"

#include <QFileInfo>
#include <QLocale>
#include <QTime>

using namespace JobNaming;

constexpr int kMaxLogLines = 5000;  // of a task's log

TDownloadTask::TDownloadTask(QObject* parent) : QObject(parent), Downloader(new TMultipartHttpDownloader(this)) {
    connect(Downloader, &TMultipartHttpDownloader::OnDisplay, this, &TDownloadTask::OnDownloaderDisplay);
    connect(Downloader, &TMultipartHttpDownloader::OnShowStats, this, &TDownloadTask::OnDownloaderStats);
    connect(Downloader, &TMultipartHttpDownloader::OnRequestDone, this, &TDownloadTask::OnDownloaderDone);
    connect(Downloader, &TMultipartHttpDownloader::OnFirstReply, this, &TDownloadTask::OnDownloaderFirstReply);
    m_watchdog = new QTimer(this);
    m_watchdog->setInterval(1000);
    connect(m_watchdog, &QTimer::timeout, this, &TDownloadTask::OnWatchdog);
    m_saveTimer = new QTimer(this);
    connect(m_saveTimer, &QTimer::timeout, this, &TDownloadTask::OnSaveTick);
    connect(Downloader, &TMultipartHttpDownloader::OnRetry, this, &TDownloadTask::NoteRetry);
    m_retry = new TRetryCountdown(this);
    connect(m_retry, &TRetryCountdown::Remaining, this, &TDownloadTask::OnRetryTick);
    m_probe = new TRangeProbe(
        Downloader->Manager(), [this] { return m_status == TTaskStatus::Probing && !m_destroying && !m_released; },
        [this] { return UnreachableLimitMs; }, this);
    connect(m_probe->Client(), &THttpCli::OnLocationChange, this, &TDownloadTask::OnProbeLocation);
    connect(m_probe->Client(), &THttpCli::OnHeaderData, this, &TDownloadTask::OnProbeHeader);
    connect(m_probe, &TRangeProbe::Done, this, &TDownloadTask::OnProbeDone);
    connect(m_probe, &TRangeProbe::Retrying, this, &TDownloadTask::NoteRetry);
    connect(m_probe, &TRangeProbe::GaveUp, this, &TDownloadTask::OnProbeGaveUp);
    m_partial = std::make_unique<TPartialFile>(this, [this](const QString& text) { AddLog(text); });
    m_ownLimit = new TRateLimiter(this);
    Downloader->SetLimits({m_ownLimit});
}

void TDownloadTask::UseOverallLimit(TRateLimiter* overall) {
    Downloader->SetLimits({overall, m_ownLimit});
}

void TDownloadTask::SetSpeedLimit(int kbPerSecond) {
    ItemInfo.SpeedLimit = qMax(0, kbPerSecond);
    m_ownLimit->SetRate(qint64(ItemInfo.SpeedLimit) * 1024);
}

TDownloadTask::~TDownloadTask() {
    m_destroying = true;
    if (m_active)
        Stop(true);
    m_watchdog->stop();
    m_saveTimer->stop();
    ClosePartial();
    // The blocks, then the table saved by the stop above, reach the disk before the task is gone.
    m_partial->Shutdown();
}

bool TDownloadTask::Resumable() const {
    return m_probe->Resumable();
}

int TDownloadTask::TimeOutSeconds() const {
    return m_owner ? m_owner->TimeOut : 30;
}

int TDownloadTask::IdleMs() const {
    // A connection silent for half of TimeOut is dropped and its range asked again, well before the
    // watchdog gives up on the whole task; without a time-out setting, after 30 s.
    const int t = TimeOutSeconds();
    return t > 0 ? qMax(1000, t * 500) : 30000;
}

void TDownloadTask::AddLog(const QString& text) {
    if (!ItemInfo.Log)
        return;
    ItemInfo.Log->append(text);
    if (ItemInfo.Log->size() > kMaxLogLines)
        ItemInfo.Log->remove(0, ItemInfo.Log->size() - kMaxLogLines);
}

void TDownloadTask::SetStatus(const QString& text, TTaskStatus status) {
    if (m_destroying || m_released)
        return;
    m_status = status;
    m_active = status == TTaskStatus::Probing || status == TTaskStatus::Running || status == TTaskStatus::Paused;
    if (status == TTaskStatus::Running) {
        // The stall watchdog counts from the moment the transfer runs.
        m_stallMark = QDateTime::currentDateTime();
        m_stallCount = Downloader->BytesWritten();
        m_stallHeld = false;
        m_watchdog->start();
        m_saveTimer->start(qMax(100, SaveIntervalMs));
    } else {
        m_saveTimer->stop();
    }
    AddLog(text);
    emit OnStatusChange(this, m_status, ItemInfo);
}

void TDownloadTask::Query() {
    if (m_givenURL.isEmpty())
        m_givenURL = ItemInfo.URL;
    if (!RoomForTransfer())
        return;
    SetStatus(QStringLiteral("Query download URL."), TTaskStatus::Probing);
    m_probe->Client()->SetManager(Downloader->ManagerFor(ItemInfo.URL, ProxyInfo));
    m_probe->Start(ItemInfo.URL, IdleMs(), ProxyInfo);
}

void TDownloadTask::OnProbeLocation(const QString& url) {
    if (m_destroying || m_released)
        return;
    ItemInfo.URL = url;
}

void TDownloadTask::OnProbeHeader(const QString& line) {
    if (m_destroying || m_released || !line.contains(QLatin1String("filename="), Qt::CaseInsensitive))
        return;
    const QString name = NameFromHeaderLine(line);
    const QString ext = ExtOf(name);
    if (ext.size() == 4)
        ItemInfo.Ext = ext;
    if (!name.isEmpty() && (!AutoName || ItemInfo.Title.isEmpty())) {
        SetFileName(name);
    }
}

void TDownloadTask::NameAfterProbe(bool transportOk) {
    if (ItemInfo.FileName.isEmpty())
        SetFileName(TaskFileName(ItemInfo.Title, ItemInfo.URL, AutoName, transportOk, &ItemInfo.Ext));
}

void TDownloadTask::SetFileName(const QString& name) {
    ItemInfo.FileName = name;
    FilePath = ItemInfo.SaveDir + name;
}

void TDownloadTask::OnProbeGaveUp(const QString& text) {
    ClearRetry();
    m_resultKind = TTransferResult::TKind::Unreachable;
    m_resultText = text;
    SetStatus(m_resultText, TTaskStatus::Failed);
    LetGo();
}

void TDownloadTask::OnProbeDone(int error) {
    ClearRetry();
    const THttpCli* cli = m_probe->Client();
    const int status = cli->StatusCode();
    if (error != httpErrNone)
        AddLog(QStringLiteral("Range probe failed: ") + cli->ErrorText());
    if (error == httpErrNone && GivesStream())
        return StartStream();
    if (error == httpErrNone && SniffStream())
        return;  // a text reply: its first line tells a playlist
    NameAfterProbe(error == httpErrNone);
    Restart();
    // The probe's HTTP error goes to the log; the task has been started all the same.
    if (status >= 400 && status != 401 && status != 407)
        AddLog(cli->ReasonPhrase().isEmpty() ? QStringLiteral("HTTP %1").arg(status) : cli->ReasonPhrase());
}

void TDownloadTask::Restart() {
    if (m_stream)
        return StartStream();
    // One part per MiB at the start, up to the connections setting; parts of later splits come on their own.
    Downloader->PartCount = m_probe->Resumable() ? RangePlan::StartParts(m_probe->Length(), Connections) : 1;
    StartDownload();
}

QStringList TDownloadTask::OwnAddresses() const {
    return {m_givenURL, ItemInfo.URL, ItemInfo.RenewedFrom};
}

void TDownloadTask::PrepareDownloader() {
    Downloader->Parts.clear();
    Downloader->ExpectedLength = -1;
    Downloader->ExpectedETag.clear();
    Downloader->ExpectedLastModified.clear();
    Downloader->URL = ItemInfo.URL;
    Downloader->ProxyInfo = ProxyInfo;
    Downloader->MaxConnections = Connections;
    Downloader->IdleTimeoutMs = IdleMs();
    Downloader->UnreachableLimitMs = UnreachableLimitMs;
    Downloader->KnownLength = m_probe->Resumable() ? m_probe->Length() : -1;
    Downloader->KnownETag = m_probe->ETag();
    Downloader->KnownLastModified = m_probe->LastModified();
    Downloader->RefuseWebPages =
        !TMultipartHttpDownloader::NamesWebPage(m_givenURL.isEmpty() ? ItemInfo.URL : m_givenURL) &&
        !TMultipartHttpDownloader::NamesWebPage(ItemInfo.URL);
}

void TDownloadTask::FailStart(const QString& error) {
    m_resultKind = TTransferResult::TKind::WriteError;
    m_resultText = error;
    SetStatus(Hint(TTaskHint::StartFailed) + QLatin1Char(' ') + error, TTaskStatus::Failed);
    LetGo();
}

void TDownloadTask::StartDownload() {
    m_completedOk = false;
    m_stopped = false;
    ClosePartial();
    if (!RoomForTransfer())
        return;
    PrepareDownloader();
    QString err;
    bool existed = false;
    if (!TakePartial(&existed, &err))
        return FailStart(err);
    // A probe without an answer says nothing about the server: a part table of an earlier run is
    // kept and checked against the first reply instead of being thrown away with its bytes.
    const bool useTable = m_probe->Resumable() || m_probe->Failed();
    if (useTable && existed && QFileInfo::exists(TablePath()))
        LoadPartTable(TablePath());
    const bool reopen = existed && useTable && !Downloader->Parts.isEmpty();
    if (!reopen) {
        // A partial file made anew always starts from byte 0.
        Downloader->Parts.clear();
        Downloader->ExpectedLength = -1;
        m_partial->ResetFailures();
        if (!m_partial->Truncate(&err))
            return FailStart(err);
    } else if (!m_probe->Resumable() && Downloader->Parts.size() > 1) {
        Downloader->PartCount = Connections;  // the table was made with ranges
    }
    Downloader->StateFileName = m_partial->Path() + QStringLiteral(".Status");
    if (!OpenPartial(&err))
        return FailStart(err);
    SetStatus(
        Hint(TTaskHint::Started) + QLatin1Char(' ') + QLocale().toString(QTime::currentTime(), QLocale::LongFormat),
        TTaskStatus::Running);
    if (!Downloader->Start(&err)) {
        ClosePartial();
        SetStatus(Hint(TTaskHint::StartFailed) + QStringLiteral(" EDownloadError: ") + err, TTaskStatus::Failed);
        LetGo();
    }
}

void TDownloadTask::OnDownloaderDisplay(const QString& text) {
    if (m_destroying || m_released || m_stopped)
        return;  // after a stop only the closing texts of the aborted ranges would follow
    AddLog(text);
}

void TDownloadTask::OnDownloaderFirstReply() {
    if (m_destroying || m_released || m_stopped)
        return;
    ItemInfo.Size = Downloader->ContentLength();
    emit OnBeginData(Downloader, ItemInfo);
}

void TDownloadTask::OnDownloaderStats() {
    if (m_destroying || m_released)
        return;
    if (m_retry->Waiting()) {
        if (Downloader->InOutage())
            return;  // the row shows the retry, not a speed of 0
        ClearRetry();
    }
    if (ItemInfo.RowId < 0)
        return;
    ItemInfo.Elapsed = Downloader->ElapsedTime();
    emit OnGetData(Downloader, Downloader->PercentDone(), Downloader->CurrentSpeed(), ItemInfo);
}

bool TDownloadTask::MoveToFinalName(QString* error) {
    QString name = ItemInfo.FileName;
    if (!m_partial->MoveTo(ItemInfo.SaveDir, &name, error))
        return false;
    SetFileName(name);
    return true;
}

void TDownloadTask::OnDownloaderDone(const TTransferResult& result) {
    m_resultText = result.Reason;
    m_resultKind = result.Kind;
    m_resultStatus = result.Status;
    m_completedOk = result.Ok() && !m_stopped;
    if (m_released || m_status == TTaskStatus::Paused) {
        ClosePartial();
        Finish();
        return;
    }
    if (m_completedOk) {
        QString err;
        const QString table = TablePath();
        const QString state = m_partial->Path() + QStringLiteral(".Status");
        if (MoveToFinalName(&err)) {
            ClosePartial();
            m_partial->LetGo();
            m_partial->PostRemove({table, state});  // the state file may be left by a pause in an earlier run
        } else {
            // The bytes are complete and stay, with a table that says so, for another try.
            m_completedOk = false;
            m_resultKind = TTransferResult::TKind::WriteError;
            m_resultText = err;
            PostSave();
            ClosePartial();
        }
    } else if (!result.Stopped()) {
        if (Downloader->BytesWritten() == 0 && Downloader->CurrentParts().isEmpty() && m_partial->OpenAndEmpty()) {
            // Nothing was ever written: no empty partial file is left behind.
            ClosePartial();
            DropPartial(true);
        } else {
            PostSave();  // keep what was written for a restart
            ClosePartial();
        }
    } else {
        ClosePartial();
    }
    Finish();
}

void TDownloadTask::Finish() {
    if (m_status == TTaskStatus::Paused && !m_released)
        return;  // the completion that follows a pause
    m_watchdog->stop();
    ClearRetry();
    m_saveTimer->stop();
    LetGo();
    if (m_released) {
        m_active = false;
        m_status = TTaskStatus::Removed;
        ClosePartial();
        if (m_keepFiles) {
            DropPartial(false);  // the partial file and its table stay for a later run
            return;
        }
        // A task that never started in this run (waiting, or still probing) owns the files of an
        // earlier run all the same, unless another task here is to go on with them.
        if (!m_partial->TakenThisRun() && !ItemInfo.FileName.isEmpty()) {
            if (!m_owner || !m_owner->OtherGoesOnWith(this))
                RemoveUnheldPartial(FilePath);
        } else {
            DropPartial(true);
        }
        return;
    }
    if (m_completedOk) {
        m_completedOk = false;
        m_active = false;
        if (m_status != TTaskStatus::Failed)
            m_status = TTaskStatus::Finished;
        SetStatus(Hint(TTaskHint::Completed), m_status);
        return;
    }
    if (m_stopped) {
        // Ended by the task itself (Stop, watchdog): the transfer is not complete, and the aborted
        // completion that follows adds no second report.
        m_active = false;
        return;
    }
    SetStatus(m_resultText, TTaskStatus::Failed);
}

void TDownloadTask::Pause() {
    if (m_status == TTaskStatus::Paused)
        return;
    if (m_stream)
        return PauseStream();
    const bool probing = m_status == TTaskStatus::Probing && !m_probe->Answered();
    SetStatus(Hint(TTaskHint::UserPause), TTaskStatus::Paused);
    ClearRetry();
    if (probing) {
        m_probe->StopRetry();
        m_probe->Abort();  // the resume asks again
        return;
    }
    QString err;
    if (!Downloader->Pause(&err))
        AddLog(err);
    PostSave();
    ClosePartial();
}

bool TDownloadTask::Resume(QString* error) {
    if (m_status != TTaskStatus::Paused)
        return true;
    if (!m_probe->Answered()) {
        Query();  // paused while the range probe was under way
        return true;
    }
    if (m_stream)
        return ResumeStream();
    if (m_probe->Resumable()) {
        Downloader->StateFileName = m_partial->Path() + QStringLiteral(".Status");
        if (!m_partial->Vanished())
            return ResumeTransfer(error);
        // The partial file went away while paused: its bytes are gone, so the transfer starts over.
        AddLog(QStringLiteral("The partial file is gone; starting again from byte 0"));
        QFile::remove(Downloader->StateFileName);
        DropPartial(false);
    }
    Restart();
    if (m_status != TTaskStatus::Failed)
        SetStatus(Hint(TTaskHint::Resumed), TTaskStatus::Running);
    return true;
}

bool TDownloadTask::ResumeTransfer(QString* error) {
    if (!RoomForTransfer())
        return true;
    QString err;
    if (!OpenPartial(&err)) {
        AddLog(err);
        if (error)
            *error = err;
        return false;
    }
    m_completedOk = false;
    m_stopped = false;
    if (!Downloader->Resume(&err)) {
        ClosePartial();
        SetStatus(Hint(TTaskHint::ResumeFailed) + QStringLiteral(" EDownloadError: ") + err, TTaskStatus::Failed);
        return true;
    }
    SetStatus(Hint(TTaskHint::Started), TTaskStatus::Running);
    SetStatus(Hint(TTaskHint::Resumed), TTaskStatus::Running);
    return true;
}

void TDownloadTask::Stop(bool report) {
    if (m_status == TTaskStatus::Aborted)
        return;
    if (m_stream)
        return StopStream(report);
    m_stopped = true;
    m_completedOk = false;
    m_probe->StopRetry();
    ClearRetry();
    m_probe->Abort();
    Downloader->Abort();
    if (m_status != TTaskStatus::Failed && m_status != TTaskStatus::Removed)
        PostSave();
    ClosePartial();
    // Stopped before a byte arrived: no empty partial file without a table stays to hold the name.
    if (Downloader->CurrentParts().isEmpty() && !QFileInfo::exists(TablePath()) && m_partial->LockedAndEmpty())
        DropPartial(true);
    if (report)
        SetStatus(Hint(TTaskHint::UserAbort), TTaskStatus::Aborted);
    Finish();
}

void TDownloadTask::Release(bool keepFiles) {
    m_released = true;
    m_keepFiles = keepFiles;
    m_watchdog->stop();
    m_probe->StopRetry();
    m_retry->StopTicking();
    if (m_active)
        Stop(false);
    else
        Finish();
}

void TDownloadTask::OnWatchdog() {
    // A stream's requests have their own idle limit.
    if (!m_active || m_destroying || m_released || m_status != TTaskStatus::Running || m_stream)
        return;
    // Only bytes written count as progress: requests that come and go without data do not. While the
    // replies wait for the disk the network is not at fault; then what the disk takes counts. A server
    // that cannot be reached has its own, longer limit in the downloader.
    const bool held = Downloader->WaitsForDisk();
    const qint64 count = held ? Downloader->BytesStored() : Downloader->BytesWritten();
    if (count != m_stallCount || held != m_stallHeld || Downloader->InOutage()) {
        m_stallCount = count;
        m_stallHeld = held;
        m_stallMark = QDateTime::currentDateTime();
        return;
    }
    const int limit = TimeOutSeconds();
    if (limit > 0 && m_stallMark.secsTo(QDateTime::currentDateTime()) > limit) {
        m_watchdog->stop();
        m_stopped = true;
        const qint64 waiting = Downloader->Sink ? Downloader->Sink->Queued() : 0;
        Downloader->Abort();
        PostSave();  // what arrived so far is kept
        m_resultKind = TTransferResult::TKind::GaveUp;
        if (held) {
            m_resultText = QStringLiteral("The disk is not keeping up (nothing written for %1 s, %2 bytes waiting)")
                               .arg(limit)
                               .arg(waiting);
            SetStatus(m_resultText, TTaskStatus::Failed);
        } else {
            m_resultText = Hint(TTaskHint::Overtime);
            SetStatus(m_resultText, TTaskStatus::Failed);
        }
        Stop(false);
    }
}

void TDownloadTask::NoteRetry(int delayMs, const QString& reason) {
    if (m_destroying || m_released || (m_status != TTaskStatus::Running && m_status != TTaskStatus::Probing))
        return;
    const QString line = m_retry->Start(delayMs, reason);
    if (!line.isEmpty())
        AddLog(line);
    emit OnRetry(this, TRetryCountdown::Seconds(delayMs), reason, ItemInfo);
}

void TDownloadTask::OnRetryTick(int seconds, const QString& reason) {
    if (m_destroying || m_released) {
        m_retry->StopTicking();
        return;
    }
    emit OnRetry(this, seconds, reason, ItemInfo);
}

void TDownloadTask::ClearRetry() {
    if (m_retry->Clear() && !m_destroying && !m_released)
        emit OnRetry(this, 0, QString(), ItemInfo);
}

void TDownloadTask::OnSaveTick() {
    if (m_status == TTaskStatus::Running && !m_destroying && !m_released)
        PostSave();
}
