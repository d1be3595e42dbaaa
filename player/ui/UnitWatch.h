#pragma once

#include <QRect>
#include <QWidget>

class QAction;
class QMenu;
class TFFPlayer;
class TVideoPanel;

// The floating watch window: always on top, no task-bar button, a panel the player draws into.
// It only asks the main window to pause or to take the video back, and switches full screen.
class TFrmWatch : public QWidget {
    Q_OBJECT
public:
    explicit TFrmWatch(TFFPlayer* player);
    ~TFrmWatch() override;

    TVideoPanel* Panel() const { return m_panel; }
    QAction* PauseItem() const { return m_pause; }
    QAction* FullScreenItem() const { return m_fullScreen; }
    bool IsFullScreen() const;

public slots:
    void PauseClick();
    void FullScreenClick();
    void CloseClick() { close(); }

signals:
    // Sent synchronously: toggle pause.
    void WM_WATCHPAUSE();
    // Sent synchronously when the window closes: continue in the main window's video panel.
    void WM_WATCHCLOSED();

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
