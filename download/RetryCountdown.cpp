/*
 * Keeps a wall-clock deadline and the reason for a wait: Start sets both, a one-second timer
 * reports the time left, and a non-empty reason marks the wait as on until Clear empties it.
 */
#include "download/RetryCountdown.h"

#include <QDateTime>

TRetryCountdown::TRetryCountdown(QObject* parent) : QObject(parent), m_tick(new QTimer(this)) {
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &TRetryCountdown::OnTick);
}

QString TRetryCountdown::Text(int seconds, const QString& reason) {
    return QStringLiteral("Retrying in %1 s: %2").arg(seconds).arg(reason);
}

QString TRetryCountdown::Start(int delayMs, const QString& reason) {
    m_at = QDateTime::currentMSecsSinceEpoch() + delayMs;
    m_reason = reason;
    const QString text = Text(Seconds(delayMs), reason);
    m_tick->start();
    if (text == m_lastLog)
        return {};
    m_lastLog = text;
    return text;
}

bool TRetryCountdown::Clear() {
    m_tick->stop();
    // Forgotten even when no wait is on, so the same text is logged again after a Clear.
    m_lastLog.clear();
    if (m_reason.isEmpty())
        return false;
    m_reason.clear();
    return true;
}

void TRetryCountdown::OnTick() {
    if (m_reason.isEmpty()) {
        m_tick->stop();
        return;
    }
    const qint64 left = m_at - QDateTime::currentMSecsSinceEpoch();
    if (left <= 0)
        return;  // asking now; the next failure says how long the next wait is
    // Rounded up: 2001 ms left tells 3 and 1 ms tells 1, never 0.
    emit Remaining(Seconds(left), m_reason);
}
