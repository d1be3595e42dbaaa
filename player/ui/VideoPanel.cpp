/*
 * Paints the player's current frame over black whenever the player announces one through
 * FrameReady, and signs off from the player on destruction.
 */
#include "player/ui/VideoPanel.h"

#include <QMouseEvent>
#include <QPainter>

TVideoPanel::TVideoPanel(TFFPlayer* player, QWidget* parent) : QWidget(parent), m_player(player) {
    // Holds only because paintEvent fills the whole rectangle; Qt no longer erases the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(1, 1);
    setFocusPolicy(Qt::ClickFocus);  // a click on the picture gives the player's keys to it
}

TVideoPanel::~TVideoPanel() {
    // The QPointer is null if the player was destroyed first.
    if (m_player)
        m_player->SurfaceGone(this);
}

void TVideoPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // A panel that is not the player's current surface stays black.
    if (m_player && m_player->Surface() == this)
        m_player->DrawFrame(p, rect());
}

void TVideoPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit DoubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}
