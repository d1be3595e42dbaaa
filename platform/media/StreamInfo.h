#pragma once

#include <QString>

// One stream of a probed file.
struct TStreamInfo {
    int Index = -1;
    QString CodecType;  // "Video", "Audio", "Subtitle", "Data"
    QString CodecName;
    qint64 BitRate = -1;  // bit/s, -1 when the file does not say
    int Width = 0;
    int Height = 0;
    double FrameRate = 0;
    int SampleRate = 0;
    int Channels = 0;
};
