// The read-only result grid: one fixed header row, one fixed row-number
// column, one row per dose report whose cells hold several values drawn one
// below the other. A view: it paints only the visible rows and asks its
// cell source for texts it was not given.
#pragma once

#include <QAbstractScrollArea>

#include <memory>
#include <string>
#include <vector>

class GridCellSource;

class CVeloraCtrl : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CVeloraCtrl(QWidget* parent = nullptr);
    ~CVeloraCtrl() override;

    // Not owned; nullptr for none. Cells without a text of their own ask it.
    void setCellSource(GridCellSource* source);

    void setListMode(bool on);
    bool listMode() const;

    // Keeps existing rows/columns, creates or destroys them at the end; new
    // rows get the default height and one line; the selection is cleared.
    void setRowCount(int rows);
    void setColumnCount(int columns);
    int rowCount() const;
    int columnCount() const;
    void setFixedRowCount(int rows);
    void setFixedColumnCount(int columns);
    int fixedRowCount() const;
    int fixedColumnCount() const;

    // position -1 appends; the heading becomes the text of row 0; the width
    // is the heading's extent. Returns the new column's index, -1 on failure.
    int insertColumn(const QString& heading, int position = -1);
    bool deleteColumn(int column);
    bool deleteRow(int row);
    // The given rows in one pass, for deleting many at once; returns how
    // many were deleted. Focus and selection follow as for deleteRow.
    int deleteRows(std::vector<int> rows);
    void deleteNonFixedRows();
    void deleteAllItems(); // every row and column

    // Stores a text of the cell's own (it then no longer asks the source),
    // recounts the values and raises the row's line count to it (never lowers).
    bool setItemText(int row, int column, const std::string& text);
    // The cell's own text, else the source's.
    std::string itemText(int row, int column) const;
    // Raises the row's line count to lines (never lowers); used by the
    // window for rows whose texts stay with the source.
    void raiseRowLineCount(int row, int lines);
    int rowLineCount(int row) const;
    bool setItemData(int row, int column, quint32 data);
    quint32 itemData(int row, int column) const;

    void setRowHeight(int row, int height);
    int rowHeight(int row) const; // one line
    void setColumnWidth(int column, int width);
    int columnWidth(int column) const;

    // Smallest and largest row and column over all selected cells; all -1
    // when nothing is selected.
    struct CellRange {
        int minRow = -1, minColumn = -1, maxRow = -1, maxColumn = -1;
        bool isValid() const { return minRow >= 0; }
    };
    CellRange selectedCellRange() const;
    bool isCellSelected(int row, int column) const;
    int selectedCount() const; // selected cells
    void clearSelection();
    // Clears the selection and selects row r across all columns.
    void selectRow(int row);
    void setFocusCell(int row, int column);
    int focusRow() const;    // -1 for none
    int focusColumn() const; // -1 for none

    void recomputeScrollBars();
    void redraw();
    // Every non-fixed column as wide as the widest of its heading and the
    // values in view, at most a third of the view.
    void autosizeColumnsToView();
    // The width a fixed cell needs to show text whole.
    int textWidth(const QString& text) const;

    // Number of values in a text of the "||" convention (at least 1).
    static int valueCount(const std::string& text);

    // The cell's rectangle in viewport coordinates as drawn now, its grid
    // lines included (the last column of pixels and the last two rows);
    // empty for an invalid cell.
    QRect cellRect(int row, int column) const;
    // The text margin of every cell: one space of the grid's font.
    int cellMargin() const;
    int defaultColumnWidth() const;
    int defaultRowHeight() const;

signals:
    // Around every selection made with the mouse or the keyboard.
    void selectionChanging(int row, int column);
    void selectionChanged(int row, int column);
    // Button release.
    void clicked(int row, int column);
    // Left-button release over a valid cell (the command message to the parent).
    void commandReleased();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
