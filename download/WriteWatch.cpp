#include "download/WriteWatch.h"

#include "download/MultipartHttpDownloader.h"

namespace {
using TKind = TTransferResult::TKind;
}  // namespace

void TWriteWatch::Hold(bool hold) {
    m_dl.m_holding = hold;
    m_dl.ApplyHolds();
    if (!hold)
        return;
    m_dl.Sink->WhenWritten(&m_dl, [this](const TBlockSink::TFailure& f) { AfterWritesDone(f); });
}

void TWriteWatch::Watch() {
    if (m_dl.Sink)
        m_dl.Sink->WhenFailed(&m_dl, [this] { OnWriteFailed(); });
}

void TWriteWatch::OnWriteFailed() {
    // Nothing more is read: once the blocks handed over have been through the Sink, the transfer ends
    // with the reason. A hold already under way ends that way by itself.
    if (m_dl.Sink && m_dl.Running() && !m_dl.Stopped() && !m_dl.m_holding)
        Hold(true);
}

void TWriteWatch::AfterWritesDone(const TBlockSink::TFailure& f) {
    ApplyFailures(f);
    if (m_dl.m_holding)
        Hold(false);
    if (!m_dl.m_writeError.isEmpty() && m_dl.Running() && !m_dl.Stopped())
        m_dl.GiveUp(
            m_dl.Result(TKind::WriteError, QStringLiteral("Cannot write the partial file: ") + m_dl.m_writeError));
}

void TWriteWatch::ApplyFailures(const TBlockSink::TFailure& f) {
    if (f.blocks.isEmpty())
        return;
    // A block that did not reach the file ends what its part holds.
    for (const auto& b : f.blocks) {
        const qint64 o = b.first;
        for (const auto& r : m_dl.m_ranges) {
            const qint64 first =
                r->pos >= 0 && r->pos < m_dl.Parts.size() ? m_dl.Parts[r->pos].BeginSize : r->bestAtSend;
            if (o < first || o > r->end)
                continue;
            r->batch.clear();  // it would follow the gap the failed block leaves
            r->best = qMin(r->best, o);
            r->bestAtSend = qMin(r->bestAtSend, o);
            if (r->start > o) {
                r->start = o;
                r->dataCount = 0;
            } else {
                r->dataCount = qMin(r->dataCount, o - r->start);
            }
        }
    }
    if (!m_dl.m_ranges.empty())
        m_dl.Parts = m_dl.CurrentParts();
    if (m_dl.m_writeError.isEmpty())
        m_dl.m_writeError = f.error;
}
