/*
 * Shows notices stacked upwards from the bottom right of the work area. ShowNotice builds and
 * fills a window, takes a slot for it and presents it there. m_slots holds how many windows occupy
 * each slot; TakeSlot raises a count and Unregister lowers it, which frees the place for a later
 * notice.
 */
#include "platform/ui/NoticeHelper.h"

#include "platform/ui/NoticeLink.h"
#include "platform/ui/NoticeTitle.h"
#include "platform/ui/NoticeWindow.h"

#include <QGuiApplication>
#include <QScreen>

TNoticeHelper::TNoticeHelper(QObject* parent) : QObject(parent) {}

TNoticeHelper::~TNoticeHelper() {
    // Most recent first; each one unregisters itself.
    while (!m_forms.isEmpty()) {
        // The form leaves the list before it is deleted, so the loop ends whatever its destructor
        // does, and clearing the owner drops its pointer to the helper being destroyed.
        TNoticeWindow* f = m_forms.takeLast();
        f->m_owner = nullptr;
        delete f;
    }
}

QRect TNoticeHelper::WorkArea() const {
    // The screen under the centre of a visible main window wins; otherwise the window's own screen
    // is used, then the primary one, and last a fixed rectangle.
    QScreen* screen = MainWindow ? MainWindow->screen() : nullptr;
    if (MainWindow && MainWindow->isVisible())
        if (QScreen* at = QGuiApplication::screenAt(MainWindow->frameGeometry().center()))
            screen = at;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// Auto-hiding notices take the lowest free slot or a new one at the end; the others all go to slot
// 0.
int TNoticeHelper::TakeSlot(QList<int>& table, bool autoHide, int workHeight, int windowHeight) {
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
        // With a work height of 1040 and windows 200 high, slots 0 to 4 fit; slot 5 would rise
        // above the top, so it becomes slot 0 and overlaps what is there.
        if (windowHeight > 0 && slot >= workHeight / windowHeight)
            slot = 0;
    }
    while (table.size() <= slot) table.append(0);
    ++table[slot];
    return slot;
}

QPoint TNoticeHelper::SlotPosition(const QRect& workArea, const QSize& window, int slot) {
    // In a 1920x1040 area at the origin, a 300x200 window in slot 1 lands at x 1602, y 640.
    return QPoint(workArea.x() + workArea.width() - window.width() - 18,
                  workArea.y() + workArea.height() - (slot + 1) * window.height());
}

int TNoticeHelper::ShowNotice(const QString& message, const QString& firstLink, const QString& secondLink) {
    auto* f = new TNoticeWindow(this, m_count);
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
    TNoticeLink* links[2] = {f->m_link1, f->m_link2};
    const QString texts[2] = {firstLink, secondLink};
    for (int i = 0; i < 2; ++i) {
        links[i]->setFont(linkFont);
        links[i]->setText(texts[i]);
        links[i]->adjustSize();
        widths[i] = texts[i].isEmpty() ? 0 : links[i]->width();
        links[i]->setVisible(!texts[i].trimmed().isEmpty());
    }
    const int rest = f->width() - widths[0] - widths[1];
    // The free width is split into three equal gaps: links 60 and 90 wide in a 300 wide window
    // leave 150, so they start at 50 and 160. An empty link counts as width 0.
    const int gap = rest > 0 ? rest / 3 : 10;
    links[0]->move(gap, top);
    links[1]->move(2 * gap + widths[0], top);

    const QRect wa = WorkArea();
    const int slot = TakeSlot(m_slots, AutoHide, wa.height(), f->height());
    // Unregister reads the slot back from the form to lower the right count.
    f->m_slot = slot;
    f->Present(QRect(SlotPosition(wa, f->size(), slot), f->size()));
    return f->Sequence();
}

void TNoticeHelper::Register(TNoticeWindow* form) {
    if (!m_forms.contains(form)) {
        m_forms.append(form);
        // The count never goes down, unlike the list, so closing a notice does not lower the
        // number handed to the next one.
        ++m_count;
    }
}

void TNoticeHelper::Unregister(TNoticeWindow* form) {
    m_forms.removeAll(form);
    const int s = form->Slot();
    // Slots outside the table and counts already at 0 are left alone, so no count turns negative.
    if (s >= 0 && s < m_slots.size() && m_slots[s] > 0)
        --m_slots[s];
}
