#pragma once

#include <QString>

// The standard an output is made to (vcd, svcd, dvd) and its television norm.
enum class TTargetType { None, VCD, SVCD, DVD };
enum class TTargetNorm { Auto, PAL, NTSC };

// The output of one conversion task. Numbers -1 mean "not set", empty texts mean the engine's or
// the container's default, flags start off.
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
    QString PixelFormat;       // "yuv420p"; empty: the source's, as near as the encoder takes it
    bool DisableVideo = false;
    bool DisableAudio = false;
    bool DisableSubtitle = false;
    qint64 TimeStamp = -1;  // creation time: -1 none, 0 the moment of conversion, else seconds since 1970
    TTargetType Target = TTargetType::None;
    TTargetNorm TargetNorm = TTargetNorm::Auto;
    TTargetNorm FallbackNorm = TTargetNorm::PAL;  // used when norm auto cannot decide (PAL or NTSC)
    QString ExtOptions;                           // lines "key=value" passed to the muxer
};
