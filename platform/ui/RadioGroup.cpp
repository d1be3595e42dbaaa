/*
 * Lays out one radio button per item in a grid, with the item's index as the button's id, so
 * Changed and the index methods use the same number.
 */
#include "platform/ui/RadioGroup.h"

#include <QGridLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, caption.isEmpty() ? 4 : 8, 6, 4);
    grid->setVerticalSpacing(2);
    // The loop divides by columns, so it must be at least 1; with 2 columns item 3 lands in row 1,
    // column 1.
    columns = qMax(1, columns);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        m_group.addButton(b, i);
        m_buttons << b;
        grid->addWidget(b, i / columns, i % columns);
    }
    // A switch toggles one button off and another on; the one going on is reported.
    connect(&m_group, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            emit Changed(id);
    });
}

void TRadioGroup::SetItemIndex(int index) {
    if (index >= 0 && index < m_buttons.size()) {
        m_buttons[index]->setChecked(true);
        return;
    }
    // An exclusive group keeps its checked button checked, so the rule is lifted while an index
    // out of range clears them all.
    m_group.setExclusive(false);
    for (QRadioButton* b : m_buttons) b->setChecked(false);
    m_group.setExclusive(true);
}

QString TRadioGroup::Item(int index) const {
    return index >= 0 && index < m_buttons.size() ? m_buttons[index]->text() : QString();
}

void TRadioGroup::SetItem(int index, const QString& text) {
    if (index >= 0 && index < m_buttons.size())
        m_buttons[index]->setText(text);
}
