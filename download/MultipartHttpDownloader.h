#pragma once

// TMultipartHttpDownloader: fetches one file in several byte ranges at once, each range written
// straight into the partial file at its offset. A first GET learns the content length (and the
// validators ETag/Last-Modified) unless the caller already knows them from a range probe; then every
// part runs on its own connection, at most PartCount at once. A connection whose part is done takes
// over the upper half of the part with the most bytes left (when that is worth a new request), as a
// new part of the table. Pause writes a pause-state ini file that Resume reads; a preset part table
// continues an earlier run.
//
// A part is fetched as a sequence of range requests on its keep-alive connection, each asking for at
// most a bounded number of bytes (see RequestEnd); when a reply ends where it said it would, the next
// request follows at once from the byte after it, to the address the last one was redirected to. The
// part table does not change for it.
//
// Bytes are only written after a reply proves it carries the part's bytes (206 whose Content-Range
// starts at the asked byte, of the same resource, or 200 for a lone part, which then starts at byte 0),
// and never beyond the part's last byte: a reply that ends before the asked end is taken as far as it
// goes, one that runs past the part's end is dropped there. Every reply's length and validators (ETag,
// Last-Modified) are checked against the first ones seen; a change starts the transfer once more from
// byte 0. A reply cut short continues from the byte it reached. A part that makes no progress over
// several attempts in a row ends the transfer with the reason; a server that answers every range with
// the whole file is read on one connection instead.
//
// The work is shared out on the downloader's state: TFirstRequest (the first GET), TRangeReplyCheck
// (a range reply's head and bytes), TRangeRecovery (the end of a range request), TSplitPolicy (free
// connections), TWriteWatch (the Sink's side), TPauseResume (the pause-state file), TConnectionPool
// (one connection manager per connection, kept for the next transfer to the same server).

#include "download/BlockSink.h"
#include "download/ConnectionPool.h"
#include "download/FirstRequest.h"
#include "download/PauseResume.h"
#include "download/RangePlan.h"
#include "download/RangeRecovery.h"
#include "download/RangeReplyCheck.h"
#include "download/RateLimiter.h"
#include "download/SplitPolicy.h"
#include "download/TransferRange.h"
#include "download/TransferResult.h"
#include "download/WebPage.h"
#include "download/WriteWatch.h"
#include "platform/http/HttpCli.h"
#include "platform/http/ProxyInfo.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QFile;
class QNetworkAccessManager;

class TMultipartHttpDownloader : public QObject {
    Q_OBJECT
public:
    explicit TMultipartHttpDownloader(QObject* parent = nullptr);
    ~TMultipartHttpDownloader() override;

    // Settings.
    QString URL;
    int PartCount = 1;
    // Connections at once (1 to kMaxConnections); a preset part table with more parts still continues,
    // its parts taken in turn on this many connections.
    int MaxConnections = 5;
    static constexpr int kMaxConnections = 16;
    // The speed limits the replies' reading keeps to (the overall one, the task's own); not owned.
    void SetLimits(const QList<TRateLimiter*>& limits);
    QFile* FileStream = nullptr;  // not owned; dropped (set to null) when the transfer is done
    // Not owned. When set, the bytes go through it (FileStream is then only checked for being set),
    // reading stops while more than MaxQueued wait, and the completion waits for the writes. 2 MiB
    // (eight blocks) keeps the writer busy at full loopback speed; with a connection manager, and so a
    // network thread with its own buffers, per connection, 4 MiB put a 1 GiB download at 31-33 MiB.
    TBlockSink* Sink = nullptr;
    qint64 MaxQueued = 2 * 1024 * 1024;
    // With a Sink, each range hands its bytes over in blocks of this many (one job and one write each,
    // where a reply brings a few KB at a time); the rest goes when the request ends, stops or fails,
    // and at HandOver. CurrentParts and the pause-state file count only the bytes handed over, so a
    // table saved through the Sink never counts bytes that are not on the disk.
    qint64 BatchSize = 512 * 1024;
    QString StateFileName;
    TProxyInfo ProxyInfo;
    QList<TPartRec> Parts;  // the part table
    // What the partial file was made from (empty/-1 = unknown). A first reply that differs drops the
    // preset part table so the transfer starts again from byte 0.
    qint64 ExpectedLength = -1;
    QString ExpectedETag;
    QString ExpectedLastModified;
    // What a range probe already told (KnownLength > 0): the first GET is skipped and the ranges start
    // at once, checked against these validators.
    qint64 KnownLength = -1;
    QString KnownETag;
    QString KnownLastModified;
    int IdleTimeoutMs = 30000;     // a range without a byte for this long restarts
    int RestartDelayMs = 300;      // pause before a failed range asks again; doubles while nothing arrives
    int MaxFruitlessAttempts = 5;  // attempts in a row without a new byte before the transfer fails
    // A part is split when more than SplitThreshold is left, or, on a slow connection, when more than
    // SplitMinimum is left and its connection would need more than SplitSeconds for it.
    qint64 SplitThreshold = 2 * 1024 * 1024;
    qint64 SplitMinimum = 256 * 1024;
    double SplitSeconds = 1.0;
    // A request asks for at most RequestMinimum bytes, or, once the connection's pace is known, for
    // what it brings in RequestSeconds or in RequestWaits times the wait for the last reply's head,
    // whichever is more. RequestMinimum <= 0, or a speed limit, asks for the whole rest of the part at once.
    qint64 RequestMinimum = 2 * 1024 * 1024;
    double RequestSeconds = 0.5;
    double RequestWaits = 30;
    // A first reply that is a web page ends the transfer as TKind::WebPage with WebPageText (and the
    // page's title): an address that should give a video or file gave a page.
    bool RefuseWebPages = false;
    static QString WebPageText() { return WebPage::Text(); }
    // See WebPage.
    static bool IsWebPageType(const QString& contentType) { return WebPage::IsPageType(contentType); }
    static bool NamesWebPage(const QString& url) { return WebPage::NamesPage(url); }
    static QString PageTitle(const QByteArray& head, const QString& contentType) {
        return WebPage::Title(head, contentType);
    }

    // A server that cannot be reached (refused, reset, no route, name not found, a time-out before
    // any byte) is asked again, after 1, 2, 4 ... at most 30 s, until no byte has arrived for this
    // long; then the transfer fails with the reason. See DefaultUnreachableLimitMs.
    qint64 UnreachableLimitMs = DefaultUnreachableLimitMs();
    // While a connection is free, a part whose connection has brought nothing for this long hands
    // what it has left to a fresh connection.
    int StallSplitMs = 2000;

    // 10 minutes, or the environment variable TVD_UNREACHABLE_LIMIT_MS (milliseconds, read once),
    // which the tests use to shorten it.
    static qint64 DefaultUnreachableLimitMs();
    // The wait before attempt n + 1 (from 0) at a server that cannot be reached, never beyond leftMs.
    static int RetryDelayMs(int attempt, qint64 leftMs);
    // The reason a transfer gives up on a server that could not be reached for limitMs.
    static QString UnreachableText(qint64 limitMs, const QString& why);

    // Operations; a refused start returns false with the reason in *error.
    bool Start(QString* error = nullptr);
    void Abort();
    bool Pause(QString* error = nullptr);
    bool Resume(QString* error = nullptr);
    // The task is over: every client and connection manager goes, with its thread and open
    // connections; a later Start makes new ones. False (nothing done) while a transfer runs.
    bool LetGo();

    // Figures.
    qint64 ContentLength() const { return m_contentLength; }
    qint64 RcvdCount() const { return m_received; }  // bytes received in this run
    qint64 BytesPresent() const { return m_present + m_received; }
    // Every byte taken for the file since this object was made (written, or on its way to the Sink); it
    // only grows, so a stall shows as no change.
    qint64 BytesWritten() const { return m_written; }
    // True while the replies, or the completion, wait for the Sink's queue to be written: the disk,
    // not the network, is what holds the transfer then.
    bool WaitsForDisk() const { return m_holding || m_phase == TPhase::Completing; }
    // What the Sink has put into the file so far (it only grows); BytesWritten without a Sink.
    qint64 BytesStored() const { return Sink ? Sink->Stored() : m_written; }
    double CurrentSpeed() const { return m_speed; }  // bytes per millisecond
    qint64 ElapsedMs() const { return m_elapsedMs; }
    double ElapsedTime() const { return m_elapsedMs / 86400000.0; }  // days
    double PercentDone() const { return m_percent; }
    QDateTime StartTime() const { return m_startTime; }
    QString ETag() const { return m_etag; }
    QString LastModified() const { return m_lastModified; }
    bool Running() const { return m_phase == TPhase::Running; }
    // The server could not be reached at the last attempt and no byte has arrived since.
    bool InOutage() const { return m_outage; }
    // The connection manager of this download's first request; the task's probe uses it too, so the
    // first range can take over the probe's connection.
    QNetworkAccessManager* Manager() const { return m_pool.First(); }
    // The same, for a request to url through proxy: until it is used, a manager a finished transfer
    // left with an open connection to that server takes its place.
    QNetworkAccessManager* ManagerFor(const QString& url, const TProxyInfo& proxy) {
        return m_pool.FirstFor(TConnectionPool::Key(url, proxy));
    }
    // The part table with RecSize brought up to date from the running ranges (the bytes handed over).
    QList<TPartRec> CurrentParts() const;
    // Hands every range's collected bytes to the Sink now (before the part table is saved).
    void HandOver() { m_replyCheck.HandOverAll(true); }

    // A fresh part table for a file of length len in n parts (the last part ends at len itself).
    static QList<TPartRec> SplitParts(qint64 len, int n) { return RangePlan::Split(len, n); }

signals:
    void OnDisplay(const QString& text);
    void OnShowStats();
    // The first reply is in (or, with KnownLength, the ranges are about to start): ContentLength
    // holds the file's length from now on. Emitted right after the log line "GetASyncRequestDone".
    void OnFirstReply();
    // Exactly once per Start or Resume that returned true.
    void OnRequestDone(const TTransferResult& result);
    void OnProgressSetPosition(int part, qint64 position);
    // A request to a server that cannot be reached is asked again after delayMs; reason says why.
    void OnRetry(int delayMs, const QString& reason);

private:
    // The parts of the transfer in classes of their own, on its state.
    friend class TFirstRequest;
    friend class TRangeReplyCheck;
    friend class TRangeRecovery;
    friend class TSplitPolicy;
    friend class TWriteWatch;
    friend class TPauseResume;

    // Where the transfer is: running, or, once it is over, waiting for the Sink's writes (the
    // completion is reported after them).
    enum class TPhase { Idle, Running, Completing };
    // Who ended it before its end: Abort, or Pause (which leaves a pause-state file).
    enum class TStop { None, Aborted, Paused };

    using TRange = TTransferRange;

    // Aborts the probe and every running range; a range without a request is marked done with why.
    void StopRanges(const QString& why);
    void ReleaseManagers();
    THttpCli* NewClient();
    QNetworkAccessManager* FreeManager();
    void Begin();
    bool TableFitsResource() const;
    void StartRanges();
    TRange* AddRange(int pos, qint64 start, qint64 end);
    void SendRange(TRange& r, bool next = false);
    qint64 RequestEnd(const TRange& r) const;
    void NoteByte(TRange* r);
    int OutageDelay(int& attempts);
    int BusyRanges() const;
    int Connections() const { return qBound(1, MaxConnections, kMaxConnections); }
    // The replies are held while the Sink's queue is long or a speed limit is used up.
    void ApplyHolds();
    bool RateHeld() const;
    void TookBytes(qint64 n);
    qint64 LimitReadSize() const;
    void CompletionCheck(const TTransferResult& result);
    void Finished(const TTransferResult& result, bool allDone = false);
    qint64 PartialSize() const;
    void DeferCompletion(const TTransferResult& result);
    void Tick(bool last);
    void ClearRanges();
    void RestartFromZero(const QString& why);
    void GiveUp(const TTransferResult& result);
    void Fail(const TTransferResult& result);
    bool Stopped() const { return m_stop != TStop::None; }
    qint64 LastByte(const TRange& r) const;
    static qint64 Reached(const TRange& r) { return r.Reached(); }
    bool Complete(const TRange& r) const { return Reached(r) > LastByte(r); }
    static QString Duration(qint64 ms);
    static TTransferResult Result(TTransferResult::TKind kind, const QString& reason, int status = 0) {
        return {kind, status, reason};
    }
    static TTransferResult Completed(int status) {
        return {TTransferResult::TKind::Complete, status, QStringLiteral("OK")};
    }

    THttpCli* m_first = nullptr;
    std::vector<std::unique_ptr<TRange>> m_ranges;
    QTimer m_stats;
    QElapsedTimer m_clock;
    qint64 m_contentLength = 0;
    qint64 m_present = 0;
    qint64 m_received = 0;
    qint64 m_lastTickBytes = 0;
    qint64 m_lastTickMs = 0;
    QDateTime m_startTime;
    double m_speed = 0;
    qint64 m_elapsedMs = 0;
    double m_percent = 0;
    QString m_etag, m_lastModified;
    TPhase m_phase = TPhase::Idle;
    TStop m_stop = TStop::None;
    bool m_oneStream = false;  // the server ignores ranges: one part, one connection
    int m_connections = 0;     // connections at once for this transfer
    int m_zeroRestarts = 0;    // restarts from byte 0 since the caller's Start
    qint64 m_written = 0;
    quint64 m_runGen = 0;
    bool m_holding = false;   // the replies are held until the sink's queue has been written
    QString m_writeError;     // a failed write reported by the sink, not yet acted on
    qint64 m_lastByteMs = 0;  // when the last byte of any reply arrived (downloader's clock)
    bool m_outage = false;
    TConnectionPool m_pool{this};  // one connection manager per connection at once, shared by server
    TFirstRequest m_firstRequest{*this};
    TRangeReplyCheck m_replyCheck{*this};
    TRangeRecovery m_recovery{*this};
    TSplitPolicy m_split{*this};
    TWriteWatch m_writes{*this};
    TPauseResume m_pause{*this};
    QList<QPointer<TRateLimiter>> m_limits;
    int m_holdTurn = 0;  // the range let go first when a limit refills
};
