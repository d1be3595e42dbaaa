#include "player/ui/PlayerIcons.h"

#include <QPixmap>

QIcon PlayerButtonIcon(int index) {
    // The position in the table is the index callers pass, so a name inserted midway would shift
    // the later ones.
    static const char* const names[] = {"play",     "pause",       "stop",       "previous", "next", "loop-on",
                                        "loop-off", "shuffle-off", "shuffle-on", "sound",    "mute"};
    if (index < 0 || index >= int(std::size(names)))
        return {};
    return QIcon(QStringLiteral(":/icons/player/%1.svg").arg(QLatin1String(names[index])));
}

QIcon PlayListStateIcon(int index) {
    // Made once: a list of thousands of rows asks for one per row.
    static const QIcon playing(QStringLiteral(":/icons/player/state-playing.svg"));
    static const QIcon blank = [] {
        // A blank image of the same size keeps the captions aligned.
        QPixmap image(16, 16);
        image.fill(Qt::transparent);
        return QIcon(image);
    }();
    return index == 2 ? playing : blank;
}
