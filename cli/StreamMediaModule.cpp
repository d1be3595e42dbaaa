#include "cli/StreamMediaModule.h"

#include "download/hls/StreamMedia.h"

extern "C" {
#include <libavutil/log.h>
}

void TvdStreamMedia(TStreamMedia* media) {
    // The libraries' own messages would break tvd's progress line.
    av_log_set_level(AV_LOG_QUIET);
    media->Decrypt = &StreamRemux::DecryptAes128;
    media->Remux = &StreamRemux::RemuxChecked;
}
