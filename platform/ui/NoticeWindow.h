#pragma once

// One notice of TNoticeHelper: slides up at the bottom right of the work area, shows a title, a
// message and up to two links, closes itself after StayTime and slides down again. It keeps the
// file and kind it is about, so a click on an older notice acts on its own file.

#include <QElapsedTimer>
#include <QPixmap>
#include <QRect>
#include <QWidget>

class QPropertyAnimation;
class QTimer;
class TNoticeHelper;
class TNoticeLink;
class TNoticeTitle;

class TNoticeWindow : public QWidget {
    Q_OBJECT
public:
    TNoticeWindow(TNoticeHelper* owner, int sequence);
    ~TNoticeWindow() override;

    int Sequence() const { return m_sequence; }
    int Slot() const { return m_slot; }
    bool TimerRunning() const;
    // What the notice is about (copied from the component when it was shown).
    QString FileName;
    int MsgType = 0;

    bool AutoHide = true;
    int AnimateTime = 500;
    bool ClickHide = false;
    int StayTime = 5000;

    TNoticeTitle* TitleLabel() const { return m_title; }
    TNoticeLink* MessageLabel() const { return m_message; }
    TNoticeLink* FirstLink() const { return m_link1; }
    TNoticeLink* SecondLink() const { return m_link2; }
    QRect FinalGeometry() const { return m_final; }
    // The close box, in window coordinates.
    static QRect CloseBox() { return QRect(181, 4, 14, 14); }
    // Whether a left press at p (window coordinates) starts a move; moves the window when it does.
    bool TitleStripPress(const QPoint& p);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    friend class TNoticeHelper;
    void Present(const QRect& final);
    void Tick();
    // Hides (sliding out unless the close box was used), reports, then releases the window.
    void HideNotice(bool slide);
    void ClickCloseRule();
    void SetHot(bool hot);

    TNoticeHelper* m_owner;
    int m_sequence;
    int m_slot = -1;
    QRect m_final;
    QPixmap m_back, m_closeF, m_closeT;
    bool m_closedByBox = false;
    bool m_hot = false;
    bool m_hiding = false;
    QElapsedTimer m_shownAt;
    QTimer* m_timer;
    QPropertyAnimation* m_anim = nullptr;
    TNoticeTitle* m_title;
    TNoticeLink* m_message;
    TNoticeLink* m_link1;
    TNoticeLink* m_link2;
};
