#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// Halt and suspend flags shared between the converter and the task running on its worker.
class TTaskControl {
public:
    void Halt();
    void Suspend();
    void Resume();
    bool Halted() const { return m_halt.load(); }
    bool Suspended() const;
    // Blocks while suspended; returns at once when halted.
    void WaitWhileSuspended();

private:
    std::atomic<bool> m_halt{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_suspended = false;
};
