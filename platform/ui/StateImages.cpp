#include "platform/ui/StateImages.h"

#include <QString>

QIcon DownStateIcon(int index) {
    if (index < 0 || index > 4)
        return QIcon();
    // Built once: a list of thousands of rows shares five icons.
    static const QIcon icons[5] = {
        QIcon(QStringLiteral(":/icons/down/state0.svg")), QIcon(QStringLiteral(":/icons/down/state1.svg")),
        QIcon(QStringLiteral(":/icons/down/state2.svg")), QIcon(QStringLiteral(":/icons/down/state3.svg")),
        QIcon(QStringLiteral(":/icons/down/state4.svg"))};
    return icons[index];
}
