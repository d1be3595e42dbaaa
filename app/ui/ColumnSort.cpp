/*
 * Sorts a list when one of its header sections is clicked, choosing the comparison from the list's
 * object name and the column index. Renaming a list or moving its columns therefore needs a
 * matching change in the table here, or the column falls back to another kind.
 */
#include "app/ui/ColumnSort.h"

#include "platform/ui/ListSort.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace {
// Sort kinds of the lists' columns; missing columns sort as text.
TSortKind sortKind(const QString& list, int column) {
    if (list == QLatin1String("lvsearch"))
        return column == 4 ? skNumber : column == 2 ? skDateTime : skText;
    if (list == QLatin1String("lvdown"))
        return (column >= 2 && column <= 4) ? skNumber : column == 5 ? skDateTime : skText;
    if (list == QLatin1String("lvlist"))
        return column == 2 ? skNumber : skText;
    return skText;
}
}  // namespace

void ConnectColumnSort(QTreeWidget* list) {
    if (!list)
        return;
    // The list is also the context object, so the connection ends with it and the captured pointer
    // is not used after its deletion.
    QObject::connect(list->header(), &QHeaderView::sectionClicked, list,
                     [list](int column) { SortListColumn(list, column, sortKind(list->objectName(), column)); });
}
