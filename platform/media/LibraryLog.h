#pragma once

#include "platform/media/MediaTypes.h"

#include <QString>

#include <functional>

// The libraries' own messages: while a scope lives, those raised on its thread go, line by line, to
// its sink (filtered by the task's level there); all others take FFmpeg's default way.
class TLibraryLogScope {
public:
    using TSink = std::function<void(TLogLevel, const QString&)>;
    // sink must outlive the scope; an empty one sends the thread's messages the default way.
    explicit TLibraryLogScope(const TSink* sink);
    ~TLibraryLogScope();
    TLibraryLogScope(const TLibraryLogScope&) = delete;
    TLibraryLogScope& operator=(const TLibraryLogScope&) = delete;
};
