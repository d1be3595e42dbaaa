#pragma once

#include <QSize>

// Where the player draws: a widget of the GUI implements it. Both calls come on the main thread.
class TVideoSurface {
public:
    virtual ~TVideoSurface() = default;
    virtual QSize SurfaceSize() const = 0;
    // A new picture is ready; the surface repaints and calls TFFPlayer::DrawFrame from its paint.
    virtual void FrameReady() = 0;
};
