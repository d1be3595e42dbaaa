#pragma once

#include "platform/media/MediaTypes.h"
#include "platform/media/TaskControl.h"
#include "platform/media/TranscodeEvents.h"

#include <QString>

#include <memory>

class TOutputReservation;

// One conversion: demux, decode, filter (scale, frame rate, resample), encode, mux. Runs on the
// calling thread. The output is written into its reserved partial file beside the target and takes
// its name when complete, never replacing a file; a halted or failed run removes it.
class TTranscoder {
public:
    TTranscoder(TInputOptions in, TOutputOptions out, std::shared_ptr<TTaskControl> control, TTranscodeEvents events,
                int progressIntervalMs);
    ~TTranscoder();
    TTranscoder(const TTranscoder&) = delete;
    TTranscoder& operator=(const TTranscoder&) = delete;

    // The name held for the output since the task was queued; without one, Run reserves the name.
    void SetReservation(std::shared_ptr<TOutputReservation> reservation);
    // True when the output file is complete.
    bool Run();
    // Where the output went: the name asked for, or the next free one when it was taken meanwhile.
    QString OutputFileName() const { return m_outputFileName; }
    QString ErrorText() const { return m_error; }
    bool WasHalted() const { return m_halted; }

    // Checks what can be checked before converting (muxer, folder); empty when fine.
    static QString CheckOutput(const TOutputOptions& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    QString m_error;
    QString m_outputFileName;
    bool m_halted = false;
};
