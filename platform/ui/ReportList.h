#pragma once

#include <QKeySequence>
#include <QList>
#include <QPair>
#include <QString>

class QAction;
class QMenu;
class QTreeWidget;
class QWidget;

// A list in report style: whole-row selection, no tree decoration, columns of the given widths;
// sorting is done on header clicks by SortListColumn, not by the view.
QTreeWidget* MakeReportList(QWidget* parent, const QString& name, const QList<QPair<QString, int>>& columns,
                            bool multiSelect);
// A pop-up menu item (or a separator when caption is "-") named for the language files; its shortcut
// works while the list has the focus. The list shows the menu on a right click.
QAction* AddMenuItem(QMenu* menu, QTreeWidget* list, const QString& name, const QString& caption,
                     const QKeySequence& shortcut = {});
void AttachMenu(QTreeWidget* list, QMenu* menu);
