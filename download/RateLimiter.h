#pragma once

// TRateLimiter: a token bucket on the read side of downloads. Every downloader that joins it takes
// what its replies bring from the bucket; once the bucket is empty every member's replies are held
// (not dropped: they wait in their bounded read buffers, which holds the connections back) until it
// has filled again. Members are let go in turn, one after the other on each refill, so tasks under
// one limit share it evenly. One limiter is shared by all tasks (Overall), and a task may have one of
// its own; a downloader in both is held while either is empty. On the tasks' thread.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

class TRateLimiter : public QObject {
    Q_OBJECT
public:
    explicit TRateLimiter(QObject* parent = nullptr);

    // The limiter all downloads of the process share.
    static TRateLimiter& Overall();

    // Bytes per second; 0 (or less) is no limit. A change applies at once to the running members.
    void SetRate(qint64 bytesPerSecond);
    qint64 Rate() const { return m_rate; }
    bool Held() const { return m_held; }
    // The most a member should read at once under this limit: a fifth of a second's bytes (16 KiB to
    // 1 MiB), so the replies are let go about five times a second and a second never takes in much
    // more than the limit; 0 when there is no limit.
    qint64 ReadSize() const;

    // member is told through changed whenever Held() or the rate changes; it stays a member until
    // Leave or until it is destroyed.
    void Join(QObject* member, std::function<void()> changed);
    void Leave(QObject* member);
    // n bytes have been read by a member.
    void Take(qint64 n);

private:
    struct TMember {
        QPointer<QObject> object;
        std::function<void()> changed;
    };
    void Refill();
    void SetHeld(bool held);
    void Notify();
    qint64 Capacity() const;

    qint64 m_rate = 0;
    double m_tokens = 0;
    bool m_held = false;
    int m_next = 0;  // the member let go first at the next release
    QElapsedTimer m_clock;
    qint64 m_lastMs = 0;
    QTimer m_release;
    QList<TMember> m_members;
    QSet<const QObject*> m_joined;  // the members' addresses: a join among thousands costs no search
};
