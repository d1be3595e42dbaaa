#pragma once

// The rows of the Download list lvdown and what their cells say: one row per listed download, its
// state image, and the texts a task's reports put in its cells. How a row shows a task (texts,
// progress, speed) is decided here; which row a report is for, the tab decides.

#include "download/DownItemInfo.h"
#include "download/DownloadTask.h"
#include "platform/ui/StateImages.h"

#include <QString>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class TDownloadRows {
public:
    // Builds the list lvdown on parent, with its columns.
    explicit TDownloadRows(QWidget* parent);

    QTreeWidget* List() const { return m_list; }
    int Count() const;
    QTreeWidgetItem* At(int position) const;
    QTreeWidgetItem* Selected() const;

    // A new row at the end, in state New; record is the tab's record of the download.
    QTreeWidgetItem* Add(int record, const QString& fileName, const QString& title, const QString& sizeText,
                         const QString& saveDir) const;
    // The record given to Add, or -1 for none.
    static int RecordOf(const QTreeWidgetItem* row);

    static void SetState(QTreeWidgetItem* row, TStateImage image);
    static void ShowFileName(QTreeWidgetItem* row, const QString& fileName);
    static void ShowTitle(QTreeWidgetItem* row, const QString& title);
    // The first reply arrived: the file's name and size, the counters back at zero.
    static void ShowBegun(QTreeWidgetItem* row, const TDownItemInfo& info);
    // bytesPerMs: the transfer's speed in bytes per millisecond (shown as KB/Sec).
    static void ShowProgress(QTreeWidgetItem* row, double percent, double bytesPerMs, double elapsedDays);
    // seconds > 0: "Retrying in N s: reason" in the Speed cell; 0 ends the wait.
    static void ShowRetry(QTreeWidgetItem* row, int seconds, const QString& reason);
    // The limit the row's download keeps to (KB/s, 0 for none): the lower of its own and the overall
    // one, in the Speed cell's tooltip.
    static void ShowSpeedLimit(QTreeWidgetItem* row, int ownKb, int overallKb);
    static QString SpeedLimitText(int ownKb, int overallKb);
    // The state image of a task's status; a finished task's row is removed, not drawn.
    static void ShowStatus(QTreeWidgetItem* row, TTaskStatus status);

    // What the row shows: its Size cell, and its folder and file name as one path.
    static QString SizeCell(const QTreeWidgetItem* row);
    static QString ShownPath(const QTreeWidgetItem* row);

    // Cell texts.
    static QString SizeText(qint64 bytes);
    static QString ElapsedText(double days);

private:
    QTreeWidget* m_list;
};
