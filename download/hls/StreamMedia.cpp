/*
 * Keeps one shared copy of the media functions, null until SetStreamMedia stores a set.
 */
#include "download/hls/StreamMedia.h"

namespace {

TStreamMedia& Current() {
    static TStreamMedia media;
    return media;
}

}  // namespace

void SetStreamMedia(const TStreamMedia& media) {
    Current() = media;
}

const TStreamMedia& StreamMedia() {
    return Current();
}
