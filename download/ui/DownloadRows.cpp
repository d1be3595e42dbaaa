/*
 * Builds the Download list and turns what a task reports into cell texts, icons and tooltips. What
 * the list must remember about a download is kept on the row itself, as item data of column 0: its
 * record number, its state image and its latest byte counts. ShowProgress adds to those byte
 * counts when it knows the file's size, ShowBegun and any status but Running clear them, and Speed
 * works out its figure from the same counts. The Show methods only write cells; the cell getters
 * read back what was written.
 */
#include "download/ui/DownloadRows.h"

#include "core/Languages.h"
#include "core/TVDFun.h"
#include "download/ui/ProgressDelegate.h"
#include "download/ui/TaskStatusText.h"
#include "platform/ui/ReportList.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QPointF>
#include <QStringList>
#include <QTreeWidget>

#include <cmath>

namespace {
// Qt::UserRole itself holds the state image set by SetState, so the roles here start one above it.
constexpr int kRecordRole = Qt::UserRole + 1;
constexpr int kSamplesRole = Qt::UserRole + 2;  // (ms, bytes) of the last few seconds' reports
// The speed is averaged over this many milliseconds of reports.
constexpr double kSpeedWindowMs = 5000;
// Status and Time left come after the columns the language files number; they are shown after the
// state image and after Speed.
enum Column { cFile, cTitle, cSize, cProgress, cSpeed, cElapsed, cSavePath, cStatus, cTimeLeft };

// The clock starts at the first call and is shared by all rows, so a value means something only as
// a difference from another one.
qint64 NowMs() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// One byte per millisecond is 1000 bytes per second, so the figure is printed unscaled: 1,500,000
// bytes in a second arrive as 1500 and show as "1500.00 KB/Sec".
QString SpeedText(double bytesPerMs) {
    return QString::asprintf("%.2f KB/Sec", bytesPerMs);
}

// 3725 seconds give "1:02:05" and 125 give "2:05"; the hours appear only from 3600 seconds on.
QString TimeLeftText(qint64 secs) {
    return secs >= 3600 ? QString::asprintf("%lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60)
                        : QString::asprintf("%lld:%02lld", secs / 60, secs % 60);
}

// Reads the row at once, so row must not be null; SetState and ShowStatusText test for that
// themselves.
void SetCell(QTreeWidgetItem* row, int column, const QString& text) {
    // Unchanged texts cause no repaint.
    if (row->text(column) != text)
        row->setText(column, text);
}
}  // namespace

// The columns stand in the order of the Column enum, because every cell is addressed by those
// numbers. A column added here needs its enum value at the same place, and Add needs a text for
// it.
TDownloadRows::TDownloadRows(QWidget* parent)
    : m_list(MakeReportList(parent, QStringLiteral("lvdown"),
                            {{"File", 150},
                             {"Title", 110},
                             {"Size", 80},
                             {"Progress", 80},
                             {"Speed", 90},
                             {"Elapsed time", 80},
                             {"Save Path", 150},
                             {"Status", 160},
                             {"Time left", 70}},
                            false)) {
    QHeaderView* header = m_list->header();
    header->setStretchLastSection(false);
    // Moving a section changes only where it is shown; the enum numbers still address the same
    // cells. Status goes from place 7 to 1, which pushes Speed from 4 to 5, so Time left is then
    // put at 6. Speed's place is looked up after the first move for that reason.
    header->moveSection(header->visualIndex(cStatus), 1);
    header->moveSection(header->visualIndex(cTimeLeft), header->visualIndex(cSpeed) + 1);
    m_list->setItemDelegateForColumn(cProgress, new TProgressDelegate(m_list));
}

// The index is good only until the list changes; a caller that waits must wrap it in a
// QPersistentModelIndex, as the tab's delete question does.
QModelIndex TDownloadRows::IndexOf(QTreeWidgetItem* row) const {
    const int position = m_list->indexOfTopLevelItem(row);
    return position < 0 ? QModelIndex() : m_list->model()->index(position, 0);
}

QTreeWidgetItem* TDownloadRows::ItemOf(const QModelIndex& index) const {
    return index.isValid() ? m_list->topLevelItem(index.row()) : nullptr;
}

int TDownloadRows::Count() const {
    return m_list->topLevelItemCount();
}

QTreeWidgetItem* TDownloadRows::At(int position) const {
    return m_list->topLevelItem(position);
}

QTreeWidgetItem* TDownloadRows::Selected() const {
    const auto sel = m_list->selectedItems();
    return sel.isEmpty() ? nullptr : sel.first();
}

// The texts follow the Column enum, with Status and Time left empty. The tree owns the row once it
// is added, and deleting the row takes it out of the tree again.
QTreeWidgetItem* TDownloadRows::Add(int record, const QString& fileName, const QString& title, const QString& sizeText,
                                    const QString& saveDir) const {
    auto* row = new QTreeWidgetItem(QStringList{fileName, title, sizeText, QStringLiteral("0"), QStringLiteral("0"),
                                                QStringLiteral("0:00"), saveDir, QString(), QString()});
    row->setData(0, kRecordRole, record);
    m_list->addTopLevelItem(row);
    SetState(row, TStateImage::New);
    return row;
}

int TDownloadRows::RecordOf(const QTreeWidgetItem* row) {
    if (!row)
        return -1;
    // Data that was never set also converts to 0, which is a real record; ok tells the two apart.
    bool ok = false;
    const int i = row->data(0, kRecordRole).toInt(&ok);
    return ok ? i : -1;
}

void TDownloadRows::SetState(QTreeWidgetItem* row, TStateImage image) {
    if (!row)
        return;
    row->setData(0, Qt::UserRole, int(image));
    row->setIcon(0, DownStateIcon(image));
}

void TDownloadRows::ShowFileName(QTreeWidgetItem* row, const QString& fileName) {
    SetCell(row, cFile, fileName);
}

void TDownloadRows::ShowTitle(QTreeWidgetItem* row, const QString& title) {
    SetCell(row, cTitle, title);
}

void TDownloadRows::ShowBegun(QTreeWidgetItem* row, const TDownItemInfo& info) {
    SetCell(row, cFile, info.FileName);
    SetCell(row, cTitle, info.Title);
    SetCell(row, cSize, SizeText(info.Size));
    SetCell(row, cProgress, QStringLiteral("0%"));
    SetCell(row, cSpeed, QStringLiteral("0"));
    SetCell(row, cElapsed, QStringLiteral("0:00"));
    SetCell(row, cTimeLeft, QString());
    // Without this the first progress report would be averaged with byte counts from before the
    // new start.
    row->setData(0, kSamplesRole, QVariant());
}

// The size of -1 selects the branch that shows bytesPerMs as given and records no sample.
void TDownloadRows::ShowProgress(QTreeWidgetItem* row, double percent, double bytesPerMs, double elapsedDays) {
    ShowProgress(row, percent, bytesPerMs, elapsedDays, -1);
}

// Percent and size give the bytes done, and the samples give the speed. For 10,000,000 bytes at
// 20% and, 5000 ms later, at 40%, that is 2,000,000 / 5000 = 400 bytes per ms; the 6,000,000 left
// take 15 seconds, shown as "0:15".
void TDownloadRows::ShowProgress(QTreeWidgetItem* row, double percent, double bytesPerMs, double elapsedDays,
                                 qint64 size) {
    SetCell(row, cProgress, QString::asprintf("%.2f%%", percent));
    SetCell(row, cElapsed, ElapsedText(elapsedDays));
    if (size <= 0) {
        SetCell(row, cSpeed, SpeedText(bytesPerMs));
        return;
    }
    // The reports' byte counts over the last seconds give the speed; one report's own rate jumps
    // between ticks that brought a piece and ticks that did not.
    const double done = percent / 100.0 * double(size);
    const qint64 now = NowMs();
    QList<QPointF> samples = row->data(0, kSamplesRole).value<QList<QPointF>>();
    if (!samples.isEmpty() && done < samples.last().y())
        samples.clear();  // started again from byte 0
    // The oldest sample goes once the second is itself 5000 ms old, so the span still covers the
    // window. With samples at 0, 2000, 6000 and 7000 ms the one at 0 is dropped and the span is
    // 5000. Two samples remain even after a long gap between reports.
    samples.append(QPointF(double(now), done));
    while (samples.size() > 2 && double(now) - samples[1].x() >= kSpeedWindowMs) samples.removeFirst();
    row->setData(0, kSamplesRole, QVariant::fromValue(samples));
    // The first report, or two within one millisecond, give a span of 0; the task's own rate
    // stands in, which avoids a division by zero.
    const double spanMs = samples.last().x() - samples.first().x();
    const double speed = spanMs > 0 ? (samples.last().y() - samples.first().y()) / spanMs : bytesPerMs;
    SetCell(row, cSpeed, SpeedText(speed));
    // Seconds are rounded up, so 0.3 seconds left shows as "0:01". With no speed the cell is
    // blank, since there is nothing to divide by.
    const double left = double(size) - done;
    SetCell(row, cTimeLeft, speed > 0 ? TimeLeftText(qint64(std::ceil(left / speed / 1000.0))) : QString());
}

void TDownloadRows::ShowStatusText(QTreeWidgetItem* row, const QString& text) {
    if (!row)
        return;
    SetCell(row, cStatus, text);
    row->setToolTip(cStatus, text);
}

QString TDownloadRows::ShownName(const QTreeWidgetItem* row) {
    return row->text(cFile).isEmpty() ? row->text(cTitle) : row->text(cFile);
}

QString TDownloadRows::StatusCell(const QTreeWidgetItem* row) {
    return row->text(cStatus);
}

QString TDownloadRows::SpeedCell(const QTreeWidgetItem* row) {
    return row->text(cSpeed);
}

QString TDownloadRows::TimeLeftCell(const QTreeWidgetItem* row) {
    return row->text(cTimeLeft);
}

// Works from the samples, not from the Speed cell's text, and gives 0 for a row with fewer than
// two of them, such as one just paused.
double TDownloadRows::Speed(const QTreeWidgetItem* row) {
    const QList<QPointF> samples = row->data(0, kSamplesRole).value<QList<QPointF>>();
    if (samples.size() < 2 || samples.last().x() <= samples.first().x())
        return 0;
    return (samples.last().y() - samples.first().y()) / (samples.last().x() - samples.first().x());
}

// Has to follow ShowProgress, which writes a per cent into the cell that a live stream overwrites
// here.
void TDownloadRows::ShowStream(QTreeWidgetItem* row, const TDownItemInfo& info) {
    SetCell(row, cSize, SizeText(info.Size));
    if (info.Live)
        SetCell(row, cProgress, QStringLiteral("Live, recording"));
}

// With 5 seconds and the default text the cell reads "Retrying in 5 s: " and the reason. At 0 the
// Speed cell and its tooltip are reset, but the Status cell keeps the old text until the caller
// writes a new one.
void TDownloadRows::ShowRetry(QTreeWidgetItem* row, int seconds, const QString& reason) {
    const QString text = seconds > 0 ? GetLangText(QStringLiteral("Message"), QStringLiteral("RetryIn"),
                                                   QStringLiteral("Retrying in %d s:"))
                                               .replace(QLatin1String("%d"), QString::number(seconds)) +
                                           QLatin1Char(' ') + reason
                                     : QString();
    SetCell(row, cSpeed, seconds > 0 ? text : QStringLiteral("0"));
    row->setToolTip(cSpeed, text);
    if (seconds > 0)
        ShowStatusText(row, text);
}

void TDownloadRows::ShowStatus(QTreeWidgetItem* row, TTaskStatus status, const TDownloadTask* task) {
    ShowStatusText(row, TaskStatusText::For(status, task));
    if (status != TTaskStatus::Running) {
        // Only a running transfer has a speed and a time left.
        SetCell(row, cSpeed, QString());
        SetCell(row, cTimeLeft, QString());
        // Time spent paused or waiting must not count in the average once the task runs again;
        // Speed also gives 0 from here on.
        row->setData(0, kSamplesRole, QVariant());
    }
    switch (status) {
        case TTaskStatus::Probing:
            SetState(row, TStateImage::New);
            break;
        case TTaskStatus::Running:
            SetState(row, TStateImage::Running);
            break;
        case TTaskStatus::Paused:
            SetState(row, TStateImage::Paused);
            break;
        case TTaskStatus::Waiting:
            SetState(row, TStateImage::Waiting);
            break;
        case TTaskStatus::Aborted:
        case TTaskStatus::Failed:
            SetState(row, TStateImage::Failed);
            break;
        // A status without a case, Finished among them, changes the text but leaves the icon.
        default:
            break;
    }
}

QString TDownloadRows::SizeCell(const QTreeWidgetItem* row) {
    return row->text(cSize);
}

QString TDownloadRows::ShownPath(const QTreeWidgetItem* row) {
    return WithTrailingSlash(row->text(cSavePath)) + row->text(cFile);
}

// 1,572,864 bytes show as "1.50 MB".
QString TDownloadRows::SizeText(qint64 bytes) {
    return QString::asprintf("%.2f MB", double(bytes) / 1024.0 / 1024.0);
}

// Days are fractions, so 1.5 gives 129,600 seconds and "36:00:00". The small addition keeps a
// whole second that came out a hair too low from being floored to the one before; zero or negative
// days give "00:00:00".
QString TDownloadRows::ElapsedText(double days) {
    // Total hours: a transfer of more than a day does not start again at 00.
    const qint64 secs = days > 0 ? qint64(std::floor(days * 86400.0 + 1e-6)) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
}

QString TDownloadRows::TotalsText(int running, double bytesPerSecond) {
    if (running <= 0)
        return QString();
    return GetLangText(QStringLiteral("Message"), QStringLiteral("DownloadTotals"),
                       QStringLiteral("%d downloading, %s KB/s"))
        .replace(QLatin1String("%d"), QString::number(running))
        .replace(QLatin1String("%s"), QString::number(bytesPerSecond / 1024.0, 'f', 1));
}
