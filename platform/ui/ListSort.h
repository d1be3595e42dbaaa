#pragma once

#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

enum TSortKind { skText, skNumber, skDateTime };

// Digits, "(" and ")" are kept; the leading run of digits is the key ("12.50 MB" -> 1250, "(3)" -> 0).
qint64 NumericSortKey(const QString& text);
// -1, 0 or 1 comparing the column's texts by kind; negated when not ascending. A date-time cell that is
// not a valid date sorts as the earliest value.
int CompareListItems(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column, TSortKind kind, bool ascending);
// Sorts a report list in place (stable).
void SortListView(QTreeWidget* list, int column, TSortKind kind, bool ascending);
// The column-click rule: sorts ascending when the column's remembered direction is 0, then flips it.
void SortListColumn(QTreeWidget* list, int column, TSortKind kind);
