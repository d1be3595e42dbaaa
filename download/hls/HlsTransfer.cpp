/*
 * Runs a stream download as a queue of jobs shared out to a set of HTTP slots. Start restores or
 * reads the tracks, and Pump gives idle slots their next job. OnJobDone checks the reply, then
 * hands it on, asks again or ends the transfer. CheckDone notices when nothing is left to write
 * and moves on to Remux, which runs on the disk worker behind the writes queued before it. The
 * worker answers through an atomic flag and a queued signal. Halt raises m_gen, so delayed retries
 * of an earlier run find another number and do nothing.
 */
#include "download/hls/HlsTransfer.h"

#include "download/DiskWorker.h"
#include "download/MultipartHttpDownloader.h"
#include "download/hls/HlsSegmentTable.h"
#include "download/hls/StreamMedia.h"
#include "platform/http/HttpCli.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

using TKind = TTransferResult::TKind;

namespace {

constexpr qint64 kMaxPlaylistBytes = 16 * 1024 * 1024;
// Also the limit for keys and init sections: StartJob gives the smaller limit to playlists alone.
constexpr qint64 kMaxSegmentBytes = 512 * 1024 * 1024;
constexpr int kMaxRestartDelayMs = 10000;

}  // namespace

THlsTransfer::THlsTransfer(QObject* parent) : QObject(parent) {
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &THlsTransfer::OnTick);
    m_liveTimer = new QTimer(this);
    m_liveTimer->setSingleShot(true);
    connect(m_liveTimer, &QTimer::timeout, this, &THlsTransfer::OnLiveTick);
    // The signal is emitted on the disk worker's thread. The queued connection moves the slot to
    // the owner's thread, where members may be changed without a lock.
    connect(this, &THlsTransfer::RemuxFinished, this, &THlsTransfer::OnRemuxFinished, Qt::QueuedConnection);
}

THlsTransfer::~THlsTransfer() {
    Halt();
    // The clients go first: nothing they report may reach this half-destroyed transfer.
    for (TSlot& s : m_slots) {
        s.Cli->disconnect(this);
        delete s.Cli;
    }
    m_slots.clear();
    // Jobs still queued may hold this object, as the remux does to emit its signal, so they must
    // end before the members go.
    if (m_disk)
        m_disk->Drain();
    CloseTracks();
}

// ---------------------------------------------------------------------------- control

void THlsTransfer::Start() {
    // Retry timers of an earlier run compare their number with this one and do nothing.
    ++m_gen;
    m_running = true;
    m_stoppingLive = false;
    m_clock.start();
    m_savedMs = 0;
    m_lastByteMs = 0;
    m_rcvd = m_rcvdAtTick = m_tickMs = 0;
    m_speed = 0;
    if (!m_disk)  // its thread starts with the first job
        m_disk = std::make_unique<TDiskWorker>(this, [this](const QString& text) { emit OnDisplay(text); });
    // Slots are kept from one Start to the next and only added to, so the index each handler
    // captures stays right. A Connections below 1 still gets one slot.
    while (m_slots.size() < qMax(1, Connections)) {
        TSlot s;
        s.Cli = new THttpCli(this);
        const int i = int(m_slots.size());
        connect(s.Cli, &THttpCli::OnRequestDone, this, [this, i](int error) { OnJobDone(i, error); });
        connect(s.Cli, &THttpCli::OnHeaderEnd, this, [this, i] { OnSegmentHeader(i); });
        connect(s.Cli, &THttpCli::OnDocData, this,
                [this, i](const char* data, qint64 len) { OnSegmentData(i, data, len); });
        m_slots << s;
    }
    m_tick->start();
    emit OnShowStats();
    // The table is read once per object. On a later Start the tracks in memory are the newer
    // truth.
    if (!m_tableRead) {
        m_tableRead = true;
        ApplyTable();
    }
    // No track is known yet, so the given address is asked with track -1; PlaylistArrived then
    // finds out whether it is a master or a media playlist.
    if (m_tracks.isEmpty()) {
        Fetch({TJobKind::Playlist, -1, 0, URL});
        return;
    }
    // The tracks are known, from the table or from a run paused early, but their segment lists are
    // not. Their own playlists are asked directly, without the master.
    if (!AllLoaded()) {
        for (int i = 0; i < m_tracks.size(); ++i)
            if (!m_tracks[i].Loaded)
                Fetch({TJobKind::Playlist, i, 0, m_tracks[i].Url});
        return;
    }
    BeginSegments();
}

// Restores tracks from the table, but not their segment lists: Loaded stays false, so Start reads
// the playlists again and MediaArrived checks the pieces against them. A table made for another
// address is ignored.
void THlsTransfer::ApplyTable() {
    const auto table = HlsSegmentTable::Load(TablePath());
    if (!table || table->Url != URL)
        return;
    m_variant = table->Variant;
    for (const HlsSegmentTable::TTrack& t : table->Tracks) {
        TTrack tr;
        tr.Url = t.Url;
        tr.Partial = QFileInfo(OutputPath).absolutePath() + QLatin1Char('/') + t.Partial;
        tr.Init = t.Init;
        tr.InitAt = t.InitAt;
        tr.Pieces = t.Pieces;
        // New data goes behind the last counted piece. If the table counts 1000 bytes and the file
        // has 900, or is missing (size 0), the track is reset below and fetched from its first
        // segment.
        tr.End = t.Bytes();
        // Bytes the table counts must still be there; else the track starts over.
        if (QFileInfo(tr.Partial).size() < tr.End) {
            tr.Init = -1;
            tr.InitAt = 0;
            tr.Pieces.clear();
            tr.End = 0;
        }
        m_tracks << tr;
    }
    emit OnDisplay(QStringLiteral("Continuing the stream from its segment table"));
}

// Stops all fetching but keeps what is written: Pieces, Init and End survive, so BeginSegments can
// go on from them. It neither saves the table nor closes the data; callers do that afterwards.
void THlsTransfer::Halt() {
    ++m_gen;
    m_running = false;
    m_tick->stop();
    m_liveTimer->stop();
    for (TSlot& s : m_slots) {
        // The job goes before the client is aborted, so a report caused by the abort finds no job
        // and OnJobDone ignores it.
        s.Job.reset();
        s.Body = QByteArray();
        if (s.Cli->Busy())
            s.Cli->Abort();
    }
    m_queue.clear();
    for (TTrack& t : m_tracks) {
        // Segments held for a key were never written, so they are dropped here and fetched again
        // later.
        t.Held.clear();
        t.Busy.clear();
        t.Again.clear();
        // Next has already passed the segments that were in flight. Starting from 0 finds them
        // again, and NextSegment steps over those in Pieces.
        t.Next = 0;
    }
}

void THlsTransfer::Pause() {
    if (!m_running)
        return;
    // The order matters: the table's job syncs the data through the open descriptors, so their
    // closing must be queued after it.
    Halt();
    SaveTable();
    CloseTracks();
}

void THlsTransfer::Abort() {
    // Read before Pause clears m_running. An Abort of a transfer that is not fetching reports
    // nothing.
    const bool was = m_running;
    Pause();
    if (was)
        emit OnRequestDone({TKind::Aborted, 503, QStringLiteral("Transfert aborted")});
}

void THlsTransfer::StopLive() {
    if (!m_running || !m_live)
        return Abort();
    Halt();
    // From here PercentDone gives a real figure for the recording instead of 0.
    m_stoppingLive = true;
    // The recording is what was written without a gap; a segment done after one still in flight
    // is let go.
    for (TTrack& t : m_tracks) KeepInTurn(t);
    emit OnDisplay(QStringLiteral("Live recording stopped after %1 segments").arg(SegmentsDone()));
    SaveTable();
    CloseTracks();
    Remux();
}

// ---------------------------------------------------------------------------- jobs

void THlsTransfer::Fetch(TJob job) {
    m_queue << job;
    Pump();
}

// Gives work to each slot that has neither a job nor a busy client. A slot waiting in Retry keeps
// its job and is passed over, so its retry finds it free.
void THlsTransfer::Pump() {
    if (!m_running)
        return;
    for (TSlot& s : m_slots) {
        if (s.Job || s.Cli->Busy())
            continue;
        const std::optional<TJob> job = NextJob();
        if (!job)
            return;
        StartJob(s, *job);
    }
}

// Queued playlists, keys, init sections and requeued segments go before new segments. Until
// BeginSegments sets m_began, no new segment is handed out.
std::optional<THlsTransfer::TJob> THlsTransfer::NextJob() {
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    if (!m_began)
        return std::nullopt;
    return NextSegment();
}

std::optional<THlsTransfer::TJob> THlsTransfer::NextSegment() {
    // The track that is furthest behind in time goes first, so the tracks stay side by side. Each
    // segment is written as it completes, so a slow one holds up nothing but itself.
    int best = -1;
    double bestTime = 0;
    for (int i = 0; i < m_tracks.size(); ++i) {
        TTrack& t = m_tracks[i];
        while (t.Next < t.Media.Segments.size() && t.Pieces.contains(t.Next)) ++t.Next;
        const int next = t.Again.isEmpty() ? t.Next : t.Again.first();
        if (next >= t.Media.Segments.size())
            continue;
        // A track's position is the playing time before its next segment. With video at segment 3
        // of 6 s each (18 s) and audio at segment 4 of 4 s each (16 s), audio goes first. On a tie
        // the earlier track wins.
        double time = 0;
        for (int k = 0; k < next; ++k) time += t.Media.Segments[k].Duration;
        if (best < 0 || time < bestTime) {
            best = i;
            bestTime = time;
        }
    }
    if (best < 0)
        return std::nullopt;
    TTrack& t = m_tracks[best];
    const int index = t.Again.isEmpty() ? t.Next++ : t.Again.takeFirst();
    t.Busy.insert(index);
    const HlsPlaylist::TSegment& seg = t.Media.Segments[index];
    return TJob{TJobKind::Segment, best, index, seg.Data.Url, seg.Data.Offset, seg.Data.Length};
}

void THlsTransfer::StartJob(TSlot& slot, const TJob& job) {
    slot.Job = job;
    slot.Usable = false;
    // A retry takes no room over from the failed try; OnSegmentHeader reserves anew.
    slot.At = -1;
    slot.Body = QByteArray();
    THttpCli* cli = slot.Cli;
    cli->URL = job.Url;
    cli->KeepBody = job.Kind != TJobKind::Segment;  // a segment's bytes are taken as they come
    cli->MaxBodySize = job.Kind == TJobKind::Playlist ? kMaxPlaylistBytes : kMaxSegmentBytes;
    cli->IdleTimeoutMs = IdleTimeoutMs;
    // The client is reused, so a range left from its last job must not reach this one. HTTP ranges
    // include their last byte: offset 1000 with length 500 asks for 1000 to 1499.
    cli->Range.reset();
    if (job.Offset >= 0 && job.Length > 0)
        cli->Range = TByteRange{job.Offset, job.Offset + job.Length - 1};
    ApplyProxyInfo(*cli, ProxyInfo);
    cli->GetASync();
}

QString THlsTransfer::Describe(const TJob& job) const {
    switch (job.Kind) {
        case TJobKind::Playlist:
            return QStringLiteral("The playlist ") + job.Url;
        case TJobKind::Key:
            return QStringLiteral("The key ") + job.Url;
        case TJobKind::Init:
            return QStringLiteral("The init section ") + job.Url;
        case TJobKind::Segment:
            break;
    }
    return QStringLiteral("Segment %1 (%2)").arg(job.Index + 1).arg(job.Url);
}

// Decides whether a finished reply really holds what was asked for. A ranged job needs a 206 with
// exactly that range, or a 200 long enough to contain it; another job needs a 200 whose length, if
// told, was fully received. Otherwise why gets the text to show.
bool THlsTransfer::ReplyOk(const THttpCli& cli, const TJob& job, QString* why) const {
    const int status = cli.StatusCode();
    if (job.Offset >= 0 && job.Length > 0) {
        qint64 first = -1, last = -1, total = -1;
        if (status == 206 && THttpCli::ParseContentRange(cli.ContentRange(), first, last, total) &&
            first == job.Offset && last == job.Offset + job.Length - 1 && cli.RcvdCount() == job.Length)
            return true;
        if (status == 200 && cli.RcvdCount() >= job.Offset + job.Length)
            return true;  // a server without ranges: the range is cut out of the whole
    } else if (status == 200 && (cli.ContentLength() < 0 || cli.RcvdCount() == cli.ContentLength())) {
        return true;
    }
    *why = status >= 300 || status < 200 ? QStringLiteral("%1 %2").arg(status).arg(cli.ReasonPhrase()).trimmed()
                                         : QStringLiteral("the server sent bytes that were not asked for");
    return false;
}

void THlsTransfer::OnJobDone(int slotIndex, int error) {
    TSlot& slot = m_slots[slotIndex];
    if (!slot.Job || !m_running)
        return;
    // A copy, since the slot's own job is reset below while this one is still needed.
    const TJob job = *slot.Job;
    THttpCli* cli = slot.Cli;
    // An answer on one slot counts for the whole transfer: the outage limit below measures silence
    // across all slots.
    if (cli->RcvdCount() > 0 || cli->StatusCode() > 0)
        m_lastByteMs = m_clock.elapsed();
    m_rcvd += cli->RcvdCount();
    if (error == httpErrNone) {
        QString why;
        if (ReplyOk(*cli, job, &why)) {
            // The slot is freed before the result is handled, because that handling may call Pump
            // and give it the next job.
            slot.Job.reset();
            slot.Fruitless = 0;
            slot.Outages = 0;
            if (job.Kind == TJobKind::Segment) {
                SegmentArrived(slot, job);
                Pump();
                return;
            }
            // Taken before JobArrived, which can start another request on this same client.
            QByteArray body = cli->Body();
            // The server ignored the range and sent the whole file. Offset 100 and length 50 keep
            // bytes 100 to 149.
            if (cli->StatusCode() == 200 && job.Offset >= 0 && job.Length > 0)
                body = body.mid(job.Offset, job.Length);
            TJob arrived = job;
            // A playlist's relative addresses are relative to where its redirects ended.
            if (job.Kind == TJobKind::Playlist && !cli->Location().isEmpty())
                arrived.Url = cli->Location();
            JobArrived(arrived, body);
            Pump();
            return;
        }
        emit OnDisplay(Describe(job) + QStringLiteral(": ") + why);
        // Counts wrong replies and failed requests in a row on this slot; a good reply sets it
        // back to 0.
        if (++slot.Fruitless >= qMax(1, MaxFruitlessAttempts)) {
            slot.Job.reset();
            return Fail(TKind::HttpError, Describe(job) + QStringLiteral(" failed: ") + why, cli->StatusCode());
        }
        return Retry(slot, job);
    }
    const QString why = cli->ErrorText().isEmpty() ? HttpErrorText(error) : cli->ErrorText();
    emit OnDisplay(Describe(job) + QStringLiteral(": ") + why);
    if (cli->Unreachable()) {
        const qint64 silent = m_clock.elapsed() - m_lastByteMs;
        if (silent >= UnreachableLimitMs) {
            slot.Job.reset();
            return Fail(TKind::Unreachable, TMultipartHttpDownloader::UnreachableText(UnreachableLimitMs, why), error);
        }
        // The time left before the limit goes in with the outage count. With a limit of 600000 ms
        // and 590000 ms of silence, 10000 ms are left.
        const int delay = TMultipartHttpDownloader::RetryDelayMs(slot.Outages++, UnreachableLimitMs - silent);
        emit OnRetry(delay, why);
        const quint64 gen = m_gen;
        // Unlike Retry, this frees the slot, so it can serve other jobs during the wait. The job
        // comes back through the queue, ahead of new segments.
        slot.Job.reset();
        QTimer::singleShot(delay, this, [this, gen, job] {
            if (gen == m_gen)
                Fetch(job);
        });
        return;
    }
    if (++slot.Fruitless >= qMax(1, MaxFruitlessAttempts)) {
        slot.Job.reset();
        return Fail(TKind::GaveUp, Describe(job) + QStringLiteral(" failed: ") + why, error);
    }
    Retry(slot, job);
}

void THlsTransfer::Retry(TSlot& slot, const TJob& job) {
    // The same connection asks again after a pause that doubles with each fruitless try.
    const int delay = qMin(kMaxRestartDelayMs, RestartDelayMs << qMin(slot.Fruitless - 1, 10));
    const quint64 gen = m_gen;
    // The pointer stays good while the number matches: m_slots grows only in Start, which raises
    // m_gen first.
    TSlot* s = &slot;
    QTimer::singleShot(delay, this, [this, gen, s, job] {
        if (gen == m_gen && m_running)
            StartJob(*s, job);
    });
}

void THlsTransfer::JobArrived(const TJob& job, const QByteArray& body) {
    switch (job.Kind) {
        case TJobKind::Playlist:
            return PlaylistArrived(job, body);
        case TJobKind::Key:
            if (body.size() != 16)
                return Fail(TKind::GaveUp, Describe(job) + QStringLiteral(" is not a 16-byte AES-128 key"));
            m_keys.insert(job.Url, body);
            // A key may serve several tracks, so each one gets the chance to write the segments it
            // held for it.
            for (TTrack& t : m_tracks) Flush(t);
            return CheckDone();
        case TJobKind::Init: {
            TTrack& t = m_tracks[job.Track];
            // The init section takes the next place in the data, which need not be 0: segments may
            // have reserved room while it was on its way. InitAt remembers where it went.
            if (t.Init < 0 && m_running) {
                t.InitAt = t.End;
                t.Init = body.size();
                WriteData(t, t.InitAt, body);
                t.End += body.size();
                m_tableDirty = true;
            }
            return CheckDone();
        }
        case TJobKind::Segment:
            break;  // see SegmentArrived
    }
}

// ---------------------------------------------------------------------------- the end

bool THlsTransfer::AllDone() const {
    if (!m_began)
        return false;
    for (const TTrack& t : m_tracks)
        if (!t.Media.EndList || t.Pieces.size() < t.Media.Segments.size() || (!t.Media.Maps.isEmpty() && t.Init < 0))
            return false;
    return true;
}

// Called after each event that could complete the stream. Halt clears m_running, so a second call
// cannot start another remux.
void THlsTransfer::CheckDone() {
    if (!m_running || !AllDone())
        return;
    Halt();
    SaveTable();  // kept should the remux fail
    CloseTracks();
    Remux();
}

void THlsTransfer::Remux() {
    if (SegmentsDone() == 0)
        return Fail(TKind::RequestFailed, QStringLiteral("No segment of the stream was recorded"));
    // Halt has cleared m_running; this flag keeps Active true until the remux reports.
    m_remuxing = true;
    emit OnDisplay(QStringLiteral("Remuxing %1 segments into %2").arg(SegmentsDone()).arg(OutputPath));
    QList<StreamRemux::TInput> inputs;
    double seconds = -1;
    for (int i = 0; i < m_tracks.size(); ++i) {
        const TTrack& t = m_tracks[i];
        StreamRemux::TInput in{
            t.Partial, t.Media.Maps.isEmpty() ? QStringLiteral("mpegts") : QStringLiteral("mov"), i > 0, {}};
        // The init section, then the segments in the playlist's order, wherever they are.
        if (t.Init > 0)
            in.Pieces << qMakePair(t.InitAt, t.Init);
        double d = 0;
        // A QMap is walked in ascending key order, so the pieces come out in playlist order
        // although their offsets may jump back and forth.
        for (auto it = t.Pieces.cbegin(); it != t.Pieces.cend(); ++it) {
            in.Pieces << qMakePair(it->At, it->Size);
            d += t.Media.Segments.value(it.key()).Duration;
        }
        inputs << in;
        // The shortest track sets the expected length. Tracks of 60 s and 58.5 s with a target
        // duration of 6 s give a minimum of 52.5 s.
        seconds = seconds < 0 ? d : qMin(seconds, d);
    }
    // The remuxed file must hold what was fetched, less a segment's worth of slack for the rounding
    // of #EXTINF and the tracks' own starts.
    const double minSeconds = qMax(0.0, seconds - qMax(1.0, m_tracks.first().Media.TargetDuration));
    // Copied for the worker's thread, which must not read a member the owner may change.
    const QString output = OutputPath;
    // After the disk work queued so far: the data is complete on disk when the remux reads it.
    m_disk->Post([this, inputs, output, minSeconds, failed = m_writeFailed] {
        QString err;
        const auto remux = StreamMedia().Remux;
        bool ok = false;
        if (failed->load())
            err = QStringLiteral("The stream's data could not be written");
        else if (!remux)
            err = QStringLiteral("the media engine is not loaded");
        else
            ok = remux(inputs, output, minSeconds, &err);
        emit RemuxFinished(ok, err);
        return QString();
    });
}

void THlsTransfer::OnRemuxFinished(bool ok, const QString& error) {
    m_remuxing = false;
    if (!ok)
        return Fail(TKind::WriteError, QStringLiteral("The stream could not be remuxed: ") + error);
    for (const QString& f : SideFiles()) QFile::remove(f);
    emit OnShowStats();
    emit OnDisplay(QStringLiteral("All done"));
    emit OnRequestDone({TKind::Complete, 200, QStringLiteral("OK")});
}

void THlsTransfer::Fail(TKind kind, const QString& reason, int status) {
    const bool was = m_running || m_remuxing;
    Halt();
    m_remuxing = false;
    // After a failed write this leaves the earlier table in place, since the save job does nothing
    // once the failure flag is set.
    SaveTable();
    CloseTracks();
    if (was) {
        emit OnDisplay(reason);
        emit OnRequestDone({kind, status, reason});
    }
}

void THlsTransfer::OnTick() {
    // A write fails on the disk thread, which can only set the flag; this timer turns it into the
    // end of the transfer.
    if (m_writeFailed->load())
        return Fail(TKind::WriteError, QStringLiteral("The stream's data could not be written"));
    const qint64 now = m_clock.elapsed();
    qint64 rcvd = m_rcvd;
    for (const TSlot& s : m_slots)
        if (s.Job)
            rcvd += s.Cli->RcvdCount();
    // Bytes per millisecond since the last tick: 2500000 more bytes in 1000 ms give 2500. Two
    // ticks at the same time give 0, not a division by zero.
    m_speed = now > m_tickMs ? double(rcvd - m_rcvdAtTick) / double(now - m_tickMs) : 0;
    m_rcvdAtTick = rcvd;
    m_tickMs = now;
    if (m_tableDirty && now - m_savedMs >= SaveIntervalMs) {
        m_savedMs = now;
        SaveTable();
    }
    emit OnShowStats();
}

// ---------------------------------------------------------------------------- figures

double THlsTransfer::PercentDone() const {
    double done = 0, total = 0;
    for (const TTrack& t : m_tracks) {
        for (int k = 0; k < t.Media.Segments.size(); ++k) {
            total += t.Media.Segments[k].Duration;
            if (t.Pieces.contains(k))
                done += t.Media.Segments[k].Duration;
        }
    }
    if (m_live && !m_stoppingLive)
        return 0;
    return total > 0 ? done * 100.0 / total : 0;
}

qint64 THlsTransfer::BytesDone() const {
    qint64 total = 0;
    for (const TTrack& t : m_tracks) total += TrackBytes(t);
    return total;
}

double THlsTransfer::ElapsedDays() const {
    // A day has 86400000 ms, so twelve hours give 0.5. Before the first Start the clock is not
    // valid and the result is 0.
    return m_clock.isValid() ? double(m_clock.elapsed()) / 86400000.0 : 0;
}

int THlsTransfer::SegmentsDone() const {
    int n = 0;
    for (const TTrack& t : m_tracks) n += int(t.Pieces.size());
    return n;
}

int THlsTransfer::SegmentCount() const {
    int n = 0;
    for (const TTrack& t : m_tracks) n += int(t.Media.Segments.size());
    return n;
}

QStringList THlsTransfer::SideFiles() const {
    // The usual names are listed even when no track is known, so files of an earlier run are found
    // without reading the table.
    QStringList out{TablePath(), OutputPath + QStringLiteral(".bkd"), OutputPath + QStringLiteral(".audio.bkd")};
    for (const TTrack& t : m_tracks)
        if (!out.contains(t.Partial))
            out << t.Partial;
    return out;
}

void THlsTransfer::RemoveSideFiles() {
    Halt();
    CloseTracks();
    // The queued writes and closes must finish before the files are removed. Start makes a new
    // worker when there is none.
    if (m_disk) {
        m_disk->Drain();
        m_disk.reset();
    }
    for (const QString& f : SideFiles()) QFile::remove(f);
}
