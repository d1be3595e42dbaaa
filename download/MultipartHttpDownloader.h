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

#include "download/PauseStateFile.h"
#include "download/RangePlan.h"
#include "download/TransferResult.h"
#include "download/WebPage.h"
#include "platform/http/HttpCli.h"
#include "platform/http/ProxyInfo.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QFile;
class QNetworkAccessManager;

// Where a transfer's bytes go when they are written on another thread: blocks are written in the
// order given, each after everything handed over before it.
class TBlockSink {
public:
    struct TFailure {
        QString error;                        // the system's text of the first failed write
        QList<QPair<qint64, qint64>> blocks;  // offset and length of every block not written
    };
    virtual ~TBlockSink() = default;
    virtual void Write(qint64 offset, QByteArray data) = 0;
    // Bytes handed over and not yet written.
    virtual qint64 Queued() const = 0;
    // The file's size once the queued blocks are in.
    virtual qint64 Size() const = 0;
    // Bytes written into the file so far; it only grows.
    virtual qint64 Stored() const = 0;
    // failed runs on context's thread soon after a write has failed (once, until WhenWritten has
    // handed the failure over); it replaces the one set before.
    virtual void WhenFailed(QObject* context, std::function<void()> failed) = 0;
    // done runs on context's thread once every block handed over so far has been written or has
    // failed; the failures since the last call are handed over with it.
    virtual void WhenWritten(QObject* context, std::function<void(const TFailure&)> done) = 0;
};

class TMultipartHttpDownloader : public QObject {
    Q_OBJECT
public:
    explicit TMultipartHttpDownloader(QObject* parent = nullptr);
    ~TMultipartHttpDownloader() override;

    // Settings.
    QString URL;
    int PartCount = 1;
    QFile* FileStream = nullptr;  // not owned; dropped (set to null) when the transfer is done
    // Not owned. When set, the bytes go through it (FileStream is then only checked for being set),
    // reading stops while more than MaxQueued wait, and the completion waits for the writes. 2 MiB
    // (eight blocks) keeps the writer busy at full loopback speed; with a connection manager, and so a
    // network thread with its own buffers, per connection, 4 MiB put a 1 GiB download at 31-33 MiB.
    TBlockSink* Sink = nullptr;
    qint64 MaxQueued = 2 * 1024 * 1024;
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
    // whichever is more. RequestMinimum <= 0 asks for the whole rest of the part at once.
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

    // Figures.
    qint64 ContentLength() const { return m_contentLength; }
    qint64 RcvdCount() const { return m_received; }  // bytes received in this run
    qint64 BytesPresent() const { return m_present + m_received; }
    // Every byte written since this object was made; it only grows, so a stall shows as no change.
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
    QNetworkAccessManager* Manager() const { return m_nam; }
    // The part table with RecSize brought up to date from the running ranges.
    QList<TPartRec> CurrentParts() const;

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
    // Where the transfer is: running, or, once it is over, waiting for the Sink's writes (the
    // completion is reported after them).
    enum class TPhase { Idle, Running, Completing };
    // Who ended it before its end: Abort, or Pause (which leaves a pause-state file).
    enum class TStop { None, Aborted, Paused };

    struct TRange {
        THttpCli* cli = nullptr;
        int pos = 0;
        qint64 start = 0;      // first byte of the current request
        qint64 end = 0;        // the part's EndSize (lowered when the part is split)
        qint64 dataCount = 0;  // bytes of the current request written
        qint64 best = 0;       // first byte not yet stored: all of BeginSize..best-1 is in the file
        qint64 bestAtSend = 0;
        qint64 askedLast = -1;  // last byte the current request asked for, then the last its reply brings
        qint64 replyLast = -1;  // last byte the current reply announced (its Content-Range)
        qint64 sentMs = 0;      // when the current request was sent (downloader's clock)
        qint64 runFrom = 0;     // first byte and time of this run of requests (since the last failure)
        qint64 runMs = 0;
        double pace = 0;    // bytes per millisecond of the last request that ended at its end; 0 = unknown
        qint64 waitMs = 0;  // from sending the current request to its reply's head
        bool done = false;
        bool started = false;   // holds a connection (a request or a pending restart)
        bool accepted = false;  // the reply's head proved it carries the range asked for
        int status = 0;
        int fruitless = 0;  // failed attempts in a row without a new byte
        int outages = 0;    // attempts in a row that could not reach the server
        qint64 lastByteMs = 0;
        quint64 gen = 0;  // bumps on every request, so stale restarts are dropped
    };

    // Aborts the probe and every running range; a range without a request is marked done with why.
    void StopRanges(const QString& why);
    THttpCli* NewClient();
    QNetworkAccessManager* FreeManager();
    void ReleaseManagers();
    void Begin();
    void OnFirstHeaderEnd();
    void OnFirstDone(int error);
    void RetryFirst(int error);   // the server could not be reached
    void FirstFailed(int error);  // an error status, a transport error, no length
    bool TableFitsResource() const;
    void StartRanges();
    TRange* AddRange(int pos, qint64 start, qint64 end);
    void SendRange(TRange& r, bool next = false);
    qint64 RequestEnd(const TRange& r) const;
    void StartQueued();
    bool SplitLargest();
    void SplitStalled();
    void NoteByte(TRange* r);
    int OutageDelay(int& attempts);
    int BusyRanges() const;
    void OnRangeHeaderEnd(TRange* r);
    void OnRangeData(TRange* r, const char* data, qint64 len);
    void OnRangeDone(TRange* r, int error);
    void RangeFailed(TRange& r, int error);
    void RestartRange(TRange& r, int delayMs);
    bool OtherVersion(const THttpCli& cli);
    void OneStream(TRange* r);
    void CompletionCheck(const TTransferResult& result);
    void Finished(const TTransferResult& result, bool allDone = false);
    void HoldReads(bool hold);
    void AfterWritesDone(const TBlockSink::TFailure& f);
    void WatchWrites();
    void OnWriteFailed();
    void ApplyFailures(const TBlockSink::TFailure& f);
    qint64 PartialSize() const;
    void DeferCompletion(const TTransferResult& result);
    void Tick(bool last);
    void ClearRanges();
    void RestartFromZero(const QString& why);
    void GiveUp(const TTransferResult& result);
    void Fail(const TTransferResult& result);
    TTransferResult GaveUpOn(const TRange& r, int error) const;  // why a range that makes no progress ends
    bool WriteStateFile(QString* error);
    void ResumeRanges(QList<TPauseState::TRange> saved);
    bool Stopped() const { return m_stop != TStop::None; }
    QString StatePath() const;
    qint64 LastByte(const TRange& r) const;
    static qint64 Reached(const TRange& r) { return qMax(r.best, r.start + r.dataCount); }
    bool Complete(const TRange& r) const { return Reached(r) > LastByte(r); }

    QNetworkAccessManager* m_nam = nullptr;
    QList<QNetworkAccessManager*> m_nams;  // one per connection at once; the first is m_nam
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
    int m_firstStatus = 0;
    QString m_firstReason;
    bool m_firstIsPage = false;  // the first reply is a web page; m_pageHead holds its start
    QByteArray m_pageHead;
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
    int m_firstOutages = 0;     // attempts of the first request that could not reach the server
    qint64 m_firstLength = -1;  // the Content-Length of the first reply as sent, -1 = none
};
