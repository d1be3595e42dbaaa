#include "download/DownloadJob.h"

#include "core/TVDFun.h"
#include "platform/ini/IniFile.h"
#include "platform/os/FileOps.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QTime>
#include <QUrl>

#include <QThread>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// 255 bytes of a file name, less ".bkd.Status" and room for a "(nnnnn)" prefix.
constexpr int kNameBudget = 255 - 11 - 7;
constexpr int kMaxLogLines = 5000;

// Control characters and the invisible ones that change how a name reads: format characters
// (bidirectional overrides such as U+202E, zero-width marks, the byte-order mark) and the line and
// paragraph separators. "evil\u202Egpj.exe" would otherwise show as "evilexe.jpg".
bool IsControl(QChar c) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        return true;
    switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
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
    if (m.hasMatch()) {
        const QString name = m.captured(0);
        const QString ext = SafeExt(ExtOf(name));
        const QString fitted = FitName(CleanFileName(name.left(name.size() - ext.size())), ext);
        if (!fitted.isEmpty())
            return fitted;
    }
    // The rule wants two characters before the full stop ("p.bin" gives nothing): the address's last
    // path segment is taken when it is already a clean file name with such an extension. An address that
    // ends in a query still gives no name.
    const QUrl u(url);
    if (!u.isValid() || u.hasQuery() || u.hasFragment())
        return {};
    static const QRegularExpression shortExt(QStringLiteral("^\\.\\w{2,4}$"));
    const QString segment = u.fileName();
    const QString ext = ExtOf(segment);
    const QString base = segment.left(segment.size() - ext.size());
    if (!shortExt.match(ext).hasMatch() || base.isEmpty() || CleanFileName(base) != base)
        return {};
    return FitName(base, ext);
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

// ---------------------------------------------------------------------------------------- TDiskWorker

// Runs a task's disk work (writing the transfer's blocks, syncing the partial file, replacing the part
// table, removing side files) one job after the other on a thread of its own, so the thread that runs
// the task never waits for the disk: a write into the page cache can be held for a tenth of a second
// while the kernel writes back or commits the journal. A job's error text comes back to the task's
// log; a failed block goes back to the transfer through WhenWritten.
//
// TVD_TEST_DISK_RATE (bytes per second, read when a task is made) makes the blocks' writes that slow, a
// disk that cannot keep up, for tests; 0 writes nothing until the worker is drained. Unset: no limit.
class TDiskWorker : public QThread, public TBlockSink {
public:
    explicit TDiskWorker(TJob* job) : m_job(job) {
        bool ok = false;
        const qint64 rate = qEnvironmentVariable("TVD_TEST_DISK_RATE").toLongLong(&ok);
        m_rate = ok && rate >= 0 ? rate : -1;
    }
    ~TDiskWorker() override {
        Drain();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // The descriptor the blocks go to from now on (owned by the worker; -1 closes the last one once
    // the blocks before have been written).
    void SetFile(int fd) {
        struct stat st {};
        m_extent = fd >= 0 && ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
        Post([this, fd] {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = fd;
            return QString();
        });
    }
    // Forgets the blocks that failed: the partial file starts again.
    void ResetFailures() {
        Post([this] {
            m_failed.clear();
            m_pending = {};
            return QString();
        });
    }
    // Lowers what the parts count to the first block of each that did not reach the file. Worker
    // thread only.
    void Correct(QList<TPartRec>& parts) const {
        for (const auto& b : m_failed)
            for (TPartRec& p : parts)
                if (b.first >= p.BeginSize && b.first <= p.EndSize)
                    p.RecSize = qMin(p.RecSize, b.first - p.BeginSize);
    }
    // Blocks the caller until the blocks handed over so far are written.
    void WaitWritten() {
        std::promise<void> done;
        auto f = done.get_future();
        Post([&done] {
            done.set_value();
            return QString();
        });
        f.wait();
    }

    void Write(qint64 offset, QByteArray data) override {
        const qint64 n = data.size();
        m_queued += n;
        m_extent = qMax(m_extent.load(), offset + n);
        Post([this, offset, data = std::move(data)] {
            WriteBlock(offset, data);
            m_queued -= data.size();
            return QString();
        });
    }
    qint64 Queued() const override { return m_queued; }
    qint64 Size() const override { return m_extent; }
    qint64 Stored() const override { return m_stored; }
    void WhenFailed(QObject* context, std::function<void()> failed) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failContext = context;
        m_onFailure = std::move(failed);
    }
    void WhenWritten(QObject* context, std::function<void(const TFailure&)> done) override {
        Post([this, context, done = std::move(done)] {
            TFailure f = std::move(m_pending);
            m_pending = {};
            QMetaObject::invokeMethod(
                context, [done, f] { done(f); }, Qt::QueuedConnection);
            return QString();
        });
    }

    void Post(std::function<QString()> work) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Once drained at teardown the thread is gone: the work runs here rather than not at all.
            if (!m_quit || isRunning()) {
                m_queue.push_back(std::move(work));
                work = nullptr;
            }
        }
        if (work) {
            const QString error = work();
            if (!error.isEmpty())
                m_job->AddLog(error);
            return;
        }
        m_wake.notify_one();
        if (!isRunning() && !m_quit)
            start();
    }
    // Runs what is queued, then ends the thread.
    void Drain() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        wait();
    }

protected:
    void run() override {
        for (;;) {
            std::function<QString()> work;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                work = std::move(m_queue.front());
                m_queue.pop_front();
            }
            const QString error = work();
            if (!error.isEmpty())
                QMetaObject::invokeMethod(
                    m_job, [job = m_job, error] { job->AddLog(error); }, Qt::QueuedConnection);
        }
    }

private:
    void WriteBlock(qint64 offset, const QByteArray& data) {
        // After a failure the blocks behind it are not tried: the transfer stops on it anyway.
        if (m_pending.error.isEmpty()) {
            const char* p = data.constData();
            qint64 left = data.size(), at = offset;
            while (left > 0) {
                const qint64 chunk = Paced(left);
                const ssize_t w = m_fd >= 0 ? ::pwrite(m_fd, p, size_t(chunk), at) : -1;
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    const int err = m_fd < 0 ? EBADF : w < 0 ? errno : EIO;
                    m_pending.error = QString::fromLocal8Bit(std::strerror(err));
                    Notify();
                    break;
                }
                p += w;
                at += w;
                left -= w;
                m_stored += w;
            }
            if (left == 0)
                return;
        }
        m_pending.blocks.append({offset, data.size()});
        m_failed.append({offset, data.size()});
    }
    // The transfer hears of a failed write at once, not only when it next waits for the writes.
    void Notify() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failContext && m_onFailure)
            QMetaObject::invokeMethod(m_failContext, m_onFailure, Qt::QueuedConnection);
    }
    // How much of left to write now; with a test rate, after waiting as long as the disk would.
    qint64 Paced(qint64 left) {
        if (m_rate < 0)
            return left;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_rate == 0) {
            m_wake.wait(lock, [this] { return m_quit; });
            return left;
        }
        const qint64 chunk = qBound<qint64>(1, m_rate / 16, qMin<qint64>(left, 64 * 1024));
        m_wake.wait_for(lock, std::chrono::microseconds(chunk * 1000000 / m_rate), [this] { return m_quit; });
        return chunk;
    }

    TJob* m_job;
    int m_fd = -1;                          // worker thread only, as are the failures
    TFailure m_pending;                     // failures not yet handed over
    QList<QPair<qint64, qint64>> m_failed;  // every block that failed since the file started
    std::atomic<qint64> m_queued{0};
    std::atomic<qint64> m_extent{0};
    std::atomic<qint64> m_stored{0};
    qint64 m_rate = -1;                // bytes per second the writes may take (a test's slow disk); -1 = no limit
    QObject* m_failContext = nullptr;  // with m_onFailure under m_mutex
    std::function<void()> m_onFailure;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<QString()>> m_queue;
    bool m_quit = false;
};

namespace {

QString SystemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

struct TTableCopy {
    QString fileName;
    QList<TPartRec> parts;
    qint64 length = 0;
    QString etag, lastModified;
    QString url, finalUrl;  // the download address as given and after redirects
    QString playUrl;        // the play page it was resolved from
};

const QString kTableMarker = QStringLiteral("PartTable");

// What a side file beside a partial file is to a task that wants its name.
enum class TSideFile { Absent, Ours, Foreign };

// The lines of a small ini file as (section, key, value), or nothing when it is not one: a line
// outside any section, a comment or a line that is neither a section nor key=value. Side files of
// this program are a few kilobytes; a large file is someone else's.
std::optional<QList<std::array<QString, 3>>> IniLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 16 * 1024 * 1024)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(f.readAll());
    if (utf8.hasError())
        return std::nullopt;
    QList<std::array<QString, 3>> out;
    QString section;
    bool inSection = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            inSection = true;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inSection || eq <= 0)
            return std::nullopt;
        out.append({section, line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    if (!inSection)
        return std::nullopt;
    return out;
}

// NAME.cfg: a part table of this program has only "Job<n>" sections of numbers and the "Resource"
// section. One that names its download belongs to a task with one of those addresses; an older
// table without addresses (or without the marker) is continued as before, when its resource fits.
TSideFile ClassifyTable(const QString& path, const QStringList& addresses, const QString& playUrl) {
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return TSideFile::Absent;
    if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
        return TSideFile::Foreign;
    const auto lines = IniLines(path);
    if (!lines)
        return TSideFile::Foreign;
    static const QRegularExpression jobRe(QStringLiteral("^Job\\d+$"), QRegularExpression::CaseInsensitiveOption);
    static const QStringList jobKeys = {QStringLiteral("Index"), QStringLiteral("RecSize"), QStringLiteral("BeginSize"),
                                        QStringLiteral("EndSize")};
    bool parts = false;
    QStringList own;
    QString page;
    for (const auto& [section, key, value] : *lines) {
        if (section.compare(QLatin1String("Resource"), Qt::CaseInsensitive) == 0) {
            const bool address = key.compare(QLatin1String("URL"), Qt::CaseInsensitive) == 0 ||
                                 key.compare(QLatin1String("FinalURL"), Qt::CaseInsensitive) == 0;
            if (address && !value.isEmpty())
                own << value;
            if (key.compare(QLatin1String("PlayURL"), Qt::CaseInsensitive) == 0)
                page = value;
            continue;
        }
        bool number = false;
        TIniFile::ParseNumber(value, &number);
        if (!jobRe.match(section).hasMatch() || !jobKeys.contains(key, Qt::CaseInsensitive) || !number)
            return TSideFile::Foreign;
        parts = true;
    }
    if (!parts)
        return TSideFile::Foreign;
    if (own.isEmpty() || (!page.isEmpty() && page == playUrl.trimmed()))
        return TSideFile::Ours;
    for (const QString& a : addresses)
        if (!a.trimmed().isEmpty() && own.contains(a.trimmed()))
            return TSideFile::Ours;
    return TSideFile::Foreign;
}

// NAME.bkd.Status: a pause-state file of this program has a "GLOBAL" section and "PART_<n>" ones.
TSideFile ClassifyState(const QString& path) {
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return TSideFile::Absent;
    if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
        return TSideFile::Foreign;
    const auto lines = IniLines(path);
    if (!lines)
        return TSideFile::Foreign;
    static const QRegularExpression partRe(QStringLiteral("^PART_\\d+$"), QRegularExpression::CaseInsensitiveOption);
    bool global = false;
    for (const auto& l : *lines) {
        const bool g = l[0].compare(QLatin1String("GLOBAL"), Qt::CaseInsensitive) == 0;
        if (!g && !partRe.match(l[0]).hasMatch())
            return TSideFile::Foreign;
        global = global || g;
    }
    return global ? TSideFile::Ours : TSideFile::Foreign;
}

// A final name that is a side file of a partial file beside it (X.cfg or X.bkd.Status of X.bkd) is
// not free: the task of X writes and deletes it.
bool IsSideFileName(const QString& path) {
    for (const QLatin1String suffix : {QLatin1String(".cfg"), QLatin1String(".bkd.Status")}) {
        if (!path.endsWith(suffix))
            continue;
        const QString partial = path.left(path.size() - suffix.size()) + QStringLiteral(".bkd");
        if (QFileInfo::exists(partial) || QFileInfo(partial).isSymLink())
            return true;
    }
    return false;
}

// The table file: one "Job<n>" section per part (sections of a longer earlier table removed) and the
// validators of the resource in "Resource".
bool WriteTable(const TTableCopy& t, QString* error) {
    TIniFile ini(t.fileName);
    static const QRegularExpression jobRe(QStringLiteral("^Job\\d+$"), QRegularExpression::CaseInsensitiveOption);
    for (const QString& sec : ini.ReadSections())
        if (jobRe.match(sec).hasMatch() && sec.mid(3).toInt() >= t.parts.size())
            ini.EraseSection(sec);  // a stale longer table must not change the count
    for (const TPartRec& p : t.parts) {
        const QString sec = QStringLiteral("Job") + QString::number(p.Index);
        ini.WriteInteger(sec, QStringLiteral("Index"), p.Index);
        ini.WriteInteger(sec, QStringLiteral("RecSize"), p.RecSize);
        ini.WriteInteger(sec, QStringLiteral("BeginSize"), p.BeginSize);
        ini.WriteInteger(sec, QStringLiteral("EndSize"), p.EndSize);
    }
    if (t.length > 0) {
        ini.WriteInteger(QStringLiteral("Resource"), QStringLiteral("ContentLength"), t.length);
        ini.WriteString(QStringLiteral("Resource"), QStringLiteral("ETag"), t.etag);
        ini.WriteString(QStringLiteral("Resource"), QStringLiteral("LastModified"), t.lastModified);
    }
    // Marks the file as a part table of this program, and says which download it belongs to.
    ini.WriteInteger(QStringLiteral("Resource"), kTableMarker, 1);
    ini.WriteString(QStringLiteral("Resource"), QStringLiteral("URL"), t.url);
    ini.WriteString(QStringLiteral("Resource"), QStringLiteral("FinalURL"), t.finalUrl);
    ini.WriteString(QStringLiteral("Resource"), QStringLiteral("PlayURL"), t.playUrl);
    if (!ini.UpdateFile()) {
        if (error)
            *error = ini.ErrorString();
        return false;
    }
    return true;
}

// Data first, then the table: a table never counts bytes that are not on the disk.
bool SyncThenWriteTable(int fd, const TTableCopy& t, QString* error) {
    if (fd >= 0 && ::fdatasync(fd) != 0) {
        if (error)
            *error = QStringLiteral("Cannot write the partial file to disk: ") + SystemText(errno);
        return false;
    }
    return WriteTable(t, error);
}

bool SameFile(int fd, const QString& path) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat(QFile::encodeName(path).constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

bool RemoveUnheldPartial(const QString& filePath) {
    const QString partial = filePath + QStringLiteral(".bkd");
    const int fd = ::open(QFile::encodeName(partial).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;  // none, or not this program's to write
    // The lock a task takes on its partial file: held means another task or program works on it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameFile(fd, partial)) {
        ::close(fd);
        return false;
    }
    QFile::remove(partial);
    QFile::remove(partial + QStringLiteral(".Status"));
    QFile::remove(filePath + QStringLiteral(".cfg"));
    ::close(fd);
    return true;
}

// ---------------------------------------------------------------------------------------------- TJob

TJob::TJob(QObject* parent) : QObject(parent) {
    Downloader = new TMultipartHttpDownloader(this);
    connect(Downloader, &TMultipartHttpDownloader::OnDisplay, this, &TJob::OnDownloaderDisplay);
    connect(Downloader, &TMultipartHttpDownloader::OnShowStats, this, &TJob::OnDownloaderStats);
    connect(Downloader, &TMultipartHttpDownloader::OnRequestDone, this, &TJob::OnDownloaderDone);
    connect(Downloader, &TMultipartHttpDownloader::OnFirstReply, this, &TJob::OnDownloaderFirstReply);
    Watchdog = new QTimer(this);
    Watchdog->setInterval(1000);
    connect(Watchdog, &QTimer::timeout, this, &TJob::OnWatchdog);
    m_saveTimer = new QTimer(this);
    connect(m_saveTimer, &QTimer::timeout, this, &TJob::OnSaveTick);
    connect(Downloader, &TMultipartHttpDownloader::OnRetry, this, &TJob::NoteRetry);
    m_probeRetry = new QTimer(this);
    m_probeRetry->setSingleShot(true);
    connect(m_probeRetry, &QTimer::timeout, this, [this] {
        if (Status == jsLoad && !Destroying && !Released && !Probe->Busy())
            Probe->HeadASync();
    });
    m_retryTick = new QTimer(this);
    m_retryTick->setInterval(1000);
    connect(m_retryTick, &QTimer::timeout, this, &TJob::OnRetryTick);
    Probe = new THttpCli(this, Downloader->Manager());
    connect(Probe, &THttpCli::OnLocationChange, this, &TJob::OnProbeLocation);
    connect(Probe, &THttpCli::OnHeaderData, this, &TJob::OnProbeHeader);
    connect(Probe, &THttpCli::OnRequestDone, this, &TJob::OnProbeDone);
    m_disk = std::make_unique<TDiskWorker>(this);
    m_writer = std::make_unique<TDiskWorker>(this);
}

TJob::~TJob() {
    Destroying = true;
    if (Active)
        Stop(true);
    Watchdog->stop();
    m_saveTimer->stop();
    ClosePartial();
    // The blocks, then the table saved by the stop above, reach the disk before the task is gone.
    m_writer->Drain();
    m_disk->Drain();
    DropPartial(false);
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
    if (status == jsRun) {
        // The stall watchdog counts from the moment the transfer runs.
        StallMark = QDateTime::currentDateTime();
        StallCount = Downloader->BytesWritten();
        m_stallHeld = false;
        Watchdog->start();
        m_saveTimer->start(qMax(100, SaveIntervalMs));
    } else {
        m_saveTimer->stop();
    }
    AddLog(text);
    if (Owner)
        emit Owner->OnStatusChange(this, Status, ItemInfo);
}

void TJob::Query() {
    if (m_givenURL.isEmpty())
        m_givenURL = ItemInfo.URL;
    SetStatus(QStringLiteral("Query download URL."), jsLoad);
    m_probeRetry->stop();
    m_probeOutages = 0;
    m_probeClock.start();
    m_probed = false;
    m_probeFailed = false;
    m_probeLength = -1;
    Probe->URL = ItemInfo.URL;
    Probe->Range = TByteRange{0, 1};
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
    if (error != httpErrNone && Probe->Unreachable()) {
        // The server cannot be reached (yet): the probe is asked again until nothing has come for the
        // limit, and then the task fails with the reason.
        const QString why = Probe->ErrorText();
        const qint64 silent = m_probeClock.elapsed();
        if (silent < UnreachableLimitMs) {
            const int delay = TMultipartHttpDownloader::RetryDelayMs(m_probeOutages++, UnreachableLimitMs - silent);
            m_probeRetry->start(delay);
            NoteRetry(delay, why);
            return;
        }
        ClearRetry();
        m_probed = true;
        m_probeFailed = true;
        ResultText = TMultipartHttpDownloader::UnreachableText(UnreachableLimitMs, why);
        SetStatus(ResultText, jsError);
        return;
    }
    ClearRetry();
    const int status = Probe->StatusCode();
    m_probed = true;
    // No usable answer (no connection, an error status): what the partial file holds stays.
    m_probeFailed = error != httpErrNone || status < 200 || status >= 400;
    Resumable = error == httpErrNone && Probe->ContentLength() == 2;
    // A 206 with the total in its Content-Range already says what the first GET would: the ranges
    // can start at once.
    qint64 first = -1, last = -1, total = -1;
    m_probeLength = Resumable && status == 206 &&
                            THttpCli::ParseContentRange(Probe->ContentRange(), first, last, total) && first == 0 &&
                            total > 0
                        ? total
                        : -1;
    m_probeETag = Probe->ETag();
    m_probeLastModified = Probe->LastModified();
    if (TMultipartHttpDownloader::IsWebPageType(Probe->ContentType()))
        m_probeLength = -1;  // the first GET reads the page's title, or the page when one was asked for
    if (error != httpErrNone)
        AddLog(QStringLiteral("Range probe failed: ") + Probe->ErrorText());
    NameAfterProbe(error == httpErrNone);
    Restart();
    // The probe's HTTP error goes to the log; the task has been started all the same.
    if (status >= 400 && status != 401 && status != 407)
        AddLog(Probe->ReasonPhrase().isEmpty() ? QStringLiteral("HTTP %1").arg(status) : Probe->ReasonPhrase());
}

void TJob::Restart() {
    Downloader->PartCount = Resumable ? 5 : 1;
    StartDownload();
}

QStringList TJob::OwnAddresses() const {
    return {m_givenURL, ItemInfo.URL, ItemInfo.RenewedFrom};
}

QString TJob::TablePath() const {
    // The table belongs to the partial file the task holds (named before a final rename moved it).
    return m_partialPath.isEmpty() ? FilePath + QStringLiteral(".cfg")
                                   : m_partialPath.left(m_partialPath.size() - 4) + QStringLiteral(".cfg");
}

bool TJob::TakePartial(bool* existed, QString* error) {
    if (m_lockFd >= 0 && m_partialPath == Partial() && SameFile(m_lockFd, m_partialPath)) {
        *existed = true;  // held since an earlier start of this task
        return true;
    }
    DropPartial(false);
    // The first free name of NAME, (1)NAME, (2)NAME, ...: free means no final file of that name and
    // no partial file that another task, here or in another process, holds.
    const QString base = ItemInfo.FileName;
    for (int n = 0, tries = 0; n < 100000 && tries < 100000; ++n, ++tries) {
        const QString name = n == 0 ? base : QStringLiteral("(%1)").arg(n) + base;
        const QString final = ItemInfo.SaveDir + name;
        const QString partial = final + QStringLiteral(".bkd");
        if (QFileInfo::exists(final) || IsSideFileName(final))
            continue;
        // Side files that are someone else's (a user's NAME.cfg, another download's table) are never
        // read, written or deleted: the name is taken as if the final file existed.
        const TSideFile table = ClassifyTable(final + QStringLiteral(".cfg"), OwnAddresses(), ItemInfo.PlayURL);
        if (table == TSideFile::Foreign || ClassifyState(partial + QStringLiteral(".Status")) == TSideFile::Foreign)
            continue;
        const bool there = QFileInfo::exists(partial);
        if (there && table == TSideFile::Absent)
            continue;  // a partial file without a table is not known to be this task's
        const int fd = ::open(QFile::encodeName(partial).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && there)
            continue;  // a partial file this task may not write counts as held by another program
        if (fd < 0) {
            *error = QStringLiteral("EFCreateError: Cannot open file \"%1\". %2").arg(partial, SystemText(errno));
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;  // held elsewhere
        }
        if (!SameFile(fd, partial)) {
            // Renamed or replaced between the open and the lock: try the same name again.
            ::close(fd);
            --n;
            continue;
        }
        if (n > 0)
            AddLog(QStringLiteral("\"%1\" is in use; the file is named \"%2\"").arg(base, name));
        ItemInfo.FileName = name;
        FilePath = final;
        m_lockFd = fd;
        m_partialPath = partial;
        m_heldPartial = true;
        *existed = there;
        return true;
    }
    *error = QStringLiteral("EFCreateError: No free file name for \"%1\"").arg(base);
    return false;
}

bool TJob::OpenPartial(QString* error) {
    ClosePartial();
    if (m_lockFd < 0 || !SameFile(m_lockFd, m_partialPath)) {
        *error = QStringLiteral("EFOpenError: The partial file \"%1\" is gone").arg(m_partialPath);
        return false;
    }
    // The same open file as the lock, so the bytes go where the lock is.
    const int fd = ::fcntl(m_lockFd, F_DUPFD_CLOEXEC, 0);
    auto f = std::make_unique<QFile>();
    if (fd < 0 || !f->open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        *error = QStringLiteral("EFOpenError: Cannot open file \"%1\". %2").arg(m_partialPath, SystemText(errno));
        return false;
    }
    m_file = std::move(f);
    Downloader->FileStream = m_file.get();
    const int wfd = ::fcntl(m_lockFd, F_DUPFD_CLOEXEC, 0);
    if (wfd < 0) {
        *error = QStringLiteral("EFOpenError: Cannot open file \"%1\". %2").arg(m_partialPath, SystemText(errno));
        ClosePartial();
        return false;
    }
    m_writer->SetFile(wfd);
    Downloader->Sink = m_writer.get();
    return true;
}

void TJob::ClosePartial() {
    if (!m_file)
        return;
    if (Downloader->FileStream == m_file.get())
        Downloader->FileStream = nullptr;
    m_file->close();
    m_file.reset();
    m_writer->SetFile(-1);
}

void TJob::DropPartial(bool removeFiles) {
    if (m_lockFd < 0)
        return;
    if (removeFiles) {
        // Only the files of the partial file this task holds.
        QFile::remove(m_partialPath);
        QFile::remove(m_partialPath + QStringLiteral(".Status"));
        PostRemove({TablePath()});
        PostClose(m_lockFd);
    } else {
        // Closed here: the name stays, and must not look held by another program a moment longer.
        ::close(m_lockFd);
    }
    m_lockFd = -1;
    m_partialPath.clear();
}

void TJob::PostSave() {
    TTableCopy t;
    t.parts = Downloader->CurrentParts();
    if (t.parts.isEmpty() || m_lockFd < 0)
        return;
    t.fileName = TablePath();
    t.length = Downloader->ContentLength();
    t.etag = Downloader->ETag();
    t.lastModified = Downloader->LastModified();
    t.url = m_givenURL.isEmpty() ? ItemInfo.URL : m_givenURL;
    t.finalUrl = ItemInfo.URL;
    t.playUrl = ItemInfo.PlayURL;
    // The worker syncs through its own descriptor, so the task may close the file meanwhile. The sync
    // starts once the writer has written every block the table counts, and the writer goes on with
    // the next blocks while it runs.
    const int fd = ::fcntl(m_lockFd, F_DUPFD_CLOEXEC, 0);
    m_writer->Post([this, fd, t]() mutable {
        m_writer->Correct(t.parts);
        m_disk->Post([fd, t] {
            QString err;
            SyncThenWriteTable(fd, t, &err);
            if (fd >= 0)
                ::close(fd);
            return err;
        });
        return QString();
    });
}

void TJob::PostClose(int fd) {
    // The last descriptor of a file just written: ext4 starts writing back its dirty pages inside
    // close() (after a truncation to 0), which takes a fifth of a second for a few hundred MiB.
    m_disk->Post([fd] {
        ::close(fd);
        return QString();
    });
}

void TJob::PostRemove(const QStringList& files) {
    // Through the writer, as the saves go, so that no save queued before lands after the removal.
    m_writer->Post([this, files] {
        m_disk->Post([files] {
            for (const QString& f : files) QFile::remove(f);
            return QString();
        });
        return QString();
    });
}

void TJob::StartDownload() {
    m_completedOk = false;
    m_stopped = false;
    ClosePartial();
    Downloader->Parts.clear();
    Downloader->ExpectedLength = -1;
    Downloader->ExpectedETag.clear();
    Downloader->ExpectedLastModified.clear();
    Downloader->URL = ItemInfo.URL;
    Downloader->ProxyInfo = ProxyInfo;
    Downloader->IdleTimeoutMs = IdleMs();
    Downloader->UnreachableLimitMs = UnreachableLimitMs;
    Downloader->KnownLength = Resumable ? m_probeLength : -1;
    Downloader->KnownETag = m_probeETag;
    Downloader->KnownLastModified = m_probeLastModified;
    Downloader->RefuseWebPages =
        !TMultipartHttpDownloader::NamesWebPage(m_givenURL.isEmpty() ? ItemInfo.URL : m_givenURL) &&
        !TMultipartHttpDownloader::NamesWebPage(ItemInfo.URL);
    QString err;
    bool existed = false;
    if (!TakePartial(&existed, &err)) {
        ResultText = err;
        SetStatus(Hints.value(6) + QLatin1Char(' ') + err, jsError);
        return;
    }
    // A probe without an answer says nothing about the server: a part table of an earlier run is
    // kept and checked against the first reply instead of being thrown away with its bytes.
    const bool useTable = Resumable || m_probeFailed;
    if (useTable && existed && QFileInfo::exists(TablePath()))
        LoadPartTable(TablePath());
    const bool reopen = existed && useTable && !Downloader->Parts.isEmpty();
    if (!reopen) {
        // A partial file made anew always starts from byte 0.
        Downloader->Parts.clear();
        Downloader->ExpectedLength = -1;
        m_writer->ResetFailures();
        // Only a file that holds something: ext4 marks a file truncated to 0 and flushes all of its
        // data when it is closed, which at the end of a large download would hold this thread.
        struct stat st {};
        if (::fstat(m_lockFd, &st) == 0 && st.st_size > 0 && ::ftruncate(m_lockFd, 0) != 0) {
            err = QStringLiteral("EFCreateError: Cannot open file \"%1\". %2").arg(m_partialPath, SystemText(errno));
            ResultText = err;
            SetStatus(Hints.value(6) + QLatin1Char(' ') + err, jsError);
            return;
        }
    } else if (!Resumable && Downloader->Parts.size() > 1) {
        Downloader->PartCount = 5;  // the table was made with ranges
    }
    Downloader->StateFileName = m_partialPath + QStringLiteral(".Status");
    if (!OpenPartial(&err)) {
        ResultText = err;
        SetStatus(Hints.value(6) + QLatin1Char(' ') + err, jsError);
        return;
    }
    SetStatus(Hints.value(3) + QLatin1Char(' ') + QLocale().toString(QTime::currentTime(), QLocale::LongFormat), jsRun);
    if (!Downloader->Start(&err)) {
        ClosePartial();
        SetStatus(Hints.value(6) + QStringLiteral(" EDownloadError: ") + err, jsError);
    }
}

void TJob::OnDownloaderDisplay(const QString& text) {
    if (Destroying || Released || m_stopped)
        return;  // after a stop only the closing texts of the aborted ranges would follow
    AddLog(text);
}

void TJob::OnDownloaderFirstReply() {
    if (Destroying || Released || m_stopped)
        return;
    ItemInfo.Size = Downloader->ContentLength();
    if (Owner)
        emit Owner->OnBeginData(Downloader, ItemInfo);
}

void TJob::OnDownloaderStats() {
    if (Destroying || Released)
        return;
    if (!m_retryReason.isEmpty()) {
        if (Downloader->InOutage())
            return;  // the row shows the retry, not a speed of 0
        ClearRetry();
    }
    if (!ItemInfo.Item)
        return;
    ItemInfo.Elapsed = Downloader->ElapsedTime();
    if (Owner)
        emit Owner->OnGetData(Downloader, Downloader->PercentDone(), Downloader->CurrentSpeed(), ItemInfo);
}

bool TJob::MoveToFinalName(QString* error) {
    if (m_partialPath.isEmpty() || !QFileInfo::exists(m_partialPath)) {
        *error = QStringLiteral("The partial file \"%1\" is gone").arg(m_partialPath);
        return false;
    }
    // Never over a file that appeared meanwhile (another task's finished download): the next free
    // "(n)" name instead.
    const QString base = ItemInfo.FileName;
    for (int n = 0; n < 100000; ++n) {
        const QString name = n == 0 ? base : QStringLiteral("(%1)").arg(n) + base;
        const QString target = ItemInfo.SaveDir + name;
        if (IsSideFileName(target))
            continue;  // another task's table or pause state
        const int rc = RenameNoReplace(m_partialPath, target);
        if (rc == EEXIST)
            continue;
        if (rc != 0) {
            *error = QStringLiteral("Cannot rename \"%1\" to \"%2\": %3").arg(m_partialPath, target, SystemText(rc));
            return false;
        }
        if (n > 0)
            AddLog(QStringLiteral("\"%1\" exists; the file is named \"%2\"").arg(base, name));
        ItemInfo.FileName = name;
        FilePath = target;
        return true;
    }
    *error = QStringLiteral("No free file name for \"%1\"").arg(base);
    return false;
}

void TJob::OnDownloaderDone(const TTransferResult& result) {
    ResultCode = result.Status;
    ResultText = result.Reason;
    m_completedOk = result.Ok() && !m_stopped;
    if (Released || Status == jsStop) {
        ClosePartial();
        Finish();
        return;
    }
    if (m_completedOk) {
        QString err;
        const QString table = TablePath();
        const QString state = m_partialPath + QStringLiteral(".Status");
        if (MoveToFinalName(&err)) {
            ClosePartial();
            PostClose(m_lockFd);
            m_lockFd = -1;
            m_partialPath.clear();
            PostRemove({table, state});  // the state file may be left by a pause in an earlier run
        } else {
            // The bytes are complete and stay, with a table that says so, for another try.
            m_completedOk = false;
            ResultCode = 4;
            ResultText = err;
            PostSave();
            ClosePartial();
        }
    } else if (!result.Stopped()) {
        if (Downloader->BytesWritten() == 0 && Downloader->CurrentParts().isEmpty() && m_file && m_file->size() == 0) {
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

void TJob::Finish() {
    if (Status == jsStop && !Released)
        return;  // the completion that follows a pause
    Watchdog->stop();
    ClearRetry();
    m_saveTimer->stop();
    if (Released) {
        Active = false;
        Status = jsDelete;
        ClosePartial();
        // A task that never started in this run (waiting, or still probing) owns the files of an
        // earlier run all the same, unless another task here is to go on with them.
        if (!m_heldPartial && !ItemInfo.FileName.isEmpty()) {
            bool shared = false;
            if (Owner)
                for (const TJob* t : Owner->Tasks())
                    shared = shared || (t != this && !t->Released && t->Status != jsFinish && t->FilePath == FilePath);
            if (!shared)
                RemoveUnheldPartial(FilePath);
        } else {
            DropPartial(true);
        }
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
    const bool probing = Status == jsLoad && !m_probed;
    SetStatus(Hints.value(7), jsStop);
    ClearRetry();
    if (probing) {
        m_probeRetry->stop();
        Probe->Abort();  // the resume asks again
        return;
    }
    QString err;
    if (!Downloader->Pause(&err))
        AddLog(err);
    PostSave();
    ClosePartial();
}

bool TJob::Resume(QString* error) {
    if (Status != jsStop)
        return true;
    if (!m_probed) {
        Query();  // paused while the range probe was under way
        return true;
    }
    if (Resumable) {
        Downloader->StateFileName = m_partialPath + QStringLiteral(".Status");
        QString err;
        if (m_lockFd >= 0 && !SameFile(m_lockFd, m_partialPath)) {
            // The partial file went away while paused: its bytes are gone, so the transfer starts over.
            AddLog(QStringLiteral("The partial file is gone; starting again from byte 0"));
            QFile::remove(Downloader->StateFileName);
            DropPartial(false);
            Restart();
            if (Status == jsError)
                return true;
            SetStatus(Hints.value(5), jsRun);
            return true;
        }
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
    m_probeRetry->stop();
    ClearRetry();
    Probe->Abort();
    Downloader->Abort();
    if (Status != jsError && Status != jsDelete)
        PostSave();
    ClosePartial();
    if (m_lockFd >= 0 && Downloader->CurrentParts().isEmpty() && !QFileInfo::exists(TablePath())) {
        // Stopped before a byte arrived: no empty partial file without a table stays to hold the name.
        struct stat st {};
        if (::fstat(m_lockFd, &st) == 0 && st.st_size == 0)
            DropPartial(true);
    }
    if (report)
        SetStatus(Hints.value(0), jsAbort);
    Finish();
}

void TJob::Release() {
    Released = true;
    Watchdog->stop();
    m_probeRetry->stop();
    m_retryTick->stop();
    if (Active)
        Stop(false);
    else
        Finish();
}

void TJob::OnWatchdog() {
    if (!Active || Destroying || Released || Status != jsRun)
        return;
    // Only bytes written count as progress: requests that come and go without data do not. While the
    // replies wait for the disk the network is not at fault; then what the disk takes counts. A server
    // that cannot be reached has its own, longer limit in the downloader.
    const bool held = Downloader->WaitsForDisk();
    const qint64 count = held ? Downloader->BytesStored() : Downloader->BytesWritten();
    if (count != StallCount || held != m_stallHeld || Downloader->InOutage()) {
        StallCount = count;
        m_stallHeld = held;
        StallMark = QDateTime::currentDateTime();
        return;
    }
    const int limit = TimeOutSeconds();
    if (limit > 0 && StallMark.secsTo(QDateTime::currentDateTime()) > limit) {
        Watchdog->stop();
        m_stopped = true;
        const qint64 waiting = Downloader->Sink ? Downloader->Sink->Queued() : 0;
        Downloader->Abort();
        PostSave();  // what arrived so far is kept
        if (held) {
            ResultText = QStringLiteral("The disk is not keeping up (nothing written for %1 s, %2 bytes waiting)")
                             .arg(limit)
                             .arg(waiting);
            SetStatus(ResultText, jsError);
        } else {
            SetStatus(Hints.value(1), jsError);
        }
        Stop(false);
    }
}

QString TJob::RetryText(int seconds, const QString& reason) {
    return QStringLiteral("Retrying in %1 s: %2").arg(seconds).arg(reason);
}

void TJob::NoteRetry(int delayMs, const QString& reason) {
    if (Destroying || Released || (Status != jsRun && Status != jsLoad))
        return;
    m_retryAt = QDateTime::currentMSecsSinceEpoch() + delayMs;
    m_retryReason = reason;
    const int seconds = (delayMs + 999) / 1000;
    // Every part of the transfer fails alike: one line for them in the log.
    const QString text = RetryText(seconds, reason);
    if (text != m_lastRetryLog) {
        m_lastRetryLog = text;
        AddLog(text);
    }
    m_retryTick->start();
    if (Owner)
        emit Owner->OnRetry(this, seconds, reason, ItemInfo);
}

void TJob::OnRetryTick() {
    if (m_retryReason.isEmpty() || Destroying || Released) {
        m_retryTick->stop();
        return;
    }
    const qint64 left = m_retryAt - QDateTime::currentMSecsSinceEpoch();
    if (left <= 0)
        return;  // asking now; the next failure says how long the next wait is
    if (Owner)
        emit Owner->OnRetry(this, int((left + 999) / 1000), m_retryReason, ItemInfo);
}

void TJob::ClearRetry() {
    m_retryTick->stop();
    m_lastRetryLog.clear();
    if (m_retryReason.isEmpty())
        return;
    m_retryReason.clear();
    if (Owner && !Destroying && !Released)
        emit Owner->OnRetry(this, 0, QString(), ItemInfo);
}

void TJob::OnSaveTick() {
    if (Status == jsRun && !Destroying && !Released)
        PostSave();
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
    TTableCopy t;
    t.parts = Downloader->CurrentParts();
    if (t.parts.isEmpty())
        return false;
    t.fileName = fileName;
    t.length = Downloader->ContentLength();
    t.etag = Downloader->ETag();
    t.lastModified = Downloader->LastModified();
    t.url = m_givenURL.isEmpty() ? ItemInfo.URL : m_givenURL;
    t.finalUrl = ItemInfo.URL;
    t.playUrl = ItemInfo.PlayURL;
    m_writer->WaitWritten();
    m_writer->Correct(t.parts);
    QString err;
    if (!SyncThenWriteTable(m_file ? int(m_file->handle()) : -1, t, &err)) {
        AddLog(err);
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
