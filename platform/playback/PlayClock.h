#pragma once

#include <QtGlobal>

#include <mutex>

// The master clock: a pts that runs on with wall time from the moment it was last set. It stands
// still while paused and while held (after a start or a seek, until the first picture is shown).
class TPlayClock {
public:
    TPlayClock();

    qint64 Get() const;
    void Set(qint64 pts);
    void SetPaused(bool paused);
    void SetHeld(bool held);
    // Set and held in one step, so the held value is exactly pts.
    void HoldAt(qint64 pts);

private:
    bool stopped() const { return m_paused || m_held; }
    void change(bool& flag, bool on);

    mutable std::mutex m_mutex;
    qint64 m_base = 0;
    qint64 m_at = 0;
    bool m_paused = false;
    bool m_held = false;
};
