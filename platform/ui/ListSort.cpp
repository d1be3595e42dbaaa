/*
 * Sorts the top-level rows of a tree widget by the text of one column. SortListColumn takes the
 * direction from a property stored on the list and passes it to SortListView, which takes the rows
 * out, orders them with CompareListItems and puts them back. Each comparison parses both cells
 * anew.
 */
#include "platform/ui/ListSort.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QTreeWidget>

#include <algorithm>

qint64 NumericSortKey(const QString& text) {
    QString kept;
    // Brackets are kept because they end the run of digits: "1,234 (5)" becomes "1234(5)" and
    // gives 1234.
    for (QChar c : text)
        if ((c >= u'0' && c <= u'9') || c == u'(' || c == u')')
            kept += c;
    qint64 v = 0;
    for (QChar c : kept) {
        if (c < u'0' || c > u'9')
            break;
        // Up to this bound v * 10 + 9 still fits; of twenty nines the first eighteen are kept.
        if (v > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;  // a run too long for the key keeps its leading digits' value
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

namespace {
QString cellText(const QTreeWidgetItem* item, int column) {
    return item->text(column);
}

QDateTime readDateTime(const QString& text) {
    const QLocale loc;
    const QString t = text.trimmed();
    for (const QString& fmt : {loc.dateTimeFormat(QLocale::ShortFormat), loc.dateFormat(QLocale::ShortFormat)}) {
        const QDateTime dt = loc.toDateTime(t, fmt);
        if (dt.isValid())
            return dt;
    }
    // Durations and clock times ("3:07", "01:02:03") are read as times of day.
    for (const char* fmt : {"H:mm:ss", "H:mm", "m:ss", "mm:ss"}) {
        const QTime tm = QTime::fromString(t, QLatin1String(fmt));
        // One fixed date for all times lets them compare by time of day alone.
        if (tm.isValid())
            return QDateTime(QDate(1899, 12, 30), tm);
    }
    return QDateTime();
}

int sign(qint64 v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}
}  // namespace

int CompareListItems(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column, TSortKind kind, bool ascending) {
    const QString ta = cellText(a, column), tb = cellText(b, column);
    int r = 0;
    switch (kind) {
        case skText: {
            QCollator col;
            col.setCaseSensitivity(Qt::CaseInsensitive);
            r = sign(col.compare(ta, tb));
            break;
        }
        case skNumber:
            // Keys are never negative, so the difference cannot overflow.
            r = sign(NumericSortKey(ta) - NumericSortKey(tb));
            break;
        case skDateTime: {
            const QDateTime da = readDateTime(ta), db = readDateTime(tb);
            // One invalid cell gives -1 or 1 and two give 0, which keeps the order consistent for
            // the sort.
            if (!da.isValid() || !db.isValid())
                r = int(da.isValid()) - int(db.isValid());
            else
                r = sign(db.msecsTo(da));
            break;
        }
    }
    // Equal cells give 0 in both directions, so the stable sort keeps their order when descending
    // too.
    return ascending ? r : -r;
}

void SortListView(QTreeWidget* list, int column, TSortKind kind, bool ascending) {
    QList<QTreeWidgetItem*> items;
    // Rows lose their selection when taken out of the list, so it is saved here with the current
    // item.
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    QTreeWidgetItem* current = list->currentItem();
    while (list->topLevelItemCount() > 0) items << list->takeTopLevelItem(0);
    std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* x, QTreeWidgetItem* y) {
        return CompareListItems(x, y, column, kind, ascending) < 0;
    });
    list->addTopLevelItems(items);
    for (QTreeWidgetItem* i : selected) i->setSelected(true);
    // NoUpdate leaves the selection just restored as it is.
    if (current)
        list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
}

void SortListColumn(QTreeWidget* list, int column, TSortKind kind) {
    const char* prop = "tvdSortTags";
    QList<QVariant> tags = list->property(prop).toList();
    while (tags.size() <= column) tags << 0;
    const bool ascending = tags[column].toInt() == 0;
    SortListView(list, column, kind, ascending);
    tags[column] = ascending ? 1 : 0;
    list->setProperty(prop, tags);
}
