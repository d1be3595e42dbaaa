#pragma once

// Draws a Download list row's Progress cell as a bar filled to the per cent the cell holds, with the
// text on it.

#include <QStyledItemDelegate>

#include <optional>

class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The per cent a cell text such as "42.50%" stands for, or nullopt for none.
    static std::optional<double> PercentOf(const QString& text);
};
