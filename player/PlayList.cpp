/*
 * Computes which row plays next or before and formats the playing time, from the arguments alone
 * with no state kept between calls.
 */
#include "player/PlayList.h"

int NextPlayRow(int count, int current, bool shuffle, bool loop, const std::function<int(int)>& random) {
    if (count <= 0)
        return -1;
    if (shuffle) {
        const int r = random ? random(count) : 0;
        // A missing random, or a result outside 0..count-1, gives row 0.
        return r >= 0 && r < count ? r : 0;
    }
    const int next = current < 0 ? 0 : current + 1;
    if (next < count)
        return next;
    return loop ? 0 : -1;
}

int PreviousPlayRow(int count, int current) {
    if (current <= 0 || current >= count)
        return -1;
    return current - 1;
}

QString FormatPlayTime(qint64 us) {
    const qint64 seconds = us / 1000000;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    return QString::asprintf("%d:%02d:%02d", int(hours), int(minutes), int(seconds % 60));
}

QString PositionLabel(qint64 pts, const QString& label) {
    // With pts 5000000, the label "0:00:01 / 0:03:20" becomes "0:00:05 / 0:03:20".
    const int at = label.indexOf(QLatin1String("/ "));
    const QString total = at >= 0 ? label.mid(at + 2) : label;
    return FormatPlayTime(pts) + QStringLiteral(" / ") + total;
}
