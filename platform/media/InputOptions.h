#pragma once

#include <QString>

// The source of one conversion task.
struct TInputOptions {
    QString FileName;     // full name of the source
    QString ForceFormat;  // demuxer name; empty: detected
    // Lines "key=value" applied as FFmpeg options; "vn", "an" and "sn" (=1) leave out the video,
    // audio or subtitle streams.
    QString ExtOptions;
};
