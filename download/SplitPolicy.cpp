#include "download/SplitPolicy.h"

#include "download/MultipartHttpDownloader.h"

void TSplitPolicy::StartQueued() {
    if (m_dl.Stopped() || !m_dl.Running())
        return;
    while (m_dl.BusyRanges() < m_dl.m_connections && !m_dl.Stopped() && m_dl.Running()) {
        TTransferRange* next = nullptr;
        for (const auto& r : m_dl.m_ranges) {
            if (!r->done && !r->started) {
                next = r.get();
                break;
            }
        }
        if (next)
            m_dl.SendRange(*next);
        else if (!SplitLargest())
            break;
    }
}

bool TSplitPolicy::SplitLargest() {
    if (m_dl.m_oneStream || m_dl.m_connections < 2 || m_dl.m_contentLength <= 0)
        return false;
    const qint64 now = m_dl.m_clock.isValid() ? m_dl.m_clock.elapsed() : 0;
    QList<TTransferRange*> running;
    QList<RangePlan::TSplitCandidate> candidates;
    for (const auto& r : m_dl.m_ranges) {
        if (r->done || !r->started || r->pos >= m_dl.Parts.size())
            continue;
        running.append(r.get());
        candidates.append({m_dl.LastByte(*r) - m_dl.Reached(*r) + 1, m_dl.Reached(*r) - r->runFrom, now - r->runMs});
    }
    const int chosen = RangePlan::ChooseSplit(
        candidates, {m_dl.SplitThreshold, m_dl.SplitMinimum, m_dl.SplitSeconds, RangePlan::MinPartSize()});
    if (chosen < 0)
        return false;
    TTransferRange* big = running[chosen];
    const qint64 bigLeft = candidates[chosen].Left;
    // The old part ends where the new one starts; bytes below the cut stay with the running request.
    const qint64 cut = m_dl.Reached(*big) + bigLeft / 2;
    TPartRec np;
    np.Index = m_dl.Parts.size();
    np.BeginSize = cut;
    np.EndSize = big->end;
    m_dl.Parts[big->pos].EndSize = cut - 1;
    big->end = cut - 1;
    m_dl.Parts.append(np);
    TTransferRange* r = m_dl.AddRange(np.Index, np.BeginSize, np.EndSize);
    m_dl.SendRange(*r);
    // Reported last: a handler may pause or abort the transfer.
    emit m_dl.OnDisplay(QStringLiteral("Part %1 split: part %2 takes %3-%4")
                            .arg(big->pos)
                            .arg(np.Index)
                            .arg(np.BeginSize)
                            .arg(np.EndSize));
    return true;
}

void TSplitPolicy::SplitStalled() {
    // Splits otherwise happen only when a part completes; a part that stalls after the others are
    // done would wait for its connection's idle limit. Not while the server cannot be reached (a new
    // connection would fare no better), nor while reads are held for the disk.
    if (m_dl.m_oneStream || m_dl.m_outage || m_dl.m_holding || m_dl.Stopped() || !m_dl.Running() ||
        m_dl.m_connections < 2 || m_dl.BusyRanges() >= m_dl.m_connections)
        return;
    const qint64 now = m_dl.m_clock.elapsed();
    TTransferRange* stalled = nullptr;
    qint64 most = 0;
    for (const auto& r : m_dl.m_ranges) {
        if (r->done || !r->started || !r->cli || !r->cli->Busy() || r->pos >= m_dl.Parts.size())
            continue;
        const qint64 left = m_dl.LastByte(*r) - m_dl.Reached(*r) + 1;
        if (now - qMax(r->sentMs, r->lastByteMs) >= m_dl.StallSplitMs && left > most) {
            stalled = r.get();
            most = left;
        }
    }
    if (!stalled) {
        StartQueued();  // a part whose pace leaves it last by far is split as after a completion
        return;
    }
    const int pos = stalled->pos;
    const qint64 cut = m_dl.Reached(*stalled);
    const qint64 minimum = RangePlan::MinPartSize();
    if (cut <= m_dl.Parts[pos].BeginSize || cut - m_dl.Parts[pos].BeginSize < minimum || most < minimum) {
        // Nothing of the part is here yet, or a split would leave a part under the minimum: the part
        // asks again on a fresh connection from the byte it reached.
        const QString silent = m_dl.Duration(now - qMax(stalled->sentMs, stalled->lastByteMs));
        emit m_dl.OnDisplay(cut <= m_dl.Parts[pos].BeginSize
                                ? QStringLiteral("Part %1 brought nothing for %2; asking again on a new connection")
                                      .arg(pos)
                                      .arg(silent)
                                : QStringLiteral("Part %1 brought nothing more for %2; asking for the rest again on "
                                                 "a new connection")
                                      .arg(pos)
                                      .arg(silent));
        THttpCli* old = stalled->cli;
        m_dl.m_pool.GiveBack(old->Manager(), false);  // the abort closes its connection
        old->disconnect(&m_dl);
        stalled->cli = nullptr;
        old->Abort();
        old->deleteLater();
        m_dl.SendRange(*stalled);
        return;
    }
    // The stalled connection keeps what it brought; a new part on a fresh connection takes the rest.
    TPartRec np;
    np.Index = m_dl.Parts.size();
    np.BeginSize = cut;
    np.EndSize = stalled->end;
    m_dl.Parts[pos].EndSize = cut - 1;
    stalled->end = cut - 1;
    m_dl.Parts.append(np);
    m_dl.AddRange(np.Index, np.BeginSize, np.EndSize);
    const QString text = QStringLiteral("Part %1 split: part %2 takes %3-%4 (part %1 brought nothing for %5)")
                             .arg(pos)
                             .arg(np.Index)
                             .arg(np.BeginSize)
                             .arg(np.EndSize)
                             .arg(m_dl.Duration(now - qMax(stalled->sentMs, stalled->lastByteMs)));
    // The old part is complete now: its reply ends, and the free connection starts the new part.
    stalled->cli->Abort();
    emit m_dl.OnDisplay(text);
}
