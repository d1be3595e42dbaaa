#pragma once

// The rows of the Download list lvdown and what their cells say: one row per listed download, its
// state image, and the texts a task's reports put in its cells. How a row shows a task (texts,
// progress, speed) is decided here; which row a report is for, the tab decides.

#include "download/DownItemInfo.h"
#include "download/DownloadTask.h"
#include "platform/ui/StateImages.h"

#include <QModelIndex>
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
    // A row's place in the list's model, and back (for rows that may be removed meanwhile).
    QModelIndex IndexOf(QTreeWidgetItem* row) const;
    QTreeWidgetItem* ItemOf(const QModelIndex& index) const;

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
    // With the file's size known: the speed averaged over the last seconds' reports, and the time left.
    static void ShowProgress(QTreeWidgetItem* row, double percent, double bytesPerMs, double elapsedDays, qint64 size);
    // The Status cell and its tooltip.
    static void ShowStatusText(QTreeWidgetItem* row, const QString& text);
    // A stream's row after its progress: the bytes so far in the Size cell; a live one, recording.
    static void ShowStream(QTreeWidgetItem* row, const TDownItemInfo& info);
    // seconds > 0: "Retrying in N s: reason" in the Speed cell; 0 ends the wait.
    static void ShowRetry(QTreeWidgetItem* row, int seconds, const QString& reason);
    // The state image and Status text of a task's status (task: for a failure's reason, may be
    // null); a finished task's row is removed, not drawn. Speed and time left are blank unless it runs.
    static void ShowStatus(QTreeWidgetItem* row, TTaskStatus status, const TDownloadTask* task = nullptr);

    // What the row shows: its Size cell, and its folder and file name as one path.
    static QString SizeCell(const QTreeWidgetItem* row);
    static QString ShownPath(const QTreeWidgetItem* row);
    // The File cell, else the Title cell.
    static QString ShownName(const QTreeWidgetItem* row);
    static QString StatusCell(const QTreeWidgetItem* row);
    static QString SpeedCell(const QTreeWidgetItem* row);
    static QString TimeLeftCell(const QTreeWidgetItem* row);
    // The averaged speed the row shows now, in bytes per millisecond (0 when not running).
    static double Speed(const QTreeWidgetItem* row);

    // Cell texts.
    static QString SizeText(qint64 bytes);
    static QString ElapsedText(double days);
    // "N downloading, S KB/s" for the status bar and the tray, empty when none runs.
    static QString TotalsText(int running, double bytesPerSecond);

private:
    QTreeWidget* m_list;
};
