#pragma once

// The download tasks of a window or of tvd: starts them as far as MaxJob allows, hands them their
// settings and sends on what they report. Runs on the tasks' thread.

#include "download/DownItemInfo.h"
#include "download/DownloadTask.h"
#include "download/RateLimiter.h"
#include "platform/http/ProxyInfo.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class TDownloadScheduler : public QObject {
    Q_OBJECT
public:
    explicit TDownloadScheduler(QObject* parent = nullptr);
    ~TDownloadScheduler() override;

    int MaxJob = 5;
    int TimeOut = 30;
    TProxyInfo ProxyInfo;
    bool AutoName = false;
    // The variant an HLS master playlist's task takes (see TSettings::StreamVariant); copied into
    // each new task.
    int StreamVariant = 0;
    int StreamMaxHeight = 720;
    int Connections = 5;  // per download, 1 to TMultipartHttpDownloader::kMaxConnections
    // The limit every task of this scheduler shares (not owned; null for none).
    TRateLimiter* OverallLimit = &TRateLimiter::Overall();

    const QStringList& Hints() const { return m_hints; }
    void SetHints(const QStringList& hints);
    const QList<TDownloadTask*>& Tasks() const { return m_tasks; }

    int AddTask(const TDownItemInfo& info);
    int ActiveCount() const;
    // Another task, not released nor finished, is to go on with the files of task's download.
    bool OtherGoesOnWith(const TDownloadTask* task) const;
    void StartWaiting();

    static QStringList DefaultHints();

signals:
    // sender: the task's downloader; bytesPerMs: its speed in bytes per millisecond.
    void OnGetData(QObject* sender, double percent, double bytesPerMs, const TDownItemInfo& info);
    // The first reply of the transfer arrived (info.Size is its length).
    void OnBeginData(QObject* sender, const TDownItemInfo& info);
    void OnStatusChange(QObject* sender, TTaskStatus status, const TDownItemInfo& info);
    // The task waits seconds before it asks a server that could not be reached again (reason says
    // why); seconds 0 and an empty reason: bytes arrive again. Sent once a second while it waits.
    void OnRetry(QObject* sender, int seconds, const QString& reason, const TDownItemInfo& info);

private:
    QStringList m_hints;
    QList<TDownloadTask*> m_tasks;
    // The tasks whose last report was of an active state: ActiveCount looks at these, not at all.
    QSet<const TDownloadTask*> m_mayBeActive;
};
