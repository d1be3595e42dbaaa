#pragma once

#include "platform/media/MediaTypes.h"

#include <QtGlobal>

struct AVFormatContext;
struct AVStream;

// The standards behind the vcd, svcd and dvd targets.
struct TTargetSpec {
    const char* muxer;
    const char* videoCodec;
    const char* audioCodec;
    int widthPal, heightPal, widthNtsc, heightNtsc;
    qint64 videoBitrate, maxRate, minRate, bufferSize;
    qint64 audioBitrate;
    int sampleRate;
    int packetSize;
    qint64 muxRate;  // 0: the muxer's own
    bool scanOffset;

    // Null for TTargetType::None.
    static const TTargetSpec* Of(TTargetType target);
    // The norm a target is made in: the one asked for, else the frame rate's (the output's, else
    // the chosen video stream's, else any video stream's), else the fallback.
    static TTargetNorm DecideNorm(const TOutputOptions& out, AVFormatContext* ic, AVStream* video);
};
