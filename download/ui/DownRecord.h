#pragma once

#include "download/DownItemInfo.h"

#include <QList>
#include <QString>

class QTreeWidgetItem;

// One download as the Download tab keeps it: the record handed to the scheduler, plus what the tab
// needs of its own.
struct TDownRecord {
    TDownItemInfo Info;  // Info.RowId: the record's position while its row is listed
    QTreeWidgetItem* Row = nullptr;
    QString PlayURL;       // the video's page, kept to resolve an expired address again
    int Task = -1;         // position in dtask1's task array, once handed over
    bool Removed = false;  // the row is gone; late reports are dropped
    bool Saved = false;    // came from task.cfg
    bool Reresolving = false;
    bool Ready = true;  // a saved task whose address is being checked is not handed over yet
};
using TItemInfo = QList<TDownRecord>;
