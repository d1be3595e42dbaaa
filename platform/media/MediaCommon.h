#pragma once

#include <QString>

struct AVChannelLayout;

// FFmpeg's text for an error code (av_strerror).
QString AvErrorText(int err);
// FFmpeg's description of a channel layout ("stereo", "5.1").
QString ChannelLayoutText(const AVChannelLayout& layout);
