// THlsTransfer, continued: the playlists read, the segments decrypted and written in order, the
// segment table saved.
#include "download/DiskWorker.h"
#include "download/hls/HlsSegmentTable.h"
#include "download/hls/HlsTransfer.h"
#include "download/hls/StreamMedia.h"
#include "platform/ini/AtomicFile.h"

#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

using TKind = TTransferResult::TKind;

namespace {

// A segment's bytes go to the disk in blocks of this much as they arrive.
constexpr qint64 kWriteBlockBytes = 256 * 1024;

QString SystemError(int err) {
    return QString::fromLocal8Bit(strerror(err));
}

}  // namespace

// ---------------------------------------------------------------------------- playlists

void THlsTransfer::PlaylistArrived(const TJob& job, const QByteArray& body) {
    // The address after redirects, which OnJobDone put into the job; relative addresses in the
    // playlist are resolved against it.
    const QString& base = job.Url;
    if (job.Track < 0) {
        if (HlsPlaylist::IsMaster(body))
            return MasterArrived(body, base);
        TTrack t;
        // This address also goes into the table, so a later run asks for the media playlist
        // directly.
        t.Url = job.Url;
        t.Partial = OutputPath + QStringLiteral(".bkd");
        m_tracks = {t};
        return MediaArrived(0, body, base);
    }
    MediaArrived(job.Track, body, base);
}

void THlsTransfer::MasterArrived(const QByteArray& body, const QString& base) {
    QString err;
    const auto master = HlsPlaylist::ParseMaster(body, base, &err);
    if (!master)
        return Fail(TKind::RequestFailed, err);
    const int v = HlsPlaylist::ChooseVariant(master->Variants, Choice, MaxHeight);
    const HlsPlaylist::TVariant& variant = master->Variants[v];
    m_variant = variant.Url;
    emit OnDisplay(
        QStringLiteral("Variant %1 of %2: %3 bit/s%4")
            .arg(v + 1)
            .arg(master->Variants.size())
            .arg(variant.Bandwidth)
            .arg(variant.Height > 0 ? QStringLiteral(", %1x%2").arg(variant.Width).arg(variant.Height) : QString()));
    TTrack t;
    t.Url = variant.Url;
    t.Partial = OutputPath + QStringLiteral(".bkd");
    // The track list is complete before the playlists are fetched, because each job names its
    // track by index and AllLoaded must wait for both.
    m_tracks = {t};
    if (const auto audio = HlsPlaylist::AudioFor(*master, variant)) {
        TTrack a;
        a.Url = audio->Url;
        a.Partial = OutputPath + QStringLiteral(".audio.bkd");
        m_tracks << a;
        emit OnDisplay(QStringLiteral("Audio rendition: ") + audio->Name);
    }
    for (int i = 0; i < m_tracks.size(); ++i) Fetch({TJobKind::Playlist, i, 0, m_tracks[i].Url});
}

// Takes a track's playlist, first or re-read. The first time it rejects unsupported streams, fits
// the pieces from the table to the new segment list and starts the segments once no other track is
// waiting. Later calls go to MergeLive, which adds to the list and leaves existing indexes alone.
void THlsTransfer::MediaArrived(int track, const QByteArray& body, const QString& base) {
    QString err;
    auto media = HlsPlaylist::ParseMedia(body, base, &err);
    if (!media)
        return Fail(TKind::RequestFailed, err);
    if (HlsPlaylist::IsMaster(body))
        return Fail(TKind::RequestFailed, QStringLiteral("A variant playlist lists further variants"));
    TTrack& t = m_tracks[track];
    if (t.Loaded) {
        MergeLive(t, *media);
        return;
    }
    // Checked before a segment of this track is asked for, so an unsupported stream ends early.
    for (const HlsPlaylist::TKey& k : media->Keys)
        if (k.Method != QLatin1String("AES-128"))
            return Fail(TKind::GaveUp, ProtectedText() + QStringLiteral(" (") + k.Method + QLatin1Char(')'));
    // An empty playlist without an end is accepted: a live stream may list its first segments
    // later.
    if (media->Segments.isEmpty() && media->EndList)
        return Fail(TKind::RequestFailed, QStringLiteral("The playlist lists no segments"));
    if (!media->EndList && !t.Pieces.isEmpty()) {
        // A live recording of an earlier run goes on after what it holds without a gap, with the
        // segments offered now (the remux bridges the gap in time).
        KeepInTurn(t);
        QList<HlsPlaylist::TSegment> recorded(t.Pieces.size());
        for (HlsPlaylist::TSegment& s : recorded) {
            // The table does not keep durations, so the target duration serves as an estimate for
            // the progress and the expected length.
            s.Duration = media->TargetDuration;
            s.Map = media->Maps.isEmpty() ? -1 : 0;
        }
        media->Segments = recorded + media->Segments;
    }
    // A table of a playlist that has changed since is no use.
    if (!t.Pieces.isEmpty() && t.Pieces.lastKey() >= media->Segments.size()) {
        // For example, a piece with index 120 cannot belong to a playlist of 100 segments. With
        // End at 0, OpenTrack empties the file and the track starts over.
        t.Pieces.clear();
        t.Init = -1;
        t.InitAt = 0;
        t.End = 0;
    }
    t.Media = *media;
    t.Loaded = true;
    // One track without an end makes the whole transfer live, and it stays so when the end appears
    // later.
    m_live = m_live || !media->EndList;
    // Segments wait for the last playlist, since NextSegment compares the positions of the tracks
    // with each other.
    if (AllLoaded())
        BeginSegments();
}

void THlsTransfer::MergeLive(TTrack& track, const HlsPlaylist::TMedia& media) {
    // Sequence numbers tell which segments are new, as a live playlist drops old ones from its
    // front. If the last known is 104 and the playlist offers 102 to 107, then 105, 106 and 107
    // are added. With nothing recorded yet, the first offered number is accepted too.
    const qint64 last =
        track.Media.Segments.isEmpty() ? track.Media.MediaSequence - 1 : track.Media.Segments.last().Sequence;
    for (const HlsPlaylist::TSegment& s : media.Segments) {
        if (s.Sequence <= last)
            continue;
        HlsPlaylist::TSegment copy = s;
        // Keys and maps are the new playlist's: they join the list of the recording.
        if (copy.Key >= 0) {
            const HlsPlaylist::TKey& key = media.Keys[copy.Key];
            if (key.Method != QLatin1String("AES-128"))
                return Fail(TKind::GaveUp, ProtectedText() + QStringLiteral(" (") + key.Method + QLatin1Char(')'));
            track.Media.Keys << key;
            // The index pointed into the new playlist's key list and must now point into the
            // recording's. With 3 keys already there, the added one has index 3.
            copy.Key = int(track.Media.Keys.size()) - 1;
            if (!key.Url.isEmpty() && !m_keys.contains(key.Url) && !m_keysAsked.contains(key.Url)) {
                m_keysAsked.insert(key.Url);
                m_queue << TJob{TJobKind::Key, -1, 0, key.Url};
            }
        }
        copy.Map = track.Media.Maps.isEmpty() ? -1 : 0;
        track.Media.Segments << copy;
    }
    track.Media.EndList = media.EndList;
    track.Media.TargetDuration = media.TargetDuration;
    Pump();
    // Needed even when no segment was added: the re-read may bring just the end marker after the
    // last segment was written.
    CheckDone();
}

bool THlsTransfer::AllLoaded() const {
    for (const TTrack& t : m_tracks)
        if (!t.Loaded)
            return false;
    // An empty list counts as not loaded; otherwise segments could begin without a track.
    return !m_tracks.isEmpty();
}

// Runs when the last playlist is loaded and again on a Start after a pause. It opens the data,
// queues the init sections still lacking, then lets the segments go.
void THlsTransfer::BeginSegments() {
    QString err;
    for (TTrack& t : m_tracks) {
        if (!OpenTrack(t, &err))
            return Fail(TKind::WriteError, err);
        t.Next = 0;
        if (!t.Media.Maps.isEmpty() && t.Init < 0) {
            const HlsPlaylist::TRange& m = t.Media.Maps.first();
            // The distance from the start of the contiguous list is the track's index.
            m_queue << TJob{TJobKind::Init, int(&t - m_tracks.data()), 0, m.Url, m.Offset, m.Length};
        }
        for (const HlsPlaylist::TKey& k : t.Media.Keys)
            if (!k.Url.isEmpty() && !m_keys.contains(k.Url) && !m_keysAsked.contains(k.Url)) {
                m_keysAsked.insert(k.Url);
                m_queue << TJob{TJobKind::Key, -1, 0, k.Url};
            }
    }
    if (!m_began)
        emit OnFirstReply();
    // Must be set before Pump, as NextJob hands out no new segment without it.
    m_began = true;
    // The wait is the target duration, but at least a second: 6 s give 6000 ms, and 0 gives 1000
    // ms.
    if (m_live)
        m_liveTimer->start(int(qMax(1.0, m_tracks.first().Media.TargetDuration) * 1000));
    Pump();
    // When the table already covers each segment, no reply will come to trigger this, so the remux
    // starts from here.
    CheckDone();
}

void THlsTransfer::OnLiveTick() {
    if (!m_running || !m_live)
        return;
    // A track whose playlist has ended is not asked again, while another may still grow.
    for (int i = 0; i < m_tracks.size(); ++i)
        if (!m_tracks[i].Media.EndList)
            Fetch({TJobKind::Playlist, i, 0, m_tracks[i].Url});
    // The timer fires once and is set anew here, so a changed target duration takes effect from
    // the next round.
    m_liveTimer->start(int(qMax(1.0, m_tracks.first().Media.TargetDuration) * 1000));
}

// ---------------------------------------------------------------------------- data

bool THlsTransfer::OpenTrack(TTrack& track, QString* error) {
    if (track.Fd >= 0)
        return true;
    // Opened without O_TRUNC, because the file may hold segments of an earlier run.
    track.Fd = ::open(QFile::encodeName(track.Partial).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (track.Fd < 0) {
        *error = track.Partial + QStringLiteral(": ") + SystemError(errno);
        return false;
    }
    // What the table does not count is cut away: those segments are fetched again.
    if (::ftruncate(track.Fd, track.End) != 0) {
        *error = track.Partial + QStringLiteral(": ") + SystemError(errno);
        // The descriptor stays in the track; CloseTracks, called by Fail, closes it.
        return false;
    }
    return true;
}

void THlsTransfer::CloseTracks() {
    for (TTrack& t : m_tracks) {
        if (t.Fd < 0)
            continue;
        const int fd = t.Fd;
        // Cleared at once, so a second call does not close the same number again. The close itself
        // is queued behind the writes and syncs that captured this descriptor; closing it now
        // could let its number pass to another file under them.
        t.Fd = -1;
        if (m_disk)
            m_disk->Post([fd] {
                ::close(fd);
                return QString();
            });
        else
            ::close(fd);
    }
}

bool THlsTransfer::Decrypt(const TTrack& track, int index, const QByteArray& raw, QByteArray* out, QString* error) {
    const HlsPlaylist::TSegment& seg = track.Media.Segments[index];
    if (seg.Key < 0) {
        *out = raw;
        return true;
    }
    const HlsPlaylist::TKey& key = track.Media.Keys[seg.Key];
    // Takes the segment's sequence number, not its index: the two differ when a live playlist does
    // not start at 0.
    const QByteArray iv = HlsPlaylist::SegmentIv(key, seg.Sequence);
    // MPEG-TS begins with its sync byte: a key that decrypts to anything else is the wrong one.
    const auto decrypt = StreamMedia().Decrypt;
    if (!decrypt) {
        *error = QStringLiteral("Encrypted streams need the media engine, which is not loaded");
        return false;
    }
    // The sync byte can be checked only without a map; segments that go with an init section are
    // not MPEG-TS, and for them the decryption's own result decides.
    if (!decrypt(m_keys.value(key.Url), iv, raw, out) || (track.Media.Maps.isEmpty() && !out->startsWith('\x47'))) {
        *error = QStringLiteral("Segment %1 (%2) cannot be decrypted with its key %3: the key is wrong")
                     .arg(index + 1)
                     .arg(seg.Data.Url, key.Url);
        return false;
    }
    return true;
}

// Writes the held segments that can be written now. It is called when a segment was kept whole and
// when a key arrives, so the order of those two events does not matter.
void THlsTransfer::Flush(TTrack& track) {
    if (!m_running)
        return;
    // Every segment whose key is here goes to the end of the data at once, whatever its place in
    // the playlist: nothing waits in memory for the segments before it.
    for (auto it = track.Held.begin(); it != track.Held.end();) {
        // Copied, because the entry it comes from is erased before the index is last used.
        const int index = it.key();
        const HlsPlaylist::TSegment& seg = track.Media.Segments[index];
        if (seg.Key >= 0 && !m_keys.contains(track.Media.Keys[seg.Key].Url)) {
            ++it;  // its key is on the way
            continue;
        }
        QByteArray data;
        QString err;
        if (!Decrypt(track, index, *it, &data, &err))
            return Fail(TKind::GaveUp, err);
        it = track.Held.erase(it);
        track.Busy.remove(index);
        WriteData(track, track.End, data);
        // The piece is recorded when its write is queued, not when it is finished. That holds
        // because the table's save job is queued behind the write. With End at 1000, a segment of
        // 500 decrypted bytes becomes the piece at 1000 and End moves to 1500.
        track.Pieces.insert(index, HlsSegmentTable::TPiece{track.End, data.size()});
        track.End += data.size();
        m_tableDirty = true;
    }
}

// ---------------------------------------------------------------------------- segments as they come

void THlsTransfer::OnSegmentHeader(int slotIndex) {
    TSlot& slot = m_slots[slotIndex];
    if (!m_running || !slot.Job || slot.Job->Kind != TJobKind::Segment)
        return;
    const TJob& job = *slot.Job;
    const THttpCli& cli = *slot.Cli;
    const bool ranged = job.Offset >= 0 && job.Length > 0;
    slot.Usable = false;
    slot.At = -1;
    slot.Seen = slot.Flushed = 0;
    slot.Body = QByteArray();
    if (cli.StatusCode() == 206 && ranged) {
        slot.Skip = 0;
        slot.Want = job.Length;
    } else if (cli.StatusCode() == 200) {
        // A 200 to a ranged request carries the whole file: the bytes before the offset are
        // skipped, and Want stops the copy after the range.
        slot.Skip = ranged ? job.Offset : 0;
        slot.Want = ranged ? job.Length : cli.ContentLength();
    } else {
        return;  // an error page: the reply's end tells what went wrong
    }
    slot.Usable = true;
    TTrack& t = m_tracks[job.Track];
    // An encrypted segment must be whole before it is decrypted, and one of unknown length cannot
    // reserve its room. Both collect in Body with At left at -1, which sends them through Held in
    // SegmentArrived.
    if (t.Media.Segments[job.Index].Key >= 0 || slot.Want <= 0) {
        // Sets aside at most 64 blocks of 256 KiB, that is 16 MiB, whatever length the server
        // tells. An unknown length of -1 becomes 0; Body still grows as needed.
        slot.Body.reserve(qBound<qint64>(0, slot.Want, kWriteBlockBytes * 64));
        return;
    }
    // Its place at the end of the data, whatever its place in the playlist. Should the reply fail,
    // the room stays unused: the table never counts it.
    slot.At = t.End;
    // Moving End now gives segments that arrive together separate room. With End at 1000, replies
    // of 300 and 200 bytes get 1000 and 1300, and End becomes 1500.
    t.End += slot.Want;
}

void THlsTransfer::OnSegmentData(int slotIndex, const char* data, qint64 len) {
    TSlot& slot = m_slots[slotIndex];
    if (!m_running || !slot.Job || slot.Job->Kind != TJobKind::Segment || !slot.Usable)
        return;
    // With Skip at 1000 and chunks of 600 bytes, the first chunk is dropped whole; for the second
    // Seen is 600, so its first 400 bytes are skipped and 200 are kept.
    const qint64 from = qMax<qint64>(0, slot.Skip - slot.Seen);
    slot.Seen += len;
    qint64 n = len - from;
    if (slot.Want >= 0)
        n = qMin(n, slot.Want - slot.Flushed - slot.Body.size());
    if (n <= 0)
        return;
    slot.Body.append(data + from, n);
    if (slot.At >= 0 && slot.Body.size() >= kWriteBlockBytes)
        WriteSlot(slot, m_tracks[slot.Job->Track]);
}

void THlsTransfer::WriteSlot(TSlot& slot, TTrack& track) {
    // Blocks of one segment follow each other from At: with At at 1000 and 262144 bytes already
    // handed over, the next goes to 263144.
    WriteData(track, slot.At + slot.Flushed, slot.Body);
    slot.Flushed += slot.Body.size();
    slot.Body = QByteArray();  // the block written belongs to the disk work now
}

void THlsTransfer::SegmentArrived(TSlot& slot, const TJob& job) {
    TTrack& t = m_tracks[job.Track];
    if (slot.At < 0) {
        // Segments without a key pass through here too when their length was not told; Flush then
        // writes them at once.
        t.Held.insert(job.Index, std::exchange(slot.Body, QByteArray()));
        Flush(t);
        return CheckDone();
    }
    // The rest that did not fill a whole block.
    if (!slot.Body.isEmpty())
        WriteSlot(slot, t);
    t.Busy.remove(job.Index);
    // Until now the reserved room was in no piece, so a table saved meanwhile did not count a
    // half-arrived segment.
    t.Pieces.insert(job.Index, HlsSegmentTable::TPiece{slot.At, slot.Flushed});
    slot.At = -1;
    m_tableDirty = true;
    CheckDone();
}

void THlsTransfer::WriteData(TTrack& track, qint64 offset, const QByteArray& data) {
    const int fd = track.Fd;
    const QString name = track.Partial;
    // The job holds copies and shares ownership of the flag, so it does not touch the track, which
    // the owner may change or replace meanwhile.
    m_disk->Post([fd, offset, data, name, failed = m_writeFailed] {
        qint64 done = 0;
        while (done < data.size()) {
            // Each write names its own offset, so blocks of different segments can be mixed
            // without a shared file position. A write may take fewer bytes than asked; the loop
            // goes on with the rest.
            const ssize_t n = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Seen by OnTick, which ends the transfer, by the save jobs, which then leave the
                // table alone, and by the remux, which refuses to run.
                failed->store(true);
                return name + QStringLiteral(": ") + SystemError(errno);
            }
            done += n;
        }
        return QString();
    });
}

qint64 THlsTransfer::TrackBytes(const TTrack& track) {
    // What is written, not the room taken for the segments still arriving.
    qint64 total = track.Init > 0 ? track.Init : 0;
    for (const HlsSegmentTable::TPiece& p : track.Pieces) total += p.Size;
    return total;
}

// The number of pieces from segment 0 up to the first gap: 0, 1, 2 and 4 give 3.
int THlsTransfer::WrittenInTurn(const TTrack& track) {
    int n = 0;
    while (track.Pieces.contains(n)) ++n;
    return n;
}

// Forgets the pieces behind the first gap: of 0, 1 and 3 it keeps 0 and 1. Their bytes stay in the
// data and End does not move; no piece points to them any more.
void THlsTransfer::KeepInTurn(TTrack& track) {
    const int n = WrittenInTurn(track);
    while (!track.Pieces.isEmpty() && track.Pieces.lastKey() >= n) track.Pieces.remove(track.Pieces.lastKey());
}

void THlsTransfer::SaveTable() {
    if (!m_disk || m_tracks.isEmpty())
        return;
    // Cleared as the snapshot is taken: a segment completed after it sets the flag again and is
    // caught by the next save.
    m_tableDirty = false;
    HlsSegmentTable::TTable table;
    table.Url = URL;
    table.Variant = m_variant;
    table.Live = m_live;
    QList<int> fds;
    for (const TTrack& t : m_tracks) {
        HlsSegmentTable::TTrack tt;
        tt.Url = t.Url;
        // Just the file name is kept; ApplyTable looks for it in the folder of OutputPath.
        tt.Partial = QFileInfo(t.Partial).fileName();
        tt.Init = t.Init;
        tt.InitAt = t.InitAt;
        tt.Segments = int(t.Media.Segments.size());
        tt.Pieces = t.Pieces;
        for (const HlsPlaylist::TKey& k : t.Media.Keys)
            if (!tt.Keys.contains(k.Url))
                tt.Keys << k.Url;
        table.Tracks << tt;
        fds << t.Fd;
    }
    // Made here, on the owner's thread, so the job carries finished text and does not read the
    // tracks while they change.
    const QByteArray text = HlsSegmentTable::Serialize(table);
    // After the writes before it, and only once they are on the disk: the table never counts a
    // byte a crash could lose.
    m_disk->Post([fds, text, path = TablePath(), failed = m_writeFailed] {
        // A piece may be counted whose write failed, so no new table is written and the one on
        // disk stays as it is.
        if (failed->load())
            return QString();
        for (int fd : fds)
            if (fd >= 0 && ::fdatasync(fd) != 0)
                return QStringLiteral("Cannot sync the stream's data: ") + SystemError(errno);
        QString err;
        if (!SaveFileAtomically(path, text, &err))
            return QStringLiteral("Cannot save the segment table: ") + err;
        return QString();
    });
}
