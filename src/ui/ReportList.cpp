/*
 * Turns a tree widget into a flat multi-column list whose rows can be replaced wholesale.
 * selectionMark() picks one remembered row from the current selection. rebuild() reads that mark
 * before clearing, since clearing drops the selection. It then reselects the same row number in
 * the new rows when one exists.
 */
#include "ui/ReportList.h"

#include <QHeaderView>

ReportList::ReportList(const std::vector<Column>& columns, QWidget* parent) : QTreeWidget(parent) {
    // No root decoration and no expanding: items are only ever top-level, so the tree behaves as a
    // flat list.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setColumnCount(static_cast<int>(columns.size()));
    QStringList titles;
    for (const Column& c : columns) titles << c.title;
    setHeaderLabels(titles);
    // Without stretching, the last column keeps its configured width instead of filling the view.
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) setColumnWidth(i, columns[i].width);
    // Without focus the selection is not shown.
    QPalette p = palette();
    // Inactive highlight colours equal the base and text colours, so selected rows look unselected
    // while the list has no focus.
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Inactive, QPalette::Base));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Inactive, QPalette::Text));
    setPalette(p);
}

int ReportList::selectionMark() const {
    QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), current.parent())) return current.row();
    int mark = -1;
    // With rows 2 and 5 selected and the current row 7 not selected, the mark is 2.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (mark < 0 || index.row() < mark) mark = index.row();
    return mark;
}

void ReportList::rebuild(const std::vector<QStringList>& rows) {
    // Read before clear(), which removes the items and with them the selection.
    int mark = selectionMark();
    // Updates stay off while all rows are replaced, so the view repaints once at the end.
    setUpdatesEnabled(false);
    clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const QStringList& cells : rows) items << new QTreeWidgetItem(cells);
    addTopLevelItems(items);
    // The mark is a row number, not an item: with mark 4 and three new rows nothing is selected.
    if (mark >= 0 && mark < topLevelItemCount()) {
        QTreeWidgetItem* item = topLevelItem(mark);
        setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollToItem(item);
    }
    setUpdatesEnabled(true);
}

QStringList ReportList::rowTexts(int row) const {
    QStringList cells;
    // A row that does not exist yields an empty list.
    if (QTreeWidgetItem* item = topLevelItem(row))
        for (int c = 0; c < columnCount(); ++c) cells << item->text(c);
    return cells;
}
