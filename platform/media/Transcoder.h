#pragma once

#include "platform/media/MediaTypes.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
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

struct TTranscodeEvents {
    std::function<void(TLogLevel, const QString&)> Log;
    std::function<void(const TProgressInfo&)> Progress;
};

// One conversion: demux, decode, filter (scale, frame rate, resample), encode, mux. Runs on the
// calling thread. The output is written under a temporary name beside the target and renamed when
// complete; a halted or failed run removes it.
class TTranscoder {
public:
    TTranscoder(TInputOptions in, TOutputOptions out, std::shared_ptr<TTaskControl> control, TTranscodeEvents events,
                int progressIntervalMs);
    ~TTranscoder();
    TTranscoder(const TTranscoder&) = delete;
    TTranscoder& operator=(const TTranscoder&) = delete;

    // True when the output file is complete.
    bool Run();
    QString ErrorText() const { return m_error; }
    bool WasHalted() const { return m_halted; }

    // Checks what can be checked before converting (muxer, folder); empty when fine.
    static QString CheckOutput(const TOutputOptions& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    QString m_error;
    bool m_halted = false;
};
