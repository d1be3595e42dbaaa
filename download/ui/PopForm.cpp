/*
 * Shows small notices that slide up at the bottom right of the work area, stacked in slots.
 * TPopHelper::ShowNotice creates a TPopForm, copies the helper's settings into it, takes a slot
 * and calls Present. From then on the form runs itself: its timer, a click or the close box leads
 * to HideNotice, which hides it, reports OnPopClose and deletes it later. Its destructor hands the
 * slot back through Unregister. Clicks are reported by the helper's signals, with the form as
 * argument.
 */
#include "download/ui/PopForm.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {
// Gives a null pixmap when the picture cannot be loaded; the constructor and paintEvent both check
// for that.
QPixmap Picture(const QString& name, const QSize& size) {
    return QIcon(QStringLiteral(":/popup/%1.svg").arg(name)).pixmap(size);
}
}  // namespace

// ------------------------------------------------------------------------------------------ labels

void TLabelPostMouseDown::mousePressEvent(QMouseEvent* e) {
    m_pressed = false;
    if (e->button() != Qt::LeftButton)
        return QLabel::mousePressEvent(e);  // NOLINT(bugprone-parent-virtual-call): QLabel lets the press through
    // The notice's move rule sees the press first, in its own coordinates.
    if (auto* form = qobject_cast<TPopForm*>(window()))
        if (form->TitleStripPress(mapTo(form, e->position().toPoint())))
            return;
    m_pressed = true;
}

void TPopLink::mousePressEvent(QMouseEvent* e) {
    m_pressed = e->button() == Qt::LeftButton;
}

// A click needs both press and release of the left button, the release inside the label. The flag
// is cleared before the signal, and nothing is touched after it, because a receiver may close the
// notice.
void TPopLink::mouseReleaseEvent(QMouseEvent* e) {
    const bool click = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    if (click)
        emit Clicked();
}

// ---------------------------------------------------------------------------------------- TPopForm

TPopForm::TPopForm(TPopHelper* owner, int sequence)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_owner(owner),
      m_sequence(sequence) {
    setObjectName(QStringLiteral("PopForm%1").arg(sequence));
    setWindowTitle(objectName());
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Without tracking, moves arrive only while a button is held, and the close box would not
    // light up on hover.
    setMouseTracking(true);
    m_back = Picture(QStringLiteral("MSNPOPFORM"), QSize(201, 116));
    m_closeF = Picture(QStringLiteral("MSNCLOSEF"), QSize(14, 14));
    m_closeT = Picture(QStringLiteral("MSNCLOSET"), QSize(14, 14));
    setFixedSize(m_back.isNull() ? QSize(201, 116) : m_back.size());
    const int w = width(), h = height();
    m_title = new TLabelPostMouseDown(this);
    m_title->setObjectName(QStringLiteral("lblTitle"));
    m_title->setGeometry(26, 6, w - 50, 18);
    m_message = new TPopLink(this);
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_message->setGeometry(10, 35, w - 20, h - 55);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_link1 = new TPopLink(this);
    m_link1->setObjectName(QStringLiteral("lblLink1"));
    m_link2 = new TPopLink(this);
    m_link2->setObjectName(QStringLiteral("lblLink2"));
    for (QLabel* l : std::initializer_list<QLabel*>{m_title, m_message, m_link1, m_link2}) {
        l->setAttribute(Qt::WA_TranslucentBackground);
        l->setMouseTracking(true);
    }
    for (TPopLink* l : {m_link1, m_link2}) l->setCursor(Qt::PointingHandCursor);
    m_timer = new QTimer(this);
    // Tick compares the elapsed time every 100 ms, so a notice may stay a little longer than
    // StayTime.
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &TPopForm::Tick);
    connect(m_link1, &TPopLink::Clicked, this, [this] {
        // Stopped first, so the stay time cannot run out while a receiver is busy. With ClickHide
        // off the timer stays stopped and the notice remains until it is closed some other way.
        m_timer->stop();
        // A receiver may delete this form; the guarded pointer tells whether it still exists
        // before it is used again.
        QPointer<TPopForm> self(this);
        emit m_owner->OnLeftClick(this);
        if (self)
            ClickCloseRule();
    });
    connect(m_link2, &TPopLink::Clicked, this, [this] {
        m_timer->stop();
        QPointer<TPopForm> self(this);
        emit m_owner->OnRightClick(this);
        if (self)
            ClickCloseRule();
    });
    // Unlike the links, a click on the message leaves the timer running unless ClickCloseRule
    // closes the notice.
    connect(m_message, &TPopLink::Clicked, this, [this] {
        QPointer<TPopForm> self(this);
        emit m_owner->OnMessageClick(this);
        if (self)
            ClickCloseRule();
    });
    connect(m_title, &TLabelPostMouseDown::Clicked, this, &TPopForm::ClickCloseRule);
    // Placed at the bottom right until ShowNotice gives the final place.
    const QRect wa = owner->WorkArea();
    move(TPopHelper::SlotPosition(wa, size(), 0));
    owner->Register(this);
}

TPopForm::~TPopForm() {
    if (m_owner)
        m_owner->Unregister(this);
}

bool TPopForm::TimerRunning() const {
    return m_timer->isActive();
}

void TPopForm::Present(const QRect& final) {
    m_final = final;
    emit m_owner->OnPopShow(m_owner);
    // Slides in from the bottom edge upwards: the window grows from its bottom line.
    setGeometry(final.x(), final.bottom(), final.width(), 1);
    // Lifts the constructor's fixed size: its minimum height would keep both slides from shrinking
    // the window to one line.
    setMinimumSize(0, 0);
    setMaximumSize(final.size());
    show();
    raise();
    m_anim = new QPropertyAnimation(this, "geometry", this);
    // A negative AnimateTime counts as 0, which puts the window at its end position at once.
    m_anim->setDuration(qMax(0, AnimateTime));
    m_anim->setStartValue(QRect(final.x(), final.bottom(), final.width(), 1));
    m_anim->setEndValue(final);
    connect(m_anim, &QPropertyAnimation::finished, this, [this] { update(); });
    m_anim->start();
    // The stay time includes the slide in: with AnimateTime 400 and StayTime 5000 the notice
    // stands fully open for about 4600 ms.
    m_shownAt.start();
    if (AutoHide)
        m_timer->start();
}

void TPopForm::Tick() {
    const qint64 elapsed = m_shownAt.elapsed();
    if (elapsed >= StayTime || elapsed < 0) {
        m_timer->stop();
        HideNotice(true);
    }
}

// Runs once per form: m_hiding turns later calls away, so OnPopClose is emitted once. The slide in
// is stopped first, since two animations would fight over the same geometry.
void TPopForm::HideNotice(bool slide) {
    if (m_hiding)
        return;
    m_hiding = true;
    m_timer->stop();
    if (m_anim)
        m_anim->stop();
    auto finish = [this] {
        hide();
        emit m_owner->OnPopClose(m_owner);
        // Deleted later because this may run inside the form's own mouse handler or its
        // animation's signal. The slot therefore stays taken until the destructor runs.
        deleteLater();
    };
    if (!slide || m_closedByBox) {
        m_closedByBox = false;
        finish();
        return;
    }
    const QRect g = geometry();
    auto* out = new QPropertyAnimation(this, "geometry", this);
    out->setDuration(qMax(0, AnimateTime));
    out->setStartValue(g);
    out->setEndValue(QRect(g.x(), g.bottom(), g.width(), 1));
    // Connected before start(), because an animation of zero duration finishes inside that call.
    connect(out, &QPropertyAnimation::finished, this, finish);
    out->start();
}

void TPopForm::ClickCloseRule() {
    if (!ClickHide)
        return;
    m_timer->stop();
    HideNotice(true);
}

// True means the press was used up. The strip (x 2 to 179, y 2 to 21) drags only while the timer
// is stopped; during the countdown a press there falls through to the click rule.
bool TPopForm::TitleStripPress(const QPoint& p) {
    if (m_timer->isActive() || p.x() < 2 || p.x() > 179 || p.y() < 2 || p.y() > 21)
        return false;
    if (windowHandle())
        windowHandle()->startSystemMove();
    return true;
}

void TPopForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!m_back.isNull())
        p.drawPixmap(0, 0, m_back);
    else
        p.fillRect(rect(), QColor(0xdf, 0xea, 0xf7));
    const QPixmap& box = m_hot ? m_closeT : m_closeF;
    if (!box.isNull())
        p.drawPixmap(CloseBox().topLeft(), box);
}

void TPopForm::SetHot(bool hot) {
    if (hot == m_hot)
        return;
    m_hot = hot;
    update(CloseBox());
}

void TPopForm::mouseMoveEvent(QMouseEvent* e) {
    SetHot(CloseBox().contains(e->position().toPoint()));
    QWidget::mouseMoveEvent(e);
}

// The pointer can leave the window straight from the close box, with no further move event to
// reset the picture.
void TPopForm::leaveEvent(QEvent* e) {
    SetHot(false);
    QWidget::leaveEvent(e);
}

void TPopForm::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint p = e->position().toPoint();
    // The close box comes first and works even with ClickHide off; then the title strip, and last
    // the click rule for the rest of the form.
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

// -------------------------------------------------------------------------------------- TPopHelper

TPopHelper::TPopHelper(QObject* parent) : QObject(parent) {}

TPopHelper::~TPopHelper() {
    // Most recent first; each one unregisters itself.
    while (!m_forms.isEmpty()) {
        TPopForm* f = m_forms.takeLast();
        // The form is already off the list, and without an owner its destructor skips Unregister.
        f->m_owner = nullptr;
        delete f;
    }
}

QRect TPopHelper::WorkArea() const {
    QScreen* screen = MainWindow ? MainWindow->screen() : nullptr;
    // The screen under the centre of a visible main window wins; if that point lies on no screen,
    // the window's own screen is kept.
    if (MainWindow && MainWindow->isVisible())
        if (QScreen* at = QGuiApplication::screenAt(MainWindow->frameGeometry().center()))
            screen = at;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// table[i] counts the notices in slot i. Auto-hiding ones take the lowest free slot; the others
// share slot 0. With heights 600 and 116 there is room for 600 / 116 = 5 slots, so a sixth notice
// goes over slot 0.
int TPopHelper::TakeSlot(QList<int>& table, bool autoHide, int workHeight, int windowHeight) {
    int slot = 0;
    if (autoHide) {
        slot = -1;
        for (int i = 0; i < table.size() && slot < 0; ++i)
            if (table[i] < 1)
                slot = i;
        if (slot < 0) {
            table.append(0);
            slot = int(table.size()) - 1;
        }
        if (windowHeight > 0 && slot >= workHeight / windowHeight)
            slot = 0;
    }
    while (table.size() <= slot) table.append(0);
    ++table[slot];
    return slot;
}

// Slot 0 is the lowest. In a work area of 800 x 600 at (0, 0), a 201 x 116 window gets x = 800 -
// 201 - 18 = 581 and y = 484; slot 1 gets y = 368.
QPoint TPopHelper::SlotPosition(const QRect& workArea, const QSize& window, int slot) {
    return QPoint(workArea.x() + workArea.width() - window.width() - 18,
                  workArea.y() + workArea.height() - (slot + 1) * window.height());
}

int TPopHelper::ShowNotice(const QString& message, const QString& firstLink, const QString& secondLink) {
    auto* f = new TPopForm(this, m_count);
    f->AutoHide = AutoHide;
    f->AnimateTime = AnimateTime;
    f->ClickHide = ClickHide;
    f->StayTime = StayTime;
    f->FileName = FileName;
    f->MsgType = MsgType;
    f->m_message->setText(message);
    f->m_message->setFont(MessageFont);
    f->m_title->setText(Title);
    f->m_title->setFont(TitleFont);
    QPalette pal = f->m_title->palette();
    pal.setColor(QPalette::WindowText, TitleColor);
    f->m_title->setPalette(pal);
    QFont linkFont = MessageFont;
    linkFont.setUnderline(true);
    const int top = f->height() - 30;
    int widths[2];
    TPopLink* links[2] = {f->m_link1, f->m_link2};
    const QString texts[2] = {firstLink, secondLink};
    for (int i = 0; i < 2; ++i) {
        links[i]->setFont(linkFont);
        links[i]->setText(texts[i]);
        links[i]->adjustSize();
        widths[i] = texts[i].isEmpty() ? 0 : links[i]->width();
        links[i]->setVisible(!texts[i].trimmed().isEmpty());
    }
    // The free width is split into three equal gaps: links of 50 and 40 in a width of 201 leave
    // 111, so the gap is 37 and they start at 37 and 124. Links too wide for the form get a gap of
    // 10.
    const int rest = f->width() - widths[0] - widths[1];
    const int gap = rest > 0 ? rest / 3 : 10;
    links[0]->move(gap, top);
    links[1]->move(2 * gap + widths[0], top);

    const QRect wa = WorkArea();
    const int slot = TakeSlot(m_slots, AutoHide, wa.height(), f->height());
    // Stored before Present, so that Unregister frees the right slot whenever the form goes.
    f->m_slot = slot;
    f->Present(QRect(SlotPosition(wa, f->size(), slot), f->size()));
    return f->Sequence();
}

void TPopHelper::Register(TPopForm* form) {
    if (!m_forms.contains(form)) {
        m_forms.append(form);
        ++m_count;
    }
}

// The table keeps its length; a count back at 0 lets the next auto-hiding notice reuse the slot,
// even below older ones.
void TPopHelper::Unregister(TPopForm* form) {
    m_forms.removeAll(form);
    const int s = form->Slot();
    if (s >= 0 && s < m_slots.size() && m_slots[s] > 0)
        --m_slots[s];
}
