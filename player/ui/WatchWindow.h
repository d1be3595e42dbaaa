#pragma once

#include <QRect>
#include <QWidget>

class QAction;
class QMenu;
class TFFPlayer;
class TVideoPanel;

// The floating watch window: always on top, with a task-bar entry, a panel the player draws into.
// It only asks the main window to pause or to take the video back, and switches full screen by the
// window system's state (F, Esc, a double-click or the menu).
class TWatchWindow : public QWidget {
    Q_OBJECT
public:
    explicit TWatchWindow(TFFPlayer* player);
    ~TWatchWindow() override;

    TVideoPanel* Panel() const { return m_panel; }
    QAction* PauseItem() const { return m_pause; }
    QAction* FullScreenItem() const { return m_fullScreen; }
    bool IsFullScreen() const;
    // Where the window last stood in normal state (neither maximised nor full screen).
    QRect NormalGeometry() const;

public slots:
    // Asks the main window to pause or resume, then names the other choice on the menu item.
    void TogglePause();
    // Full screen, or back to the maximised or normal window it was before.
    void ToggleFullScreen();
    void LeaveFullScreen();

signals:
    // Sent synchronously: toggle pause.
    void PauseToggleRequested();
    // Sent synchronously when the window closes: continue in the main window's video panel.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void keepNormalGeometry();

    TFFPlayer* m_player;
    TVideoPanel* m_panel;
    QMenu* m_menu;
    QAction* m_pause;
    QAction* m_fullScreen;
    QRect m_normal;  // the last geometry in normal state
    bool m_wasMaximized = false;
    QPoint m_dragOffset;
    bool m_dragging = false;
    bool m_systemMove = false;  // the window manager moves the window
};
