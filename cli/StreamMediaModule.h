#pragma once

#include <QtGlobal>

// The media engine's functions for stream downloads (see download/hls/StreamMedia.h) in a module of
// their own, with only the demuxing and muxing libraries: tvd get loads it when a stream is to be
// decrypted or remuxed, and fills *media from it.
#define TVD_STREAM_MEDIA_ENTRY "TvdStreamMedia"

struct TStreamMedia;
using TStreamMediaEntry = void (*)(TStreamMedia* media);

extern "C" Q_DECL_EXPORT void TvdStreamMedia(TStreamMedia* media);
