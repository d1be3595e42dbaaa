#pragma once

// The download tasks of a window or of tvd: starts them as far as MaxJob allows, hands them their
// settings and sends on what they report. Runs on the tasks' thread.

#include "download/DownItemInfo.h"
#include "download/DownloadTask.h"
#include "platform/http/UntClass.h"

#include <QList>
#include <QObject>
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

    const QStringList& Hints() const { return m_hints; }
    void SetHints(const QStringList& hints);
    const QList<TDownloadTask*>& Tasks() const { return m_tasks; }
    const QList<TDownloadTask*>& Jobs() const { return m_tasks; }

    int AddTask(const TDownItemInfo& info);
    int ActiveCount() const;
    // Another task, not released nor finished, is to go on with the files of task's download.
    bool OtherGoesOnWith(const TDownloadTask* task) const;
    void StartWaiting();

    static QStringList DefaultHints();

signals:
    void OnGetData(QObject* Sender, double Pen, double Spd, const TDownItemInfo& ItemInfo);
    void OnBeginData(QObject* Sender, const TDownItemInfo& ItemInfo);
    void OnStatusChange(QObject* Sender, TTaskStatus Status, const TDownItemInfo& ItemInfo);
    // The task waits Seconds before it asks a server that could not be reached again (Reason says
    // why); Seconds 0 and an empty Reason: bytes arrive again. Sent once a second while it waits.
    void OnRetry(QObject* Sender, int Seconds, const QString& Reason, const TDownItemInfo& ItemInfo);

private:
    QStringList m_hints;
    QList<TDownloadTask*> m_tasks;
};
