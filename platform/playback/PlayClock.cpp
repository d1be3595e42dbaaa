/*
 * Keeps a pts as a base plus the steady-clock time since m_at, both in microseconds, so changes to
 * the system time do not move it.
 */
#include "platform/playback/PlayClock.h"

#include <chrono>

namespace {

qint64 NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TPlayClock::TPlayClock() : m_at(NowUs()) {}

qint64 TPlayClock::Get() const {
    std::lock_guard lock(m_mutex);
    return stopped() ? m_base : m_base + (NowUs() - m_at);
}

void TPlayClock::Set(qint64 pts) {
    std::lock_guard lock(m_mutex);
    m_base = pts;
    m_at = NowUs();
}

void TPlayClock::SetPaused(bool paused) {
    std::lock_guard lock(m_mutex);
    change(m_paused, paused);
}

void TPlayClock::SetHeld(bool held) {
    std::lock_guard lock(m_mutex);
    change(m_held, held);
}

void TPlayClock::HoldAt(qint64 pts) {
    std::lock_guard lock(m_mutex);
    m_base = pts;
    m_at = NowUs();
    m_held = true;
}

void TPlayClock::change(bool& flag, bool on) {
    if (flag == on)
        return;
    const bool wasStopped = stopped();
    flag = on;
    // Running time is banked only on the step from running to stopped: a pause 3 s after Set(0)
    // makes the base 3000000, and a hold on top adds nothing.
    if (!wasStopped && stopped())
        m_base += NowUs() - m_at;
    m_at = NowUs();
}
