#include "player/ui/WatchWindow.h"

#include "platform/playback/FFPlayer.h"
#include "player/ui/VideoPanel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

TWatchWindow::TWatchWindow(TFFPlayer* player) : QWidget(nullptr), m_player(player) {
    // A top-level tool window: no task-bar button, above every other window.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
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
    m_panel->installEventFilter(this);
}

TWatchWindow::~TWatchWindow() = default;

QRect TWatchWindow::screenRect() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

bool TWatchWindow::IsFullScreen() const {
    return width() == screenRect().width();
}

void TWatchWindow::TogglePause() {
    emit PauseToggleRequested();
    if (m_player && m_player->IsOpen())
        m_pause->setText(m_player->Paused() ? QStringLiteral("Play") : QStringLiteral("Pause"));
}

void TWatchWindow::ToggleFullScreen() {
    if (!m_player || !m_player->IsOpen())
        return;
    const bool visible = isVisible();
    if (IsFullScreen()) {
        setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
        setGeometry(m_normal);
        m_fullScreen->setText(QStringLiteral("&Full Screen"));
    } else {
        m_normal = geometry();
        setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
        setGeometry(screenRect());
        m_fullScreen->setText(QStringLiteral("E&xit Full Screen"));
    }
    if (visible)
        show();  // a change of flags hides the window
}

void TWatchWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides the window; the main window takes the video back.
    event->accept();
    emit Closed();
}

bool TWatchWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panel) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            m_dragging = false;
            m_systemMove = false;
            m_dragOffset = me->globalPosition().toPoint() - frameGeometry().topLeft();
        } else if (event->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(event);
            // Left button alone and no modifier: move the window as its caption would.
            if (me->buttons() == Qt::LeftButton && me->modifiers() == Qt::NoModifier) {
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
