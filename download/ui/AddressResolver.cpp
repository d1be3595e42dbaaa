/*
 * Finds a download address for a record index through a TResolveWorker, whose report arrives at
 * OnAddressResolved. There the Reresolving flag separates renewals of saved tasks from first
 * requests, which end in AddressReady or ResolveFailed. Saved tasks also wait in m_savedQueue:
 * Ready is cleared while an address is checked or renewed, and FlushSaved hands tasks over from
 * the head until it meets one that is not ready.
 */
#include "download/ui/AddressResolver.h"

#include "core/Languages.h"
#include "download/ui/DownloadRows.h"
#include "download/ui/SavedAddressCheck.h"
#include "web/ResolveTarget.h"
#include "web/ResolveWorker.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

namespace {
const QString kMessage = QStringLiteral("Message");

QString NoAddressText(const QString& reason) {
    return WithReason(GetLangText(kMessage, QStringLiteral("FialDownURL"), QStringLiteral("Can not get download URL.")),
                      reason);
}
}  // namespace

TAddressResolver::TAddressResolver(TDownloadRecords& records, const TSettings& settings, const TProxyInfo& proxy,
                                   QObject* parent)
    : QObject(parent), m_records(records), m_settings(settings), m_proxy(proxy) {}

void TAddressResolver::Resolve(int index, const QString& playURL, TWebSite site, const QString& titleExp) {
    const TSiteRule* rule = SiteRule(site);
    auto* worker = new TResolveWorker(m_proxy, index, playURL, site, rule ? rule->DownExp : QString());
    worker->TitleExp = titleExp;
    // The address travels with the report; the worker never touches a record.
    connect(worker, &TResolveWorker::Resolved, this, &TAddressResolver::OnAddressResolved, Qt::QueuedConnection);
    worker->start();
}

void TAddressResolver::AddSaved(int index) {
    m_savedQueue.append(index);
    const QString playURL = m_records[index].PlayURL;
    // Without a known play page a refused address could not be renewed, so such a record skips the
    // check and keeps the Ready value it came with.
    if (!playURL.isEmpty() && ResolveTargetFor(playURL).Known) {
        m_records[index].Ready = false;
        CheckSavedAddress(index);
    }
    FlushSaved();
}

void TAddressResolver::Forget(int index) {
    m_savedQueue.removeAll(index);
}

void TAddressResolver::FlushSaved() {
    // With 4, 5 and 6 queued and only 5 not ready, 4 goes out and 6 waits behind 5. The index
    // leaves the queue before the signal is emitted, so a slot that calls back here cannot send it
    // twice.
    while (!m_savedQueue.isEmpty() && m_records[m_savedQueue.first()].Ready)
        emit AddressReady(m_savedQueue.takeFirst());
}

void TAddressResolver::OnAddressResolved(int index, const QString& url, const QString& title, const QString& reason) {
    if (index < 0 || index >= m_records.Size() || m_records[index].Removed)
        return;  // the row was removed meanwhile
    if (m_records[index].Reresolving) {
        TakeRenewedAddress(index, url, title, reason);
        return;
    }
    if (TakeTitle(index, title))
        emit RecordChanged();
    if (!url.isEmpty()) {
        m_records.Log(index, GetLangText(kMessage, QStringLiteral("GetDownURL"), QStringLiteral("Got download URL.")));
        m_records[index].Info.URL = url;
        emit AddressReady(index);
    } else {
        m_records.Log(index, NoAddressText(reason));
        emit ResolveFailed(index, reason);
    }
}

// Reports the change instead of emitting RecordChanged, because TakeRenewedAddress emits it once
// at its end whether or not a title was taken.
bool TAddressResolver::TakeTitle(int index, const QString& title) {
    TDownRecord& r = m_records[index];
    if (!r.Info.Title.isEmpty() || title.isEmpty())
        return false;
    r.Info.Title = title;
    if (r.Row)
        TDownloadRows::ShowTitle(r.Row, title);
    return true;
}

// ------------------------------------------------------------------------------------ saved tasks

void TAddressResolver::CheckSavedAddress(int index) {
    // A TimeOut of 3 is raised to 5 and passed as 5000; 30 passes as 30000.
    auto* check = new TSavedAddressCheck(m_records[index].Info.URL, qMax(5, m_settings.TimeOut) * 1000, m_proxy, this);
    m_records.Log(index, QStringLiteral("Checking the saved download URL."));
    // The index is captured, not a reference to the record, since records added during the check
    // may move the list's storage.
    connect(check, &TSavedAddressCheck::Finished, this, [this, index](bool usable, const QString& refusal) {
        if (m_records[index].Removed)
            return;
        if (usable) {
            m_records[index].Ready = true;
            FlushSaved();
            return;
        }
        // Its partial file stays as it is meanwhile.
        m_records.Log(index,
                      QStringLiteral("The saved download URL was refused (%1); getting a new one from the play page.")
                          .arg(refusal));
        ResolveAgain(index, QString());
    });
    if (!check->Start()) {
        check->deleteLater();
        const TDownRecord& r = m_records[index];
        // A title the record already has is kept, so the expression is looked up only when there
        // is none.
        ResolveAgain(index, r.Info.Title.isEmpty() ? ResolveTargetFor(r.PlayURL).TitleExp : QString());
    }
}

void TAddressResolver::ResolveAgain(int index, const QString& titleExp) {
    // Set before the worker starts, because its report is routed by this flag.
    m_records[index].Reresolving = true;
    Resolve(index, m_records[index].PlayURL, ResolveTargetFor(m_records[index].PlayURL).Site, titleExp);
}

void TAddressResolver::TakeRenewedAddress(int index, const QString& url, const QString& title, const QString& reason) {
    TDownRecord& r = m_records[index];
    r.Reresolving = false;
    // A task saved while its title was still being fetched gets it now.
    TakeTitle(index, title);
    if (!url.isEmpty()) {
        m_records.Log(index, QStringLiteral("Got a new download URL from the play page."));
        r.Info.RenewedFrom = r.Info.URL;  // the partial file's table names the old address
        r.Info.URL = url;
    } else {
        m_records.Log(index, NoAddressText(reason));
    }
    // Set after a failed renewal too, with the old address still in place; otherwise this task
    // would hold up the saved ones behind it.
    r.Ready = true;
    FlushSaved();
    emit RecordChanged();
}
