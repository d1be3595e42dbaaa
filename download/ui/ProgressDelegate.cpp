/*
 * Paints a cell in two layers: the style's ordinary item without its text, then a progress bar
 * carrying that text. A cell whose text PercentOf cannot read is painted like an ordinary cell
 * instead.
 */
#include "download/ui/ProgressDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <cmath>

std::optional<double> TProgressDelegate::PercentOf(const QString& text) {
    if (!text.endsWith(QLatin1Char('%')))
        return std::nullopt;
    bool ok = false;
    const double p = text.chopped(1).toDouble(&ok);
    if (!ok || !std::isfinite(p))
        return std::nullopt;
    return qBound(0.0, p, 100.0);
}

void TProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    const std::optional<double> percent = PercentOf(text);
    if (!percent) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The selection still shows behind the bar.
    QStyleOptionViewItem back = option;
    initStyleOption(&back, index);
    back.text.clear();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &back, painter, option.widget);
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.minimum = 0;
    bar.maximum = 1000;
    // The bar's range ends at 1000 so that tenths of a per cent show: "42.50%" gives 42.5 and so a
    // progress of 425.
    bar.progress = int(std::lround(*percent * 10));
    bar.text = text;
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state = option.state | QStyle::State_Horizontal;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}
