#include "download/MultipartHttpDownloader.h"

#include "download/PauseStateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
using TKind = TTransferResult::TKind;
constexpr int kMaxConnections = 5;
constexpr int kMaxRestartDelayMs = 10000;
constexpr int kPageHeadBytes = 64 * 1024;  // of a web page, read for its title
constexpr int kMaxOutageDelayMs = 30000;

QString Duration(qint64 ms) {
    if (ms >= 60000 && ms % 60000 == 0)
        return QStringLiteral("%1 min").arg(ms / 60000);
    return QStringLiteral("%1 s").arg((ms + 999) / 1000);
}

QString DocNameOf(const QString& url) {
    return QUrl(url).fileName();
}

TTransferResult Result(TKind kind, const QString& reason, int status = 0) {
    return {kind, status, reason};
}

TTransferResult Completed(int status) {
    return {TKind::Complete, status, QStringLiteral("OK")};
}

}  // namespace

TMultipartHttpDownloader::TMultipartHttpDownloader(QObject* parent) : QObject(parent) {
    m_nam = new QNetworkAccessManager(this);
    m_nams.append(m_nam);
    m_stats.setInterval(1000);
    connect(&m_stats, &QTimer::timeout, this, [this] {
        Tick(false);
        SplitStalled();
    });
}

TMultipartHttpDownloader::~TMultipartHttpDownloader() {
    ++m_runGen;
    ClearRanges();
}

qint64 TMultipartHttpDownloader::DefaultUnreachableLimitMs() {
    static const qint64 limit = [] {
        bool ok = false;
        const qint64 v = qEnvironmentVariable("TVD_UNREACHABLE_LIMIT_MS").toLongLong(&ok);
        return ok && v >= 0 ? v : qint64(10) * 60 * 1000;
    }();
    return limit;
}

int TMultipartHttpDownloader::RetryDelayMs(int attempt, qint64 leftMs) {
    const qint64 delay = qMin<qint64>(kMaxOutageDelayMs, qint64(1000) << qBound(0, attempt, 5));
    return int(qBound<qint64>(1, qMin(delay, leftMs), qint64(kMaxOutageDelayMs)));
}

QString TMultipartHttpDownloader::UnreachableText(qint64 limitMs, const QString& why) {
    return QStringLiteral("The server could not be reached for %1 (%2)").arg(Duration(limitMs), why);
}

QNetworkAccessManager* TMultipartHttpDownloader::FreeManager() {
    // Qt runs all connections of one manager, their TLS included, on that manager's one thread, which
    // over https would hold back a fast link. So every connection of the transfer has a manager of its
    // own: a new request takes one no client of the transfer holds, and with it the connection that
    // manager keeps open.
    for (QNetworkAccessManager* nam : std::as_const(m_nams)) {
        bool held = m_first && m_first->Manager() == nam;
        for (const auto& r : m_ranges) held = held || (r->cli && r->cli->Manager() == nam);
        if (!held)
            return nam;
    }
    m_nams.append(new QNetworkAccessManager(this));
    return m_nams.last();
}

THttpCli* TMultipartHttpDownloader::NewClient() {
    auto* cli = new THttpCli(this, FreeManager());
    // Bounds what Qt holds per range when the disk is slower than the link. At full loopback speed
    // 512 KiB (read in 256 KiB blocks) takes clearly less system time than 256 KiB, and a 1 GiB
    // download stays at about 26 MiB resident.
    cli->ReadBufferSize = 512 * 1024;
    cli->IdleTimeoutMs = IdleTimeoutMs;
    cli->ExtraHeaders = {{"Accept-Encoding", "identity"}};
    return cli;
}

void TMultipartHttpDownloader::ClearRanges() {
    for (const auto& r : m_ranges) {
        if (r->cli) {
            r->cli->disconnect(this);
            r->cli->Abort();
            r->cli->deleteLater();
        }
    }
    m_ranges.clear();
    if (m_first) {
        m_first->disconnect(this);
        m_first->Abort();
        m_first->deleteLater();
        m_first = nullptr;
    }
}

qint64 TMultipartHttpDownloader::LastByte(const TRange& r) const {
    return qMin(r.end, m_contentLength - 1);
}

QList<TPartRec> TMultipartHttpDownloader::CurrentParts() const {
    QList<TPartRec> parts = Parts;
    for (const auto& r : m_ranges) {
        if (r->pos < 0 || r->pos >= parts.size())
            continue;
        TPartRec& p = parts[r->pos];
        const qint64 size = qMax<qint64>(0, qMin(p.EndSize, m_contentLength - 1) - p.BeginSize + 1);
        p.RecSize = qBound<qint64>(0, Reached(*r) - p.BeginSize, size);
    }
    return parts;
}

int TMultipartHttpDownloader::BusyRanges() const {
    int n = 0;
    for (const auto& r : m_ranges)
        if (r->started && !r->done)
            ++n;
    return n;
}

bool TMultipartHttpDownloader::Start(QString* error) {
    if (PartCount < 1) {
        if (error)
            *error = QStringLiteral("PartCount must be positive");
        return false;
    }
    m_zeroRestarts = 0;
    m_connections = qMin(PartCount, kMaxConnections);
    Begin();
    return true;
}

void TMultipartHttpDownloader::Begin() {
    ++m_runGen;
    ClearRanges();
    m_stats.stop();
    m_contentLength = 0;
    m_present = 0;
    m_received = 0;
    m_lastTickBytes = 0;
    m_lastTickMs = 0;
    m_speed = 0;
    m_elapsedMs = 0;
    m_percent = 0;
    m_firstStatus = 0;
    m_firstReason.clear();
    m_firstIsPage = false;
    m_pageHead.clear();
    m_etag.clear();
    m_lastModified.clear();
    m_stop = TStop::None;
    m_oneStream = false;
    m_writeError.clear();
    m_outage = false;
    m_firstOutages = 0;
    m_firstLength = -1;
    m_clock.start();
    m_lastByteMs = 0;
    m_startTime = QDateTime::currentDateTime();
    m_phase = TPhase::Running;
    WatchWrites();
    emit OnShowStats();

    const quint64 gen = m_runGen;
    if (KnownLength > 0 && m_zeroRestarts == 0) {
        // The range probe already gave the length and the validators: the ranges start at once,
        // after the current event has returned, as they would after a first request.
        m_contentLength = KnownLength;
        m_etag = KnownETag;
        m_lastModified = KnownLastModified;
        m_firstStatus = 200;
        QTimer::singleShot(0, this, [this, gen] {
            if (gen != m_runGen || Stopped())
                return;
            emit OnShowStats();
            emit OnDisplay(QStringLiteral("GetASyncRequestDone"));
            emit OnFirstReply();
            if (gen != m_runGen || Stopped())
                return;
            if (!Parts.isEmpty() && !TableFitsResource()) {
                emit OnDisplay(
                    QStringLiteral("The file on the server is not the one of the part table; "
                                   "starting again from byte 0"));
                Parts.clear();
            }
            StartRanges();
        });
        return;
    }

    m_first = NewClient();
    m_first->URL = URL;
    ApplyProxyInfo(*m_first, ProxyInfo);
    connect(m_first, &THttpCli::OnLocationChange, this,
            [this](const QString& url) { emit OnDisplay(QStringLiteral("LocationChange = ") + url); });
    connect(m_first, &THttpCli::OnHeaderEnd, this, &TMultipartHttpDownloader::OnFirstHeaderEnd);
    connect(m_first, &THttpCli::OnRequestDone, this, &TMultipartHttpDownloader::OnFirstDone);
    emit OnDisplay(QStringLiteral("GetASync"));
    m_first->GetASync();
}

void TMultipartHttpDownloader::OnFirstHeaderEnd() {
    THttpCli* cli = m_first;
    NoteByte(nullptr);
    m_firstStatus = cli->StatusCode();
    m_firstLength = cli->ContentLength();
    m_firstReason = cli->ReasonPhrase();
    const QString status = QString::number(m_firstStatus) + QLatin1Char(' ') + m_firstReason;
    emit OnDisplay(QStringLiteral("HeaderEnd ContentLength = ") + QString::number(cli->ContentLength()));
    emit OnDisplay(QStringLiteral("HeaderEnd AcceptRanges = ") + cli->AcceptRanges());
    emit OnDisplay(QStringLiteral("HeaderEnd DocName = ") + DocNameOf(cli->Location()));
    emit OnDisplay(QStringLiteral("HeaderEnd StatusCode = ") + status);
    if (m_first != cli)
        return;
    if (RefuseWebPages && (m_firstStatus == 200 || m_firstStatus == 206) && IsWebPageType(cli->ContentType())) {
        // Only the page's start is read, for its title.
        m_firstIsPage = true;
        connect(cli, &THttpCli::OnDocData, this, [this, cli](const char* data, qint64 len) {
            if (m_first != cli)
                return;
            m_pageHead.append(data, int(qMin<qint64>(len, kPageHeadBytes - m_pageHead.size())));
            if (m_pageHead.size() >= kPageHeadBytes || m_pageHead.toLower().contains("</title"))
                cli->Abort();
        });
        return;
    }
    if (m_firstStatus == 200) {
        m_contentLength = qMax<qint64>(0, cli->ContentLength());
        m_etag = cli->ETag();
        m_lastModified = cli->LastModified();
        emit OnShowStats();
    }
    // The body is fetched by the ranges; an error page is not needed either.
    if (m_first == cli)
        cli->Abort();
}

bool TMultipartHttpDownloader::TableFitsResource() const {
    return RangePlan::TableFits(Parts, {ExpectedLength, ExpectedETag, ExpectedLastModified},
                                {m_contentLength, m_etag, m_lastModified});
}

void TMultipartHttpDownloader::OnFirstDone(int error) {
    if (Stopped())
        return;  // Abort/Pause completes the transfer
    if (m_first && m_first->Unreachable()) {
        RetryFirst(error);
        return;
    }
    emit OnDisplay(QStringLiteral("GetASyncRequestDone"));
    emit OnFirstReply();
    if (Stopped())
        return;
    if (m_firstIsPage) {
        const QString title = PageTitle(m_pageHead, m_first ? m_first->ContentType() : QString());
        emit OnDisplay(QStringLiteral("HeaderEnd ContentType = ") + (m_first ? m_first->ContentType() : QString()));
        Fail(Result(TKind::WebPage,
                    title.isEmpty() ? WebPageText() : WebPageText() + QStringLiteral(" (\"%1\")").arg(title)));
        return;
    }
    if (m_firstStatus == 200 && m_firstLength == 0) {
        // An empty file: nothing to fetch, and nothing of an earlier partial file stays.
        Parts.clear();
        if (FileStream && FileStream->size() > 0)
            FileStream->resize(0);
        CompletionCheck(Completed(200));
        return;
    }
    if (m_firstStatus == 200 && m_contentLength > 0) {
        if (!Parts.isEmpty() && !TableFitsResource()) {
            // Continue only when the server still has the file the partial file was made from.
            emit OnDisplay(
                QStringLiteral("The file on the server is not the one of the part table; starting again from byte 0"));
            Parts.clear();
        }
        const quint64 gen = m_runGen;
        QTimer::singleShot(0, this, [this, gen] {
            if (gen == m_runGen && !Stopped())
                StartRanges();
        });
        return;
    }
    FirstFailed(error);
}

void TMultipartHttpDownloader::RetryFirst(int error) {
    THttpCli* cli = m_first;
    const QString why = cli->ErrorText();
    emit OnDisplay(QStringLiteral("ErrorCode = ") + QString::number(error));
    const int delay = OutageDelay(m_firstOutages);
    if (delay < 0) {
        Fail(Result(TKind::Unreachable, QStringLiteral("Download failed: ") + UnreachableText(UnreachableLimitMs, why),
                    error));
        return;
    }
    const quint64 gen = m_runGen;
    QTimer::singleShot(delay, this, [this, gen, cli] {
        if (gen == m_runGen && !Stopped() && m_first == cli && !cli->Busy())
            cli->GetASync();
    });
    emit OnRetry(delay, why);
}

void TMultipartHttpDownloader::FirstFailed(int error) {
    if (m_firstStatus == 200 || m_firstStatus == 0) {
        emit OnDisplay(QStringLiteral("ErrorCode = ") + QString::number(error));
        // Say why: a redirect loop, an unsupported redirect, a time-out and a missing length all
        // look alike otherwise.
        QString why = m_firstStatus == 200 ? QStringLiteral("the server did not send the file's length")
                                           : (m_first ? m_first->ErrorText() : HttpErrorText(error));
        if (m_first && m_first->HeadDropped())
            why = QStringLiteral("the server's reply head has too many lines to be read (over 100)");
        Fail(Result(TKind::RequestFailed, QStringLiteral("Download failed: ") + why, error));
    } else {
        emit OnDisplay(QStringLiteral("StatusCode = ") + QString::number(m_firstStatus) + QLatin1Char(' ') +
                       m_firstReason);
        Fail(Result(TKind::HttpError, m_firstReason, m_firstStatus));
    }
}

int TMultipartHttpDownloader::OutageDelay(int& attempts) {
    const qint64 silent = m_clock.elapsed() - m_lastByteMs;
    if (silent >= UnreachableLimitMs)
        return -1;
    m_outage = true;
    return RetryDelayMs(attempts++, UnreachableLimitMs - silent);
}

void TMultipartHttpDownloader::NoteByte(TRange* r) {
    m_lastByteMs = m_clock.elapsed();
    m_outage = false;
    m_firstOutages = 0;
    if (r) {
        r->lastByteMs = m_lastByteMs;
        r->outages = 0;
    }
}

void TMultipartHttpDownloader::Fail(const TTransferResult& result) {
    m_stats.stop();
    m_phase = TPhase::Idle;
    FileStream = nullptr;
    ReleaseManagers();
    Finished(result);
}

void TMultipartHttpDownloader::ReleaseManagers() {
    // The transfer is over: its clients go, and every manager (with its thread) but the probe's and
    // one the first request still holds, so a task that waits in the list keeps one network thread.
    for (const auto& r : m_ranges) {
        if (!r->cli)
            continue;
        r->cli->disconnect(this);
        r->cli->Abort();
        r->cli->deleteLater();
        r->cli = nullptr;
    }
    QList<QNetworkAccessManager*> kept;
    for (QNetworkAccessManager* nam : std::as_const(m_nams)) {
        if (nam == m_nam || (m_first && m_first->Manager() == nam))
            kept.append(nam);
        else
            nam->deleteLater();  // after the clients above
    }
    m_nams = kept;
}

qint64 TMultipartHttpDownloader::PartialSize() const {
    if (Sink)
        return Sink->Size();
    return FileStream ? FileStream->size() : -1;
}

void TMultipartHttpDownloader::Finished(const TTransferResult& result, bool allDone) {
    if (!Sink) {
        if (allDone)
            emit OnDisplay(QStringLiteral("All done"));
        emit OnRequestDone(result);
        return;
    }
    // The transfer is over only when its bytes are in the file: a write that fails now still fails it.
    const quint64 gen = m_runGen;
    m_phase = TPhase::Completing;
    Sink->WhenWritten(this, [this, gen, result, allDone](const TBlockSink::TFailure& f) {
        ApplyFailures(f);
        if (gen != m_runGen)
            return;
        m_phase = TPhase::Idle;
        if (!f.blocks.isEmpty() && m_stop == TStop::Paused) {
            QString err;
            if (!WriteStateFile(&err))
                emit OnDisplay(err);
        }
        if (!m_writeError.isEmpty() && result.Kind != TKind::WriteError) {
            emit OnRequestDone(
                Result(TKind::WriteError, QStringLiteral("Cannot write the partial file: ") + m_writeError));
            return;
        }
        // Only now: a write that failed meanwhile fails the transfer, and no "All done" precedes it.
        if (allDone)
            emit OnDisplay(QStringLiteral("All done"));
        emit OnRequestDone(result);
    });
}

void TMultipartHttpDownloader::ApplyFailures(const TBlockSink::TFailure& f) {
    if (f.blocks.isEmpty())
        return;
    // A block that did not reach the file ends what its part holds.
    for (const auto& b : f.blocks) {
        const qint64 o = b.first;
        for (const auto& r : m_ranges) {
            const qint64 first = r->pos >= 0 && r->pos < Parts.size() ? Parts[r->pos].BeginSize : r->bestAtSend;
            if (o < first || o > r->end)
                continue;
            r->best = qMin(r->best, o);
            r->bestAtSend = qMin(r->bestAtSend, o);
            if (r->start > o) {
                r->start = o;
                r->dataCount = 0;
            } else {
                r->dataCount = qMin(r->dataCount, o - r->start);
            }
        }
    }
    if (!m_ranges.empty())
        Parts = CurrentParts();
    if (m_writeError.isEmpty())
        m_writeError = f.error;
}

void TMultipartHttpDownloader::HoldReads(bool hold) {
    m_holding = hold;
    if (m_first)
        m_first->HoldData(hold);
    for (const auto& r : m_ranges)
        if (r->cli)
            r->cli->HoldData(hold);
    if (!hold)
        return;
    Sink->WhenWritten(this, [this](const TBlockSink::TFailure& f) { AfterWritesDone(f); });
}

void TMultipartHttpDownloader::WatchWrites() {
    if (Sink)
        Sink->WhenFailed(this, [this] { OnWriteFailed(); });
}

void TMultipartHttpDownloader::OnWriteFailed() {
    // Nothing more is read: once the blocks handed over have been through the Sink, the transfer ends
    // with the reason. A hold already under way ends that way by itself.
    if (Sink && m_phase == TPhase::Running && !Stopped() && !m_holding)
        HoldReads(true);
}

void TMultipartHttpDownloader::AfterWritesDone(const TBlockSink::TFailure& f) {
    ApplyFailures(f);
    if (m_holding)
        HoldReads(false);
    if (!m_writeError.isEmpty() && m_phase == TPhase::Running && !Stopped())
        GiveUp(Result(TKind::WriteError, QStringLiteral("Cannot write the partial file: ") + m_writeError));
}

TMultipartHttpDownloader::TRange* TMultipartHttpDownloader::AddRange(int pos, qint64 start, qint64 end) {
    auto owned = std::make_unique<TRange>();
    TRange* r = owned.get();
    r->pos = pos;
    r->start = start;
    r->end = end;
    r->best = start;
    r->bestAtSend = start;
    m_ranges.push_back(std::move(owned));
    return r;
}

void TMultipartHttpDownloader::StartRanges() {
    if (Parts.isEmpty()) {
        Parts = RangePlan::Split(m_contentLength, PartCount);
        m_present = 0;
    } else {
        PartCount = Parts.size();
        m_connections = qMin(PartCount, kMaxConnections);
        // Parts whose recorded bytes the partial file cannot hold start again.
        const qint64 fileSize = PartialSize();
        m_present = 0;
        for (TPartRec& p : Parts) {
            p.RecSize = qBound<qint64>(0, p.RecSize, p.EndSize - p.BeginSize + 1);
            if (fileSize >= 0 && p.RecSize > 0 && p.BeginSize + p.RecSize > fileSize) {
                emit OnDisplay(QStringLiteral("Part %1 starts again: the partial file holds %2 bytes, the table "
                                              "counts up to byte %3")
                                   .arg(p.Index)
                                   .arg(fileSize)
                                   .arg(p.BeginSize + p.RecSize));
                p.RecSize = 0;
            }
            m_present += qMin(p.RecSize, qMax<qint64>(0, m_contentLength - p.BeginSize));
        }
    }
    for (int i = 0; i < Parts.size(); ++i) {
        TRange* r = AddRange(i, Parts[i].BeginSize + Parts[i].RecSize, Parts[i].EndSize);
        if (Complete(*r)) {
            // Nothing left of this part; asking would only earn a 416.
            r->done = true;
            r->accepted = true;
        }
    }
    bool allDone = true;
    for (const auto& r : m_ranges) {
        if (r->done)
            continue;
        allDone = false;
        if (BusyRanges() >= m_connections)
            break;
        if (m_first) {
            // The first range reuses the connection of the first request.
            m_first->disconnect(this);
            r->cli = m_first;
            m_first = nullptr;
        }
        SendRange(*r);
    }
    if (m_first) {
        m_first->disconnect(this);
        m_first->deleteLater();
        m_first = nullptr;
    }
    m_lastTickMs = m_clock.elapsed();
    m_lastTickBytes = m_received;
    m_stats.start();
    emit OnDisplay(QStringLiteral("GetASync"));
    if (allDone)
        DeferCompletion(Completed(200));
}

qint64 TMultipartHttpDownloader::RequestEnd(const TRange& r) const {
    if (m_oneStream)
        return LastByte(r);
    return RangePlan::RequestEnd(r.start, LastByte(r), r.pace, r.waitMs,
                                 {RequestMinimum, RequestSeconds, RequestWaits});
}

void TMultipartHttpDownloader::SendRange(TRange& r, bool next) {
    ++r.gen;
    r.done = false;
    r.started = true;
    r.accepted = false;
    r.start = r.best;
    r.dataCount = 0;
    r.status = 0;
    r.replyLast = -1;
    r.bestAtSend = r.best;
    r.sentMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    r.lastByteMs = qMax(r.lastByteMs, r.sentMs);
    if (!next) {
        r.runFrom = r.best;
        r.runMs = r.sentMs;
    }
    if (!r.cli) {
        r.cli = NewClient();
    }
    THttpCli* cli = r.cli;
    TRange* rp = &r;
    cli->disconnect(this);
    cli->HoldData(m_holding);
    connect(cli, &THttpCli::OnHeaderEnd, this, [this, rp] { OnRangeHeaderEnd(rp); });
    connect(cli, &THttpCli::OnDocData, this, [this, rp](const char* d, qint64 n) { OnRangeData(rp, d, n); });
    connect(cli, &THttpCli::OnRequestDone, this, [this, rp](int e) { OnRangeDone(rp, e); });
    // The next piece goes where the last one was redirected to, on that host's open connection; a
    // failed request starts again from the address given.
    cli->URL = next && !cli->Location().isEmpty() ? cli->Location() : URL;
    ApplyProxyInfo(*cli, ProxyInfo);
    cli->IdleTimeoutMs = IdleTimeoutMs;
    r.askedLast = RequestEnd(r);
    cli->Range = TByteRange{r.start, r.askedLast};
    cli->GetASync();
}

void TMultipartHttpDownloader::OnRangeHeaderEnd(TRange* r) {
    if (Stopped())
        return;
    THttpCli* cli = r->cli;
    NoteByte(r);
    r->status = cli->StatusCode();
    r->waitMs = m_clock.elapsed() - r->sentMs;
    bool changed = false;
    if (r->status == 206) {
        qint64 first = -1, last = -1, total = -1;
        const bool ok = THttpCli::ParseContentRange(cli->ContentRange(), first, last, total);
        if ((ok && total >= 0 && total != m_contentLength) || OtherVersion(*cli)) {
            changed = true;
        } else if (ok && first == r->start && last >= first &&
                   (cli->ContentLength() < 0 || cli->ContentLength() == last - first + 1)) {
            // It may end before the asked end (servers that cap each reply) or run past it (servers that
            // answer every range to the end of the file): its bytes are taken up to the part's end, and
            // the next request asks from where it stopped.
            r->accepted = true;
            r->replyLast = last;
            r->askedLast = qMin(last, LastByte(*r));
        }
    } else if (r->status == 200) {
        if ((cli->ContentLength() >= 0 && cli->ContentLength() != m_contentLength) || OtherVersion(*cli)) {
            changed = true;
        } else if (m_ranges.size() == 1 || m_oneStream) {
            // The whole file again: it is written from byte 0, to the end.
            r->start = 0;
            r->askedLast = LastByte(*r);
            r->replyLast = m_contentLength - 1;
            r->accepted = true;
        } else {
            OneStream(r);
            return;
        }
    }
    if (changed) {
        RestartFromZero(QStringLiteral("The file on the server has changed; starting again from byte 0"));
        return;
    }
    // A reply that is not the range asked for is not written; a short one (an error page) may end by
    // itself, a long one is dropped at once.
    if (!r->accepted && !(cli->ContentLength() >= 0 && cli->ContentLength() <= 64 * 1024))
        cli->Abort();
}

bool TMultipartHttpDownloader::OtherVersion(const THttpCli& cli) {
    // Every reply is checked against the validators seen first, so no file is made of two versions.
    if (RangePlan::ETagDiffers(m_etag, cli.ETag()) ||
        RangePlan::LastModifiedDiffers(m_lastModified, cli.LastModified()))
        return true;
    if (m_etag.isEmpty())
        m_etag = cli.ETag();
    if (m_lastModified.trimmed().isEmpty())
        m_lastModified = cli.LastModified();
    return false;
}

void TMultipartHttpDownloader::OneStream(TRange* r) {
    // Every part would get the whole file: one connection reads it from byte 0 instead.
    emit OnDisplay(QStringLiteral("The server answers ranges with the whole file; continuing on one connection"));
    ++m_runGen;
    std::unique_ptr<TRange> kept;
    for (auto& x : m_ranges) {
        if (x.get() == r) {
            kept = std::move(x);
            continue;
        }
        if (x->cli) {
            x->cli->disconnect(this);
            x->cli->Abort();
            x->cli->deleteLater();
        }
    }
    m_ranges.clear();
    m_ranges.push_back(std::move(kept));
    Parts = RangePlan::Split(m_contentLength, 1);
    PartCount = 1;
    m_oneStream = true;
    m_connections = 1;
    m_present = 0;
    m_received = 0;
    m_lastTickBytes = 0;
    r->pos = 0;
    r->start = 0;
    r->end = Parts[0].EndSize;
    r->askedLast = LastByte(*r);
    r->replyLast = m_contentLength - 1;
    r->best = 0;
    r->bestAtSend = 0;
    r->fruitless = 0;
    r->accepted = true;
}

void TMultipartHttpDownloader::OnRangeData(TRange* r, const char* data, qint64 len) {
    if (len > 0)
        NoteByte(r);
    if (!r->accepted || Stopped() || !FileStream)
        return;
    const qint64 offset = r->start + r->dataCount;
    const qint64 room = qMin(r->askedLast, LastByte(*r)) - offset + 1;
    const qint64 n = qMin(len, room);
    if (n > 0 && Sink) {
        Sink->Write(offset, QByteArray(data, n));
    } else if (n > 0) {
        errno = 0;
        if (!FileStream->seek(offset) || FileStream->write(data, n) != n) {
            // A short write leaves no error in the file object; the system's reason is in errno.
            const int err = errno;
            const QString why = err != 0 ? QString::fromLocal8Bit(std::strerror(err)) : FileStream->errorString();
            GiveUp(Result(TKind::WriteError, QStringLiteral("Cannot write the partial file: ") + why));
            return;
        }
    }
    if (n > 0) {
        r->dataCount += n;
        r->best = qMax(r->best, offset + n);
        m_received += n;
        m_written += n;
        emit OnProgressSetPosition(r->pos, offset + n);
        if (Sink && !m_holding && Sink->Queued() > MaxQueued)
            HoldReads(true);
    }
    if (Complete(*r) && r->replyLast > LastByte(*r)) {
        // The part's bytes are all here; the rest of the reply is another part's (the part was split
        // while the reply ran, or the server sends every range to the end of the file).
        r->cli->Abort();
        return;
    }
    if (len > room) {
        // More bytes than were asked for: this reply is not trusted, nor what it wrote.
        r->best = r->bestAtSend;
        r->dataCount = 0;
        r->accepted = false;
        r->status = -1;
        r->cli->Abort();
    }
}

void TMultipartHttpDownloader::OnRangeDone(TRange* r, int error) {
    const QString head = QStringLiteral("Download done index = ") + QString::number(r->pos);
    if (Stopped()) {
        r->done = true;
        r->started = false;
        emit OnDisplay(head + (m_stop == TStop::Aborted ? QStringLiteral(" Aborted") : QStringLiteral(" Paused")));
        return;
    }
    if (Complete(*r)) {
        r->done = true;
        r->started = false;
        emit OnDisplay(head + QStringLiteral(" OK"));
        // The connection's next request goes through a fresh client of the same manager, which keeps
        // the connection itself for it. A reply ended early (its part was split) took its connection
        // with it, so managers with an open one are taken first.
        QNetworkAccessManager* nam = r->cli->Manager();
        m_nams.removeOne(nam);
        if (error == httpErrNone)
            m_nams.prepend(nam);
        else
            m_nams.append(nam);
        r->cli->disconnect(this);
        r->cli->deleteLater();
        r->cli = nullptr;
        StartQueued();
        CompletionCheck(Completed(200));
        return;
    }
    if (r->accepted && r->start + r->dataCount > r->askedLast) {
        // The reply ended where it was asked to: the next piece of the part follows at once, on the
        // same connection.
        const qint64 ms = qMax<qint64>(1, m_clock.elapsed() - r->sentMs);
        r->pace = double(r->dataCount) / double(ms);
        r->fruitless = 0;
        SendRange(*r, true);
        return;
    }
    RangeFailed(*r, error);
}

void TMultipartHttpDownloader::RangeFailed(TRange& r, int error) {
    r.done = true;
    const QString head = QStringLiteral("Download done index = ") + QString::number(r.pos);
    // A transport error is reported as such even after a reply head; an abort of a reply that was
    // not the range asked for is reported by its status.
    if (error != httpErrNone && (r.status == 0 || error != httpErrAborted))
        emit OnDisplay(head + QStringLiteral("  ErrorCode = ") + QString::number(error));
    else
        emit OnDisplay(head + QStringLiteral("  Status = ") + QString::number(r.status));
    if (r.cli && r.cli->Unreachable()) {
        // Not the server's fault: it is asked again, however often, until nothing has arrived for
        // the limit.
        const QString why = r.cli->ErrorText();
        const int delay = OutageDelay(r.outages);
        if (delay < 0) {
            GiveUp(Result(TKind::Unreachable, UnreachableText(UnreachableLimitMs, why), error));
            return;
        }
        RestartRange(r, delay);
        emit OnRetry(delay, why);
        return;
    }
    const bool progress = r.best > r.bestAtSend;
    r.fruitless = progress ? 0 : r.fruitless + 1;
    if (r.fruitless >= qMax(1, MaxFruitlessAttempts)) {
        GiveUp(GaveUpOn(r, error));
        return;
    }
    const int delay = progress ? 0 : qMin(kMaxRestartDelayMs, RestartDelayMs << qMin(r.fruitless - 1, 10));
    RestartRange(r, delay);
}

TTransferResult TMultipartHttpDownloader::GaveUpOn(const TRange& r, int error) const {
    QString why;
    if (r.status > 0 && r.status != 200 && r.status != 206) {
        why = QStringLiteral("The server keeps answering %1 %2").arg(r.status).arg(r.cli->ReasonPhrase());
        return Result(TKind::HttpError, why.trimmed(), r.status);
    }
    if (r.status == 206 && r.cli->RcvdCount() == 0 &&
        (r.cli->ContentLength() == 0 || (r.accepted && (error == httpErrNone || error == httpErrRemoteClosed)))) {
        why = QStringLiteral("The server keeps answering 206 Partial Content without any bytes");
    } else if (r.status == -1 || (r.status == 206 && !r.accepted)) {
        why = QStringLiteral("The server keeps sending bytes that were not asked for");
    } else if (error == httpErrTimeout) {
        why = QStringLiteral("The server keeps stalling (%1)").arg(r.cli->ErrorText());
    } else {
        why = QStringLiteral("The server keeps closing the connection");
        if (error != httpErrNone)
            why += QStringLiteral(" (%1)").arg(r.cli->ErrorText());
    }
    return Result(TKind::GaveUp, why.trimmed());
}

void TMultipartHttpDownloader::RestartRange(TRange& r, int delayMs) {
    emit OnDisplay(QStringLiteral("Restarting ") + QString::number(r.pos));
    emit OnProgressSetPosition(r.pos, r.best);
    r.done = false;
    r.started = true;
    r.accepted = false;
    r.start = r.best;
    r.dataCount = 0;
    const quint64 gen = ++r.gen;
    const quint64 run = m_runGen;
    TRange* rp = &r;
    QTimer::singleShot(delayMs, this, [this, rp, gen, run] {
        if (run != m_runGen || rp->gen != gen || Stopped() || rp->done)
            return;
        SendRange(*rp);
    });
}

void TMultipartHttpDownloader::StartQueued() {
    if (Stopped() || m_phase != TPhase::Running)
        return;
    while (BusyRanges() < m_connections && !Stopped() && m_phase == TPhase::Running) {
        TRange* next = nullptr;
        for (const auto& r : m_ranges) {
            if (!r->done && !r->started) {
                next = r.get();
                break;
            }
        }
        if (next)
            SendRange(*next);
        else if (!SplitLargest())
            break;
    }
}

bool TMultipartHttpDownloader::SplitLargest() {
    if (m_oneStream || m_connections < 2 || m_contentLength <= 0)
        return false;
    const qint64 now = m_clock.isValid() ? m_clock.elapsed() : 0;
    QList<TRange*> running;
    QList<RangePlan::TSplitCandidate> candidates;
    for (const auto& r : m_ranges) {
        if (r->done || !r->started || r->pos >= Parts.size())
            continue;
        running.append(r.get());
        candidates.append({LastByte(*r) - Reached(*r) + 1, Reached(*r) - r->runFrom, now - r->runMs});
    }
    const int chosen = RangePlan::ChooseSplit(candidates, {SplitThreshold, SplitMinimum, SplitSeconds});
    if (chosen < 0)
        return false;
    TRange* big = running[chosen];
    const qint64 bigLeft = candidates[chosen].Left;
    // The old part ends where the new one starts; bytes below the cut stay with the running request.
    const qint64 cut = Reached(*big) + bigLeft / 2;
    TPartRec np;
    np.Index = Parts.size();
    np.BeginSize = cut;
    np.EndSize = big->end;
    Parts[big->pos].EndSize = cut - 1;
    big->end = cut - 1;
    Parts.append(np);
    TRange* r = AddRange(np.Index, np.BeginSize, np.EndSize);
    SendRange(*r);
    // Reported last: a handler may pause or abort the transfer.
    emit OnDisplay(QStringLiteral("Part %1 split: part %2 takes %3-%4")
                       .arg(big->pos)
                       .arg(np.Index)
                       .arg(np.BeginSize)
                       .arg(np.EndSize));
    return true;
}

void TMultipartHttpDownloader::SplitStalled() {
    // Splits otherwise happen only when a part completes; a part that stalls after the others are
    // done would wait for its connection's idle limit. Not while the server cannot be reached (a new
    // connection would fare no better), nor while reads are held for the disk.
    if (m_oneStream || m_outage || m_holding || Stopped() || m_phase != TPhase::Running || m_connections < 2 ||
        BusyRanges() >= m_connections)
        return;
    const qint64 now = m_clock.elapsed();
    TRange* stalled = nullptr;
    qint64 most = 0;
    for (const auto& r : m_ranges) {
        if (r->done || !r->started || !r->cli || !r->cli->Busy() || r->pos >= Parts.size())
            continue;
        const qint64 left = LastByte(*r) - Reached(*r) + 1;
        if (now - qMax(r->sentMs, r->lastByteMs) >= StallSplitMs && left > most) {
            stalled = r.get();
            most = left;
        }
    }
    if (!stalled) {
        StartQueued();  // a part whose pace leaves it last by far is split as after a completion
        return;
    }
    const int pos = stalled->pos;
    const qint64 cut = Reached(*stalled);
    if (cut <= Parts[pos].BeginSize) {
        // Nothing of the part is here yet: it asks again on a fresh connection.
        emit OnDisplay(QStringLiteral("Part %1 brought nothing for %2; asking again on a new connection")
                           .arg(pos)
                           .arg(Duration(now - qMax(stalled->sentMs, stalled->lastByteMs))));
        THttpCli* old = stalled->cli;
        old->disconnect(this);
        stalled->cli = nullptr;
        old->Abort();
        old->deleteLater();
        SendRange(*stalled);
        return;
    }
    // The stalled connection keeps what it brought; a new part on a fresh connection takes the rest.
    TPartRec np;
    np.Index = Parts.size();
    np.BeginSize = cut;
    np.EndSize = stalled->end;
    Parts[pos].EndSize = cut - 1;
    stalled->end = cut - 1;
    Parts.append(np);
    AddRange(np.Index, np.BeginSize, np.EndSize);
    const QString text = QStringLiteral("Part %1 split: part %2 takes %3-%4 (part %1 brought nothing for %5)")
                             .arg(pos)
                             .arg(np.Index)
                             .arg(np.BeginSize)
                             .arg(np.EndSize)
                             .arg(Duration(now - qMax(stalled->sentMs, stalled->lastByteMs)));
    // The old part is complete now: its reply ends, and the free connection starts the new part.
    stalled->cli->Abort();
    emit OnDisplay(text);
}

void TMultipartHttpDownloader::RestartFromZero(const QString& why) {
    if (m_zeroRestarts >= 1) {
        // Back-ends that give every request other validators would otherwise loop for ever.
        GiveUp(Result(TKind::GaveUp, QStringLiteral("The file on the server keeps changing (its length, ETag or "
                                                    "Last-Modified differs between requests)")));
        return;
    }
    ++m_zeroRestarts;
    emit OnDisplay(why);
    ++m_runGen;
    m_stats.stop();
    ClearRanges();
    Parts.clear();
    ExpectedLength = -1;
    ExpectedETag.clear();
    ExpectedLastModified.clear();
    const quint64 gen = m_runGen;
    QTimer::singleShot(RestartDelayMs, this, [this, gen] {
        if (gen == m_runGen && !Stopped())
            Begin();
    });
}

void TMultipartHttpDownloader::GiveUp(const TTransferResult& result) {
    ++m_runGen;
    m_stop = TStop::Aborted;
    if (m_first) {
        m_first->disconnect(this);
        m_first->Abort();
    }
    for (const auto& x : m_ranges) {
        x->done = true;
        x->started = false;
        if (x->cli) {
            x->cli->disconnect(this);
            x->cli->Abort();
        }
    }
    Parts = CurrentParts();
    m_stop = TStop::None;
    Tick(true);
    Fail(result);
}

void TMultipartHttpDownloader::CompletionCheck(const TTransferResult& result) {
    if (m_phase != TPhase::Running)
        return;
    for (const auto& r : m_ranges)
        if (!r->done)
            return;
    if (m_first && m_first->Busy())
        return;
    m_stats.stop();
    Tick(true);
    m_phase = TPhase::Idle;
    ReleaseManagers();
    Finished(result, true);
}

void TMultipartHttpDownloader::DeferCompletion(const TTransferResult& result) {
    const quint64 gen = m_runGen;
    QTimer::singleShot(0, this, [this, gen, result] {
        if (gen == m_runGen)
            CompletionCheck(result);
    });
}

void TMultipartHttpDownloader::Tick(bool last) {
    const qint64 now = m_clock.isValid() ? m_clock.elapsed() : 0;
    const qint64 dt = now - m_lastTickMs;
    if (dt > 0)
        m_speed = double(m_received - m_lastTickBytes) / double(dt);
    m_elapsedMs = now;
    m_percent =
        m_contentLength > 0 ? qMin(100.0, double(m_present + m_received) * 100.0 / double(m_contentLength)) : 0.0;
    emit OnShowStats();
    m_lastTickMs = now;
    m_lastTickBytes = m_received;
    if (!last)
        return;
    m_speed = now > 0 ? double(m_received) / double(now) : 0.0;
    emit OnShowStats();
    if (FileStream) {
        bool complete = !m_ranges.empty() && !Stopped();
        for (const auto& r : m_ranges) complete = complete && Complete(*r);
        // A reused partial file may be longer than the file it now holds.
        if (complete && FileStream->size() > m_contentLength)
            FileStream->resize(m_contentLength);
        FileStream->flush();
    }
    FileStream = nullptr;
    emit OnDisplay(QStringLiteral("Done"));
}

void TMultipartHttpDownloader::StopRanges(const QString& why) {
    if (m_first && m_first->Busy())
        m_first->Abort();
    for (const auto& r : m_ranges) {
        if (r->done)
            continue;
        if (r->cli && r->cli->Busy()) {
            r->cli->Abort();
        } else {
            r->done = true;  // was waiting for a restart or a free connection
            r->started = false;
            emit OnDisplay(QStringLiteral("Download done index = ") + QString::number(r->pos) + why);
        }
    }
}

void TMultipartHttpDownloader::Abort() {
    Parts = CurrentParts();
    if (m_phase != TPhase::Running)
        return;
    m_stop = TStop::Aborted;
    StopRanges(QStringLiteral(" Aborted"));
    Parts = CurrentParts();
    DeferCompletion(Result(TKind::Aborted, QStringLiteral("Transfert aborted")));
}

bool TMultipartHttpDownloader::Pause(QString* error) {
    if (StateFileName.isEmpty()) {
        if (error)
            *error = QStringLiteral("TMultipartHttpDownloader.Pause: No file name specified");
        return false;
    }
    if (m_phase != TPhase::Running || m_stop == TStop::Paused)
        return true;
    if (m_stop == TStop::None)
        m_stop = TStop::Paused;  // an abort under way stays one
    StopRanges(QStringLiteral(" Paused"));
    Parts = CurrentParts();
    // Every range has reported by now; the state is written at once so that a Resume right after
    // the Pause finds it.
    QString err;
    if (!WriteStateFile(&err))
        emit OnDisplay(err);
    DeferCompletion(Result(TKind::Paused, QStringLiteral("Transfert paused")));
    return true;
}

QString TMultipartHttpDownloader::StatePath() const {
    // A bare name means the current folder.
    return StateFileName.contains(QLatin1Char('/')) ? StateFileName : QStringLiteral("./") + StateFileName;
}

bool TMultipartHttpDownloader::WriteStateFile(QString* error) {
    TPauseState state;
    state.Url = URL;
    state.ContentLength = m_contentLength;
    state.PartCount = int(m_ranges.size());
    state.ETag = m_etag;
    state.LastModified = m_lastModified;
    for (const auto& r : m_ranges) state.Ranges.append({r->pos, r->start, r->end, Reached(*r) - r->start});
    return TPauseStateFile::Write(StatePath(), state, error);
}

bool TMultipartHttpDownloader::Resume(QString* error) {
    if (StateFileName.isEmpty()) {
        if (error)
            *error = QStringLiteral("TMultipartHttpDownloader.Resume: No file name specified");
        return false;
    }
    ++m_runGen;
    m_stop = TStop::None;
    m_writeError.clear();
    if (m_phase == TPhase::Completing)
        m_phase = TPhase::Idle;
    m_stats.stop();
    ClearRanges();
    const QString statePath = StatePath();
    const std::optional<TPauseState> state = TPauseStateFile::Read(statePath, error);
    if (!state)
        return false;
    QFile::remove(statePath);
    if (state->PartCount == 0) {
        // Paused before the first reply: there is nothing to continue, so the transfer starts over
        // (from the preset part table, when there is one).
        emit OnDisplay(QStringLiteral("Resuming from the start"));
        m_zeroRestarts = 0;
        if (m_connections < 1)
            m_connections = qBound(1, PartCount, kMaxConnections);
        Begin();
        return true;
    }
    m_contentLength = state->ContentLength;
    if (!state->ETag.isEmpty())
        m_etag = state->ETag;
    if (!state->LastModified.isEmpty())
        m_lastModified = state->LastModified;
    ResumeRanges(state->Ranges);
    return true;
}

void TMultipartHttpDownloader::ResumeRanges(QList<TPauseState::TRange> saved) {
    // Bytes the partial file no longer holds are fetched again, from the start of their part.
    const qint64 fileSize = PartialSize();
    for (TPauseState::TRange& s : saved) {
        if (fileSize < 0 || s.Start + s.DataCount <= fileSize || s.DataCount == 0)
            continue;
        // Without its part's first byte in the table, the range asks from byte 0 (the same bytes again).
        const bool inPart = s.Pos < Parts.size() && Parts[s.Pos].BeginSize <= s.Start;
        emit OnDisplay(
            QStringLiteral("Part %1 starts again: the partial file holds %2 bytes").arg(s.Pos).arg(fileSize));
        s.Start = inPart ? Parts[s.Pos].BeginSize : 0;
        s.DataCount = 0;
    }
    m_present = 0;
    m_received = 0;
    m_clock.start();
    m_lastByteMs = 0;
    m_outage = false;
    m_firstOutages = 0;
    m_startTime = QDateTime::currentDateTime();
    m_lastTickMs = 0;
    m_lastTickBytes = 0;
    m_phase = TPhase::Running;
    WatchWrites();
    for (const TPauseState::TRange& s : saved) {
        auto r = std::make_unique<TRange>();
        r->pos = s.Pos;
        r->start = s.Start;
        r->end = s.End;
        r->dataCount = s.DataCount;
        m_ranges.push_back(std::move(r));
    }
    if (m_connections < 1)
        m_connections = qMin<int>(kMaxConnections, int(m_ranges.size()));
    if (m_oneStream)
        m_connections = 1;
    for (const auto& r : m_ranges) {
        const qint64 newStart = r->start + r->dataCount;
        const bool inTable = r->pos < Parts.size() && Parts[r->pos].EndSize == r->end;
        m_present += inTable ? qMax<qint64>(0, qMin(newStart, m_contentLength) - Parts[r->pos].BeginSize)
                             : qMin(r->dataCount, qMax<qint64>(0, m_contentLength - r->start));
        const qint64 oldCount = r->dataCount;
        r->start = newStart;
        r->best = newStart;
        r->bestAtSend = newStart;
        r->dataCount = 0;
        if (Complete(*r)) {
            r->done = true;
            r->accepted = true;
            continue;
        }
        emit OnDisplay(QStringLiteral("Resuming %1 Offset=%2 DataCount=%3").arg(r->pos).arg(newStart).arg(oldCount));
        if (BusyRanges() < m_connections)
            SendRange(*r);
    }
    m_stats.start();
    DeferCompletion(Completed(0));
}
