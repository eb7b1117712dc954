/*
 * Draws and operates a grid of text cells whose first rows and columns stay put while the rest
 * scrolls. Cell text comes from the grid's own map of exceptions first and otherwise from the cell
 * source, which is asked anew when cells are painted. Events update the state in Private (focus,
 * anchor, selection, mouse mode) and the scroll bars, then ask the viewport to repaint; paint()
 * works out the rows and columns in view from that state. Code that changes rows, columns or sizes
 * also has to see that the scroll ranges are recomputed, since conversion between view and content
 * coordinates uses the bar values.
 */
#include "ui/grid/CVeloraCtrl.h"

#include "ui/grid/GridCellSource.h"
#include "ui/grid/GridRows.h"
#include "ui/grid/GridSelection.h"
#include "ui/grid/GridValues.h"

#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kDividerCapture = 3;
constexpr int kAutoScrollMs = 25;
// Beyond the rows in view, autosizing measures at most this many rows spread
// evenly over the grid: asking the source for every text of 100 000 rows
// would stall the window for a double-click.
constexpr int kAutosizeSampleRows = 2000;
// One wheel notch (120) scrolls by 120 * 3 / 360 = 1 row.
constexpr int kWheelRowsPerTurn = 3;
constexpr int kWheelTurn = 360;

const QColor kSelectedBackground(169, 178, 202);
const QColor kSeparatorColour(80, 80, 80);
const QColor kColumnLineColour(192, 192, 192);
const QColor kRowLineColour(110, 110, 110);

// The default {-1, -1} stands for no cell and is rejected by valid(). Check valid() before
// isFixed(), which compares with upper bounds only and would count {-1, -1} as fixed.
struct CellId {
    int row = -1;
    int column = -1;
    bool operator==(const CellId&) const = default;
};

// Row offsets are summed as long long, while scroll bars and QRect take int; an offset beyond the
// int range ends at the limit instead of wrapping round to the other sign.
int clampToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Every other pixel in the separator colour, the rest left as it was.
QBrush dottedBrush() {
    QImage tile(2, 1, QImage::Format_ARGB32);
    tile.setPixelColor(0, 0, kSeparatorColour);
    tile.setPixelColor(1, 0, Qt::transparent);
    return QBrush(tile);
}

} // namespace

// The state of the control. Row and column numbers are positions in the grid and change when
// something before them is inserted or deleted; the keys of rows and columns stay with them. That
// is why texts and data go by key, while focus, anchor, pressCell and the selections have to be
// adjusted by hand.
struct CVeloraCtrl::Private {
    // What the held button is doing. A press picks the mode, moves act on it and the release
    // returns to Idle. OnFixedCell and RemovedFromSelection ignore pointer moves, so a drag begun
    // on a heading or on a cell just deselected selects nothing.
    enum class Mouse { Idle, OnFixedCell, SelectingRows, SelectingCells, RemovedFromSelection, SizingColumn };
    struct Column {
        int width;
        std::uint32_t key;
    };

    explicit Private(CVeloraCtrl* owner) : q(owner), dots(dottedBrush()) {}

    CVeloraCtrl* q;
    GridCellSource* source = nullptr; // not owned
    bool listMode = false;
    GridRows rows;
    std::vector<Column> columns;
    // Only counts up, even over deleteAllItems(), so a new column cannot pick up texts or data
    // that belonged to a deleted one.
    std::uint32_t nextColumnKey = 0;
    int fixedRows = 0;
    int fixedColumns = 0;
    // Only the cells given a text or datum of their own (the header row and a
    // few more); keyed by row and column keys, so that deleting a row or
    // column moves nothing else.
    std::unordered_map<std::uint64_t, std::string> texts;
    std::unordered_map<std::uint64_t, quint32> data;
    GridSelection selection;
    GridSelection previousSelection; // what a Ctrl-drag extends
    CellId focus;
    // The corner that stays put while Shift or a drag extends a range. A press on a fixed cell can
    // put it in the fixed band; selectRange() cuts the range to the other cells.
    CellId anchor;

    int margin = 3;
    int defaultWidth = 40;

    Mouse mouse = Mouse::Idle;
    CellId pressCell;
    QPoint pressPos;
    QPoint lastPos; // the auto-scroll timer works from it
    int sizingColumn = -1;
    int sizingLeft = 0;
    int sizingX = 0;
    // Stays false for a press and release at the same spot, so that a mere click on a border
    // leaves the width alone.
    bool sizingMoved = false;
    QTimer autoScroll;
    int wheelRemainder = 0;
    QBrush dots;

    int rowCount() const { return rows.count(); }
    int columnCount() const { return static_cast<int>(columns.size()); }
    bool validRow(int row) const { return row >= 0 && row < rowCount(); }
    bool validColumn(int column) const { return column >= 0 && column < columnCount(); }
    bool valid(CellId cell) const { return validRow(cell.row) && validColumn(cell.column); }
    bool isFixed(CellId cell) const { return cell.row < fixedRows || cell.column < fixedColumns; }
    // Row key in the upper 32 bits, column key in the lower: keys 5 and 2 give 5 * 2^32 + 2 =
    // 21474836482. setRowCount(), autosizeWidth() and eraseColumnCells() take the halves apart
    // again. Row and column have to be valid, as the column index is not checked here.
    std::uint64_t cellKey(int row, int column) const {
        return (static_cast<std::uint64_t>(rows.key(row)) << 32) | columns[column].key;
    }

    void updateMetrics();

    // Geometry. Offsets count from the top-left corner of cell (0, 0); view
    // coordinates are the viewport's, where fixed rows and columns stay put.
    int columnOffset(int column) const;
    int fixedWidth() const { return columnOffset(fixedColumns); }
    int fixedHeight() const { return clampToInt(rows.top(fixedRows)); }
    int viewX(int column) const;
    int viewY(int row) const;
    int contentRight() const;
    int contentBottom() const;
    int columnAtOffset(long long offset) const;
    CellId cellAt(QPoint pos) const;
    CellId cellAtClamped(QPoint pos) const;
    int dividerAt(QPoint pos) const;

    void recomputeScrollBars();
    // lines: how far a step goes inside a row taller than the page.
    int rowStepTarget(int value, bool down, int lines = 1) const;
    int pageHeight() const { return std::max(0, q->viewport()->height() - fixedHeight()); }
    bool tallerThanPage(int row) const { return row >= fixedRows && rows.extent(row) > pageHeight(); }
    int alignToRow(int value) const;
    int topRow() const;
    void ensureVisible(CellId cell);

    // Cells.
    const std::string* ownText(int row, int column) const;
    void eraseColumnCells(std::uint32_t columnKey);
    void eraseRowCells(int row);
    // viewOnly: the fixed rows and the rows in view only.
    int autosizeWidth(int column, bool viewOnly = false);

    // Selection.
    int stepRow(int from, int direction) const;
    int stepColumn(int from, int direction) const;
    void selectRange(CellId from, CellId to);
    void extendDrag(CellId cell);
    void moveFocusTo(CellId cell, bool extend);
    CellId keyTarget(const QKeyEvent& event, bool& handled);
    void autoScrollStep();
    void adjustForDeletedRow(int row);

    // Drawing.
    void paint(QPainter& painter, const QRect& dirty);
    void paintCells(QPainter& painter, const QRect& clip, int firstRow, int lastRow, int firstColumn,
                    int lastColumn);
    void paintCell(QPainter& painter, int row, int column, const QRect& rect, const std::string& text);
    void paintValue(QPainter& painter, std::string_view value, const QRect& rect) const;
};

// --- metrics and geometry --------------------------------------------------

void CVeloraCtrl::Private::updateMetrics() {
    // Only the defaults change here. Columns keep the width they have; defaultWidth goes to
    // columns that setColumnCount() adds later. The row height rounds up: a line spacing of 15
    // gives (45 + 1) / 2 = 23.
    const QFontMetrics metrics(q->font());
    margin = metrics.horizontalAdvance(QLatin1Char(' '));
    defaultWidth = metrics.horizontalAdvance(QStringLiteral(" XXXXXXXXXXXX "));
    // One and a half lines, so that descenders and underscores stay inside the cell.
    rows.setDefaultHeight((metrics.lineSpacing() * 3 + 1) / 2);
}

int CVeloraCtrl::Private::columnOffset(int column) const {
    int offset = 0;
    for (int c = 0; c < column && c < columnCount(); ++c)
        offset += columns[c].width;
    return offset;
}

int CVeloraCtrl::Private::viewX(int column) const {
    const int offset = columnOffset(column);
    return column < fixedColumns ? offset : offset - q->horizontalScrollBar()->value();
}

int CVeloraCtrl::Private::viewY(int row) const {
    const long long offset = rows.top(row);
    return clampToInt(row < fixedRows ? offset : offset - q->verticalScrollBar()->value());
}

int CVeloraCtrl::Private::contentRight() const {
    if (columnCount() <= fixedColumns)
        return fixedWidth();
    return columnOffset(columnCount()) - q->horizontalScrollBar()->value();
}

int CVeloraCtrl::Private::contentBottom() const {
    if (rowCount() <= fixedRows)
        return fixedHeight();
    return clampToInt(rows.totalHeight() - q->verticalScrollBar()->value());
}

// The comparison is strict, so a column of width 0 is never hit: with widths 40, 0 and 30, offset
// 40 passes columns 0 and 1 and lands in column 2. Offsets past the last column give -1.
int CVeloraCtrl::Private::columnAtOffset(long long offset) const {
    if (offset < 0)
        return -1;
    long long right = 0;
    for (int c = 0; c < columnCount(); ++c) {
        right += columns[c].width;
        if (offset < right)
            return c;
    }
    return -1;
}

// Pointer positions inside the fixed band are content offsets already; beyond it the bar value is
// added. With a band 24 high and the bar at 100, y 10 stays 10 and y 30 becomes 130. If either
// axis misses, the result is {-1, -1}, not a half-filled cell.
CellId CVeloraCtrl::Private::cellAt(QPoint pos) const {
    CellId cell;
    if (pos.x() < 0 || pos.y() < 0)
        return cell;
    const int fixedH = fixedHeight();
    const int fixedW = fixedWidth();
    const long long rowOffset = pos.y() < fixedH ? pos.y() : pos.y() + q->verticalScrollBar()->value();
    const long long columnOffsetAt = pos.x() < fixedW ? pos.x() : pos.x() + q->horizontalScrollBar()->value();
    const int row = rows.rowAt(rowOffset);
    const int column = columnAtOffset(columnOffsetAt);
    if (row < 0 || column < 0)
        return cell;
    return {row, column};
}

// The non-fixed cell nearest to the pointer within the cells in view: a drag
// keeps selecting while the pointer leaves the cells.
CellId CVeloraCtrl::Private::cellAtClamped(QPoint pos) const {
    const int left = fixedWidth();
    const int top = fixedHeight();
    const int right = std::min(q->viewport()->width(), contentRight()) - 1;
    const int bottom = std::min(q->viewport()->height(), contentBottom()) - 1;
    if (right < left || bottom < top)
        return {};
    return cellAt({std::clamp(pos.x(), left, right), std::clamp(pos.y(), top, bottom)});
}

// The column whose right border lies within the capture range of the pointer
// in the fixed row band; near a cell's left border that is the column before.
int CVeloraCtrl::Private::dividerAt(QPoint pos) const {
    // Borders can be gripped in the fixed rows only. For a column from x 40 to 100 with a
    // neighbour on its left, x 97 to 99 grips its own right border, x 40 to 42 the border of the
    // column before, and 43 to 96 none. In a very narrow column its own border wins, as it is
    // tested first.
    if (pos.y() < 0 || pos.y() >= fixedHeight() || columns.empty())
        return -1;
    const CellId cell = cellAt(pos);
    if (cell.column < 0) {
        const int right = contentRight();
        return pos.x() >= right && pos.x() - right < kDividerCapture ? columnCount() - 1 : -1;
    }
    const int left = viewX(cell.column);
    const int right = left + columns[cell.column].width;
    if (right - pos.x() <= kDividerCapture)
        return cell.column;
    if (pos.x() - left < kDividerCapture && cell.column > 0)
        return cell.column - 1;
    return -1;
}

// A bar value of 0 puts the first scrolling row directly below the fixed band, and the maximum
// puts the end of the content at the bottom of the view: 1000 pixels of rows in a page of 300 give
// 0 to 700. QScrollBar pulls its value into a new range by itself, so the view does not stay past
// the end after rows go.
void CVeloraCtrl::Private::recomputeScrollBars() {
    QWidget* view = q->viewport();
    const int pageHeight = std::max(0, view->height() - fixedHeight());
    const long long contentHeight = rows.totalHeight() - rows.top(fixedRows);
    QScrollBar* vertical = q->verticalScrollBar();
    vertical->setRange(0, clampToInt(std::max(0LL, contentHeight - pageHeight)));
    vertical->setPageStep(std::max(1, pageHeight));
    vertical->setSingleStep(std::max(1, rows.defaultHeight()));

    const int pageWidth = std::max(0, view->width() - fixedWidth());
    const int contentWidth = columnOffset(columnCount()) - fixedWidth();
    QScrollBar* horizontal = q->horizontalScrollBar();
    horizontal->setRange(0, std::max(0, contentWidth - pageWidth));
    horizontal->setPageStep(std::max(1, pageWidth));
    horizontal->setSingleStep(std::max(1, defaultWidth / 4));
}

// The scroll value that puts the next (or previous) row at the top; inside a
// row taller than the page, the value lines further, so that every line of it
// comes into view.
int CVeloraCtrl::Private::rowStepTarget(int value, bool down, int lines) const {
    // Example with a default height of 20, a page of 100 and a row 250 high at offset 0: going
    // down, value 0 leads to 20, 40 and so on up to 150, where the end of the row shows, and from
    // there to 250, the next row. Going up from 250 leads to 150 first, then 130, and at last to
    // 0.
    const long long base = rows.top(fixedRows);
    const long long page = pageHeight();
    const long long step = static_cast<long long>(std::max(1, rows.defaultHeight())) * std::max(1, lines);
    if (down) {
        const int row = rows.rowAt(base + value);
        if (row >= 0 && tallerThanPage(row)) {
            const long long end = rows.top(row) - base + rows.extent(row) - page;
            if (value < end)
                return clampToInt(std::min<long long>(value + step, end));
        }
        if (row < 0 || row + 1 >= rowCount())
            return q->verticalScrollBar()->maximum();
        return clampToInt(rows.top(row + 1) - base);
    }
    if (value <= 0)
        return 0;
    // The pixel above the value names the row: with rows of 20, value 40 looks at 39 and goes to
    // 20, the row before, while value 30 looks at 29 and goes to 20 as well, the top of the row
    // already cut.
    const int row = rows.rowAt(base + value - 1);
    if (row < fixedRows)
        return 0;
    const long long top = rows.top(row) - base;
    if (tallerThanPage(row))
        return clampToInt(std::max(top, std::min<long long>(value - step, top + rows.extent(row) - page)));
    return clampToInt(top);
}

// The scroll value that puts the top of the row at the value's offset at the
// top; a row taller than the page is left where the page put it.
int CVeloraCtrl::Private::alignToRow(int value) const {
    // With rows of 20, value 130 becomes 120. The test against fixedRows also covers the -1 that
    // rowAt() gives past the end, and the value is then left as it is.
    const long long base = rows.top(fixedRows);
    const int row = rows.rowAt(base + value);
    return row < fixedRows || tallerThanPage(row) ? value : clampToInt(rows.top(row) - base);
}

int CVeloraCtrl::Private::topRow() const {
    return rows.rowAt(rows.top(fixedRows) + q->verticalScrollBar()->value());
}

// Scrolls each axis by the least that brings the cell in, and an axis on which the cell is fixed
// not at all. In a page of 100 at value 0, a row from 120 to 140 moves the bar to 40. For a row
// from 200 to 350, taller than the page, min() takes 200 rather than 250, so its start shows.
void CVeloraCtrl::Private::ensureVisible(CellId cell) {
    if (!valid(cell))
        return;
    QWidget* view = q->viewport();
    if (cell.row >= fixedRows) {
        const long long base = rows.top(fixedRows);
        const long long top = rows.top(cell.row) - base;
        const long long bottom = top + rows.extent(cell.row);
        const int page = std::max(0, view->height() - fixedHeight());
        QScrollBar* bar = q->verticalScrollBar();
        // A row taller than the page that is in view stays where the user scrolled it.
        if (bottom - top > page && top < bar->value() + page && bottom > bar->value()) {
        } else if (top < bar->value())
            bar->setValue(clampToInt(top));
        else if (bottom > bar->value() + page)
            bar->setValue(clampToInt(std::min(top, bottom - page)));
    }
    if (cell.column >= fixedColumns) {
        const int base = fixedWidth();
        const int left = columnOffset(cell.column) - base;
        const int right = left + columns[cell.column].width;
        const int page = std::max(0, view->width() - base);
        QScrollBar* bar = q->horizontalScrollBar();
        if (left < bar->value())
            bar->setValue(left);
        else if (right > bar->value() + page)
            bar->setValue(std::min(left, right - page));
    }
}

// --- cells -----------------------------------------------------------------

const std::string* CVeloraCtrl::Private::ownText(int row, int column) const {
    // Null means that the text has to come from the source. The pointer leads into the map and
    // holds until that entry is erased. The early return spares a lookup for each painted cell in
    // a grid without texts of its own.
    if (texts.empty())
        return nullptr;
    auto it = texts.find(cellKey(row, column));
    return it == texts.end() ? nullptr : &it->second;
}

void CVeloraCtrl::Private::eraseColumnCells(std::uint32_t columnKey) {
    auto inColumn = [columnKey](const auto& entry) {
        return static_cast<std::uint32_t>(entry.first & 0xffffffffU) == columnKey;
    };
    std::erase_if(texts, inColumn);
    std::erase_if(data, inColumn);
}

// Has to run while the row still exists, because cellKey() reads the row's key; deleteRow() and
// deleteRows() call it before they erase from rows.
void CVeloraCtrl::Private::eraseRowCells(int row) {
    if (texts.empty() && data.empty())
        return;
    for (int column = 0; column < columnCount(); ++column) {
        texts.erase(cellKey(row, column));
        data.erase(cellKey(row, column));
    }
}

// Measures a sample of rows and returns the width of the widest single value plus margins and
// edges; a cell with several values counts the widest one, not their sum. viewOnly takes just the
// fixed rows and those in view. Otherwise up to kAutosizeSampleRows data rows are measured in
// full, and larger grids by the fixed rows, the rows in view, an even spread and the grid's own
// texts.
int CVeloraCtrl::Private::autosizeWidth(int column, bool viewOnly) {
    const QFontMetrics metrics(q->font());
    int widest = 0;
    auto measure = [&](int row, const std::string& text) {
        // The raised edges of a fixed cell, the grid line of the others, and a pixel to spare.
        const int edges = (row < fixedRows || column < fixedColumns) ? 4 : 2;
        for (std::string_view value : gridvalues::splitValues(text)) {
            if (value != gridvalues::kFakeLine)
                widest = std::max(widest, metrics.horizontalAdvance(toQString(value)) + 2 * margin + edges);
        }
    };
    std::vector<int> sample;
    const int dataRows = rowCount() - fixedRows;
    if (viewOnly) {
        for (int row = 0; row < fixedRows; ++row)
            sample.push_back(row);
        const int first = std::max(topRow(), fixedRows);
        const int last = rows.rowAt(rows.top(fixedRows) + q->verticalScrollBar()->value() + pageHeight());
        for (int row = first; row >= fixedRows && row <= (last < 0 ? rowCount() - 1 : last); ++row)
            sample.push_back(row);
    } else if (dataRows <= kAutosizeSampleRows) {
        for (int row = 0; row < rowCount(); ++row)
            sample.push_back(row);
    } else {
        for (int row = 0; row < fixedRows; ++row)
            sample.push_back(row);
        const int first = std::max(topRow(), fixedRows);
        const int last = rows.rowAt(rows.top(fixedRows) + q->verticalScrollBar()->value() +
                                    std::max(0, q->viewport()->height() - fixedHeight()));
        for (int row = first; row >= 0 && row <= (last < 0 ? rowCount() - 1 : last); ++row)
            sample.push_back(row);
        // 10 000 data rows are sampled at every fifth row: i = 3 gives 3 * 10000 / 2000 = 15. The
        // product is taken in long long, since 1999 times a few million rows would overflow int.
        for (int i = 0; i < kAutosizeSampleRows; ++i)
            sample.push_back(fixedRows +
                             static_cast<int>(static_cast<long long>(i) * dataRows / kAutosizeSampleRows));
        std::sort(sample.begin(), sample.end());
        sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
        // Texts of the grid's own are few and all measured.
        const std::uint32_t columnKey = columns[column].key;
        // Relies on row keys rising from top to bottom, so that a key below that of the first data
        // row belongs to a fixed row. The 0 or fixedRows passed to measure() only tells it which
        // edges to add.
        const std::uint32_t firstDataKey = rows.key(fixedRows);
        for (const auto& [key, text] : texts) {
            if (static_cast<std::uint32_t>(key & 0xffffffffU) == columnKey)
                measure(static_cast<std::uint32_t>(key >> 32) < firstDataKey ? 0 : fixedRows, text);
        }
    }
    // Calls of cellText() are made between beginFetch() and endFetch(), here as in paint() and
    // itemText(); keep new calls inside such a pair.
    if (source)
        source->beginFetch();
    for (int row : sample) {
        if (const std::string* own = ownText(row, column))
            measure(row, *own);
        else if (source)
            measure(row, source->cellText(row, column));
    }
    if (source)
        source->endFetch();
    // Autosizing gives a column at most a third of the view: in a view of 900 a widest text of 350
    // gives 300. Empty columns keep two margins, and the outer max() keeps the result at 1 or
    // more, since a width of 0 would hide the column.
    const int limit = std::max(2 * margin, q->viewport()->width() / 3);
    return std::max(1, std::min(std::max(widest, 2 * margin), limit));
}

// --- selection ---------------------------------------------------------------

// The next row of non-zero height among the non-fixed rows, -1 for none.
int CVeloraCtrl::Private::stepRow(int from, int direction) const {
    for (int row = from + direction; row < rowCount(); row += direction) {
        if (row < fixedRows)
            return -1;
        if (rows.extent(row) > 0)
            return row;
    }
    return -1;
}

int CVeloraCtrl::Private::stepColumn(int from, int direction) const {
    for (int column = from + direction; column < columnCount(); column += direction) {
        if (column < fixedColumns)
            return -1;
        if (columns[column].width > 0)
            return column;
    }
    return -1;
}

// Cells between the two over the non-fixed part; whole rows in list mode.
void CVeloraCtrl::Private::selectRange(CellId from, CellId to) {
    // Adds to the selection rather than replacing it; callers reset it first. With one fixed row
    // and no fixed columns, from (0, 2) to (4, 1) selects rows 1 to 4 and columns 1 to 2.
    const int firstRow = std::max(std::min(from.row, to.row), fixedRows);
    const int lastRow = std::max(from.row, to.row);
    if (listMode) {
        selection.add(firstRow, lastRow, fixedColumns, columnCount() - 1);
    } else {
        const int firstColumn = std::max(std::min(from.column, to.column), fixedColumns);
        selection.add(firstRow, lastRow, firstColumn, std::max(from.column, to.column));
    }
}

// Starts again from previousSelection at each step, so cells drop out when the drag turns back:
// with the anchor in row 2, going to row 6 and back to 4 leaves rows 2 to 4. selectionChanging
// goes out before anything changes, so a slot still reads the old focus; selectionChanged follows
// with the release of the button.
void CVeloraCtrl::Private::extendDrag(CellId cell) {
    emit q->selectionChanging(cell.row, cell.column);
    focus = cell;
    selection = previousSelection;
    selectRange(anchor, cell);
    q->viewport()->update();
}

// The keyboard counterpart of extendDrag(): it drops the whole old selection and sends both
// signals itself. With extend the anchor stays; if there is none, the old focus takes its place,
// so this must be settled before focus is overwritten.
void CVeloraCtrl::Private::moveFocusTo(CellId cell, bool extend) {
    emit q->selectionChanging(cell.row, cell.column);
    if (!extend)
        anchor = cell;
    else if (!valid(anchor))
        anchor = valid(focus) ? focus : cell;
    focus = cell;
    selection.clear();
    selectRange(anchor, cell);
    ensureVisible(cell);
    q->viewport()->update();
    emit q->selectionChanged(cell.row, cell.column);
}

// Where a key moves the focus; handled is false for keys the grid leaves
// to its parent.
CellId CVeloraCtrl::Private::keyTarget(const QKeyEvent& event, bool& handled) {
    // Not a pure query: arrow and page keys may scroll the vertical bar. When nothing but
    // scrolling is due, the present focus is returned, and keyPressEvent() then leaves focus and
    // selection alone. Without a usable cell the result is {-1, -1} with handled still true, so
    // the key does not pass on to the parent.
    handled = true;
    const bool ctrl = event.modifiers() & Qt::ControlModifier;
    const int firstRow = stepRow(fixedRows - 1, 1);
    const int lastRow = stepRow(rowCount(), -1);
    const int firstColumn = stepColumn(fixedColumns - 1, 1);
    const int lastColumn = stepColumn(columnCount(), -1);
    const int key = event.key();
    const bool moveKey = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left ||
                         key == Qt::Key_Right || key == Qt::Key_Tab || key == Qt::Key_Backtab ||
                         key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Home ||
                         key == Qt::Key_End;
    if (!moveKey) {
        handled = false;
        return {};
    }
    if (firstRow < 0 || firstColumn < 0)
        return {};
    if (!valid(focus))
        return {firstRow, firstColumn};

    CellId target = focus;
    auto orStay = [](int step, int stay) { return step < 0 ? stay : step; };
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const bool down = key == Qt::Key_Down;
        // Through the lines of a row taller than the page before leaving it.
        if (tallerThanPage(focus.row)) {
            QScrollBar* bar = q->verticalScrollBar();
            const long long top = rows.top(focus.row) - rows.top(fixedRows);
            // The bar value at which the last line of the row is at the bottom of the page. Down
            // scrolls until this is reached; Up scrolls while the row's top is above the view and
            // the row still reaches into it. Otherwise the focus moves to the neighbouring row.
            const long long end = top + rows.extent(focus.row) - pageHeight();
            if (down ? bar->value() < end
                     : bar->value() > top && bar->value() < top + rows.extent(focus.row)) {
                bar->setValue(rowStepTarget(bar->value(), down));
                return focus;
            }
        }
        target.row = orStay(stepRow(focus.row, down ? 1 : -1), focus.row);
        break;
    }
    case Qt::Key_Left:
        target.column = orStay(stepColumn(focus.column, -1), focus.column);
        break;
    case Qt::Key_Right:
        target.column = orStay(stepColumn(focus.column, 1), focus.column);
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        const bool back = key == Qt::Key_Backtab || (event.modifiers() & Qt::ShiftModifier);
        const int column = stepColumn(focus.column, back ? -1 : 1);
        // At the end of a row Tab goes on to the first column of the next one, and backwards to
        // the last column of the row before; in the very last or first cell the target stays put.
        if (column >= 0) {
            target.column = column;
        } else if (const int row = stepRow(focus.row, back ? -1 : 1); row >= 0) {
            target = {row, back ? lastColumn : firstColumn};
        }
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // The focus moves by as many rows as the page scrolled; at the end of
        // the scroll range to the first or last row.
        const bool down = key == Qt::Key_PageDown;
        const int before = topRow();
        const int valueBefore = q->verticalScrollBar()->value();
        // triggerAction() runs the constructor's actionTriggered handler too, so the alignment to
        // a row is already done when topRow() is read again. If the top row goes from 10 to 25, a
        // focus in row 12 moves to 27.
        q->verticalScrollBar()->triggerAction(down ? QAbstractSlider::SliderPageStepAdd
                                                   : QAbstractSlider::SliderPageStepSub);
        const int moved = topRow() - before;
        // The same top row with a changed value means the page moved within one row, and the focus
        // stays; an unchanged value means the end of the range.
        if (moved != 0)
            target.row = std::clamp(focus.row + moved, firstRow, lastRow);
        else if (q->verticalScrollBar()->value() == valueBefore)
            target.row = down ? lastRow : firstRow;
        break;
    }
    case Qt::Key_Home:
        target = ctrl ? CellId{firstRow, firstColumn} : CellId{focus.row, firstColumn};
        break;
    case Qt::Key_End:
        target = ctrl ? CellId{lastRow, lastColumn} : CellId{focus.row, lastColumn};
        break;
    default:
        break;
    }
    return target;
}

// While the button is held outside the cells, the selection follows as if
// the arrow keys were pressed.
void CVeloraCtrl::Private::autoScrollStep() {
    if (mouse != Mouse::SelectingRows && mouse != Mouse::SelectingCells) {
        autoScroll.stop();
        return;
    }
    if (!valid(focus))
        return;
    // Works from lastPos, since a pointer held still sends no move events. Each tick goes one row
    // or column further, which ensureVisible() scrolls into view; at the edge of the grid the
    // target equals the focus and nothing happens.
    CellId target = focus;
    const int bottom = std::min(q->viewport()->height(), contentBottom());
    if (lastPos.y() >= bottom)
        target.row = std::max(stepRow(focus.row, 1), focus.row);
    else if (lastPos.y() < fixedHeight() && stepRow(focus.row, -1) >= 0)
        target.row = stepRow(focus.row, -1);
    if (lastPos.x() >= q->viewport()->width())
        target.column = std::max(stepColumn(focus.column, 1), focus.column);
    else if (lastPos.x() < fixedWidth() && stepColumn(focus.column, -1) >= 0)
        target.column = stepColumn(focus.column, -1);
    if (target == focus)
        return;
    extendDrag(target);
    ensureVisible(target);
}

// To be called once per deleted row, from the last one up. With rows 3 and 5 deleted and the focus
// in 5, taking 3 first would turn the focus into 4 and miss that its row is gone.
void CVeloraCtrl::Private::adjustForDeletedRow(int row) {
    for (CellId* cell : {&focus, &anchor, &pressCell}) {
        if (cell->row == row)
            *cell = {};
        else if (cell->row > row)
            --cell->row;
    }
    if (row < fixedRows)
        --fixedRows;
}

// --- drawing ---------------------------------------------------------------

void CVeloraCtrl::Private::paint(QPainter& painter, const QRect& dirty) {
    const QPalette& palette = q->palette();
    const QRect view = q->viewport()->rect();
    const int fixedW = std::min(fixedWidth(), view.width());
    const int fixedH = std::min(fixedHeight(), view.height());
    const int right = std::min(contentRight(), view.width());
    const int bottom = std::min(contentBottom(), view.height());

    painter.setClipRect(dirty);
    // The viewport is set to WA_OpaquePaintEvent, so Qt clears nothing: this fill has to cover the
    // dirty area, and it remains visible where there are no cells.
    painter.fillRect(dirty, palette.color(QPalette::Dark));
    const QColor fixedBackground = palette.color(QPalette::Button);
    painter.fillRect(QRect(0, 0, std::min(fixedW, right), fixedH), fixedBackground);
    painter.fillRect(QRect(fixedW, 0, right - fixedW, fixedH), fixedBackground);
    painter.fillRect(QRect(0, fixedH, fixedW, bottom - fixedH), fixedBackground);
    painter.fillRect(QRect(fixedW, fixedH, right - fixedW, bottom - fixedH), palette.color(QPalette::Base));
    if (rowCount() == 0 || columnCount() == 0)
        return;

    const long long vertical = q->verticalScrollBar()->value();
    const long long horizontal = q->horizontalScrollBar()->value();
    // Non-fixed rows and columns in view, found on the prefix sums.
    int firstRow = -1;
    // With -1 and -2 the loops below run over nothing when no scrolling row is in the dirty area;
    // paintCells() and the grid lines both test for a negative first index.
    int lastRow = -2;
    const int fromY = std::max(fixedH, dirty.top());
    const int toY = std::min(bottom, dirty.bottom() + 1);
    if (rowCount() > fixedRows && fromY < toY) {
        firstRow = rows.rowAt(fromY + vertical);
        lastRow = rows.rowAt(toY - 1 + vertical);
        if (lastRow < 0)
            lastRow = rowCount() - 1;
    }
    int firstColumn = -1;
    int lastColumn = -2;
    const int fromX = std::max(fixedW, dirty.left());
    const int toX = std::min(right, dirty.right() + 1);
    if (columnCount() > fixedColumns && fromX < toX) {
        firstColumn = columnAtOffset(fromX + horizontal);
        lastColumn = columnAtOffset(toX - 1 + horizontal);
        if (lastColumn < 0)
            lastColumn = columnCount() - 1;
    }

    if (source)
        source->beginFetch();
    painter.setFont(q->font());
    const QRect scrolling(fixedW, fixedH, view.width() - fixedW, view.height() - fixedH);
    // Four passes with their own clips: scrolling cells, the corner, the fixed rows and the fixed
    // columns. The clip keeps a cell that is half scrolled away from drawing over the fixed band.
    paintCells(painter, scrolling & dirty, firstRow, lastRow, firstColumn, lastColumn);
    paintCells(painter, QRect(0, 0, fixedW, fixedH) & dirty, 0, fixedRows - 1, 0, fixedColumns - 1);
    paintCells(painter, QRect(fixedW, 0, view.width() - fixedW, fixedH) & dirty, 0, fixedRows - 1,
               firstColumn, lastColumn);
    paintCells(painter, QRect(0, fixedH, fixedW, view.height() - fixedH) & dirty, firstRow, lastRow, 0,
               fixedColumns - 1);
    if (source)
        source->endFetch();

    // Grid lines over the non-fixed cells; fixed cells have their raised edges.
    painter.setClipRect(scrolling & dirty);
    // The lines come after the cells because a selected cell's background reaches into the upper
    // of the two pixels of the row line. Column lines use the last pixel of the width, row lines
    // the last two of the height.
    for (int column = firstColumn; column >= 0 && column <= lastColumn; ++column) {
        if (columns[column].width > 0)
            painter.fillRect(QRect(viewX(column) + columns[column].width - 1, fixedH, 1, bottom - fixedH),
                             kColumnLineColour);
    }
    for (int row = firstRow; row >= 0 && row <= lastRow; ++row) {
        const long long extent = rows.extent(row);
        if (extent > 0)
            painter.fillRect(QRect(fixedW, clampToInt(viewY(row) + extent - 2), right - fixedW, 2),
                             kRowLineColour);
    }

    if (mouse == Mouse::SizingColumn) {
        painter.setClipRect(dirty);
        // White combined by XOR inverts what is below, so the line shows on light and dark cells
        // alike. It has to go over freshly drawn cells: a second XOR on the same pixels would
        // erase it.
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.fillRect(QRect(sizingX - 1, 0, 2, view.height()), Qt::white);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

void CVeloraCtrl::Private::paintCells(QPainter& painter, const QRect& clip, int firstRow, int lastRow,
                                      int firstColumn, int lastColumn) {
    if (clip.isEmpty() || firstRow < 0 || firstColumn < 0)
        return;
    painter.setClipRect(clip);
    std::string fetched;
    for (int row = firstRow; row <= lastRow; ++row) {
        const int height = clampToInt(rows.extent(row));
        if (height <= 0)
            continue;
        const int y = viewY(row);
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const int width = columns[column].width;
            if (width <= 0)
                continue;
            const std::string* text = ownText(row, column);
            if (!text) {
                fetched = source ? source->cellText(row, column) : std::string();
                text = &fetched;
            }
            paintCell(painter, row, column, QRect(viewX(column), y, width, height), *text);
        }
    }
}

// The rectangle includes the cell's last pixel column and row, where the grid
// lines go; the cell itself is drawn inside them.
void CVeloraCtrl::Private::paintCell(QPainter& painter, int row, int column, const QRect& rect,
                                     const std::string& text) {
    const QPalette& palette = q->palette();
    const bool fixed = isFixed({row, column});
    int left = rect.x();
    int top = rect.y();
    int right = rect.x() + rect.width() - 1;   // exclusive
    int bottom = rect.y() + rect.height() - 1; // exclusive
    const int cellLeft = left;
    const int cellRight = right;

    QColor textColour = palette.color(QPalette::WindowText);
    if (!fixed && selection.contains(row, column)) {
        QColor background = kSelectedBackground;
        // The focus colour shows only on a selected cell, so a focus set by setFocusCell() alone,
        // or left on a cell taken out with Ctrl, is not visible.
        if (focus == CellId{row, column}) {
            background = palette.color(QPalette::Highlight);
            textColour = palette.color(QPalette::HighlightedText);
        }
        painter.fillRect(QRect(left, top, right - left, bottom - top), background);
    }
    if (fixed) {
        const QColor light = palette.color(QPalette::Light);
        const QColor shadow = palette.color(QPalette::Shadow);
        painter.fillRect(QRect(left, top, right - left, 1), light);
        painter.fillRect(QRect(left, top, 1, bottom - top), light);
        painter.fillRect(QRect(left, bottom - 1, right - left, 1), shadow);
        painter.fillRect(QRect(right - 1, top, 1, bottom - top), shadow);
        ++left;
        ++top;
        --right;
        --bottom;
    }
    // Across a space; up and down only a pixel, so that the descent of the
    // text fits the line.
    left += margin;
    top += 1;
    right -= margin;
    bottom -= 1;
    if (bottom <= top)
        return;

    painter.setPen(textColour);
    const std::vector<std::string_view> values = gridvalues::splitValues(text);
    if (values.size() == 1) {
        // A cell spanning a row cut by the view shows its text at the top of the part in view.
        const int viewTop = row < fixedRows ? 0 : fixedHeight();
        const int viewBottom = q->viewport()->height();
        if (top < viewTop || bottom > viewBottom) {
            const int shownTop = std::max(top, viewTop);
            // One line of the row, less the pixel taken off above and below. If a row covers y -40
            // to 160 below a band of 24 and a line is 24 high, the text goes to y 24 to 46 instead
            // of the middle of the row.
            const int line = std::max(1, rows.height(row) - 2);
            paintValue(painter, values.front(),
                       QRect(left, shownTop, right - left, std::min(line, bottom - shownTop)));
            return;
        }
        paintValue(painter, values.front(), QRect(left, top, right - left, bottom - top));
        return;
    }
    // Each value gets a block closed by a dotted line over the full cell width, margins included.
    // An empty value or kFakeLine still has its block and line, but draws no text.
    for (const gridvalues::Block& block : gridvalues::layoutBlocks(values, top, bottom - top)) {
        const std::string_view value = values[block.value];
        if (!value.empty() && value != gridvalues::kFakeLine)
            paintValue(painter, value, QRect(left, block.top, right - left, block.bottom - block.top));
        painter.fillRect(QRect(cellLeft, block.bottom, cellRight - cellLeft, 1), dots);
    }
}

void CVeloraCtrl::Private::paintValue(QPainter& painter, std::string_view value, const QRect& rect) const {
    if (rect.width() <= 0 || rect.height() <= 0 || value.empty())
        return;
    const QString elided = painter.fontMetrics().elidedText(toQString(value), Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
}

// --- the control -----------------------------------------------------------

CVeloraCtrl::CVeloraCtrl(QWidget* parent) : QAbstractScrollArea(parent), d(std::make_unique<Private>(this)) {
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the sizing cursor over a
    // border in mouseMoveEvent() would not appear.
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    d->updateMetrics();
    d->autoScroll.setInterval(kAutoScrollMs);
    connect(&d->autoScroll, &QTimer::timeout, this, [this] { d->autoScrollStep(); });
    // Arrow clicks on the vertical bar move by whole rows, as the wheel does;
    // a page leaves a whole row at the top.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        // At this signal Qt has set the slider position but not yet the value; it takes the value
        // from the position afterwards. So value() is still the old one, and setting the position
        // here replaces the step Qt had planned.
        QScrollBar* bar = verticalScrollBar();
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            bar->setSliderPosition(d->rowStepTarget(bar->value(), true));
            break;
        case QAbstractSlider::SliderSingleStepSub:
            bar->setSliderPosition(d->rowStepTarget(bar->value(), false));
            break;
        case QAbstractSlider::SliderPageStepAdd:
        case QAbstractSlider::SliderPageStepSub:
            // At the maximum nothing is aligned, or the end could not be reached by paging: with
            // rows of 20 and a maximum of 690, aligning would go back to 680 and leave 10 pixels
            // hidden.
            if (bar->sliderPosition() < bar->maximum())
                bar->setSliderPosition(d->alignToRow(bar->sliderPosition()));
            break;
        default:
            break;
        }
    });
    d->recomputeScrollBars();
}

CVeloraCtrl::~CVeloraCtrl() = default;

// The pointer is used again at later paints, so the source has to live until it is replaced. With
// null, cells without a text of their own are blank.
void CVeloraCtrl::setCellSource(GridCellSource* source) {
    d->source = source;
    viewport()->update();
}

void CVeloraCtrl::setListMode(bool on) {
    d->selection.clear();
    d->listMode = on;
    viewport()->update();
}

bool CVeloraCtrl::listMode() const {
    return d->listMode;
}

void CVeloraCtrl::setRowCount(int rows) {
    rows = std::max(rows, 0);
    if (rows < d->rowCount() && (!d->texts.empty() || !d->data.empty())) {
        // Read before the resize, while the row still has a key. As keys rise with the row number,
        // this one comparison finds the entries of all rows that go; from 100 rows down to 10 it
        // is the key of row 10.
        const std::uint32_t firstGone = d->rows.key(rows);
        auto gone = [firstGone](const auto& entry) { return (entry.first >> 32) >= firstGone; };
        std::erase_if(d->texts, gone);
        std::erase_if(d->data, gone);
    }
    d->rows.resize(rows);
    d->fixedRows = std::min(d->fixedRows, rows);
    d->selection.clear();
    d->previousSelection.clear();
    for (auto* cell : {&d->focus, &d->anchor, &d->pressCell}) {
        if (cell->row >= rows)
            *cell = {};
    }
    d->recomputeScrollBars();
    viewport()->update();
}

void CVeloraCtrl::setColumnCount(int columns) {
    columns = std::max(columns, 0);
    while (d->columnCount() > columns) {
        d->eraseColumnCells(d->columns.back().key);
        d->columns.pop_back();
    }
    while (d->columnCount() < columns)
        d->columns.push_back({d->defaultWidth, d->nextColumnKey++});
    d->fixedColumns = std::min(d->fixedColumns, columns);
    d->selection.truncate(d->rowCount(), columns);
    d->previousSelection.truncate(d->rowCount(), columns);
    for (auto* cell : {&d->focus, &d->anchor, &d->pressCell}) {
        if (cell->column >= columns)
            *cell = {};
    }
    d->recomputeScrollBars();
    viewport()->update();
}

int CVeloraCtrl::rowCount() const {
    return d->rowCount();
}

int CVeloraCtrl::columnCount() const {
    return d->columnCount();
}

// Grows the grid if it has fewer rows than the fixed band needs. That comes first, since fixedRows
// must not exceed the row count. A focus that ends up inside the band is dropped.
void CVeloraCtrl::setFixedRowCount(int rows) {
    rows = std::max(rows, 0);
    if (rows > d->rowCount())
        setRowCount(rows);
    d->fixedRows = rows;
    if (d->focus.row >= 0 && d->focus.row < rows)
        d->focus = {};
    d->recomputeScrollBars();
    viewport()->update();
}

void CVeloraCtrl::setFixedColumnCount(int columns) {
    columns = std::max(columns, 0);
    if (columns > d->columnCount())
        setColumnCount(columns);
    d->fixedColumns = columns;
    if (d->focus.column >= 0 && d->focus.column < columns)
        d->focus = {};
    d->recomputeScrollBars();
    viewport()->update();
}

int CVeloraCtrl::fixedRowCount() const {
    return d->fixedRows;
}

int CVeloraCtrl::fixedColumnCount() const {
    return d->fixedColumns;
}

// Accepts 0 to columnCount() and -1 for the end; other positions return -1 and change nothing. An
// empty grid gets a first row, because the heading is stored as text of row 0.
int CVeloraCtrl::insertColumn(const QString& heading, int position) {
    if (position < -1 || position > d->columnCount())
        return -1;
    if (position == -1)
        position = d->columnCount();
    if (d->rowCount() == 0)
        setRowCount(1);
    const int width = QFontMetrics(font()).horizontalAdvance(heading) + 2 * d->margin;
    d->columns.insert(d->columns.begin() + position, {width, d->nextColumnKey++});
    if (position < d->fixedColumns)
        ++d->fixedColumns;
    // Cells keep their column keys, but the selected spans would name the
    // wrong columns.
    d->selection.clear();
    d->previousSelection.clear();
    for (auto* cell : {&d->focus, &d->anchor, &d->pressCell}) {
        if (cell->column >= position)
            ++cell->column;
    }
    setItemText(0, position, heading.toStdString());
    d->recomputeScrollBars();
    viewport()->update();
    return position;
}

bool CVeloraCtrl::deleteColumn(int column) {
    if (!d->validColumn(column))
        return false;
    d->eraseColumnCells(d->columns[column].key);
    d->columns.erase(d->columns.begin() + column);
    d->selection.removeColumn(column);
    d->previousSelection.removeColumn(column);
    for (auto* cell : {&d->focus, &d->anchor, &d->pressCell}) {
        if (cell->column == column)
            *cell = {};
        else if (cell->column > column)
            --cell->column;
    }
    if (column < d->fixedColumns)
        --d->fixedColumns;
    d->recomputeScrollBars();
    viewport()->update();
    return true;
}

bool CVeloraCtrl::deleteRow(int row) {
    if (!d->validRow(row))
        return false;
    d->eraseRowCells(row);
    d->rows.erase(row);
    d->selection.removeRow(row);
    d->previousSelection.removeRow(row);
    d->adjustForDeletedRow(row);
    d->recomputeScrollBars();
    viewport()->update();
    return true;
}

// Takes row numbers in any order; duplicates and invalid ones are dropped, and the result counts
// what is left. The numbers mean rows before the deletion, so the own texts are cleared before the
// rows go, and the selections get the whole sorted list at once.
int CVeloraCtrl::deleteRows(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::erase_if(rows, [this](int row) { return !d->validRow(row); });
    if (rows.empty())
        return 0;
    for (int row : rows)
        d->eraseRowCells(row);
    d->rows.eraseSorted(rows);
    d->selection.removeRows(rows);
    d->previousSelection.removeRows(rows);
    // From the last row down, so that each row number still means the row it named.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        d->adjustForDeletedRow(*it);
    d->recomputeScrollBars();
    viewport()->update();
    return static_cast<int>(rows.size());
}

void CVeloraCtrl::deleteNonFixedRows() {
    setRowCount(d->fixedRows);
}

void CVeloraCtrl::deleteAllItems() {
    d->rows.clear();
    d->columns.clear();
    d->texts.clear();
    d->data.clear();
    d->fixedRows = 0;
    d->fixedColumns = 0;
    d->selection.clear();
    d->previousSelection.clear();
    d->focus = d->anchor = d->pressCell = {};
    d->recomputeScrollBars();
    viewport()->update();
}

// An empty text still makes an entry, so the cell is blank instead of showing the source's text.
// The scroll ranges are not updated here, even if the row grows.
bool CVeloraCtrl::setItemText(int row, int column, const std::string& text) {
    if (!d->valid({row, column}))
        return false;
    d->texts[d->cellKey(row, column)] = text;
    d->rows.raiseLineCount(row, valueCount(text));
    viewport()->update();
    return true;
}

std::string CVeloraCtrl::itemText(int row, int column) const {
    if (!d->valid({row, column}))
        return {};
    if (const std::string* own = d->ownText(row, column))
        return *own;
    if (!d->source)
        return {};
    d->source->beginFetch();
    std::string text = d->source->cellText(row, column);
    d->source->endFetch();
    return text;
}

void CVeloraCtrl::raiseRowLineCount(int row, int lines) {
    if (d->validRow(row) && d->rows.raiseLineCount(row, lines))
        viewport()->update();
}

int CVeloraCtrl::rowLineCount(int row) const {
    return d->validRow(row) ? d->rows.lineCount(row) : 0;
}

bool CVeloraCtrl::setItemData(int row, int column, quint32 data) {
    if (!d->valid({row, column}))
        return false;
    d->data[d->cellKey(row, column)] = data;
    return true;
}

quint32 CVeloraCtrl::itemData(int row, int column) const {
    if (!d->valid({row, column}))
        return 0;
    auto it = d->data.find(d->cellKey(row, column));
    return it == d->data.end() ? 0 : it->second;
}

void CVeloraCtrl::setRowHeight(int row, int height) {
    if (!d->validRow(row))
        return;
    d->rows.setHeight(row, height);
    d->recomputeScrollBars();
    viewport()->update();
}

int CVeloraCtrl::rowHeight(int row) const {
    return d->validRow(row) ? d->rows.height(row) : -1;
}

// Width 0 hides the column: painting and the arrow keys skip it. Negative widths count as 0.
void CVeloraCtrl::setColumnWidth(int column, int width) {
    if (!d->validColumn(column))
        return;
    d->columns[column].width = std::max(width, 0);
    d->recomputeScrollBars();
    viewport()->update();
}

int CVeloraCtrl::columnWidth(int column) const {
    return d->validColumn(column) ? d->columns[column].width : -1;
}

CVeloraCtrl::CellRange CVeloraCtrl::selectedCellRange() const {
    const GridSelection::Bounds bounds = d->selection.bounds();
    return {bounds.minRow, bounds.minColumn, bounds.maxRow, bounds.maxColumn};
}

bool CVeloraCtrl::isCellSelected(int row, int column) const {
    return d->selection.contains(row, column);
}

int CVeloraCtrl::selectedCount() const {
    return clampToInt(d->selection.cellCount());
}

void CVeloraCtrl::clearSelection() {
    d->selection.clear();
    viewport()->update();
}

void CVeloraCtrl::selectRow(int row) {
    d->selection.clear();
    if (d->validRow(row) && d->columnCount() > 0)
        d->selection.add(row, row, 0, d->columnCount() - 1);
    viewport()->update();
}

void CVeloraCtrl::setFocusCell(int row, int column) {
    d->focus = d->valid({row, column}) ? CellId{row, column} : CellId{};
    viewport()->update();
}

int CVeloraCtrl::focusRow() const {
    return d->focus.row;
}

int CVeloraCtrl::focusColumn() const {
    return d->focus.column;
}

void CVeloraCtrl::autosizeColumnsToView() {
    for (int column = d->fixedColumns; column < d->columnCount(); ++column)
        d->columns[column].width = d->autosizeWidth(column, true);
    d->recomputeScrollBars();
    viewport()->update();
}

int CVeloraCtrl::textWidth(const QString& text) const {
    return QFontMetrics(font()).horizontalAdvance(text) + 2 * d->margin + 4;
}

// setItemText() and raiseRowLineCount() leave the ranges alone; after a batch of them one call
// here brings the ranges up to date.
void CVeloraCtrl::recomputeScrollBars() {
    d->recomputeScrollBars();
}

void CVeloraCtrl::redraw() {
    viewport()->update();
}

int CVeloraCtrl::valueCount(const std::string& text) {
    return gridvalues::valueCount(text);
}

QRect CVeloraCtrl::cellRect(int row, int column) const {
    if (!d->valid({row, column}))
        return {};
    return QRect(d->viewX(column), d->viewY(row), d->columns[column].width, clampToInt(d->rows.extent(row)));
}

int CVeloraCtrl::cellMargin() const {
    return d->margin;
}

int CVeloraCtrl::defaultColumnWidth() const {
    return d->defaultWidth;
}

int CVeloraCtrl::defaultRowHeight() const {
    return d->rows.defaultHeight();
}

// --- events ----------------------------------------------------------------

void CVeloraCtrl::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    d->paint(painter, event->rect());
}

void CVeloraCtrl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    d->recomputeScrollBars();
}

void CVeloraCtrl::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    d->lastPos = d->pressPos = pos;
    // Kept for every button, because the release reports this cell in clicked, wherever the
    // pointer is by then.
    d->pressCell = d->cellAt(pos);
    d->mouse = Private::Mouse::Idle;
    if (event->button() != Qt::LeftButton)
        return;

    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const CellId cell = d->pressCell;
    if (!shift) {
        if (d->valid(cell))
            d->anchor = cell;
    } else if (!d->valid(d->anchor)) {
        d->anchor = d->valid(d->focus) ? d->focus : cell;
    }

    if (const int divider = d->dividerAt(pos); divider >= 0) {
        d->mouse = Private::Mouse::SizingColumn;
        d->sizingColumn = divider;
        d->sizingLeft = d->viewX(divider);
        d->sizingX = std::max(pos.x(), d->sizingLeft + 1);
        d->sizingMoved = false;
        viewport()->update();
        return;
    }
    if (!d->valid(cell))
        return;
    if (d->isFixed(cell)) {
        d->mouse = Private::Mouse::OnFixedCell;
        return;
    }
    if (ctrl && d->selection.contains(cell.row, cell.column)) {
        emit selectionChanging(cell.row, cell.column);
        d->focus = cell;
        if (d->listMode)
            d->selection.remove(cell.row, cell.row, 0, d->columnCount() - 1);
        else
            d->selection.remove(cell.row, cell.row, cell.column, cell.column);
        d->mouse = Private::Mouse::RemovedFromSelection;
        viewport()->update();
        return;
    }
    // The base to which extendDrag() adds the new range: with Ctrl what is selected now, otherwise
    // nothing. A plain click is a drag over one cell.
    d->previousSelection = ctrl ? d->selection : GridSelection();
    d->mouse = d->listMode ? Private::Mouse::SelectingRows : Private::Mouse::SelectingCells;
    d->extendDrag(cell);
    d->autoScroll.start();
}

void CVeloraCtrl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    d->lastPos = pos;
    switch (d->mouse) {
    case Private::Mouse::SizingColumn: {
        // The column cannot get narrower than one pixel.
        const int x = std::max(pos.x(), d->sizingLeft + 1);
        if (pos != d->pressPos)
            d->sizingMoved = true;
        if (x != d->sizingX) {
            const int height = viewport()->height();
            // Repaints the strip of the old line and then that of the new one; both must match the
            // rectangle paint() draws, or remnants of the line would stay.
            viewport()->update(QRect(d->sizingX - 1, 0, 2, height));
            d->sizingX = x;
            viewport()->update(QRect(d->sizingX - 1, 0, 2, height));
        }
        break;
    }
    case Private::Mouse::SelectingRows:
    case Private::Mouse::SelectingCells: {
        const CellId cell = d->cellAtClamped(pos);
        if (d->valid(cell) && !(cell == d->focus))
            d->extendDrag(cell);
        break;
    }
    case Private::Mouse::Idle:
        if (event->buttons() == Qt::NoButton) {
            if (d->dividerAt(pos) >= 0)
                viewport()->setCursor(Qt::SizeHorCursor);
            else
                viewport()->unsetCursor();
        }
        break;
    default:
        break;
    }
}

void CVeloraCtrl::mouseReleaseEvent(QMouseEvent* event) {
    // The mode is copied and reset first, so slots called below find the grid idle. The signals go
    // out in the order selectionChanged, clicked, commandReleased; after sizing at most
    // commandReleased is sent. clicked is sent even for {-1, -1} and for other buttons,
    // commandReleased just for the left button on a valid cell.
    const Private::Mouse mode = d->mouse;
    d->mouse = Private::Mouse::Idle;
    d->autoScroll.stop();
    const CellId pressed = d->pressCell;
    if (mode == Private::Mouse::SizingColumn) {
        if (d->sizingMoved)
            setColumnWidth(d->sizingColumn, std::max(1, d->sizingX - d->sizingLeft));
        viewport()->update();
    } else {
        if (mode == Private::Mouse::SelectingRows || mode == Private::Mouse::SelectingCells ||
            mode == Private::Mouse::RemovedFromSelection)
            emit selectionChanged(d->focus.row, d->focus.column);
        emit clicked(pressed.row, pressed.column);
    }
    if (event->button() == Qt::LeftButton && d->valid(pressed))
        emit commandReleased();
}

void CVeloraCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int divider = event->button() == Qt::LeftButton ? d->dividerAt(pos) : -1;
    if (divider < 0) {
        // Qt sends a double-click in place of the second press, so it is handled as one; otherwise
        // the second of two quick clicks would select nothing.
        mousePressEvent(event);
        return;
    }
    d->lastPos = d->pressPos = pos;
    d->pressCell = d->cellAt(pos);
    d->mouse = Private::Mouse::Idle;
    setColumnWidth(divider, d->autosizeWidth(divider));
}

void CVeloraCtrl::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Partial deltas of smooth wheels add up to whole rows.
    d->wheelRemainder += delta * kWheelRowsPerTurn;
    // Three deltas of 40 add 120 each and make one step of 360. Integer division rounds towards
    // zero, so the remainder keeps its sign: a delta of -160 gives -480, one step down and -120
    // left over.
    const int steps = d->wheelRemainder / kWheelTurn;
    d->wheelRemainder -= steps * kWheelTurn;
    QScrollBar* bar = verticalScrollBar();
    for (int i = 0; i < std::abs(steps); ++i)
        bar->setValue(d->rowStepTarget(bar->value(), steps < 0, kWheelRowsPerTurn));
    event->accept();
}

void CVeloraCtrl::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && ctrl) {
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        // Calls the base class directly, because the grid's own focusNextPrevChild() refuses to
        // move the focus.
        QAbstractScrollArea::focusNextPrevChild(!back);
        return;
    }
    bool handled = false;
    const CellId target = d->keyTarget(*event, handled);
    if (!handled) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!d->valid(target) || target == d->focus)
        return;
    // Shift+Tab means going back, not extending the selection.
    const bool extend = (event->modifiers() & Qt::ShiftModifier) && !tab;
    d->moveFocusTo(target, extend);
}

void CVeloraCtrl::scrollContentsBy(int, int) {
    // The whole view is repainted, since the fixed rows and columns stay where they are and the
    // picture cannot be shifted as one piece.
    viewport()->update();
}

// Tab moves between cells; Ctrl+Tab leaves the grid (keyPressEvent).
bool CVeloraCtrl::focusNextPrevChild(bool) {
    // With false, Qt passes a plain Tab on to keyPressEvent() instead of moving the focus to the
    // next widget.
    return false;
}

void CVeloraCtrl::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        d->updateMetrics();
        d->recomputeScrollBars();
        viewport()->update();
    }
}
