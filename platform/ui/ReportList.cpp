/*
 * Builds flat multi-column lists on QTreeWidget and ties a pop-up menu to them. A caller makes the
 * list, fills a QMenu through AddMenuItem and then calls AttachMenu. Items with a shortcut are
 * registered on the list as well as in the menu.
 */
#include "platform/ui/ReportList.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>

QTreeWidget* MakeReportList(QWidget* parent, const QString& name, const QList<QPair<QString, int>>& columns,
                            bool multiSelect) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);  // no in-place edits
    list->setSortingEnabled(false);
    list->setColumnCount(int(columns.size()));
    QStringList captions;
    for (const auto& c : columns) captions << c.first;
    list->setHeaderLabels(captions);
    // A width of 0 leaves the column at the view's default; the last column stretches to the
    // remaining space anyway.
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].second > 0)
            list->setColumnWidth(i, columns[i].second);
    list->header()->setSectionsClickable(true);
    list->header()->setStretchLastSection(true);
    return list;
}

QAction* AddMenuItem(QMenu* menu, QTreeWidget* list, const QString& name, const QString& caption,
                     const QKeySequence& shortcut) {
    QAction* a = caption == QLatin1String("-") ? menu->addSeparator() : menu->addAction(caption);
    a->setObjectName(name);
    if (!shortcut.isEmpty()) {
        a->setShortcut(shortcut);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // A widget-scoped shortcut fires for widgets the action was added to, so without this the
        // key would not work from the list.
        list->addAction(a);
    }
    return a;
}

void AttachMenu(QTreeWidget* list, QMenu* menu) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports this position in viewport coordinates; mapping from the list itself
    // would misplace the menu by the header's height.
    QObject::connect(list, &QWidget::customContextMenuRequested, menu,
                     [list, menu](const QPoint& pos) { menu->popup(list->viewport()->mapToGlobal(pos)); });
}
