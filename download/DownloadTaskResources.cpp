// What a task takes from the process and gives back: descriptors and threads for a transfer, and
// the connections of one that has ended.

#include "download/DownloadTask.h"
#include "download/RangeProbe.h"
#include "platform/os/FileOps.h"

bool TDownloadTask::RoomForTransfer() {
    // A transfer's connections each take a socket, a manager's thread and its wake-up descriptor.
    constexpr int kDescriptors = 32;
    QString err;
    if (RoomToStart(kDescriptors, &err))
        return true;
    FailStart(err);
    return false;
}

void TDownloadTask::LetGo() {
    // Later, not from inside the downloader's or the probe's own report of their end.
    QTimer::singleShot(0, this, [this] {
        if (m_active || m_destroying || m_probe->Client()->Busy() || !Downloader->LetGo())
            return;
        m_probe->Client()->SetManager(Downloader->Manager());
    });
}
