#pragma once

// THlsTransfer: one HLS stream (.m3u8) downloaded as one MP4. The playlist is read (a master
// playlist gives way to its chosen variant and, when the variant names one, its audio rendition),
// the segments are fetched over Connections connections at once, decrypted (AES-128) as they
// arrive and appended as they complete, in any order, to one partial data file per track; the
// segment table beside it says where each done one is, so a later Start fetches only the missing
// ones and the remux reads them in the playlist's order. When every segment is there the
// tracks are remuxed into OutputPath without re-encoding, and only then are the partial files and
// the table removed. A live playlist (no #EXT-X-ENDLIST) is re-read every target duration and
// recorded until StopLive.
//
// Files: OutputPath + ".bkd" (the variant), OutputPath + ".audio.bkd" (an audio rendition),
// OutputPath + ".cfg" (the table, see HlsSegmentTable). Runs on the thread that owns it; the disk
// work and the remux run on threads of their own.

#include "download/TransferResult.h"
#include "download/hls/HlsPlaylist.h"
#include "download/hls/HlsSegmentTable.h"
#include "platform/http/ProxyInfo.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class QTimer;
class TDiskWorker;
class THttpCli;

class THlsTransfer : public QObject {
    Q_OBJECT
public:
    explicit THlsTransfer(QObject* parent = nullptr);
    ~THlsTransfer() override;

    // Settings, read by Start.
    QString URL;
    QString OutputPath;
    TProxyInfo ProxyInfo;
    int Connections = 5;
    HlsPlaylist::TChoice Choice = HlsPlaylist::TChoice::Highest;
    int MaxHeight = 0;
    int IdleTimeoutMs = 30000;
    qint64 UnreachableLimitMs = 600000;
    int MaxFruitlessAttempts = 5;  // tries of a segment that the server answers wrongly
    int RestartDelayMs = 300;      // before a failed segment is asked again; doubles with each try
    // The table is saved this often while segments arrive (each save syncs the data first), and at
    // every pause, stop and failure.
    int SaveIntervalMs = 1000;

    // Begins, or continues after Pause or from the table of an earlier run.
    void Start();
    // Stops fetching; the table is saved. No report follows.
    void Pause();
    // As Pause, for good: reported as TKind::Aborted.
    void Abort();
    // Ends a live recording: what was recorded is remuxed (reported as for a complete stream).
    void StopLive();
    bool Live() const { return m_live; }
    bool Active() const { return m_running || m_remuxing; }

    double PercentDone() const;
    double CurrentSpeed() const { return m_speed; }  // bytes per millisecond
    qint64 BytesDone() const;
    double ElapsedDays() const;
    int SegmentsDone() const;
    int SegmentCount() const;
    QString TablePath() const { return OutputPath + QStringLiteral(".cfg"); }
    QStringList SideFiles() const;
    // Removes the partial files and the table (a removed task); waits for the disk work first.
    void RemoveSideFiles();

    // The reason a stream whose segments are encrypted in a way not supported ends with.
    static QString ProtectedText() { return QStringLiteral("Protected stream, not supported"); }

signals:
    void OnDisplay(const QString& text);
    void OnShowStats();
    // The playlists are read: the size of the stream is known as far as it can be.
    void OnFirstReply();
    // Waiting delayMs before asking a server that could not be reached again.
    void OnRetry(int delayMs, const QString& reason);
    void OnRequestDone(const TTransferResult& result);
    void RemuxFinished(bool ok, const QString& error);  // internal, queued from the remux thread

private:
    enum class TJobKind { Playlist, Key, Init, Segment };
    struct TJob {
        TJobKind Kind = TJobKind::Segment;
        int Track = -1;  // -1: the address given
        int Index = 0;   // segment or map
        QString Url;
        qint64 Offset = -1, Length = -1;
    };
    struct TTrack {
        QString Url;
        QString Partial;
        HlsPlaylist::TMedia Media;
        bool Loaded = false;
        int Fd = -1;
        qint64 Init = -1;  // bytes of the init section written, -1 none yet
        qint64 InitAt = 0;
        QMap<int, HlsSegmentTable::TPiece> Pieces;  // segments written: where in the data
        qint64 End = 0;                             // the data's length: the next piece goes there
        QMap<int, QByteArray> Held;                 // fetched, waiting for their key (raw)
        QSet<int> Busy;                             // segments being fetched or waiting to be asked again
        int Next = 0;                               // no segment before it is left to ask for
        QList<int> Again;                           // segments to ask for again
    };
    struct TSlot {
        THttpCli* Cli = nullptr;
        std::optional<TJob> Job;
        int Fruitless = 0;
        int Outages = 0;
        // A segment's reply: its bytes go to the data as they come, at At (reserved when the
        // headers tell the length), or are kept in Body to the end when they must be decrypted
        // first or their length is not told.
        bool Usable = false;  // the reply's status is one whose body is the segment
        qint64 At = -1;
        qint64 Want = -1;    // bytes of the segment in the reply, -1 not told
        qint64 Skip = 0;     // body bytes before them (a whole file sent for a range)
        qint64 Seen = 0;     // body bytes so far
        qint64 Flushed = 0;  // segment bytes handed to the disk
        QByteArray Body;
    };

    void Fetch(TJob job);
    void Pump();
    std::optional<TJob> NextJob();
    std::optional<TJob> NextSegment();
    void StartJob(TSlot& slot, const TJob& job);
    void OnJobDone(int slotIndex, int error);
    void OnSegmentHeader(int slotIndex);
    void OnSegmentData(int slotIndex, const char* data, qint64 len);
    void WriteSlot(TSlot& slot, TTrack& track);
    void SegmentArrived(TSlot& slot, const TJob& job);
    void Retry(TSlot& slot, const TJob& job);
    bool ReplyOk(const THttpCli& cli, const TJob& job, QString* why) const;
    void JobArrived(const TJob& job, const QByteArray& body);
    void PlaylistArrived(const TJob& job, const QByteArray& body);
    void MasterArrived(const QByteArray& body, const QString& base);
    void MediaArrived(int track, const QByteArray& body, const QString& base);
    void MergeLive(TTrack& track, const HlsPlaylist::TMedia& media);
    bool AllLoaded() const;
    void BeginSegments();
    bool OpenTrack(TTrack& track, QString* error);
    void Flush(TTrack& track);
    bool Decrypt(const TTrack& track, int index, const QByteArray& raw, QByteArray* out, QString* error);
    void WriteData(TTrack& track, qint64 offset, const QByteArray& data);
    static qint64 TrackBytes(const TTrack& track);
    static int WrittenInTurn(const TTrack& track);
    static void KeepInTurn(TTrack& track);
    void SaveTable();
    bool AllDone() const;
    void CheckDone();
    void Remux();
    void OnRemuxFinished(bool ok, const QString& error);
    void OnTick();
    void OnLiveTick();
    void Halt();
    void Fail(TTransferResult::TKind kind, const QString& reason, int status = 0);
    void CloseTracks();
    QString Describe(const TJob& job) const;
    void ApplyTable();

    QList<TTrack> m_tracks;
    QString m_variant;
    QList<TSlot> m_slots;
    QList<TJob> m_queue;                // playlists, keys and init sections before segments
    QHash<QString, QByteArray> m_keys;  // key address -> key
    QSet<QString> m_keysAsked;
    std::unique_ptr<TDiskWorker> m_disk;
    std::shared_ptr<std::atomic<bool>> m_writeFailed = std::make_shared<std::atomic<bool>>(false);
    QTimer* m_tick = nullptr;
    QTimer* m_liveTimer = nullptr;
    bool m_running = false;
    bool m_remuxing = false;
    bool m_live = false;
    bool m_began = false;
    bool m_stoppingLive = false;
    bool m_tableRead = false;
    bool m_tableDirty = false;  // segments written since the table was last saved
    quint64 m_gen = 0;          // a Pause or Abort makes the retries of before void
    QElapsedTimer m_clock;      // since Start
    qint64 m_lastByteMs = 0;
    qint64 m_savedMs = 0;
    qint64 m_rcvd = 0, m_rcvdAtTick = 0, m_tickMs = 0;
    double m_speed = 0;
    double m_elapsedBefore = 0;  // days, of the runs before this one
};
