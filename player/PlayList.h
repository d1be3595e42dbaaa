#pragma once

#include <QString>

#include <functional>

// The play-list walk over rows 0..count-1; -1 means no row.

// Shuffle: any row at random (random(n) gives 0..n-1), none for an empty list. Else the row after
// current (the first when there is none); past the end the first row with loop, else none.
int NextPlayRow(int count, int current, bool shuffle, bool loop, const std::function<int(int)>& random);
// The row before current; none without a current row or at the first row.
int PreviousPlayRow(int count, int current);

// A time in µs as "%d:%02d:%02d" (hours, then two-digit minutes and seconds).
QString FormatPlayTime(qint64 us);
// The time label at pts: "h:m:s / " + the total taken from the label's text after "/ " (or the whole
// label).
QString PositionLabel(qint64 pts, const QString& label);
