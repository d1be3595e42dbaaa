#pragma once

#include <QObject>

class QAction;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;
class QWidget;

// The Convert tab: the conversion list, its menu and the conversion log.
class TConvertTab : public QObject {
    Q_OBJECT
public:
    explicit TConvertTab(QWidget* window);
    QWidget* Page() const { return m_page; }
    QTreeWidget* lvconvert() const { return m_lvconvert; }

private:
    QWidget* m_page;
    QTreeWidget* m_lvconvert;
    QPlainTextEdit* m_mmoLog;
    QMenu* m_pmconvert;
    QAction* m_actPause;
    QAction* m_actResume;
};
