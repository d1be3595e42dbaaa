#pragma once

// TMultipartHttpDownloader: fetches one file in several byte ranges at once, each range written
// straight into the partial file at its offset. A first GET learns the content length (and the
// validators ETag/Last-Modified); then every range runs on its own connection. Pause writes a
// pause-state ini file that Resume reads; a preset part table continues an earlier run.
//
// Bytes are only written after a reply proves it carries the range asked for (206 with the exact
// Content-Range of the same resource, or 200 for a lone part, which then starts at byte 0), and never
// beyond the range's last byte; any other reply, a short reply or a transport error restarts the range.

#include "platform/http/HttpCli.h"
#include "platform/http/UntClass.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QFile;
class QNetworkAccessManager;

struct TPartRec {
    int Index = 0;
    qint64 RecSize = 0;    // bytes stored, counted from BeginSize
    qint64 BeginSize = 0;  // first byte
    qint64 EndSize = 0;    // last byte, inclusive; the content length itself for the last part
    bool operator==(const TPartRec&) const = default;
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
    QString StateFileName;
    TProxyInfo ProxyInfo;
    QList<TPartRec> Parts;  // the part table
    // What the partial file was made from (empty/-1 = unknown). A first reply that differs drops the
    // preset part table so the transfer starts again from byte 0.
    qint64 ExpectedLength = -1;
    QString ExpectedETag;
    QString ExpectedLastModified;
    int IdleTimeoutMs = 30000;  // a range without a byte for this long restarts
    int RestartDelayMs = 300;   // pause before a failed range asks again

    // Operations; a refused start returns false with the reason in *error.
    bool Start(QString* error = nullptr);
    void Abort();
    bool Pause(QString* error = nullptr);
    bool Resume(QString* error = nullptr);

    // Figures.
    qint64 ContentLength() const { return m_contentLength; }
    qint64 RcvdCount() const { return m_received; }  // bytes received in this run
    qint64 BytesPresent() const { return m_present + m_received; }
    double CurrentSpeed() const { return m_speed; }  // bytes per millisecond
    qint64 ElapsedMs() const { return m_elapsedMs; }
    double ElapsedTime() const { return m_elapsedMs / 86400000.0; }  // days
    double PercentDone() const { return m_percent; }
    QDateTime StartTime() const { return m_startTime; }
    QString ETag() const { return m_etag; }
    QString LastModified() const { return m_lastModified; }
    bool Running() const { return m_running; }
    // The connection manager of this download (its ranges share it); the task's probe uses it too.
    QNetworkAccessManager* Manager() const { return m_nam; }
    // The part table with RecSize brought up to date from the running ranges.
    QList<TPartRec> CurrentParts() const;

    // A fresh part table for a file of length len in n parts (the last part ends at len itself).
    static QList<TPartRec> SplitParts(qint64 len, int n);

signals:
    void OnDisplay(const QString& text);
    void OnShowStats();
    void OnRequestDone(int errorCode, const QString& reason);
    void OnProgressAddSegment(qint64 startOffset, qint64 length, int position);
    void OnProgressSetPosition(int part, qint64 position);

private:
    // Aborts the probe and every running range; a range waiting for a restart is marked done with why.
    void StopRanges(const QString& why);
    struct TRange {
        THttpCli* cli = nullptr;
        int pos = 0;
        qint64 start = 0;
        qint64 end = 0;
        qint64 dataCount = 0;
        bool done = false;
        bool accepted = false;  // the reply's head proved it carries the range asked for
        int status = 0;
        quint64 gen = 0;  // bumps on every request, so stale restarts are dropped
    };

    THttpCli* NewClient();
    void OnFirstHeaderEnd();
    void OnFirstDone(int error);
    void StartRanges();
    void SendRange(TRange& r);
    void OnRangeHeaderEnd(TRange* r);
    void OnRangeData(TRange* r, const char* data, qint64 len);
    void OnRangeDone(TRange* r, int error);
    void RestartRange(TRange& r, bool immediate = false);
    void CompletionCheck(int code, const QString& reason);
    void DeferCompletion(int code, const QString& reason);
    void Tick(bool last);
    void ClearRanges();
    void RestartFromZero(const QString& why);
    void Fail(int code, const QString& reason);
    bool WriteStateFile(QString* error);
    QString StatePath() const;
    qint64 LastByte(const TRange& r) const;

    QNetworkAccessManager* m_nam = nullptr;
    THttpCli* m_first = nullptr;
    QList<TRange*> m_ranges;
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
    QString m_etag, m_lastModified;
    bool m_aborted = false;
    bool m_paused = false;
    bool m_running = false;
    quint64 m_runGen = 0;
};
