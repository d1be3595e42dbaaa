#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// The countdown a task shows while it waits to ask a server that could not be reached again: once a
// second Remaining tells the seconds left and why, until the next attempt is due or Clear is called.
class TRetryCountdown : public QObject {
    Q_OBJECT
public:
    explicit TRetryCountdown(QObject* parent = nullptr);

    // The task's line while it waits to ask again: "Retrying in N s: reason".
    static QString Text(int seconds, const QString& reason);
    static int Seconds(qint64 ms) { return int((ms + 999) / 1000); }

    // Waits delayMs for reason; returns the log line, or empty when it is the same as the last one
    // (every part of a transfer fails alike: one line for them in the log).
    QString Start(int delayMs, const QString& reason);
    // Ends the wait; true when there was one.
    bool Clear();
    // Stops the ticks only (the task goes away).
    void StopTicking() { m_tick->stop(); }
    bool Waiting() const { return !m_reason.isEmpty(); }

signals:
    void Remaining(int seconds, const QString& reason);

private:
    void OnTick();

    QTimer* m_tick;
    qint64 m_at = 0;   // ms since the epoch
    QString m_reason;  // empty: not waiting
    QString m_lastLog;
};
