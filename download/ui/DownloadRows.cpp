#include "download/ui/DownloadRows.h"

#include "core/Languages.h"
#include "core/TVDFun.h"
#include "platform/ui/ReportList.h"

#include <QStringList>
#include <QTreeWidget>

#include <cmath>

namespace {
constexpr int kRecordRole = Qt::UserRole + 1;
enum Column { cFile, cTitle, cSize, cProgress, cSpeed, cElapsed, cSavePath };
constexpr int kLimitRole = Qt::UserRole + 7;  // the Speed cell's limit text, its tooltip between retries

void SetCell(QTreeWidgetItem* row, int column, const QString& text) {
    // Unchanged texts cause no repaint.
    if (row->text(column) != text)
        row->setText(column, text);
}
}  // namespace

TDownloadRows::TDownloadRows(QWidget* parent)
    : m_list(MakeReportList(parent, QStringLiteral("lvdown"),
                            {{"File", 150},
                             {"Title", 110},
                             {"Size", 80},
                             {"Progress", 80},
                             {"Speed", 90},
                             {"Elapsed time", 80},
                             {"Save Path", 150}},
                            false)) {}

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

QTreeWidgetItem* TDownloadRows::Add(int record, const QString& fileName, const QString& title, const QString& sizeText,
                                    const QString& saveDir) const {
    auto* row = new QTreeWidgetItem(QStringList{fileName, title, sizeText, QStringLiteral("0"), QStringLiteral("0"),
                                                QStringLiteral("0:00"), saveDir});
    row->setData(0, kRecordRole, record);
    m_list->addTopLevelItem(row);
    SetState(row, TStateImage::New);
    return row;
}

int TDownloadRows::RecordOf(const QTreeWidgetItem* row) {
    if (!row)
        return -1;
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
}

void TDownloadRows::ShowProgress(QTreeWidgetItem* row, double percent, double bytesPerMs, double elapsedDays) {
    SetCell(row, cProgress, QString::asprintf("%.2f%%", percent));
    SetCell(row, cSpeed, QString::asprintf("%.2f KB/Sec", bytesPerMs));
    SetCell(row, cElapsed, ElapsedText(elapsedDays));
}

void TDownloadRows::ShowRetry(QTreeWidgetItem* row, int seconds, const QString& reason) {
    const QString text = seconds > 0 ? GetLangText(QStringLiteral("Message"), QStringLiteral("RetryIn"),
                                                   QStringLiteral("Retrying in %d s:"))
                                               .replace(QLatin1String("%d"), QString::number(seconds)) +
                                           QLatin1Char(' ') + reason
                                     : QString();
    SetCell(row, cSpeed, seconds > 0 ? text : QStringLiteral("0"));
    row->setToolTip(cSpeed, seconds > 0 ? text : row->data(cSpeed, kLimitRole).toString());
}

QString TDownloadRows::SpeedLimitText(int ownKb, int overallKb) {
    const int kb = ownKb > 0 && overallKb > 0 ? qMin(ownKb, overallKb) : qMax(ownKb, overallKb);
    if (kb <= 0)
        return QString();
    return GetLangText(QStringLiteral("Message"), QStringLiteral("SpeedLimitTip"),
                       QStringLiteral("Speed limit: %d KB/s"))
        .replace(QLatin1String("%d"), QString::number(kb));
}

void TDownloadRows::ShowSpeedLimit(QTreeWidgetItem* row, int ownKb, int overallKb) {
    if (!row)
        return;
    const QString text = SpeedLimitText(ownKb, overallKb);
    row->setData(cSpeed, kLimitRole, text);
    if (!row->text(cSpeed).startsWith(QLatin1String("Retrying")) || text.isEmpty())
        row->setToolTip(cSpeed, text);
}

void TDownloadRows::ShowStatus(QTreeWidgetItem* row, TTaskStatus status) {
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

QString TDownloadRows::SizeText(qint64 bytes) {
    return QString::asprintf("%.2f MB", double(bytes) / 1024.0 / 1024.0);
}

QString TDownloadRows::ElapsedText(double days) {
    // Total hours: a transfer of more than a day does not start again at 00.
    const qint64 secs = days > 0 ? qint64(std::floor(days * 86400.0 + 1e-6)) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
}
