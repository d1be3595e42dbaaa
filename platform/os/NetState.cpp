/*
 * Stops at the first interface that is up, running and not loopback; whether any remote host can
 * be reached is not tested.
 */
#include "platform/os/NetState.h"

#include <QNetworkInterface>

bool IsOnline() {
    const auto ifaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : ifaces) {
        const auto f = i.flags();
        if (f.testFlag(QNetworkInterface::IsUp) && f.testFlag(QNetworkInterface::IsRunning) &&
            !f.testFlag(QNetworkInterface::IsLoopBack))
            return true;
    }
    return false;
}
