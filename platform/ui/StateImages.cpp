/*
 * Turns a state number into an icon from the resources.
 */
#include "platform/ui/StateImages.h"

#include <QString>

QIcon DownStateIcon(int index) {
    if (index < 0 || index > 4)
        return QIcon();
    return QIcon(QStringLiteral(":/icons/down/state%1.svg").arg(index));
}
