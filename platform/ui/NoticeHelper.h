#pragma once

// TNoticeHelper makes and shows the notices (TNoticeWindow); several stack upwards in slots at the
// bottom right of the work area.

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

class TNoticeWindow;

class TNoticeHelper : public QObject {
    Q_OBJECT
public:
    explicit TNoticeHelper(QObject* parent = nullptr);
    ~TNoticeHelper() override;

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
    const QList<TNoticeWindow*>& Notices() const { return m_forms; }
    const QList<int>& SlotTable() const { return m_slots; }
    QRect WorkArea() const;

    // The placement rule: the slot a new notice takes (the table grows and counts it).
    static int TakeSlot(QList<int>& table, bool autoHide, int workHeight, int windowHeight);
    static QPoint SlotPosition(const QRect& workArea, const QSize& window, int slot);

signals:
    void MessageClicked(TNoticeWindow* notice);
    void FirstLinkClicked(TNoticeWindow* notice);
    void SecondLinkClicked(TNoticeWindow* notice);
    void NoticeShown(TNoticeHelper* helper);
    void NoticeClosed(TNoticeHelper* helper);

private:
    friend class TNoticeWindow;
    void Register(TNoticeWindow* form);
    void Unregister(TNoticeWindow* form);

    QList<TNoticeWindow*> m_forms;
    QList<int> m_slots;
    int m_count = 0;
};
