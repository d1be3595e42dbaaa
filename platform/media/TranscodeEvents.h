#pragma once

#include "platform/media/MediaTypes.h"

#include <QString>

#include <functional>

// What a running conversion reports, called on the thread that runs it.
struct TTranscodeEvents {
    std::function<void(TLogLevel, const QString&)> Log;
    std::function<void(const TProgressInfo&)> Progress;
};
