#pragma once

// Gets the download address of a record before it is handed over: from its play page (a search
// result, or an address of a known site given in the New Download dialog), or, for a task saved in
// task.cfg, by checking the saved address first and asking the play page again when it is refused.
// Saved tasks are handed over in file order, so the first ones start and the rest wait.

#include "core/Settings.h"
#include "download/ui/DownloadRecords.h"
#include "platform/http/ProxyInfo.h"
#include "web/WebSite.h"

#include <QList>
#include <QObject>
#include <QString>

class TAddressResolver : public QObject {
    Q_OBJECT
public:
    // The settings' time-out applies to the check of a saved address.
    TAddressResolver(TDownloadRecords& records, const TSettings& settings, const TProxyInfo& proxy, QObject* parent);

    // Asks playURL for the download address of record index; titleExp reads the title from the same
    // page (empty: the record keeps its own).
    void Resolve(int index, const QString& playURL, TWebSite site, const QString& titleExp);
    // A record read from task.cfg; it is handed over after the saved ones before it.
    void AddSaved(int index);
    // The record's row is gone: it is not handed over any more.
    void Forget(int index);

public slots:
    // A worker's report: url empty when none was found (reason: why, when known).
    void OnAddressResolved(int index, const QString& url, const QString& title, const QString& reason);

signals:
    // The record has its address: the tab hands it over to the scheduler.
    void AddressReady(int index);
    // No address for a record given by the user; reason as in OnAddressResolved.
    void ResolveFailed(int index, const QString& reason);
    // A record changed what task.cfg holds for it.
    void RecordChanged();

private:
    void CheckSavedAddress(int index);
    // A saved task's address was refused: a new one is asked of its play page.
    void ResolveAgain(int index, const QString& titleExp);
    // The report of ResolveAgain: the saved task is handed over with the new address, or the old one.
    void TakeRenewedAddress(int index, const QString& url, const QString& title, const QString& reason);
    // The title read from the play page, for a record that has none yet; true when taken.
    bool TakeTitle(int index, const QString& title);
    void FlushSaved();

    TDownloadRecords& m_records;
    const TSettings& m_settings;
    const TProxyInfo& m_proxy;
    QList<int> m_savedQueue;  // saved tasks in file order, handed over in that order
};
