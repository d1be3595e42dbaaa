/*
 * Turns FFmpeg's error codes and channel layouts into QString through fixed local buffers; a
 * layout text over 127 characters is cut.
 */
#include "platform/media/MediaCommon.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

QString AvErrorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

QString ChannelLayoutText(const AVChannelLayout& layout) {
    char buf[128] = {};
    av_channel_layout_describe(&layout, buf, sizeof buf);
    return QString::fromLatin1(buf);
}
