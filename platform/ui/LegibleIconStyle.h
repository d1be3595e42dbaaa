#pragma once

#include <QProxyStyle>

// The desktop's style with one change: on a dark palette the program's icons, drawn in mid blues
// for a light window, get a light rounded backdrop on buttons so they stay legible.
class TLegibleIconStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit TLegibleIconStyle(QStyle* base);
    void drawItemPixmap(QPainter* painter, const QRect& rect, int alignment, const QPixmap& pixmap) const override;
    // Whether palette's windows are dark (their colour darker than the middle grey).
    static bool IsDark(const QPalette& palette);
};
