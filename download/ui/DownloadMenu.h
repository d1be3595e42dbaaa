#pragma once

// The Download list's pop-up menu pmdown: its items, their shortcuts (active while the list has the
// focus) and the commands they give. What the items do is the tab's; which of them a row offers
// (enabling by the selected task's state) belongs here, beside the items.

#include <QObject>

class QMenu;
class QTreeWidget;

class TDownloadMenu : public QObject {
    Q_OBJECT
public:
    // Builds the menu on list, which shows it on a right click.
    explicit TDownloadMenu(QTreeWidget* list);

    QMenu* Menu() const { return m_menu; }

signals:
    void StartSelectedRequested();
    void StartAllRequested();
    void PauseSelectedRequested();
    void PauseAllRequested();
    void DeleteSelectedRequested();
    void DeleteAllRequested();
    void TaskInfoRequested();
    void SpeedLimitRequested();

private:
    QMenu* m_menu;
};
