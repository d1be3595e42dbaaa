#pragma once

#include <QIcon>

// The state images of the download and convert lists: 0 new or probing, 1 running, 2 paused,
// 3 failed, 4 waiting for a slot. Other indexes give no image.
QIcon DownStateIcon(int index);
