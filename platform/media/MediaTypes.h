#pragma once

#include <QString>

// Records that describe one conversion task to the converter. Numbers -1 mean "not set", empty
// texts mean the engine's or the container's default, flags start off.

// The converter's log carries the level as its number (0 quiet ... 4 all).
enum class TLogLevel { Quiet, Error, Info, Debug, All };

enum class TTargetType { None, VCD, SVCD, DVD };
enum class TTargetNorm { Auto, PAL, NTSC };

struct TInputOptions {
    QString FileName;     // full name of the source
    QString ForceFormat;  // demuxer name; empty: detected
    // Lines "key=value" applied as FFmpeg options; "vn", "an" and "sn" (=1) leave out the video,
    // audio or subtitle streams.
    QString ExtOptions;
};

struct TOutputOptions {
    QString FileName;          // full name of the file to write
    QString FileExt;           // forced muxer name ("psp"); empty: taken from the file name
    QString VideoCodec;        // encoder name
    QString VideoTag;          // FourCC ("DIVX")
    QString AudioCodec;        // encoder name
    int AudioChannels = -1;    // channel count
    int AudioSampleRate = -1;  // Hz
    qint64 AudioBitrate = -1;  // bit/s
    qint64 VideoBitrate = -1;  // bit/s
    QString FrameSize;         // "320x240" (FFmpeg's size abbreviations such as "qvga" work too)
    QString FrameRate;         // "25", "15000/1001"
    QString FrameAspectRatio;  // display aspect ratio "4:3", "1.222"
    bool DisableVideo = false;
    bool DisableAudio = false;
    bool DisableSubtitle = false;
    qint64 TimeStamp = -1;  // creation time: -1 none, 0 the moment of conversion, else seconds since 1970
    TTargetType Target = TTargetType::None;
    TTargetNorm TargetNorm = TTargetNorm::Auto;
    TTargetNorm FallbackNorm = TTargetNorm::PAL;  // used when norm auto cannot decide (PAL or NTSC)
    QString ExtOptions;                           // lines "key=value" passed to the muxer
};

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
