#pragma once

// Download tasks (TJob) and their scheduler (TDownloadJob). Everything runs on one thread (the GUI
// thread in the program, the main thread in tvd); the range probe is asynchronous, so no call here
// waits for the network.

#include "download/MultipartHttpDownloader.h"
#include "platform/http/HttpCli.h"
#include "platform/http/ProxyInfo.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

enum TJobStatus : quint8 { jsLoad, jsRun, jsStop, jsAbort, jsWait, jsError, jsFinish, jsDelete };

// One download as the main window, the scheduler and the task see it.
struct TDownItemInfo {
    qint64 Size = 0;
    QString URL;
    std::shared_ptr<QStringList> Log;  // created by the owner; the task only appends
    QString SaveDir;                   // ends with "/"
    QString FileName;
    QString Title;
    QString Ext;           // with its dot, e.g. ".flv"
    void* Item = nullptr;  // the owner's list row; progress is reported only when set
    double Elapsed = 0;    // days
    // The saved download address that URL replaced when the play page was resolved again: the part
    // table of that address is this task's own.
    QString RenewedFrom;
    // The play page URL was resolved from (empty for an address given directly): a part table of the
    // same play page is this task's own, whatever address the page gives now.
    QString PlayURL;
};
Q_DECLARE_METATYPE(TDownItemInfo)

class TDownloadJob;
class TDiskWorker;

// Removes the partial file of the download filePath (FILE.bkd) with its part table (FILE.cfg) and
// state file, unless a task here or another program holds it. False when nothing was removed.
bool RemoveUnheldPartial(const QString& filePath);

// File naming rules of a task. Every name they produce is a bare file name (no folder part, no "..",
// no control character) whose UTF-8 form leaves room for "(n)" and ".bkd.Status" within 255 bytes.
namespace JobNaming {
// Removes \ / : * ? " < > | - ( ) . and control characters, then trims spaces.
QString CleanFileName(const QString& text);
// The value of a "filename=" header line reduced to a safe bare name, or empty.
QString NameFromHeaderLine(const QString& line);
// The file name at the end of an address, or empty (an address ending in a query gives none).
QString NameFromUrl(const QString& url);
// "." + word characters, at most 8; anything else gives empty.
QString SafeExt(const QString& ext);
// A name handed in from outside (saved list): folders, control and forbidden characters removed.
QString SafeGivenName(const QString& name);
// Extension from the last full stop, or empty.
QString ExtOf(const QString& name);
// Cuts base so base + ext fits the byte budget.
QString FitName(const QString& base, const QString& ext);
}  // namespace JobNaming

class TJob : public QObject {
    Q_OBJECT
public:
    explicit TJob(QObject* parent = nullptr);
    ~TJob() override;

    TJobStatus Status = jsWait;
    bool Active = false;
    bool Resumable = false;
    bool Released = false;
    bool Destroying = false;
    bool AutoName = false;
    int Index = 0;
    TDownloadJob* Owner = nullptr;
    QStringList Hints;
    TDownItemInfo ItemInfo;
    QString FilePath;
    TMultipartHttpDownloader* Downloader = nullptr;
    THttpCli* Probe = nullptr;
    TProxyInfo ProxyInfo;
    int ResultCode = 0;
    QString ResultText;
    QTimer* Watchdog = nullptr;
    qint64 StallCount = 0;
    QDateTime StallMark;
    int SaveIntervalMs = 5000;  // the part table is saved this often while the transfer runs
    // How long the probe and the transfer go on asking a server that cannot be reached, counted from
    // the last byte that arrived (see TMultipartHttpDownloader::DefaultUnreachableLimitMs).
    qint64 UnreachableLimitMs = TMultipartHttpDownloader::DefaultUnreachableLimitMs();
    // The task's line while it waits to ask again: "Retrying in N s: reason".
    static QString RetryText(int seconds, const QString& reason);

    void Query();
    void Restart();
    void StartDownload();
    void Pause();
    // False with the reason when the partial file could not be opened (the task stays paused).
    bool Resume(QString* error = nullptr);
    void Stop(bool report);
    void Release();
    void SetStatus(const QString& text, TJobStatus status);

    void MakeUniqueName(const QString& suffix);
    bool LoadPartTable(const QString& fileName);
    // Flushes the partial file to disk first, so the table never claims bytes that are not stored.
    // Waits for the disk: the task itself saves through its disk worker instead.
    bool SavePartTable(const QString& fileName);
    void AddLog(const QString& text);
    int TimeOutSeconds() const;
    int IdleMs() const;

private:
    void OnProbeLocation(const QString& url);
    void OnProbeHeader(const QString& line);
    void OnProbeDone(int error);
    void OnDownloaderDisplay(const QString& text);
    void OnDownloaderStats();
    void OnDownloaderFirstReply();
    void OnDownloaderDone(const TTransferResult& result);
    void Finish();
    void OnWatchdog();
    void NoteRetry(int delayMs, const QString& reason);
    void OnRetryTick();
    void ClearRetry();
    void OnSaveTick();
    bool TakePartial(bool* existed, QString* error);
    bool OpenPartial(QString* error);
    void ClosePartial();
    void DropPartial(bool removeFiles);
    bool MoveToFinalName(QString* error);
    void PostSave();
    void PostRemove(const QStringList& files);
    void PostClose(int fd);
    void NameAfterProbe(bool transportOk);
    QString Partial() const { return FilePath + QStringLiteral(".bkd"); }
    QString TablePath() const;
    // The addresses whose part table this task continues: as given, after redirects, and the one a
    // renewed address replaced.
    QStringList OwnAddresses() const;

    std::unique_ptr<QFile> m_file;  // the partial file while the transfer writes it
    // The partial file this task holds: locked from the moment its name is chosen until the task
    // ends with it, so no other task here or in another process writes it or takes its name.
    int m_lockFd = -1;
    QString m_partialPath;
    std::unique_ptr<TDiskWorker> m_disk;    // syncs, part-table saves, removals, off the task's thread
    std::unique_ptr<TDiskWorker> m_writer;  // the transfer's blocks, in order
    QTimer* m_saveTimer = nullptr;
    bool m_completedOk = false;
    bool m_heldPartial = false;  // a partial file was taken in this run (even if since let go)
    bool m_stopped = false;      // the task itself ended the transfer (Stop, watchdog)
    bool m_stallHeld = false;    // the watchdog's last tick found the replies waiting for the disk
    bool m_probed = false;       // the range probe has answered (or failed)
    bool m_probeFailed = false;  // ... without a usable answer
    // What a 206 probe said of the file (length from its Content-Range, validators), or -1.
    qint64 m_probeLength = -1;
    QString m_probeETag, m_probeLastModified;
    QString m_givenURL;              // the download address before the probe's redirects
    QTimer* m_probeRetry = nullptr;  // the next attempt of a probe that could not reach the server
    int m_probeOutages = 0;
    QElapsedTimer m_probeClock;
    QTimer* m_retryTick = nullptr;  // the row's countdown while waiting to ask again
    qint64 m_retryAt = 0;           // ms since the epoch
    QString m_retryReason;          // empty: not waiting
    QString m_lastRetryLog;
};

class TDownloadJob : public QObject {
    Q_OBJECT
public:
    explicit TDownloadJob(QObject* parent = nullptr);
    ~TDownloadJob() override;

    int MaxJob = 5;
    int TimeOut = 30;
    TProxyInfo ProxyInfo;
    bool AutoName = false;

    const QStringList& Hints() const { return m_hints; }
    void SetHints(const QStringList& hints);
    const QList<TJob*>& Tasks() const { return m_tasks; }
    const QList<TJob*>& Jobs() const { return m_tasks; }

    int AddTask(const TDownItemInfo& info);
    int ActiveCount() const;
    void StartWaiting();

    static QStringList DefaultHints();

signals:
    void OnGetData(QObject* Sender, double Pen, double Spd, const TDownItemInfo& ItemInfo);
    void OnBeginData(QObject* Sender, const TDownItemInfo& ItemInfo);
    void OnStatusChange(QObject* Sender, TJobStatus Status, const TDownItemInfo& ItemInfo);
    // The task waits Seconds before it asks a server that could not be reached again (Reason says
    // why); Seconds 0 and an empty Reason: bytes arrive again. Sent once a second while it waits.
    void OnRetry(QObject* Sender, int Seconds, const QString& Reason, const TDownItemInfo& ItemInfo);

private:
    QStringList m_hints;
    QList<TJob*> m_tasks;
};
