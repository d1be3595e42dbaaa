#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>

// One download as the main window, the scheduler and the task see it.
struct TDownItemInfo {
    qint64 Size = 0;
    QString URL;
    std::shared_ptr<QStringList> Log;  // created by the owner; the task only appends
    QString SaveDir;                   // ends with "/"
    QString FileName;
    QString Title;
    QString Ext;         // with its dot, e.g. ".flv"
    int RowId = -1;      // the owner's id of its list row, -1 for none; progress is reported only when set
    double Elapsed = 0;  // days
    // The saved download address that URL replaced when the play page was resolved again: the part
    // table of that address is this task's own.
    QString RenewedFrom;
    // The play page URL was resolved from (empty for an address given directly): a part table of the
    // same play page is this task's own, whatever address the page gives now.
    QString PlayURL;
    // An HLS stream: Size is the bytes fetched so far; a live one is recorded until stopped.
    bool Stream = false;
    bool Live = false;
};
Q_DECLARE_METATYPE(TDownItemInfo)
