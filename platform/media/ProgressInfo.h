#pragma once

#include <QtGlobal>

// One progress report of a running task.
struct TProgressInfo {
    int FrameNumber = 0;
    float FPS = 0;
    qint64 CurrentDuration = 0;  // ms of output written
    float Quality = 0;
    float BitRate = 0;          // kbit/s so far
    qint64 CurrentSize = 0;     // bytes of output written
    qint64 TotalDuration = -1;  // ms of the whole output, -1 (or 0) when unknown
};
