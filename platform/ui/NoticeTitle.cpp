#include "platform/ui/NoticeTitle.h"

#include "platform/ui/NoticeWindow.h"

#include <QMouseEvent>

void TNoticeTitle::mousePressEvent(QMouseEvent* e) {
    m_pressed = false;
    if (e->button() != Qt::LeftButton)
        return QLabel::mousePressEvent(e);  // NOLINT(bugprone-parent-virtual-call): QLabel lets the press through
    // The notice's move rule sees the press first, in its own coordinates.
    if (auto* form = qobject_cast<TNoticeWindow*>(window()))
        if (form->TitleStripPress(mapTo(form, e->position().toPoint())))
            return;
    m_pressed = true;
}
