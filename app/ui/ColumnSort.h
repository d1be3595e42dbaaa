#pragma once

class QTreeWidget;

// Header clicks on the search, download and file lists sort them by the clicked column, as text,
// number or date and time as the column holds; a missing list is left alone.
void ConnectColumnSort(QTreeWidget* list);
