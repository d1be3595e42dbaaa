#pragma once

#include <QStringList>
#include <QtGlobal>

// The media commands (probe, convert) live in a module of their own, loaded only when one of them
// runs, so the other commands start without the FFmpeg libraries and what they pull in.
#define TVD_MEDIA_COMMAND_ENTRY "TvdRunMediaCommand"

// Runs "probe" or "convert" with the command's arguments (already checked by the same parser) and
// returns the exit status. Called inside the program's QCoreApplication.
using TMediaCommandEntry = int (*)(const char* command, const QStringList* args);

extern "C" Q_DECL_EXPORT int TvdRunMediaCommand(const char* command, const QStringList* args);

// The media engine's functions for stream downloads (see download/hls/StreamMedia.h), filled into
// *media: tvd get loads the module for them when a stream is to be decrypted or remuxed.
#define TVD_STREAM_MEDIA_ENTRY "TvdStreamMedia"
struct TStreamMedia;
using TStreamMediaEntry = void (*)(TStreamMedia* media);
extern "C" Q_DECL_EXPORT void TvdStreamMedia(TStreamMedia* media);
