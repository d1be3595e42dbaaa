/*
 * Turns FFmpeg error codes into text through a zeroed stack buffer.
 */
#include "platform/media/MediaCommon.h"

extern "C" {
#include <libavutil/error.h>
}

QString AvErrorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}
