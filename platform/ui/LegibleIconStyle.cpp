/*
 * Paints a light rounded plate behind a pixmap when the application's palette is dark, then lets
 * the base style draw the pixmap over it.
 */
#include "platform/ui/LegibleIconStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

TLegibleIconStyle::TLegibleIconStyle(QStyle* base) : QProxyStyle(base) {}

bool TLegibleIconStyle::IsDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

void TLegibleIconStyle::drawItemPixmap(QPainter* painter, const QRect& rect, int alignment,
                                       const QPixmap& pixmap) const {
    if (!pixmap.isNull() && IsDark(QApplication::palette())) {
        // Layout works in logical pixels: a 64x64 pixmap with a device pixel ratio of 2 takes
        // 32x32 here, and its plate becomes 36x36.
        const QSize size = pixmap.deviceIndependentSize().toSize();
        const QRect at = QStyle::alignedRect(QApplication::layoutDirection(), Qt::Alignment(alignment), size, rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xE8, 0xEE, 0xF6));
        painter->drawRoundedRect(QRectF(at).adjusted(-2, -2, 2, 2), 3, 3);
        painter->restore();
    }
    QProxyStyle::drawItemPixmap(painter, rect, alignment, pixmap);
}
