#pragma once

#include "platform/media/MediaModule.h"

#include <QtGlobal>

// The media module, libtvd_gui_media.so: the media engine and the player engine with FFmpeg and SDL,
// loaded by the windows on first use (see GuiMedia). Fills *media with the engines' functions.
extern "C" Q_DECL_EXPORT void TvdGuiMedia(TGuiMedia* media);
