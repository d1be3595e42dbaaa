#include "download/DownloadJob.h"

#include "core/TVDFun.h"
#include "platform/ini/IniFile.h"

#include <QFileInfo>
#include <QLocale>
#include <QTime>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// 255 bytes of a file name, less ".bkd.Status" and room for a "(nnnnn)" prefix.
constexpr int kNameBudget = 255 - 11 - 7;
constexpr int kMaxLogLines = 5000;
constexpr int kSaveIntervalMs = 5000;

bool IsControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control;
}
}  // namespace

namespace JobNaming {

QString CleanFileName(const QString& text) {
    static const QString removed = QStringLiteral("\\/:*?\"<>|-().");
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!removed.contains(c) && !IsControl(c))
            out.append(c);
    // Trim spaces only (as the naming rule says), not other white space.
    qsizetype b = 0, e = out.size();
    while (b < e && out[b] == QLatin1Char(' ')) ++b;
    while (e > b && out[e - 1] == QLatin1Char(' ')) --e;
    return out.mid(b, e - b);
}

QString ExtOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

QString SafeExt(const QString& ext) {
    static const QRegularExpression re(QStringLiteral("^\\.\\w{1,8}$"), QRegularExpression::UseUnicodePropertiesOption);
    return re.match(ext).hasMatch() ? ext : QString();
}

QString FitName(const QString& base, const QString& ext) {
    QString b = base;
    const int extBytes = ext.toUtf8().size();
    while (!b.isEmpty() && b.toUtf8().size() + extBytes > kNameBudget) {
        b.chop(1);
        if (!b.isEmpty() && b.back().isHighSurrogate())
            b.chop(1);
    }
    return b.isEmpty() ? QString() : b.trimmed() + ext;
}

QString NameFromHeaderLine(const QString& line) {
    const qsizetype at = line.indexOf(QLatin1String("filename="), 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    QString value = line.mid(at + 9).trimmed();
    if (value.startsWith(QLatin1Char('"'))) {
        value.remove(0, 1);
        const qsizetype q = value.indexOf(QLatin1Char('"'));
        if (q >= 0)
            value.truncate(q);
    } else {
        const qsizetype semi = value.indexOf(QLatin1Char(';'));
        if (semi >= 0)
            value.truncate(semi);
        if (value.endsWith(QLatin1Char('"')))
            value.chop(1);
    }
    // Only the last path component counts, whatever separator the server used.
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    value = value.mid(value.lastIndexOf(QLatin1Char('/')) + 1);
    QString ext = SafeExt(ExtOf(value));
    QString base = CleanFileName(ext.isEmpty() ? value : value.left(value.size() - ext.size()));
    if (base.isEmpty()) {
        // ".bashrc": the extension is all there is, so it becomes the name.
        base = CleanFileName(value);
        ext.clear();
    }
    return FitName(base, ext);
}

QString NameFromUrl(const QString& url) {
    static const QRegularExpression re(QStringLiteral("[^\\\\/&?:*\"<>|()]+.\\.\\w{2,4}$"));
    const auto m = re.match(url);
    if (!m.hasMatch())
        return {};
    const QString name = m.captured(0);
    const QString ext = SafeExt(ExtOf(name));
    return FitName(CleanFileName(name.left(name.size() - ext.size())), ext);
}

QString SafeGivenName(const QString& name) {
    static const QString removed = QStringLiteral("\\/:*?\"<>|");
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    n = n.mid(n.lastIndexOf(QLatin1Char('/')) + 1);
    QString out;
    for (QChar c : n)
        if (!removed.contains(c) && !IsControl(c))
            out.append(c);
    out = out.trimmed();
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);  // no "..", no hidden files
    if (out.isEmpty())
        return {};
    const QString ext = SafeExt(ExtOf(out));
    return FitName(out.left(out.size() - ext.size()), ext);
}

}  // namespace JobNaming

using namespace JobNaming;

// ---------------------------------------------------------------------------------------------- TJob

TJob::TJob(QObject* parent) : QObject(parent) {
    Downloader = new TMultipartHttpDownloader(this);
    connect(Downloader, &TMultipartHttpDownloader::OnDisplay, this, &TJob::OnDownloaderDisplay);
    connect(Downloader, &TMultipartHttpDownloader::OnShowStats, this, &TJob::OnDownloaderStats);
    connect(Downloader, &TMultipartHttpDownloader::OnRequestDone, this, &TJob::OnDownloaderDone);
    Watchdog = new QTimer(this);
    Watchdog->setInterval(1000);
    connect(Watchdog, &QTimer::timeout, this, &TJob::OnWatchdog);
    m_saveTimer = new QTimer(this);
    m_saveTimer->setInterval(kSaveIntervalMs);
    connect(m_saveTimer, &QTimer::timeout, this, &TJob::OnSaveTick);
    Probe = new THttpCli(this, Downloader->Manager());
    connect(Probe, &THttpCli::OnLocationChange, this, &TJob::OnProbeLocation);
    connect(Probe, &THttpCli::OnHeaderData, this, &TJob::OnProbeHeader);
    connect(Probe, &THttpCli::OnRequestDone, this, &TJob::OnProbeDone);
}

TJob::~TJob() {
    Destroying = true;
    if (Active)
        Stop(true);
    Watchdog->stop();
    m_saveTimer->stop();
    ClosePartial();
}

int TJob::TimeOutSeconds() const {
    return Owner ? Owner->TimeOut : 30;
}

int TJob::IdleMs() const {
    // A connection silent for half of TimeOut is dropped and its range asked again, well before the
    // watchdog gives up on the whole task; without a time-out setting, after 30 s.
    const int t = TimeOutSeconds();
    return t > 0 ? qMax(1000, t * 500) : 30000;
}

void TJob::AddLog(const QString& text) {
    if (!ItemInfo.Log)
        return;
    ItemInfo.Log->append(text);
    if (ItemInfo.Log->size() > kMaxLogLines)
        ItemInfo.Log->remove(0, ItemInfo.Log->size() - kMaxLogLines);
}

void TJob::SetStatus(const QString& text, TJobStatus status) {
    if (Destroying || Released)
        return;
    Status = status;
    Active = status == jsLoad || status == jsRun || status == jsStop;
    if (status == jsFinish && QFileInfo::exists(Partial())) {
        ClosePartial();
        QFile::rename(Partial(), FilePath);
    }
    if (status == jsRun) {
        // The stall watchdog counts from the moment the transfer runs.
        StallMark = QDateTime::currentDateTime();
        StallCount = Downloader->RcvdCount();
        Watchdog->start();
        m_saveTimer->start();
    } else {
        m_saveTimer->stop();
    }
    AddLog(text);
    if (Owner)
        emit Owner->OnStatusChange(this, Status, ItemInfo);
}

void TJob::Query() {
    SetStatus(QStringLiteral("Query download URL."), jsLoad);
    Probe->URL = ItemInfo.URL;
    Probe->ContentRangeBegin = QStringLiteral("0");
    Probe->ContentRangeEnd = QStringLiteral("1");
    Probe->IdleTimeoutMs = IdleMs();
    ApplyProxyInfo(*Probe, ProxyInfo);
    Probe->HeadASync();
}

void TJob::OnProbeLocation(const QString& url) {
    if (Destroying || Released)
        return;
    ItemInfo.URL = url;
}

void TJob::OnProbeHeader(const QString& line) {
    if (Destroying || Released || !line.contains(QLatin1String("filename="), Qt::CaseInsensitive))
        return;
    const QString name = NameFromHeaderLine(line);
    const QString ext = ExtOf(name);
    if (ext.size() == 4)
        ItemInfo.Ext = ext;
    if (!name.isEmpty() && (!AutoName || ItemInfo.Title.isEmpty())) {
        ItemInfo.FileName = name;
        FilePath = ItemInfo.SaveDir + name;
    }
}

void TJob::NameAfterProbe(bool transportOk) {
    if (!ItemInfo.FileName.isEmpty())
        return;
    QString name;
    if (AutoName && !ItemInfo.Title.isEmpty()) {
        name = FitName(CleanFileName(ItemInfo.Title), SafeExt(ItemInfo.Ext));
    } else if (transportOk) {
        name = NameFromUrl(ItemInfo.URL);
        if (!name.isEmpty())
            ItemInfo.Ext = ExtOf(name);
    }
    // A task always has a file of its own inside the save folder.
    if (name.isEmpty())
        name = QStringLiteral("download") + SafeExt(ItemInfo.Ext);
    ItemInfo.FileName = name;
    FilePath = ItemInfo.SaveDir + name;
}

void TJob::OnProbeDone(int error) {
    if (Destroying || Released || Status != jsLoad)
        return;
    Resumable = error == httpErrNone && Probe->ContentLength() == 2;
    NameAfterProbe(error == httpErrNone);
    const int status = Probe->StatusCode();
    Restart();
    // The probe's HTTP error goes to the log; the task has been started all the same.
    if (status >= 400 && status != 401 && status != 407)
        AddLog(Probe->ReasonPhrase().isEmpty() ? QStringLiteral("HTTP %1").arg(status) : Probe->ReasonPhrase());
}

void TJob::Restart() {
    Downloader->PartCount = Resumable ? 5 : 1;
    StartDownload();
}

bool TJob::OpenPartial(const QString& path, bool keep, QString* error) {
    ClosePartial();
    auto f = std::make_unique<QFile>(path);
    const QIODevice::OpenMode mode = keep ? QIODevice::ReadWrite : (QIODevice::ReadWrite | QIODevice::Truncate);
    if (!f->open(mode | QIODevice::Unbuffered)) {
        *error = (keep ? QStringLiteral("EFOpenError: ") : QStringLiteral("EFCreateError: ")) +
                 QStringLiteral("Cannot open file \"%1\". %2").arg(path, f->errorString());
        return false;
    }
    // Other instances see the partial file as in use while this task writes it.
    ::flock(f->handle(), LOCK_EX | LOCK_NB);
    m_file = std::move(f);
    Downloader->FileStream = m_file.get();
    return true;
}

void TJob::ClosePartial() {
    if (!m_file)
        return;
    if (Downloader->FileStream == m_file.get())
        Downloader->FileStream = nullptr;
    m_file->close();  // also releases the lock
    m_file.reset();
}

void TJob::StartDownload() {
    m_completedOk = false;
    m_stopped = false;
    MakeUniqueName(QString());
    Downloader->Parts.clear();
    Downloader->ExpectedLength = -1;
    Downloader->ExpectedETag.clear();
    Downloader->ExpectedLastModified.clear();
    QString partial = Partial();
    if (Resumable && QFileInfo::exists(FilePath + QStringLiteral(".cfg")))
        LoadPartTable(FilePath + QStringLiteral(".cfg"));
    Downloader->URL = ItemInfo.URL;
    Downloader->ProxyInfo = ProxyInfo;
    Downloader->IdleTimeoutMs = IdleMs();
    bool reopen = QFileInfo::exists(partial) && Resumable && !Downloader->Parts.isEmpty();
    if (QFileInfo::exists(partial) && IsFileLocked(partial)) {
        MakeUniqueName(QStringLiteral(".bkd"));
        partial = Partial();
        reopen = false;
    }
    if (!reopen) {
        // A partial file made anew always starts from byte 0.
        Downloader->Parts.clear();
        Downloader->ExpectedLength = -1;
    }
    Downloader->StateFileName = partial + QStringLiteral(".Status");
    QString err;
    if (!OpenPartial(partial, reopen, &err)) {
        ResultText = err;
        SetStatus(Hints.value(6) + err, jsError);
        return;
    }
    SetStatus(Hints.value(3) + QLatin1Char(' ') + QLocale().toString(QTime::currentTime(), QLocale::LongFormat), jsRun);
    if (!Downloader->Start(&err)) {
        ClosePartial();
        SetStatus(Hints.value(6) + QStringLiteral("EDownloadError: ") + err, jsError);
    }
}

void TJob::OnDownloaderDisplay(const QString& text) {
    if (Destroying || Released || m_stopped)
        return;  // after a stop only the closing texts of the aborted ranges would follow
    AddLog(text);
    if (text == QLatin1String("GetASyncRequestDone")) {
        StallMark = QDateTime::currentDateTime();
        ItemInfo.Size = Downloader->ContentLength();
        if (Owner)
            emit Owner->OnBeginData(Downloader, ItemInfo);
    }
}

void TJob::OnDownloaderStats() {
    if (Destroying || Released || !ItemInfo.Item)
        return;
    ItemInfo.Elapsed = Downloader->ElapsedTime();
    if (Owner)
        emit Owner->OnGetData(Downloader, Downloader->PercentDone(), Downloader->CurrentSpeed(), ItemInfo);
}

void TJob::OnDownloaderDone(int code, const QString& reason) {
    ClosePartial();
    ResultCode = code;
    ResultText = reason;
    m_completedOk = (code == 200 || code == 0) && !m_stopped;
    if (code == 200) {
        QFile::remove(FilePath + QStringLiteral(".cfg"));
        QFile::remove(Partial() + QStringLiteral(".Status"));  // left by a pause in an earlier run
    } else if (code != 0 && code != 204 && code != 503 && !Released)
        SavePartTable(FilePath + QStringLiteral(".cfg"));  // keep what was written for a restart
    Finish();
}

void TJob::Finish() {
    if (Status == jsStop && !Released)
        return;  // the completion that follows a pause
    Watchdog->stop();
    m_saveTimer->stop();
    if (Released) {
        Active = false;
        Status = jsDelete;
        QFile::remove(FilePath + QStringLiteral(".cfg"));
        QFile::remove(Partial());
        QFile::remove(Partial() + QStringLiteral(".Status"));
        return;
    }
    if (m_completedOk) {
        m_completedOk = false;
        Active = false;
        if (Status != jsError)
            Status = jsFinish;
        SetStatus(Hints.value(2), Status);
        return;
    }
    if (m_stopped) {
        // Ended by the task itself (Stop, watchdog): the transfer is not complete, and the aborted
        // completion that follows adds no second report.
        Active = false;
        return;
    }
    SetStatus(ResultText, jsError);
}

void TJob::Pause() {
    if (Status == jsStop)
        return;
    SetStatus(Hints.value(7), jsStop);
    QString err;
    if (!Downloader->Pause(&err))
        AddLog(err);
    SavePartTable(FilePath + QStringLiteral(".cfg"));
    ClosePartial();
}

bool TJob::Resume(QString* error) {
    if (Status != jsStop)
        return true;
    if (Resumable) {
        Downloader->StateFileName = Partial() + QStringLiteral(".Status");
        QString err;
        if (!OpenPartial(Partial(), true, &err)) {
            AddLog(err);
            if (error)
                *error = err;
            return false;
        }
        m_completedOk = false;
        m_stopped = false;
        if (!Downloader->Resume(&err)) {
            ClosePartial();
            SetStatus(Hints.value(4) + QStringLiteral(" EDownloadError: ") + err, jsError);
            return true;
        }
        SetStatus(Hints.value(3), jsRun);
    } else {
        Restart();
        if (Status == jsError)
            return true;
    }
    SetStatus(Hints.value(5), jsRun);
    return true;
}

void TJob::Stop(bool report) {
    if (Status == jsAbort)
        return;
    m_stopped = true;
    m_completedOk = false;
    Probe->Abort();
    Downloader->Abort();
    if (Status != jsError && Status != jsDelete)
        SavePartTable(FilePath + QStringLiteral(".cfg"));
    ClosePartial();
    if (report)
        SetStatus(Hints.value(0), jsAbort);
    Finish();
}

void TJob::Release() {
    Released = true;
    Watchdog->stop();
    if (Active)
        Stop(false);
    else
        Finish();
}

void TJob::OnWatchdog() {
    if (!Active || Destroying || Released || Status != jsRun)
        return;
    const qint64 count = Downloader->RcvdCount();
    if (count != StallCount) {
        StallCount = count;
        StallMark = QDateTime::currentDateTime();
        return;
    }
    const int limit = TimeOutSeconds();
    if (limit > 0 && StallMark.secsTo(QDateTime::currentDateTime()) > limit) {
        Watchdog->stop();
        m_stopped = true;
        Downloader->Abort();
        SavePartTable(FilePath + QStringLiteral(".cfg"));  // what arrived so far is kept
        SetStatus(Hints.value(1), jsError);
        Stop(false);
    }
}

void TJob::OnSaveTick() {
    if (Status == jsRun && !Destroying && !Released)
        SavePartTable(FilePath + QStringLiteral(".cfg"));
}

void TJob::MakeUniqueName(const QString& suffix) {
    if (!QFileInfo::exists(FilePath + suffix))
        return;
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = QStringLiteral("(%1)").arg(n) + ItemInfo.FileName;
        if (!QFileInfo::exists(ItemInfo.SaveDir + candidate)) {
            ItemInfo.FileName = candidate;
            FilePath = ItemInfo.SaveDir + candidate;
            return;
        }
    }
}

bool TJob::LoadPartTable(const QString& fileName) {
    TIniFile ini(fileName);
    static const QRegularExpression jobRe(QStringLiteral("^Job\\d+$"), QRegularExpression::CaseInsensitiveOption);
    int n = 0;
    for (const QString& s : ini.ReadSections())
        if (jobRe.match(s).hasMatch())
            ++n;
    QList<TPartRec> parts;
    for (int i = 0; i < n; ++i) {
        const QString sec = QStringLiteral("Job") + QString::number(i);
        TPartRec p;
        p.Index = i;
        p.RecSize = ini.ReadInt64(sec, QStringLiteral("RecSize"), 0);
        p.BeginSize = ini.ReadInt64(sec, QStringLiteral("BeginSize"), 0);
        p.EndSize = ini.ReadInt64(sec, QStringLiteral("EndSize"), 0);
        parts.append(p);
    }
    Downloader->Parts = parts;
    Downloader->ExpectedLength = ini.ReadInt64(QStringLiteral("Resource"), QStringLiteral("ContentLength"), -1);
    Downloader->ExpectedETag = ini.ReadString(QStringLiteral("Resource"), QStringLiteral("ETag"), QString());
    Downloader->ExpectedLastModified =
        ini.ReadString(QStringLiteral("Resource"), QStringLiteral("LastModified"), QString());
    return !parts.isEmpty();
}

bool TJob::SavePartTable(const QString& fileName) {
    const QList<TPartRec> parts = Downloader->CurrentParts();
    if (parts.isEmpty())
        return false;
    // The table may only count bytes that have reached the disk.
    if (m_file) {
        m_file->flush();
        ::fdatasync(m_file->handle());
    }
    TIniFile ini(fileName);
    static const QRegularExpression jobRe(QStringLiteral("^Job\\d+$"), QRegularExpression::CaseInsensitiveOption);
    for (const QString& s : ini.ReadSections())
        if (jobRe.match(s).hasMatch() && s.mid(3).toInt() >= parts.size())
            ini.EraseSection(s);  // a stale longer table must not change the count
    for (const TPartRec& p : parts) {
        const QString sec = QStringLiteral("Job") + QString::number(p.Index);
        ini.WriteInteger(sec, QStringLiteral("Index"), p.Index);
        ini.WriteInteger(sec, QStringLiteral("RecSize"), p.RecSize);
        ini.WriteInteger(sec, QStringLiteral("BeginSize"), p.BeginSize);
        ini.WriteInteger(sec, QStringLiteral("EndSize"), p.EndSize);
    }
    if (Downloader->ContentLength() > 0) {
        ini.WriteInteger(QStringLiteral("Resource"), QStringLiteral("ContentLength"), Downloader->ContentLength());
        ini.WriteString(QStringLiteral("Resource"), QStringLiteral("ETag"), Downloader->ETag());
        ini.WriteString(QStringLiteral("Resource"), QStringLiteral("LastModified"), Downloader->LastModified());
    }
    if (!ini.UpdateFile()) {
        AddLog(ini.ErrorString());
        return false;
    }
    return true;
}

// ------------------------------------------------------------------------------------- TDownloadJob

TDownloadJob::TDownloadJob(QObject* parent) : QObject(parent), m_hints(DefaultHints()) {
    qRegisterMetaType<TDownItemInfo>();
    qRegisterMetaType<TJobStatus>();
}

TDownloadJob::~TDownloadJob() {
    for (TJob* t : m_tasks) delete t;  // each teardown saves its part table when it was active
    m_tasks.clear();
}

QStringList TDownloadJob::DefaultHints() {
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

void TDownloadJob::SetHints(const QStringList& hints) {
    m_hints = hints;
}

int TDownloadJob::AddTask(const TDownItemInfo& info) {
    TDownItemInfo r = info;
    r.SaveDir = IncludeBackslash(r.SaveDir);
    r.FileName = SafeGivenName(r.FileName);
    r.Ext = SafeExt(r.Ext);
    const int index = m_tasks.size();
    auto* task = new TJob;  // owned by the array, destroyed in order by the destructor
    m_tasks.append(task);
    task->Hints = m_hints;
    task->ItemInfo = r;
    task->FilePath = r.SaveDir + r.FileName;
    task->AutoName = AutoName;
    task->Index = index;
    task->Owner = this;
    task->ProxyInfo.Assign(ProxyInfo);
    if (ActiveCount() < MaxJob)
        task->Query();
    else
        task->SetStatus(m_hints.value(8), jsWait);
    return index;
}

int TDownloadJob::ActiveCount() const {
    int n = 0;
    for (const TJob* t : m_tasks)
        if (t->Active)
            ++n;
    return n;
}

void TDownloadJob::StartWaiting() {
    if (ActiveCount() >= MaxJob)
        return;
    for (TJob* t : m_tasks) {
        if (t->Status == jsWait) {
            t->Query();
            return;
        }
    }
}
