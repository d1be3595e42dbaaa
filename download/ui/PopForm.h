#pragma once

// TPopHelper shows small notices at the bottom right of the work area: each slides up, shows a
// title, a message and up to two links, closes itself after StayTime and slides down again.
// Several notices stack upwards in slots. Each notice (TPopForm) keeps the file and kind it is
// about, so a click on an older notice acts on its own file.

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QPropertyAnimation;
class QTimer;
class TPopHelper;

// A label that reports a left click.
class TPopLink : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void Clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

    bool m_pressed = false;
};

// The title label: a press is first offered to the notice's move rule.
class TLabelPostMouseDown : public TPopLink {
    Q_OBJECT
public:
    using TPopLink::TPopLink;

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

class TPopForm : public QWidget {
    Q_OBJECT
public:
    TPopForm(TPopHelper* owner, int sequence);
    ~TPopForm() override;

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

    TLabelPostMouseDown* TitleLabel() const { return m_title; }
    TPopLink* MessageLabel() const { return m_message; }
    TPopLink* FirstLink() const { return m_link1; }
    TPopLink* SecondLink() const { return m_link2; }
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
    friend class TPopHelper;
    void Present(const QRect& final);
    void Tick();
    // Hides (sliding out unless the close box was used), reports, then releases the window.
    void HideNotice(bool slide);
    void ClickCloseRule();
    void SetHot(bool hot);

    TPopHelper* m_owner;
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
    TLabelPostMouseDown* m_title;
    TPopLink* m_message;
    TPopLink* m_link1;
    TPopLink* m_link2;
};

class TPopHelper : public QObject {
    Q_OBJECT
public:
    explicit TPopHelper(QObject* parent = nullptr);
    ~TPopHelper() override;

    QString Title;
    QFont TitleFont;
    QColor TitleColor = QColor(0, 0, 128);
    QFont MessageFont;
    int AnimateTime = 500;
    int StayTime = 5000;
    bool AutoHide = true;
    bool ClickHide = false;
    QString FileName;
    int MsgType = 0;
    // The window whose screen's work area the notices use; the primary screen without one.
    QPointer<QWidget> MainWindow;

    // Makes and shows a notice; returns its sequence number.
    int ShowNotice(const QString& message, const QString& firstLink, const QString& secondLink);
    const QList<TPopForm*>& Notices() const { return m_forms; }
    const QList<int>& SlotTable() const { return m_slots; }
    QRect WorkArea() const;

    // The placement rule: the slot a new notice takes (the table grows and counts it).
    static int TakeSlot(QList<int>& table, bool autoHide, int workHeight, int windowHeight);
    static QPoint SlotPosition(const QRect& workArea, const QSize& window, int slot);

signals:
    void OnMessageClick(TPopForm* Sender);
    void OnLeftClick(TPopForm* Sender);
    void OnRightClick(TPopForm* Sender);
    void OnPopShow(TPopHelper* Sender);
    void OnPopClose(TPopHelper* Sender);

private:
    friend class TPopForm;
    void Register(TPopForm* form);
    void Unregister(TPopForm* form);

    QList<TPopForm*> m_forms;
    QList<int> m_slots;
    int m_count = 0;
};
