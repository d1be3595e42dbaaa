#pragma once

#include <QRect>
#include <QWidget>

class QAction;
class QMenu;
class TFFPlayer;
class TVideoPanel;

// The floating watch window: always on top, no task-bar button, a panel the player draws into.
// It only asks the main window to pause or to take the video back, and switches full screen.
class TWatchWindow : public QWidget {
    Q_OBJECT
public:
    explicit TWatchWindow(TFFPlayer* player);
    ~TWatchWindow() override;

    TVideoPanel* Panel() const { return m_panel; }
    QAction* PauseItem() const { return m_pause; }
    QAction* FullScreenItem() const { return m_fullScreen; }
    bool IsFullScreen() const;

public slots:
    // Asks the main window to pause or resume, then names the other choice on the menu item.
    void TogglePause();
    // Fills the screen without a frame, or goes back to the window's place.
    void ToggleFullScreen();

signals:
    // Sent synchronously: toggle pause.
    void PauseToggleRequested();
    // Sent synchronously when the window closes: continue in the main window's video panel.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect screenRect() const;

    TFFPlayer* m_player;
    TVideoPanel* m_panel;
    QMenu* m_menu;
    QAction* m_pause;
    QAction* m_fullScreen;
    QRect m_normal;  // placement saved when full screen is entered
    QPoint m_dragOffset;
    bool m_dragging = false;
    bool m_systemMove = false;  // the window manager moves the window
};
