#pragma once
// The list views of the service and session panels: report mode with fixed columns,
// several rows selectable, whole rows selected, the selection hidden while the list has
// no focus. rebuild() replaces every row and selects the remembered selection mark's
// row number again when the new list still has it.
#include <vector>

#include <QStringList>
#include <QTreeWidget>

class ReportList : public QTreeWidget {
    Q_OBJECT
public:
    struct Column {
        QString title;
        int width;   // pixels
    };

    ReportList(const std::vector<Column>& columns, QWidget* parent = nullptr);

    // The row the operator selected last (the current row while it is selected, else
    // the first selected row), or -1.
    int selectionMark() const;
    // Deletes all rows and appends rows (one cell per column; missing cells stay empty).
    void rebuild(const std::vector<QStringList>& rows);
    // The row's cell texts, for tests and screenshots.
    QStringList rowTexts(int row) const;
};
