#include "download/RateLimiter.h"

#include <QtGlobal>

#include <cmath>

namespace {
// Under a limit the replies are let go about five times a second, each time for a fifth of a
// second's bytes: every release wakes the connections and the threads behind them, so fewer and
// larger grants cost less, while a second never takes in much more than the limit.
constexpr qint64 kPeriodMs = 200;
constexpr qint64 kMinRead = 16 * 1024;
constexpr qint64 kMaxRead = 1024 * 1024;
}  // namespace

TRateLimiter::TRateLimiter(QObject* parent) : QObject(parent) {
    m_release.setSingleShot(true);
    m_release.setTimerType(Qt::PreciseTimer);
    connect(&m_release, &QTimer::timeout, this, &TRateLimiter::Refill);
    m_clock.start();
}

TRateLimiter& TRateLimiter::Overall() {
    static TRateLimiter overall;
    return overall;
}

qint64 TRateLimiter::ReadSize() const {
    if (m_rate <= 0)
        return 0;
    return qBound(kMinRead, m_rate * kPeriodMs / 1000, kMaxRead);
}

qint64 TRateLimiter::Capacity() const {
    // What may go at once after a quiet while: one read's worth, no burst of seconds.
    return ReadSize();
}

void TRateLimiter::SetRate(qint64 bytesPerSecond) {
    const qint64 rate = qMax<qint64>(0, bytesPerSecond);
    if (rate == m_rate)
        return;
    m_rate = rate;
    m_release.stop();
    m_lastMs = m_clock.elapsed();
    m_tokens = double(Capacity());
    m_held = false;
    Notify();
}

void TRateLimiter::Join(QObject* member, std::function<void()> changed) {
    if (m_joined.contains(member))
        return;
    m_joined.insert(member);
    m_members.append({member, std::move(changed)});
    connect(member, &QObject::destroyed, this, [this, member] { Leave(member); });
}

void TRateLimiter::Leave(QObject* member) {
    for (int i = m_members.size() - 1; i >= 0; --i)
        if (!m_members[i].object || m_members[i].object == member)
            m_members.removeAt(i);
    m_joined.remove(member);
    if (member)
        disconnect(member, &QObject::destroyed, this, nullptr);
}

void TRateLimiter::Take(qint64 n) {
    if (m_rate <= 0 || n <= 0)
        return;
    const qint64 now = m_clock.elapsed();
    m_tokens = qMin(double(Capacity()), m_tokens + double(now - m_lastMs) * double(m_rate) / 1000.0);
    m_lastMs = now;
    m_tokens -= double(n);
    if (m_tokens >= 0 || m_held)
        return;
    // The debt is paid off before anyone reads again, so the average keeps to the rate.
    SetHeld(true);
    m_release.start(int(std::ceil(-m_tokens * 1000.0 / double(m_rate))));
}

void TRateLimiter::Refill() {
    const qint64 now = m_clock.elapsed();
    m_tokens = qMin(double(Capacity()), m_tokens + double(now - m_lastMs) * double(m_rate) / 1000.0);
    m_lastMs = now;
    if (m_tokens < 0) {
        m_release.start(int(std::ceil(-m_tokens * 1000.0 / double(m_rate))));
        return;
    }
    SetHeld(false);
}

void TRateLimiter::SetHeld(bool held) {
    if (m_held == held)
        return;
    m_held = held;
    Notify();
}

void TRateLimiter::Notify() {
    // Members are let go in turn: the first one told reads first, so the first place goes round.
    const QList<TMember> members = m_members;
    const int n = int(members.size());
    if (n == 0)
        return;
    const int first = m_next % n;
    if (!m_held)
        m_next = first + 1;
    for (int i = 0; i < n; ++i) {
        const TMember& m = members[(first + i) % n];
        if (m.object && m.changed)
            m.changed();
    }
}
