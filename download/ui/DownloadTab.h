#pragma once

#include <QObject>

class QMenu;
class QTreeWidget;
class QWidget;

// The Download tab: the list of download tasks and its menu.
class TDownloadTab : public QObject {
    Q_OBJECT
public:
    explicit TDownloadTab(QWidget* window);
    QWidget* Page() const { return m_page; }
    QTreeWidget* lvdown() const { return m_lvdown; }
    int RowCount() const;

private:
    QWidget* m_page;
    QTreeWidget* m_lvdown;
    QMenu* m_pmdown;
};
