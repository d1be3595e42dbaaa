#pragma once

#include <QIcon>

// The player buttons' images, by the index the controls use: 0 play, 1 pause, 2 stop, 3 previous,
// 4 next, 5 loop on, 6 loop off, 7 shuffle off, 8 shuffle on, 9 sound, 10 muted.
QIcon PlayerButtonIcon(int index);
// The play list's state images: 2 is the current row; every other index is the plain row.
QIcon PlayListStateIcon(int index);
