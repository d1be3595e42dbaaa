/*
 * Feeds a queue of jobs to one worker thread that comes and goes with the load. Post adds a job
 * under m_mutex and, when m_running is false, has Launch start a thread. Loop then takes jobs in
 * the order they came and leaves after an idle spell or once Drain has set m_quit and the queue is
 * empty. File switches, block writes and failure reports all pass through this queue, so each sees
 * the effect of those posted before it.
 */
#include "download/DiskWorker.h"

#include "platform/os/FileOps.h"

#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

TDiskWorker::TDiskWorker(QObject* context, std::function<void(const QString&)> log)
    : m_context(context), m_log(std::move(log)) {
    bool ok = false;
    const qint64 rate = qEnvironmentVariable("TVD_TEST_DISK_RATE").toLongLong(&ok);
    m_rate = ok && rate >= 0 ? rate : -1;
}

TDiskWorker::~TDiskWorker() {
    // Drained before the close, because blocks still queued are written through m_fd.
    Drain();
    if (m_fd >= 0)
        ::close(m_fd);
}

void TDiskWorker::SetFile(int fd) {
    struct stat st {};
    // The size changes at once on the caller's thread, while the descriptor changes only when the
    // job's turn comes.
    m_extent = fd >= 0 && ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    Post([this, fd] {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
        return QString();
    });
}

void TDiskWorker::ResetFailures() {
    Post([this] {
        m_failed.clear();
        m_pending = {};
        return QString();
    });
}

void TDiskWorker::Correct(QList<TPartRec>& parts) const {
    // A part of bytes 1000 to 1999 with RecSize 800 and a failed block at 1500 drops to 500; qMin
    // keeps the lowest result when several blocks failed.
    for (const auto& b : m_failed)
        for (TPartRec& p : parts)
            if (b.first >= p.BeginSize && b.first <= p.EndSize)
                p.RecSize = qMin(p.RecSize, b.first - p.BeginSize);
}

void TDiskWorker::WaitWritten() {
    std::promise<void> done;
    auto f = done.get_future();
    // Capturing the local promise by reference works because the caller stays in wait until this
    // job has run.
    Post([&done] {
        done.set_value();
        return QString();
    });
    f.wait();
}

void TDiskWorker::Write(qint64 offset, QByteArray data) {
    const qint64 n = data.size();
    // Counted before the job is posted, so the job's subtraction cannot come first and take the
    // count below zero.
    m_queued += n;
    m_extent = qMax(m_extent.load(), offset + n);
    Post([this, offset, data = std::move(data)] {
        WriteBlock(offset, data);
        m_queued -= data.size();
        return QString();
    });
}

void TDiskWorker::WhenFailed(QObject* context, std::function<void()> failed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failContext = context;
    m_onFailure = std::move(failed);
}

void TDiskWorker::WhenWritten(QObject* context, std::function<void(const TFailure&)> done) {
    Post([this, context, done = std::move(done)] {
        TFailure f = std::move(m_pending);
        // Clearing the error also lets WriteBlock try the disk again; m_failed keeps the blocks
        // for Correct.
        m_pending = {};
        QMetaObject::invokeMethod(
            context, [done, f] { done(f); }, Qt::QueuedConnection);
        return QString();
    });
}

void TDiskWorker::Post(std::function<QString()> work) {
    bool launch = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once drained at teardown the thread is gone: the work runs here rather than not at all.
        if (!m_quit) {
            m_queue.push_back(std::move(work));
            work = nullptr;
            launch = !m_running;
            // Set here rather than in Loop, so a second Post before the thread is up does not
            // launch another.
            m_running = true;
        }
    }
    if (work)
        return RunHere(work);
    m_wake.notify_all();
    if (launch)
        Launch();
}

void TDiskWorker::RunHere(std::function<QString()>& work) {
    const QString error = work();
    if (!error.isEmpty())
        m_log(error);
}

void TDiskWorker::Launch() {
    std::lock_guard<std::mutex> launch(m_launch);
    // Assigning to a std::thread that is still joinable would end the process.
    if (m_thread.joinable())
        m_thread.join();  // the last thread has left its loop: this takes no time
    try {
        m_thread = std::thread([this] { Loop(); });
        return;
    } catch (const std::system_error&) {
        // No thread to be had (the process's limit): the work is done here, late but not lost.
    }
    std::deque<std::function<QString()>> queue;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queue.swap(m_queue);
        m_running = false;
    }
    for (auto& work : queue) RunHere(work);
}

void TDiskWorker::Drain() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    std::lock_guard<std::mutex> launch(m_launch);
    if (m_thread.joinable())
        m_thread.join();
}

bool TDiskWorker::Running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

void TDiskWorker::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_queue.empty() && !m_quit)
            m_wake.wait_for(lock, std::chrono::milliseconds(IdleMs), [this] { return m_quit || !m_queue.empty(); });
        if (m_queue.empty()) {
            // Cleared under the same lock that saw the queue empty: a later Post finds it false
            // and launches a new thread.
            m_running = false;
            return;
        }
        std::function<QString()> work = std::move(m_queue.front());
        m_queue.pop_front();
        // Jobs run unlocked, since Paced and Notify take m_mutex themselves.
        lock.unlock();
        const QString error = work();
        if (!error.isEmpty())
            QMetaObject::invokeMethod(
                m_context, [log = m_log, error] { log(error); }, Qt::QueuedConnection);
        lock.lock();
    }
}

void TDiskWorker::WriteBlock(qint64 offset, const QByteArray& data) {
    // After a failure the blocks behind it are not tried: the transfer stops on it anyway.
    if (m_pending.error.isEmpty()) {
        const char* p = data.constData();
        qint64 left = data.size(), at = offset;
        while (left > 0) {
            const qint64 chunk = Paced(left);
            const ssize_t w = m_fd >= 0 ? ::pwrite(m_fd, p, size_t(chunk), at) : -1;
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A pwrite that returns 0 sets no errno, so EIO stands in for it.
                const int err = m_fd < 0 ? EBADF : w < 0 ? errno : EIO;
                m_pending.error = SystemText(err);
                Notify();
                break;
            }
            p += w;
            at += w;
            left -= w;
            m_stored += w;
        }
        if (left == 0)
            return;
    }
    // The whole block is recorded, even when its first bytes were written.
    m_pending.blocks.append({offset, data.size()});
    m_failed.append({offset, data.size()});
}

void TDiskWorker::Notify() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failContext && m_onFailure)
        QMetaObject::invokeMethod(m_failContext, m_onFailure, Qt::QueuedConnection);
}

qint64 TDiskWorker::Paced(qint64 left) {
    if (m_rate < 0)
        return left;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_rate == 0) {
        m_wake.wait(lock, [this] { return m_quit; });
        return left;
    }
    // At 1000000 bytes per second with 200000 left, this gives 62500 bytes and a wait of 62500 µs;
    // a rate of 10 gives 1 byte after 100000 µs.
    const qint64 chunk = qBound<qint64>(1, m_rate / 16, qMin<qint64>(left, 64 * 1024));
    m_wake.wait_for(lock, std::chrono::microseconds(chunk * 1000000 / m_rate), [this] { return m_quit; });
    return chunk;
}
