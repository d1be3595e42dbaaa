/*
 * Hosts a video panel in a top-level window and turns input on it into pausing, full screen,
 * closing or moving the window. Pausing and closing leave here as signals, while full screen and
 * moving are handled on the spot. Mouse events of the panel pass through eventFilter, since the
 * panel covers the whole window. Move and resize events keep the last normal geometry up to date,
 * and LeaveFullScreen relies on it to put the window back.
 */
#include "player/ui/WatchWindow.h"

#include "platform/playback/FFPlayer.h"
#include "player/ui/VideoPanel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

TWatchWindow::TWatchWindow(TFFPlayer* player) : QWidget(nullptr), m_player(player) {
    // A top-level window of its own, with a task-bar entry, above every other window.
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setObjectName(QStringLiteral("FrmWatch"));
    setWindowTitle(QStringLiteral("Watch"));
    resize(408, 276);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_panel = new TVideoPanel(player, this);
    m_panel->setObjectName(QStringLiteral("pnlWatch"));
    layout->addWidget(m_panel);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("pmWatch"));
    m_pause = m_menu->addAction(QStringLiteral("&Pause"), this, &TWatchWindow::TogglePause);
    m_pause->setObjectName(QStringLiteral("pmPause"));
    m_menu->addSeparator()->setObjectName(QStringLiteral("N1"));
    m_fullScreen = m_menu->addAction(QStringLiteral("&Full Screen"), this, &TWatchWindow::ToggleFullScreen);
    m_fullScreen->setObjectName(QStringLiteral("pmFullScreen"));
    m_menu->addSeparator()->setObjectName(QStringLiteral("N2"));
    m_menu->addAction(QStringLiteral("&Close"), this, [this] { close(); })->setObjectName(QStringLiteral("pmClose"));
    m_panel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_panel, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_menu->popup(m_panel->mapToGlobal(at)); });
    connect(m_panel, &TVideoPanel::DoubleClicked, this, &TWatchWindow::ToggleFullScreen);
    // The panel gets the mouse events, not this window, so dragging by the picture has to be
    // picked up here.
    m_panel->installEventFilter(this);
    connect(new QShortcut(QKeySequence(Qt::Key_F), this), &QShortcut::activated, this, &TWatchWindow::ToggleFullScreen);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &TWatchWindow::LeaveFullScreen);
}

TWatchWindow::~TWatchWindow() = default;

bool TWatchWindow::IsFullScreen() const {
    return isFullScreen();
}

void TWatchWindow::TogglePause() {
    // The new label is right only if the receiver has switched the player before emit returns, so
    // the connection must be direct, not queued.
    emit PauseToggleRequested();
    if (m_player && m_player->IsOpen())
        m_pause->setText(m_player->Paused() ? QStringLiteral("Play") : QStringLiteral("Pause"));
}

void TWatchWindow::ToggleFullScreen() {
    // Full screen is not entered without an open file; Escape calls LeaveFullScreen directly and
    // does not depend on this test.
    if (!m_player || !m_player->IsOpen())
        return;
    if (isFullScreen()) {
        LeaveFullScreen();
        return;
    }
    // The window system's own full screen: it keeps the frame's state and gives it back on leaving.
    m_wasMaximized = isMaximized();
    // The maximised state has to be read before this call, which changes the window state.
    showFullScreen();
}

void TWatchWindow::LeaveFullScreen() {
    if (!isFullScreen())
        return;
    if (m_wasMaximized) {
        showMaximized();
        return;
    }
    showNormal();
    // m_normal stays an invalid rectangle until the window has been visible in normal state; then
    // showNormal alone decides the place.
    if (m_normal.isValid() && m_normal.width() > 1 && m_normal.height() > 1)
        setGeometry(m_normal);
}

QRect TWatchWindow::NormalGeometry() const {
    return m_normal;
}

// Maximised, minimised and full-screen geometries are passed over, so they cannot overwrite the
// place to return to. geometry() leaves out the frame, which matches the setGeometry call in
// LeaveFullScreen.
void TWatchWindow::keepNormalGeometry() {
    // Only a window in normal state tells where to come back to.
    if (windowState() == Qt::WindowNoState && isVisible() && width() > 1 && height() > 1)
        m_normal = geometry();
}

void TWatchWindow::moveEvent(QMoveEvent* event) {
    keepNormalGeometry();
    QWidget::moveEvent(event);
}

void TWatchWindow::resizeEvent(QResizeEvent* event) {
    keepNormalGeometry();
    QWidget::resizeEvent(event);
}

void TWatchWindow::changeEvent(QEvent* event) {
    // The label follows the state change itself, so it is also right when the window manager or
    // Escape causes the change.
    if (event->type() == QEvent::WindowStateChange)
        m_fullScreen->setText(isFullScreen() ? QStringLiteral("E&xit Full Screen") : QStringLiteral("&Full Screen"));
    QWidget::changeEvent(event);
}

void TWatchWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides the window; the main window takes the video back.
    event->accept();
    // Qt hides the window only after this handler returns, so receivers run while it is still
    // shown.
    emit Closed();
}

// Drags the window by the picture. Presses and releases are only noted and passed on, so
// double-clicks and the context menu still work; moves that drag are consumed.
bool TWatchWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panel) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            m_dragging = false;
            m_systemMove = false;
            // Measured from the frame's corner because move() places the frame. With the frame at
            // (100, 100) and a press at (150, 130) the offset is (50, 30); a pointer at (170, 140)
            // then puts the window at (120, 110).
            m_dragOffset = me->globalPosition().toPoint() - frameGeometry().topLeft();
        } else if (event->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(event);
            // Left button alone and no modifier: move the window as its caption would.
            if (me->buttons() == Qt::LeftButton && me->modifiers() == Qt::NoModifier) {
                // The system move is requested once per drag, on its first move event. If it is
                // refused, or there is no window handle, the window is moved by hand on each
                // event.
                if (!m_dragging) {
                    m_dragging = true;
                    m_systemMove = windowHandle() && windowHandle()->startSystemMove();
                }
                if (!m_systemMove)
                    move(me->globalPosition().toPoint() - m_dragOffset);
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_dragging = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}
