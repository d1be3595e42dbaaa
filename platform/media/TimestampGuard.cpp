/*
 * Checks each packet's timestamp before decoding, and the output's length while it is written.
 * Admit works in the stream's own time base and keeps a running shift per stream, so one
 * correction carries over to later packets. The furthest packet end it sees serves WithinSource as
 * a second measure of the source's length. SetSourceLength has to come before the first packet for
 * the drop limit to cover it.
 */
#include "platform/media/TimestampGuard.h"

#include "platform/media/OutStream.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace {

// A damaged timestamp (one flipped bit moves a packet by weeks) must not make the frame-rate
// filter fill the gap: packets that jump by more than this are re-timed.
constexpr qint64 kMaxJumpMs = 60000;

// What the output may run past the source's length (rounding, padding, a header that is a little
// short) before the task is taken for runaway.
qint64 LengthMargin(qint64 ms) {
    // The two terms meet at two minutes: a 60 s source gets 30 s, a 600 s source 150 s.
    return qMax<qint64>(30000, ms / 4);
}

double Seconds(int64_t ts, AVRational tb) {
    return ts * av_q2d(tb);
}

}  // namespace

TTimestampGuard::TTimestampGuard(TLog log) : m_log(std::move(log)) {}

void TTimestampGuard::Log(TLogLevel level, const QString& text) const {
    if (m_log)
        m_log(level, text);
}

void TTimestampGuard::SetSourceLength(qint64 totalMs, bool estimated) {
    m_totalMs = totalMs;
    m_boundMs = totalMs > 0 && !estimated ? totalMs + LengthMargin(totalMs) : -1;
}

bool TTimestampGuard::Admit(TOutStream& s, AVPacket* p) {
    const int64_t ts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    if (ts == AV_NOPTS_VALUE) {
        m_untimed = true;
        return true;
    }
    const AVRational tb = s.ist->time_base;
    // Only a local measure: the start offset is not taken out of the packet itself, and the bound
    // is tested before any shift.
    const int64_t raw = ts - s.startOffset;
    if (m_boundMs >= 0 && av_rescale_q(raw, tb, AVRational{1, 1000}) > m_boundMs) {
        if (m_droppedPackets++ < 5)
            Log(TLogLevel::Error,
                QStringLiteral("Stream #%1: a packet at %2 s lies past the source's end (%3 s); dropped")
                    .arg(s.ist->index)
                    .arg(Seconds(raw, tb), 0, 'f', 3)
                    .arg(m_totalMs / 1000.0, 0, 'f', 3));
        return false;
    }
    int64_t adjusted = raw + s.shift;
    const int64_t maxJump = av_rescale_q(kMaxJumpMs, AVRational{1, 1000}, tb);
    if (s.lastTs != AV_NOPTS_VALUE && (adjusted - s.lastTs > maxJump || s.lastTs - adjusted > maxJump)) {
        // With the last packet at 10 s lasting 0.04 s, one at 500 s is placed at 10.04 s and the
        // shift becomes -489.96 s. The next, at 500.04 s, then lands on 10.08 s without counting
        // as a new jump.
        const int64_t next = s.lastTs + qMax<int64_t>(1, s.lastDuration);
        if (m_retimedPackets++ < 5)
            Log(TLogLevel::Error,
                QStringLiteral("Stream #%1: the timestamps jump from %2 s to %3 s; re-timed to follow on")
                    .arg(s.ist->index)
                    .arg(Seconds(s.lastTs, tb), 0, 'f', 3)
                    .arg(Seconds(adjusted, tb), 0, 'f', 3));
        s.shift += next - adjusted;
        adjusted = next;
    }
    if (s.shift != 0) {
        // Both stamps move by the same amount, which keeps the distance between decoding and
        // showing a frame.
        if (p->dts != AV_NOPTS_VALUE)
            p->dts += s.shift;
        if (p->pts != AV_NOPTS_VALUE)
            p->pts += s.shift;
    }
    s.lastTs = adjusted;
    s.lastDuration = qMax<int64_t>(0, p->duration);
    m_inputMs = qMax(m_inputMs, av_rescale_q(adjusted + s.lastDuration, tb, AVRational{1, 1000}));
    return true;
}

bool TTimestampGuard::WithinSource(qint64 writtenMs, QString* error) const {
    // A packet without timestamps adds nothing to m_inputMs, so with no reliable length either
    // there is nothing to measure the output against.
    if (m_untimed && m_boundMs < 0)
        return true;
    const qint64 length = qMax(m_totalMs, m_inputMs);
    if (length <= 0 || writtenMs <= length + LengthMargin(length))
        return true;
    *error = QStringLiteral(
                 "The output has grown to %1 s, past the source's %2 s: the source's timestamps are "
                 "damaged, so the conversion was ended")
                 .arg(writtenMs / 1000)
                 .arg(length / 1000);
    return false;
}

void TTimestampGuard::LogSummary() const {
    if (m_droppedPackets > 5 || m_retimedPackets > 5)
        Log(TLogLevel::Error, QStringLiteral("%1 packets past the source's end dropped, %2 re-timed")
                                  .arg(m_droppedPackets)
                                  .arg(m_retimedPackets));
}
