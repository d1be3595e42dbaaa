#pragma once

// A download task: the range probe, the transfer, the partial file and its part table, the stall
// watchdog. Runs on one thread (the GUI thread in the program, the main thread in tvd); the range
// probe is asynchronous, so no call here waits for the network.

#include "download/DownItemInfo.h"
#include "download/MultipartHttpDownloader.h"
#include "download/PartTableFile.h"
#include "download/TaskHint.h"
#include "download/TaskStatus.h"
#include "platform/http/HttpCli.h"
#include "platform/http/ProxyInfo.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class TDownloadScheduler;
class THlsTransfer;
class TPartialFile;
class TRangeProbe;
class TRetryCountdown;
class TRateLimiter;

class TDownloadTask : public QObject {
    Q_OBJECT
public:
    explicit TDownloadTask(QObject* parent = nullptr);
    ~TDownloadTask() override;

    // Settings a caller may change before the task starts.
    bool AutoName = false;
    int StreamVariant = 0;  // of an HLS master playlist: 0 highest, 1 lowest, 2 highest up to StreamMaxHeight
    int StreamMaxHeight = 720;
    TProxyInfo ProxyInfo;
    // The part table is saved this often while the transfer runs: 5 s, or the environment variable
    // TVD_SAVE_INTERVAL_MS (milliseconds, read once), which the tests use to save it often.
    int SaveIntervalMs = DefaultSaveIntervalMs();
    static int DefaultSaveIntervalMs();
    // How long the probe and the transfer go on asking a server that cannot be reached, counted from
    // the last byte that arrived (see TMultipartHttpDownloader::DefaultUnreachableLimitMs).
    qint64 UnreachableLimitMs = TMultipartHttpDownloader::DefaultUnreachableLimitMs();
    // The download as the task knows it now (the address after redirects, the name it chose).
    TDownItemInfo ItemInfo;
    int Connections = 5;  // connections at once, and the parts of a new table, when the server takes ranges
    QString FilePath;
    TMultipartHttpDownloader* const Downloader;

    TTaskStatus Status() const { return m_status; }
    // Probing, running or paused: the task holds a slot.
    bool Active() const { return m_active; }
    bool Resumable() const;
    bool Released() const { return m_released; }
    // The task's position in its scheduler's list.
    int Index() const { return m_index; }
    const QString& ResultText() const { return m_resultText; }
    // What kind of end ResultText describes, and its status: the HTTP status of an HttpError, the
    // client's error of a transport failure.
    TTransferResult::TKind ResultKind() const { return m_resultKind; }
    int ResultStatus() const { return m_resultStatus; }
    // Called by the scheduler that owns the task, before it starts.
    void Attach(TDownloadScheduler* owner, int index, const QStringList& hints) {
        m_owner = owner;
        m_index = index;
        m_hints = hints;
    }

    void Query();
    void Restart();
    void StartDownload();
    void Pause();
    // False with the reason when the partial file could not be opened (the task stays paused).
    bool Resume(QString* error = nullptr);
    void Stop(bool report);
    // keepFiles: the partial file and its part table stay (with the table saved) for a later run.
    void Release(bool keepFiles = false);
    void SetStatus(const QString& text, TTaskStatus status);
    // The reading keeps to overall (shared by all tasks; may be null) and to the task's own limit.
    void UseOverallLimit(TRateLimiter* overall);
    // The task's own limit in KB/s, 0 for none (ItemInfo.SpeedLimit); applies at once.
    void SetSpeedLimit(int kbPerSecond);

    void MakeUniqueName(const QString& suffix);
    bool LoadPartTable(const QString& fileName);
    // Flushes the partial file to disk first, so the table never claims bytes that are not stored.
    // Waits for the disk: the task itself saves through its disk worker instead.
    bool SavePartTable(const QString& fileName);
    void AddLog(const QString& text);
    int TimeOutSeconds() const;
    int IdleMs() const;
    // The stream (HLS) transfer of a task whose address gives a playlist, or null.
    THlsTransfer* Stream() const { return m_stream; }

signals:
    // What the task reports; its scheduler sends each on as its own signal of the same name.
    // sender: the task's downloader; bytesPerMs: its speed in bytes per millisecond.
    void OnGetData(QObject* sender, double percent, double bytesPerMs, const TDownItemInfo& info);
    // The first reply of the transfer arrived (info.Size is its length); sender: the downloader.
    void OnBeginData(QObject* sender, const TDownItemInfo& info);
    void OnStatusChange(QObject* sender, TTaskStatus status, const TDownItemInfo& info);
    // seconds until the server is asked again (0 and an empty reason: bytes arrive again).
    void OnRetry(QObject* sender, int seconds, const QString& reason, const TDownItemInfo& info);

private:
    // Stream tasks (DownloadTaskStream.cpp): a playlist is fetched by a THlsTransfer instead of the
    // downloader, into one MP4.
    bool GivesStream() const;
    // For a text reply, asks for its first bytes; true while that is under way.
    bool SniffStream();
    void OnSniffDone(int error);
    void StartStream();
    void TakeFreeStreamName();
    void PauseStream();
    bool ResumeStream();
    void StopStream(bool report);
    void OnStreamStats();
    void OnStreamDone(const TTransferResult& result);
    void OnProbeLocation(const QString& url);
    void OnProbeHeader(const QString& line);
    void OnProbeDone(int error);
    void OnProbeGaveUp(const QString& text);
    // Resume of a task whose partial file is still there.
    bool ResumeTransfer(QString* error);
    void OnDownloaderDisplay(const QString& text);
    void OnDownloaderStats();
    void OnDownloaderFirstReply();
    void OnDownloaderDone(const TTransferResult& result);
    void Finish();
    void OnWatchdog();
    void NoteRetry(int delayMs, const QString& reason);
    void OnRetryTick(int seconds, const QString& reason);
    void ClearRetry();
    void OnSaveTick();
    bool TakePartial(bool* existed, QString* error);
    bool OpenPartial(QString* error);
    void ClosePartial();
    void DropPartial(bool removeFiles);
    bool MoveToFinalName(QString* error);
    void PostSave();
    PartTableFile::TPartTable TableNow() const;
    void NameAfterProbe(bool transportOk);
    // The downloader set up for a transfer from byte 0 of the task's address.
    void PrepareDownloader();
    // The task fails to start for error.
    void FailStart(const QString& error);
    // False, and the task has failed with the reason, when the process is out of descriptors or
    // threads for a transfer.
    bool RoomForTransfer();
    // The task has ended: soon after, its connections, their managers and threads go.
    void LetGo();
    void SetFileName(const QString& name);
    QString TablePath() const;
    // The addresses whose part table this task continues: as given, after redirects, and the one a
    // renewed address replaced.
    QStringList OwnAddresses() const;

    QString Hint(TTaskHint hint) const { return m_hints.value(int(hint)); }

    TTaskStatus m_status = TTaskStatus::Waiting;
    bool m_active = false;
    bool m_released = false;
    bool m_keepFiles = false;
    bool m_destroying = false;
    int m_index = 0;
    TDownloadScheduler* m_owner = nullptr;
    QStringList m_hints;
    TRangeProbe* m_probe = nullptr;
    QString m_resultText;
    TTransferResult::TKind m_resultKind = TTransferResult::TKind::Complete;
    int m_resultStatus = 0;
    QTimer* m_watchdog = nullptr;
    qint64 m_stallCount = 0;
    QDateTime m_stallMark;
    std::unique_ptr<TPartialFile> m_partial;
    TRateLimiter* m_ownLimit = nullptr;
    QTimer* m_saveTimer = nullptr;
    bool m_completedOk = false;
    bool m_stopped = false;              // the task itself ended the transfer (Stop, watchdog)
    bool m_stallHeld = false;            // the watchdog's last tick found the replies waiting for the disk
    QString m_givenURL;                  // the download address before the probe's redirects
    TRetryCountdown* m_retry = nullptr;  // the row's countdown while waiting to ask again
    THlsTransfer* m_stream = nullptr;
    THttpCli* m_sniff = nullptr;  // the first bytes of a text reply
};
