#pragma once

#include "download/MultipartHttpDownloader.h"

#include <QList>
#include <QObject>
#include <QPair>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs a task's disk work (writing the transfer's blocks, syncing the partial file, replacing the part
// table, removing side files) one job after the other on a thread of its own, so the thread that runs
// the task never waits for the disk: a write into the page cache can be held for a tenth of a second
// while the kernel writes back or commits the journal. A job's error text comes back to log, called
// on context's thread; a failed block goes back to the transfer through WhenWritten.
//
// The thread starts with the first job and ends once the queue has stayed empty for IdleMs, so a task
// that waits or has ended holds none. It is a plain thread, without an event loop and so without the
// descriptors one takes; where no thread can be had, the job runs on the caller's thread instead.
//
// TVD_TEST_DISK_RATE (bytes per second, read when a worker is made) makes the blocks' writes that slow,
// a disk that cannot keep up, for tests; 0 writes nothing until the worker is drained. Unset: no limit.
class TDiskWorker : public TBlockSink {
public:
    TDiskWorker(QObject* context, std::function<void(const QString&)> log);
    ~TDiskWorker() override;
    TDiskWorker(const TDiskWorker&) = delete;
    TDiskWorker& operator=(const TDiskWorker&) = delete;

    // How long the thread waits for more work before it ends.
    static constexpr int IdleMs = 2000;

    // The descriptor the blocks go to from now on (owned by the worker; -1 closes the last one once
    // the blocks before have been written).
    void SetFile(int fd);
    // Forgets the blocks that failed: the partial file starts again.
    void ResetFailures();
    // Lowers what the parts count to the first block of each that did not reach the file. Worker
    // thread only.
    void Correct(QList<TPartRec>& parts) const;
    // Blocks the caller until the blocks handed over so far are written.
    void WaitWritten();

    void Write(qint64 offset, QByteArray data) override;
    qint64 Queued() const override { return m_queued; }
    qint64 Size() const override { return m_extent; }
    qint64 Stored() const override { return m_stored; }
    void WhenFailed(QObject* context, std::function<void()> failed) override;
    void WhenWritten(QObject* context, std::function<void(const TFailure&)> done) override;

    // Queues work; a non-empty text it returns goes to the log.
    void Post(std::function<QString()> work);
    // Runs what is queued, then ends the thread; later work runs on the caller's thread.
    void Drain();
    // The thread is there (running work or waiting IdleMs for more).
    bool Running() const;

private:
    // Starts the thread for the queue; without one, runs the queue here.
    void Launch();
    void Loop();
    void RunHere(std::function<QString()>& work);
    void WriteBlock(qint64 offset, const QByteArray& data);
    // The transfer hears of a failed write at once, not only when it next waits for the writes.
    void Notify();
    // How much of left to write now; with a test rate, after waiting as long as the disk would.
    qint64 Paced(qint64 left);

    QObject* m_context;
    std::function<void(const QString&)> m_log;
    int m_fd = -1;                          // worker thread only, as are the failures
    TFailure m_pending;                     // failures not yet handed over
    QList<QPair<qint64, qint64>> m_failed;  // every block that failed since the file started
    std::atomic<qint64> m_queued{0};
    std::atomic<qint64> m_extent{0};
    std::atomic<qint64> m_stored{0};
    qint64 m_rate = -1;                // bytes per second the writes may take (a test's slow disk); -1 = no limit
    QObject* m_failContext = nullptr;  // with m_onFailure under m_mutex
    std::function<void()> m_onFailure;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<QString()>> m_queue;
    bool m_quit = false;
    bool m_running = false;  // under m_mutex: a thread takes the queue's work
    std::mutex m_launch;     // one start or join of m_thread at a time
    std::thread m_thread;
};
