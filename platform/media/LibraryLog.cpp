/*
 * Routes FFmpeg's log messages to a sink chosen per thread. The callback is installed once for the
 * process and stays, while a scope sets and clears only its own thread's state, so it must end on
 * the thread that made it. Scopes on one thread do not stack: the end of an inner one leaves no
 * sink.
 */
#include "platform/media/LibraryLog.h"

#include <QByteArray>

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {

thread_local const TLibraryLogScope::TSink* t_logSink = nullptr;
thread_local QByteArray t_logLine;
thread_local int t_printPrefix = 1;

// AV_LOG_WARNING lies between the error and info limits, so warnings come out as Info.
TLogLevel LevelOf(int avLevel) {
    if (avLevel <= AV_LOG_ERROR)
        return TLogLevel::Error;
    if (avLevel <= AV_LOG_INFO)
        return TLogLevel::Info;
    if (avLevel <= AV_LOG_DEBUG)
        return TLogLevel::Debug;
    return TLogLevel::All;
}

void LibraryLog(void* avcl, int level, const char* fmt, va_list vl) {
    const TLibraryLogScope::TSink* sink = t_logSink;
    if (!sink || !*sink) {
        av_log_default_callback(avcl, level, fmt, vl);
        return;
    }
    char buf[1024];
    av_log_format_line2(avcl, level, fmt, vl, buf, sizeof buf, &t_printPrefix);
    // Collected as bytes and decoded per line, so a UTF-8 character split between two pieces stays
    // whole.
    t_logLine += buf;
    // A message may come in pieces; a line is complete at its newline.
    qsizetype nl;
    while ((nl = t_logLine.indexOf('\n')) >= 0) {
        const QString text = QString::fromUtf8(t_logLine.left(nl)).trimmed();
        t_logLine.remove(0, nl + 1);
        if (!text.isEmpty())
            (*sink)(LevelOf(level), text);
    }
}

}  // namespace

TLibraryLogScope::TLibraryLogScope(const TSink* sink) {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(LibraryLog); });
    t_logSink = sink;
    t_logLine.clear();
    t_printPrefix = 1;
}

TLibraryLogScope::~TLibraryLogScope() {
    t_logSink = nullptr;
}
