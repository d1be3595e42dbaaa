#pragma once

#include <QIcon>

// The state images of the download and convert lists, by their index in the image list.
enum class TStateImage : int { New = 0, Running = 1, Paused = 2, Failed = 3, Waiting = 4 };

// The image of index (New, probing: 0 ... Waiting for a slot: 4); other indexes give no image.
QIcon DownStateIcon(int index);
inline QIcon DownStateIcon(TStateImage image) {
    return DownStateIcon(int(image));
}
