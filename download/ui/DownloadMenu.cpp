/*
 * Builds a pop-up menu for a tree widget and turns its commands into signals, without touching the
 * list's rows. The constructor does all the work: it adds the items in the order they are shown,
 * connects their actions and finally attaches the menu to the list.
 */
#include "download/ui/DownloadMenu.h"

#include "platform/ui/ReportList.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QTreeWidget>

// The list is the Qt parent of both this object and the menu, so both are deleted with it and
// m_menu needs no delete here.
TDownloadMenu::TDownloadMenu(QTreeWidget* list) : QObject(list), m_menu(new QMenu(list)) {
    m_menu->setObjectName(QStringLiteral("pmdown"));
    // Returns the new action so that it can be connected in the same statement; without keys, as
    // for pmspeedlimit, an empty sequence is passed on.
    auto item = [this, list](const char* name, const QString& caption, const QKeySequence& keys = {}) {
        return AddMenuItem(m_menu, list, QLatin1String(name), caption, keys);
    };
    connect(item("pmstart", QStringLiteral("&Start"), QKeySequence(QStringLiteral("Ctrl+S"))), &QAction::triggered,
            this, &TDownloadMenu::StartSelectedRequested);
    connect(item("pmstartall", QStringLiteral("Start &All"), QKeySequence(QStringLiteral("Ctrl+Alt+A"))),
            &QAction::triggered, this, &TDownloadMenu::StartAllRequested);
    item("N3", QStringLiteral("-"));
    connect(item("pmstop", QStringLiteral("S&top"), QKeySequence(QStringLiteral("Ctrl+T"))), &QAction::triggered, this,
            &TDownloadMenu::PauseSelectedRequested);
    connect(item("pmstopall", QStringLiteral("Stop All"), QKeySequence(QStringLiteral("Ctrl+Alt+T"))),
            &QAction::triggered, this, &TDownloadMenu::PauseAllRequested);
    item("N4", QStringLiteral("-"));
    connect(item("pmdelete", QStringLiteral("&Delete"), QKeySequence(Qt::Key_Delete)), &QAction::triggered, this,
            &TDownloadMenu::DeleteSelectedRequested);
    connect(item("pmdeleteall", QStringLiteral("Delete All"), QKeySequence(QStringLiteral("Ctrl+Del"))),
            &QAction::triggered, this, &TDownloadMenu::DeleteAllRequested);
    connect(item("pmspeedlimit", QStringLiteral("Speed Limit...")), &QAction::triggered, this,
            &TDownloadMenu::SpeedLimitRequested);
    item("N5", QStringLiteral("-"));
    connect(item("pmtaskinfo", QStringLiteral("Task &information...")), &QAction::triggered, this,
            &TDownloadMenu::TaskInfoRequested);
    AttachMenu(list, m_menu);
}
