/*
 * Carries halt and suspend requests between threads, with one mutex and condition behind the
 * waiting.
 */
#include "platform/media/TaskControl.h"

void TTaskControl::Halt() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex although atomic: otherwise a waiter between its test and its sleep
        // could miss the notify.
        m_halt = true;
    }
    m_cond.notify_all();
}

void TTaskControl::Suspend() {
    std::lock_guard lock(m_mutex);
    m_suspended = true;
}

void TTaskControl::Resume() {
    {
        std::lock_guard lock(m_mutex);
        m_suspended = false;
    }
    m_cond.notify_all();
}

bool TTaskControl::Suspended() const {
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

void TTaskControl::WaitWhileSuspended() {
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [this] { return !m_suspended || m_halt.load(); });
}
