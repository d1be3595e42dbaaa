#pragma once

#include "platform/media/MediaTypes.h"

#include <QString>

#include <functional>

struct AVPacket;
struct TOutStream;

// Keeps a conversion's timestamps in line with its source: packets placed past the source's end
// are dropped, a jump of more than a minute is re-timed, and the output may not run past the
// source's length (or, when that is unknown, past what was read) by more than a margin.
class TTimestampGuard {
public:
    using TLog = std::function<void(TLogLevel, const QString&)>;
    explicit TTimestampGuard(TLog log);

    // The source's length in ms (-1 when unknown); estimated: only guessed from the bit rate, so
    // no packet is dropped for lying past it.
    void SetSourceLength(qint64 totalMs, bool estimated);
    // False drops packet p of stream s; otherwise p may have been re-timed to follow on.
    bool Admit(TOutStream& s, AVPacket* p);
    // False with the error once the output written (writtenMs) has run away from the source.
    bool WithinSource(qint64 writtenMs, QString* error) const;
    // Counts of what was dropped or re-timed, when more than the messages logged one by one.
    void LogSummary() const;

private:
    void Log(TLogLevel level, const QString& text) const;

    TLog m_log;
    qint64 m_totalMs = -1;
    // Packets past m_boundMs are dropped (-1: the length is unknown or only guessed).
    qint64 m_boundMs = -1;
    qint64 m_inputMs = 0;  // end of the latest packet read, after re-timing
    bool m_untimed = false;
    int m_droppedPackets = 0;
    int m_retimedPackets = 0;
};
