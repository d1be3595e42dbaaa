/*
 * Supplies the player's icons: buttons through a table of resource names, list rows by index.
 */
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
    if (index == 2)
        return QIcon(QStringLiteral(":/icons/player/state-playing.svg"));
    // A blank image of the same size keeps the captions aligned.
    QPixmap blank(16, 16);
    // A new pixmap's content is undefined until it is filled.
    blank.fill(Qt::transparent);
    return QIcon(blank);
}
