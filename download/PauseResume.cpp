/*
 * Stops a running multi-part transfer in a way that lets it go on later, and starts it again from
 * what was saved. Pause ends the requests first and then writes each range's offsets through
 * TPauseStateFile; Resume reads them back, removes the file and either begins anew or passes the
 * ranges to ResumeRanges, which checks them against the partial file and sends requests. The
 * working state belongs to the downloader behind m_dl, and both directions need its StateFileName.
 */
#include "download/PauseResume.h"

#include "download/MultipartHttpDownloader.h"

#include <QFile>

namespace {
using TKind = TTransferResult::TKind;
}  // namespace

// Returns true without doing anything when no transfer runs or it is already paused; false only
// for a missing state file name.
bool TPauseResume::Pause(QString* error) {
    if (m_dl.StateFileName.isEmpty()) {
        if (error)
            *error = QStringLiteral("TMultipartHttpDownloader.Pause: No file name specified");
        return false;
    }
    if (!m_dl.Running() || m_dl.m_stop == TMultipartHttpDownloader::TStop::Paused)
        return true;
    // Set before StopRanges, because TRangeRecovery::OnDone tests Stopped(): otherwise a request
    // cut short here would count as a failure and be sent again.
    if (m_dl.m_stop == TMultipartHttpDownloader::TStop::None)
        m_dl.m_stop = TMultipartHttpDownloader::TStop::Paused;  // an abort under way stays one
    m_dl.StopRanges(QStringLiteral(" Paused"));
    m_dl.Parts = m_dl.CurrentParts();
    // Every range has reported by now; the state is written at once so that a Resume right after
    // the Pause finds it.
    QString err;
    // A failed write is only displayed; the transfer is paused all the same and the caller still
    // gets true.
    if (!WriteStateFile(&err))
        emit m_dl.OnDisplay(err);
    m_dl.DeferCompletion(m_dl.Result(TKind::Paused, QStringLiteral("Transfert paused")));
    return true;
}

QString TPauseResume::StatePath() const {
    // A bare name means the current folder.
    return m_dl.StateFileName.contains(QLatin1Char('/')) ? m_dl.StateFileName
                                                         : QStringLiteral("./") + m_dl.StateFileName;
}

bool TPauseResume::WriteStateFile(QString* error) {
    TPauseState state;
    state.Url = m_dl.URL;
    state.ContentLength = m_dl.m_contentLength;
    state.PartCount = int(m_dl.m_ranges.size());
    state.ETag = m_dl.m_etag;
    state.LastModified = m_dl.m_lastModified;
    // Handed() is an offset in the file, so the difference is the count from the current request's
    // start: start 1000 with Handed() 1500 saves 500, and Resume goes on at 1500.
    for (const auto& r : m_dl.m_ranges) state.Ranges.append({r->pos, r->start, r->end, r->Handed() - r->start});
    return TPauseStateFile::Write(StatePath(), state, error);
}

bool TPauseResume::Resume(QString* error) {
    if (m_dl.StateFileName.isEmpty()) {
        if (error)
            *error = QStringLiteral("TMultipartHttpDownloader.Resume: No file name specified");
        return false;
    }
    // Restart timers of the earlier run hold plain pointers to ranges that ClearRanges drops
    // below. They compare the run number before touching the range, so it must change here;
    // clearing m_stop alone would let them through.
    ++m_dl.m_runGen;
    m_dl.m_stop = TMultipartHttpDownloader::TStop::None;
    m_dl.m_writeError.clear();
    if (m_dl.m_phase == TMultipartHttpDownloader::TPhase::Completing)
        m_dl.m_phase = TMultipartHttpDownloader::TPhase::Idle;
    m_dl.m_stats.stop();
    m_dl.ClearRanges();
    const QString statePath = StatePath();
    const std::optional<TPauseState> state = TPauseStateFile::Read(statePath, error);
    if (!state)
        return false;
    // Removed only after a successful read, so a state that is refused stays on disk.
    QFile::remove(statePath);
    if (state->PartCount == 0) {
        // Paused before the first reply: there is nothing to continue, so the transfer starts over
        // (from the preset part table, when there is one).
        emit m_dl.OnDisplay(QStringLiteral("Resuming from the start"));
        m_dl.m_zeroRestarts = 0;
        if (m_dl.m_connections < 1)
            m_dl.m_connections = qBound(1, m_dl.PartCount, m_dl.Connections());
        m_dl.Begin();
        return true;
    }
    m_dl.m_contentLength = state->ContentLength;
    // An empty saved validator does not overwrite the one the downloader already has.
    if (!state->ETag.isEmpty())
        m_dl.m_etag = state->ETag;
    if (!state->LastModified.isEmpty())
        m_dl.m_lastModified = state->LastModified;
    ResumeRanges(state->Ranges);
    return true;
}

// Works in three passes: correct the saved offsets, build all ranges, then count what is present
// and send. The ranges must all exist before the connection count is taken from their number.
void TPauseResume::ResumeRanges(QList<TPauseState::TRange> saved) {
    // Bytes the partial file no longer holds are fetched again, from the start of their part.
    const qint64 fileSize = m_dl.PartialSize();
    for (TPauseState::TRange& s : saved) {
        // With 1200 bytes on disk, a range with Start 1000 and DataCount 500 needs 1500 and is
        // reset; with DataCount 200 it ends at 1200 and is kept. A negative size leaves the saved
        // offsets as they are.
        if (fileSize < 0 || s.Start + s.DataCount <= fileSize || s.DataCount == 0)
            continue;
        // Without its part's first byte in the table, the range asks from byte 0 (the same bytes again).
        const bool inPart = s.Pos < m_dl.Parts.size() && m_dl.Parts[s.Pos].BeginSize <= s.Start;
        emit m_dl.OnDisplay(
            QStringLiteral("Part %1 starts again: the partial file holds %2 bytes").arg(s.Pos).arg(fileSize));
        s.Start = inPart ? m_dl.Parts[s.Pos].BeginSize : 0;
        s.DataCount = 0;
    }
    m_dl.m_present = 0;
    m_dl.m_received = 0;
    m_dl.m_clock.start();
    m_dl.m_lastByteMs = 0;
    m_dl.m_outage = false;
    m_dl.m_firstRequest.ClearOutages();
    m_dl.m_startTime = QDateTime::currentDateTime();
    m_dl.m_lastTickMs = 0;
    m_dl.m_lastTickBytes = 0;
    m_dl.m_phase = TMultipartHttpDownloader::TPhase::Running;
    m_dl.m_writes.Watch();
    for (const TPauseState::TRange& s : saved) {
        auto r = std::make_unique<TTransferRange>();
        r->pos = s.Pos;
        r->start = s.Start;
        r->end = s.End;
        r->dataCount = s.DataCount;
        m_dl.m_ranges.push_back(std::move(r));
    }
    if (m_dl.m_connections < 1)
        m_dl.m_connections = qMin<int>(m_dl.Connections(), int(m_dl.m_ranges.size()));
    if (m_dl.m_oneStream)
        m_dl.m_connections = 1;
    for (const auto& r : m_dl.m_ranges) {
        const qint64 newStart = r->start + r->dataCount;
        const bool inTable = r->pos < m_dl.Parts.size() && m_dl.Parts[r->pos].EndSize == r->end;
        // A range that still matches its table part counts from the part's beginning, which
        // includes bytes of earlier requests: BeginSize 1000, Start 1500 and DataCount 300 give
        // 800, not 300. Otherwise only its own bytes count. Both are capped at the content length,
        // since the last part's EndSize is that length, one past the last byte.
        m_dl.m_present += inTable ? qMax<qint64>(0, qMin(newStart, m_dl.m_contentLength) - m_dl.Parts[r->pos].BeginSize)
                                  : qMin(r->dataCount, qMax<qint64>(0, m_dl.m_contentLength - r->start));
        const qint64 oldCount = r->dataCount;
        // The next request begins after the stored bytes, so the count restarts at 0. best and
        // bestAtSend start equal because TRangeRecovery takes best > bestAtSend as progress, and a
        // restart continues from best.
        r->start = newStart;
        r->best = newStart;
        r->bestAtSend = newStart;
        r->dataCount = 0;
        if (m_dl.Complete(*r)) {
            r->done = true;
            r->accepted = true;
            continue;
        }
        emit m_dl.OnDisplay(
            QStringLiteral("Resuming %1 Offset=%2 DataCount=%3").arg(r->pos).arg(newStart).arg(oldCount));
        // Ranges beyond the connection limit stay in the list unsent for now.
        if (m_dl.BusyRanges() < m_dl.m_connections)
            m_dl.SendRange(*r);
    }
    m_dl.m_stats.start();
    // When every saved range was already complete, no request went out and no reply can lead to
    // the completion check in TRangeRecovery::OnDone.
    m_dl.DeferCompletion(m_dl.Completed(0));
}
