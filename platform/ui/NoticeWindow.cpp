/*
 * Runs one popup notice from slide-in to deletion. The constructor builds the labels and the timer
 * and registers with the helper; Present starts the slide-in and, with AutoHide, the timer; Tick
 * closes the notice once StayTime has passed. The timer, the close box and the click rule all
 * close it through HideNotice, which acts once per notice, reports through the helper's signals
 * and releases the window later. The timer also gates dragging: while it runs, a press on the
 * title strip counts as a click.
 */
#include "platform/ui/NoticeWindow.h"

#include "platform/ui/NoticeHelper.h"
#include "platform/ui/NoticeLink.h"
#include "platform/ui/NoticeTitle.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWindow>

namespace {
QPixmap Picture(const QString& name, const QSize& size) {
    return QIcon(QStringLiteral(":/popup/%1.svg").arg(name)).pixmap(size);
}
}  // namespace

TNoticeWindow::TNoticeWindow(TNoticeHelper* owner, int sequence)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_owner(owner),
      m_sequence(sequence) {
    setObjectName(QStringLiteral("PopForm%1").arg(sequence));
    setWindowTitle(objectName());
    // Together with WindowDoesNotAcceptFocus, this lets a notice appear without taking the
    // keyboard focus from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMouseTracking(true);
    m_back = Picture(QStringLiteral("MSNPOPFORM"), QSize(201, 116));
    m_closeF = Picture(QStringLiteral("MSNCLOSEF"), QSize(14, 14));
    m_closeT = Picture(QStringLiteral("MSNCLOSET"), QSize(14, 14));
    setFixedSize(m_back.isNull() ? QSize(201, 116) : m_back.size());
    const int w = width(), h = height();
    m_title = new TNoticeTitle(this);
    m_title->setObjectName(QStringLiteral("lblTitle"));
    m_title->setGeometry(26, 6, w - 50, 18);
    m_message = new TNoticeLink(this);
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_message->setGeometry(10, 35, w - 20, h - 55);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_link1 = new TNoticeLink(this);
    m_link1->setObjectName(QStringLiteral("lblLink1"));
    m_link2 = new TNoticeLink(this);
    m_link2->setObjectName(QStringLiteral("lblLink2"));
    for (QLabel* l : std::initializer_list<QLabel*>{m_title, m_message, m_link1, m_link2}) {
        l->setAttribute(Qt::WA_TranslucentBackground);
        l->setMouseTracking(true);
    }
    for (TNoticeLink* l : {m_link1, m_link2}) l->setCursor(Qt::PointingHandCursor);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &TNoticeWindow::Tick);
    // The timer stops so the notice cannot expire while the link is handled; with ClickHide off it
    // then stays open. A receiver may delete the notice during the signal, so self is tested
    // before members are touched.
    connect(m_link1, &TNoticeLink::Clicked, this, [this] {
        m_timer->stop();
        QPointer<TNoticeWindow> self(this);
        emit m_owner->FirstLinkClicked(this);
        if (self)
            ClickCloseRule();
    });
    connect(m_link2, &TNoticeLink::Clicked, this, [this] {
        m_timer->stop();
        QPointer<TNoticeWindow> self(this);
        emit m_owner->SecondLinkClicked(this);
        if (self)
            ClickCloseRule();
    });
    // A message click leaves the timer running, so with ClickHide off the notice still closes at
    // its usual time.
    connect(m_message, &TNoticeLink::Clicked, this, [this] {
        QPointer<TNoticeWindow> self(this);
        emit m_owner->MessageClicked(this);
        if (self)
            ClickCloseRule();
    });
    connect(m_title, &TNoticeTitle::Clicked, this, &TNoticeWindow::ClickCloseRule);
    // Placed at the bottom right until ShowNotice gives the final place.
    const QRect wa = owner->WorkArea();
    move(TNoticeHelper::SlotPosition(wa, size(), 0));
    owner->Register(this);
}

TNoticeWindow::~TNoticeWindow() {
    if (m_owner)
        m_owner->Unregister(this);
}

bool TNoticeWindow::TimerRunning() const {
    return m_timer->isActive();
}

void TNoticeWindow::Present(const QRect& final) {
    m_final = final;
    emit m_owner->NoticeShown(m_owner);
    // Slides in from the bottom edge upwards: the window grows from its bottom line.
    setGeometry(final.x(), final.bottom(), final.width(), 1);
    // The constructor fixed the size; these limits let the height animate from 1 up to its final
    // value.
    setMinimumSize(0, 0);
    setMaximumSize(final.size());
    show();
    raise();
    m_anim = new QPropertyAnimation(this, "geometry", this);
    m_anim->setDuration(qMax(0, AnimateTime));
    m_anim->setStartValue(QRect(final.x(), final.bottom(), final.width(), 1));
    m_anim->setEndValue(final);
    connect(m_anim, &QPropertyAnimation::finished, this, [this] { update(); });
    m_anim->start();
    // StayTime counts from the start of the slide-in: with 5000 and 500 the notice stands fully
    // open for about 4.5 seconds.
    m_shownAt.start();
    if (AutoHide)
        m_timer->start();
}

void TNoticeWindow::Tick() {
    const qint64 elapsed = m_shownAt.elapsed();
    if (elapsed >= StayTime || elapsed < 0) {
        m_timer->stop();
        HideNotice(true);
    }
}

void TNoticeWindow::HideNotice(bool slide) {
    if (m_hiding)
        return;
    // Never reset, so a second close request during the slide-out does nothing and NoticeClosed is
    // emitted once.
    m_hiding = true;
    m_timer->stop();
    if (m_anim)
        m_anim->stop();
    auto finish = [this] {
        hide();
        emit m_owner->NoticeClosed(m_owner);
        // Deletion waits for the event loop, since finish can run inside this window's own mouse
        // handler or an animation's signal.
        deleteLater();
    };
    if (!slide || m_closedByBox) {
        m_closedByBox = false;
        finish();
        return;
    }
    // Starting from the current geometry lets a close during the slide-in reverse from the height
    // reached.
    const QRect g = geometry();
    auto* out = new QPropertyAnimation(this, "geometry", this);
    out->setDuration(qMax(0, AnimateTime));
    out->setStartValue(g);
    out->setEndValue(QRect(g.x(), g.bottom(), g.width(), 1));
    connect(out, &QPropertyAnimation::finished, this, finish);
    out->start();
}

void TNoticeWindow::ClickCloseRule() {
    if (!ClickHide)
        return;
    m_timer->stop();
    HideNotice(true);
}

bool TNoticeWindow::TitleStripPress(const QPoint& p) {
    // Dragging is possible just when no timer runs, as with AutoHide off or after a link click.
    // The strip ends at x 179, left of the close box at 181.
    if (m_timer->isActive() || p.x() < 2 || p.x() > 179 || p.y() < 2 || p.y() > 21)
        return false;
    if (windowHandle())
        windowHandle()->startSystemMove();
    return true;
}

void TNoticeWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!m_back.isNull())
        p.drawPixmap(0, 0, m_back);
    else
        p.fillRect(rect(), QColor(0xdf, 0xea, 0xf7));
    const QPixmap& box = m_hot ? m_closeT : m_closeF;
    if (!box.isNull())
        p.drawPixmap(CloseBox().topLeft(), box);
}

void TNoticeWindow::SetHot(bool hot) {
    if (hot == m_hot)
        return;
    m_hot = hot;
    update(CloseBox());
}

void TNoticeWindow::mouseMoveEvent(QMouseEvent* e) {
    SetHot(CloseBox().contains(e->position().toPoint()));
    QWidget::mouseMoveEvent(e);
}

void TNoticeWindow::leaveEvent(QEvent* e) {
    SetHot(false);
    QWidget::leaveEvent(e);
}

void TNoticeWindow::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint p = e->position().toPoint();
    // The close box comes first and works whatever ClickHide says; the title strip comes next, and
    // what is left counts as a click.
    if (CloseBox().contains(p)) {
        m_timer->stop();
        m_closedByBox = true;
        HideNotice(false);
        return;
    }
    if (TitleStripPress(p))
        return;
    ClickCloseRule();
}
