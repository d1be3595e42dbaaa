#include "download/MultipartHttpDownloader.h"

#include <QFile>

namespace {
using TKind = TTransferResult::TKind;
constexpr int kMaxOutageDelayMs = 30000;
constexpr qint64 kReadBuffer = 512 * 1024;
}  // namespace

TMultipartHttpDownloader::TMultipartHttpDownloader(QObject* parent) : QObject(parent) {
    m_stats.setInterval(1000);
    connect(&m_stats, &QTimer::timeout, this, [this] {
        Tick(false);
        m_split.SplitStalled();
    });
}

TMultipartHttpDownloader::~TMultipartHttpDownloader() {
    ++m_runGen;
    ClearRanges();
    SetLimits({});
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

QString TMultipartHttpDownloader::Duration(qint64 ms) {
    if (ms >= 60000 && ms % 60000 == 0)
        return QStringLiteral("%1 min").arg(ms / 60000);
    return QStringLiteral("%1 s").arg((ms + 999) / 1000);
}

QString TMultipartHttpDownloader::UnreachableText(qint64 limitMs, const QString& why) {
    return QStringLiteral("The server could not be reached for %1 (%2)").arg(Duration(limitMs), why);
}

QNetworkAccessManager* TMultipartHttpDownloader::FreeManager() {
    QList<const QNetworkAccessManager*> held;
    if (m_first)
        held.append(m_first->Manager());
    for (const auto& r : m_ranges)
        if (r->cli)
            held.append(r->cli->Manager());
    return m_pool.Free(held, TConnectionPool::Key(URL, ProxyInfo));
}

THttpCli* TMultipartHttpDownloader::NewClient() {
    // Plain requests go over the thread's own connections; only https and an HTTP proxy need Qt's
    // managers (a redirect to https gets the client one of its own).
    const bool plain =
        URL.trimmed().startsWith(QLatin1String("http:"), Qt::CaseInsensitive) && ProxyInfo.ProxyMode != httpProxyHttp;
    auto* cli = new THttpCli(this, plain ? nullptr : FreeManager());
    // Bounds what Qt holds per range when the disk is slower than the link. At full loopback speed
    // 512 KiB (read in 256 KiB blocks) takes clearly less system time than 256 KiB, and a 1 GiB
    // download stays at about 26 MiB resident.
    cli->ReadBufferSize = kReadBuffer;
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
        p.RecSize = qBound<qint64>(0, r->Handed() - p.BeginSize, size);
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
    m_connections = qMin(PartCount, Connections());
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
    m_firstRequest.Clear();
    m_etag.clear();
    m_lastModified.clear();
    m_stop = TStop::None;
    m_oneStream = false;
    m_writeError.clear();
    m_outage = false;
    m_clock.start();
    m_lastByteMs = 0;
    m_startTime = QDateTime::currentDateTime();
    m_phase = TPhase::Running;
    m_writes.Watch();
    emit OnShowStats();
    m_firstRequest.Send();
}

bool TMultipartHttpDownloader::TableFitsResource() const {
    return RangePlan::TableFits(Parts, {ExpectedLength, ExpectedETag, ExpectedLastModified},
                                {m_contentLength, m_etag, m_lastModified});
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
    m_firstRequest.ClearOutages();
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
        if (r->cli->Busy())
            m_pool.GiveBack(r->cli->Manager(), false);  // the abort closes its connection
        r->cli->disconnect(this);
        r->cli->Abort();
        r->cli->deleteLater();
        r->cli = nullptr;
    }
    m_pool.KeepAtMost = Connections();
    m_pool.Release(m_first ? m_first->Manager() : nullptr);
}

bool TMultipartHttpDownloader::LetGo() {
    if (m_phase != TPhase::Idle)
        return false;
    if (m_first) {
        m_first->disconnect(this);
        m_first->Abort();
        m_first->deleteLater();
        m_first = nullptr;
    }
    ReleaseManagers();
    m_pool.ReleaseAll();
    return true;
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
        m_writes.ApplyFailures(f);
        if (gen != m_runGen)
            return;
        m_phase = TPhase::Idle;
        if (!f.blocks.isEmpty() && m_stop == TStop::Paused) {
            QString err;
            if (!m_pause.WriteStateFile(&err))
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
        // A table of fewer parts than connections still uses them all: free ones split the parts.
        const int wanted = qMax(PartCount, int(Parts.size()));
        PartCount = Parts.size();
        m_connections = qMin(wanted, Connections());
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
    // Under a speed limit the limiter sets the pace, not the server: a request asks for the rest of its
    // part, as a new piece's reply would fill its read buffer at once, on every connection together.
    if (m_oneStream || LimitReadSize() > 0)
        return LastByte(r);
    return RangePlan::RequestEnd(r.start, LastByte(r), r.pace, r.waitMs,
                                 {RequestMinimum, RequestSeconds, RequestWaits});
}

void TMultipartHttpDownloader::SendRange(TRange& r, bool next) {
    m_replyCheck.HandOver(r);  // the last request's bytes, before its counts start again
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
    cli->MaxRead = LimitReadSize();
    // Under a limit Qt's own buffer holds one grant of the limiter (at most a read's block), so a
    // release is one read, while what is read ahead of the limit stays little.
    cli->ReadBufferSize = cli->MaxRead > 0 ? qBound(qint64(16 * 1024), cli->MaxRead, qint64(256 * 1024)) : kReadBuffer;
    cli->HoldData(m_holding || RateHeld());
    connect(cli, &THttpCli::OnHeaderEnd, this, [this, rp] { m_replyCheck.OnHeaderEnd(rp); });
    connect(cli, &THttpCli::OnDocData, this, [this, rp](const char* d, qint64 n) { m_replyCheck.OnData(rp, d, n); });
    connect(cli, &THttpCli::OnRequestDone, this, [this, rp](int e) { m_recovery.OnDone(rp, e); });
    // The next piece goes where the last one was redirected to, on that host's open connection; a
    // failed request starts again from the address given.
    cli->URL = next && !cli->Location().isEmpty() ? cli->Location() : URL;
    ApplyProxyInfo(*cli, ProxyInfo);
    cli->IdleTimeoutMs = IdleTimeoutMs;
    r.askedLast = RequestEnd(r);
    cli->Range = TByteRange{r.start, r.askedLast};
    cli->GetASync();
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
    m_replyCheck.HandOverAll();  // what arrived is kept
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
    m_replyCheck.HandOverAll();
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
    return m_pause.Pause(error);
}

bool TMultipartHttpDownloader::Resume(QString* error) {
    return m_pause.Resume(error);
}

void TMultipartHttpDownloader::SetLimits(const QList<TRateLimiter*>& limits) {
    for (const auto& l : m_limits)
        if (l)
            l->Leave(this);
    m_limits.clear();
    for (TRateLimiter* l : limits) {
        if (!l)
            continue;
        m_limits.append(l);
        l->Join(this, [this] { ApplyHolds(); });
    }
    ApplyHolds();
}

bool TMultipartHttpDownloader::RateHeld() const {
    for (const auto& l : m_limits)
        if (l && l->Held())
            return true;
    return false;
}

qint64 TMultipartHttpDownloader::LimitReadSize() const {
    qint64 size = 0;
    for (const auto& l : m_limits)
        if (l && l->ReadSize() > 0)
            size = size > 0 ? qMin(size, l->ReadSize()) : l->ReadSize();
    return size;
}

void TMultipartHttpDownloader::TookBytes(qint64 n) {
    for (const auto& l : m_limits)
        if (l)
            l->Take(n);
}

void TMultipartHttpDownloader::ApplyHolds() {
    if (m_first)
        m_first->HoldData(m_holding);
    const bool held = m_holding || RateHeld();
    const qint64 readSize = LimitReadSize();
    const int n = int(m_ranges.size());
    if (n == 0)
        return;
    // Let go in turn: the range told first reads first, so the first place goes round.
    const int first = m_holdTurn % n;
    if (!held)
        m_holdTurn = first + 1;
    for (int i = 0; i < n; ++i) {
        THttpCli* cli = m_ranges[size_t((first + i) % n)]->cli;
        if (!cli)
            continue;
        cli->MaxRead = readSize;
        cli->HoldData(held);
    }
}
