/*
 * Emits Clicked when a left press is followed by a left release still inside the label, not
 * otherwise.
 */
#include "platform/ui/NoticeLink.h"

#include <QMouseEvent>

void TNoticeLink::mousePressEvent(QMouseEvent* e) {
    m_pressed = e->button() == Qt::LeftButton;
}

void TNoticeLink::mouseReleaseEvent(QMouseEvent* e) {
    const bool click = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    if (click)
        emit Clicked();
}
