#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

class QGridLayout;
class QRadioButton;

// A group box of radio buttons addressed by index, laid out in columns (row by row within a column).
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(const QString& caption, const QStringList& items, int columns = 1, QWidget* parent = nullptr);

    int ItemIndex() const { return m_group.checkedId(); }
    // Any value outside the items clears the selection.
    void SetItemIndex(int index);
    int Count() const { return int(m_buttons.size()); }
    QString Item(int index) const;
    void SetItem(int index, const QString& text);
    QRadioButton* Button(int index) const { return m_buttons.value(index); }

signals:
    void Changed(int index);

private:
    QButtonGroup m_group;
    QList<QRadioButton*> m_buttons;
};
