// The result grid as a real widget on the offscreen platform: selection by
// mouse and keyboard, row and column bookkeeping, divider sizing, the wheel,
// what it asks its cell source for, and its drawing checked pixel by pixel.
#include "ui/grid/CVeloraCtrl.h"
#include "ui/grid/GridCellSource.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <string>

#include <malloc.h>

namespace {

// makeGrid sets these sizes and the tests calculate positions from them. With three data columns
// the cells end at x = 30 + 3 * 100 = 330.
constexpr int kColumnWidth = 100;
constexpr int kRowNumberWidth = 30;
constexpr int kHeaderHeight = 25;

// Set up as the report window does: a header row, a row-number column and
// data columns, in list mode.
std::unique_ptr<CVeloraCtrl> makeGrid(int dataRows, int dataColumns, QSize size = {600, 400}) {
    auto grid = std::make_unique<CVeloraCtrl>();
    grid->resize(size);
    grid->setListMode(true);
    // Column 0 has no heading and becomes the fixed row-number column.
    grid->insertColumn(QString());
    grid->setColumnWidth(0, kRowNumberWidth);
    grid->setRowHeight(0, kHeaderHeight);
    grid->setFixedRowCount(1);
    grid->setFixedColumnCount(1);
    // insertColumn returns the index of the new column, which the width is then set for. Data
    // columns are numbered from 1, like data rows.
    for (int c = 1; c <= dataColumns; ++c)
        grid->setColumnWidth(grid->insertColumn(QStringLiteral("Column %1").arg(c)), kColumnWidth);
    // The header is row 0 and counts as a row, so data rows run from 1 to dataRows.
    grid->setRowCount(dataRows + 1);
    // The number is stored as text and moves with its row. The deletion test uses it to tell which
    // rows are left.
    for (int r = 1; r <= dataRows; ++r)
        grid->setItemText(r, 0, std::to_string(r));
    // The scroll ranges depend on the sizes and counts set above. A test that raises line counts
    // afterwards calls this again.
    grid->recomputeScrollBars();
    grid->show();
    return grid;
}

// The point follows the scroll position and is in viewport coordinates. For a cell scrolled out of
// view it lies outside the visible area, where a click would not reach the cell.
QPoint centre(const CVeloraCtrl& grid, int row, int column) {
    return grid.cellRect(row, column).center();
}

void click(CVeloraCtrl& grid, int row, int column, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, centre(grid, row, column));
}

// The scan starts at the header row, so a header selected by mistake shows up as row 0. Column 1
// stands for the whole row, which holds in list mode.
QList<int> selectedRows(const CVeloraCtrl& grid) {
    QList<int> rows;
    for (int r = 0; r < grid.rowCount(); ++r) {
        if (grid.isCellSelected(r, 1))
            rows << r;
    }
    return rows;
}

// Both ends are included, so range(2, 5) is 2, 3, 4, 5.
QList<int> range(int first, int last) {
    QList<int> rows;
    for (int r = first; r <= last; ++r)
        rows << r;
    return rows;
}

// A row partly covered by the header counts as scrolled away, since its top lies above the
// header's lower edge. The result is the row count if no row qualifies.
int topVisibleRow(const CVeloraCtrl& grid) {
    int row = 1;
    while (row < grid.rowCount() && grid.cellRect(row, 1).y() < kHeaderHeight)
        ++row;
    return row;
}

// Comparing the RGB values leaves out how each colour was specified, which QColor's own comparison
// would include.
bool isColour(const QImage& image, int x, int y, const QColor& colour) {
    return image.pixelColor(x, y).rgb() == colour.rgb();
}

// toX is not included, unlike in a QRect, whose right() is its last pixel.
int countInRow(const QImage& image, int y, int fromX, int toX, const QColor& colour) {
    int count = 0;
    for (int x = fromX; x < toX; ++x)
        count += isColour(image, x, y, colour) ? 1 : 0;
    return count;
}

// Anything darker than 100 counts as text, and that includes the dotted separators with their grey
// of 80. Callers therefore choose ranges that leave a separator row out. The row line of 110 and
// the column line of 192 are too light to count. The upper ends are not included.
bool hasTextPixel(const QImage& image, int fromX, int toX, int fromY, int toY) {
    for (int y = fromY; y < toY; ++y) {
        for (int x = fromX; x < toX; ++x) {
            if (qGray(image.pixel(x, y)) < 100)
                return true;
        }
    }
    return false;
}

// Large blocks come from mmap and are counted apart.
std::size_t heapInUse() {
    // mallinfo2 belongs to glibc. The two fields are the bytes in use in the heap and the bytes in
    // mapped blocks. Without the second, a large array for the rows would not show up at all.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Counts what the grid asks and checks that it asks inside a fetch batch.
class CountingSource : public GridCellSource {
public:
    void beginFetch() override {
        ++begins;
        inBatch = true;
    }
    void endFetch() override {
        ++ends;
        inBatch = false;
    }
    std::string cellText(int row, int column) override {
        ++calls;
        // Once set, the flag stays set, so a single request outside a batch is still seen after
        // the painting.
        outsideBatch = outsideBatch || !inBatch;
        minRow = std::min(minRow, row);
        maxRow = std::max(maxRow, row);
        if (row == 0)
            askedForHeader = true;
        // Two values, each closed by a separator, which suits the two-line rows of the test. Row
        // and column in the text show whose cell was asked for.
        return "r" + std::to_string(row) + "c" + std::to_string(column) + "||second||";
    }
    // Assigning a new object brings all counters and limits back to their initial values.
    void reset() { *this = CountingSource(); }

    int begins = 0, ends = 0, calls = 0;
    // The limits start beyond any real row, so the first request sets both of them.
    int minRow = INT_MAX, maxRow = -1;
    bool inBatch = false, outsideBatch = false, askedForHeader = false;
};

// Keys written as "S+Down C+End Tab" (S = Shift, C = Ctrl).
void pressKeys(CVeloraCtrl& grid, const QString& keys) {
    static const QHash<QString, Qt::Key> names = {{"Up", Qt::Key_Up},         {"Down", Qt::Key_Down},
                                                  {"Left", Qt::Key_Left},     {"Right", Qt::Key_Right},
                                                  {"Tab", Qt::Key_Tab},       {"Backtab", Qt::Key_Backtab},
                                                  {"PageUp", Qt::Key_PageUp}, {"PageDown", Qt::Key_PageDown},
                                                  {"Home", Qt::Key_Home},     {"End", Qt::Key_End}};
    for (QString token : keys.split(' ', Qt::SkipEmptyParts)) {
        Qt::KeyboardModifiers modifiers;
        // Prefixes are stripped one at a time: "S+C+End" first gives Shift and "C+End", then Ctrl
        // and "End". Requiring more than two characters keeps the loop from consuming a token down
        // to nothing.
        while (token.size() > 2 && token[1] == '+') {
            modifiers |= token[0] == 'S' ? Qt::ShiftModifier : Qt::ControlModifier;
            token = token.mid(2);
        }
        // An unknown name stops the key sequence here, where a plain lookup would silently send
        // some default key.
        QVERIFY2(names.contains(token), qPrintable(token));
        QTest::keyClick(&grid, names[token], modifiers);
    }
}

} // namespace

// The slots share no members: each builds its own grid, nearly always with makeGrid, sends real
// mouse, key or wheel events and then asks the grid for its state or compares a grabbed picture of
// the viewport. Qt Test calls the slot with the suffix _data first and runs the test of that name
// once per row it adds. Row 0 is the header and column 0 holds the row numbers, so data starts at
// (1, 1) throughout.
class CVeloraCtrlTest : public QObject {
    Q_OBJECT
private slots:
    void valueCount_data();
    void valueCount();
    void mouseSelection_data();
    void mouseSelection();
    void mouseSignals_data();
    void mouseSignals();
    void dragSelection_data();
    void dragSelection();
    void cellModeSelectsRectangles();
    void dragBeyondTheCellsScrollsAndExtends();
    void keyboardMoves_data();
    void keyboardMoves();
    void pageKeysMoveByWhatScrolled();
    void focusMovesScrollTheCellIntoView();
    void tabStaysInTheGridCtrlTabLeaves();
    void setRowCountKeepsRowsAndClearsSelection();
    void deletingRowsAdjustsFocus_data();
    void deletingRowsAdjustsFocus();
    void dividerDrag_data();
    void dividerDrag();
    void dividersAreCaughtInTheHeaderOnly();
    void zeroWidthHidesAColumn();
    void doubleClickOnDividerAutosizes_data();
    void doubleClickOnDividerAutosizes();
    void lineCountsRaiseButNeverLower_data();
    void lineCountsRaiseButNeverLower();
    void multiValueCellsAreDrawnInBands_data();
    void multiValueCellsAreDrawnInBands();
    void linesEdgesAndSelectionColours();
    void wheelScrollsOneRowPerNotch_data();
    void wheelScrollsOneRowPerNotch();
    void fixedRowStaysWhenScrolled();
    void sourceIsAskedForVisibleCellsOnly();
    void memoryPerRowStaysSmall();
    void tallRowIsReadToItsLastLine_data();
    void tallRowIsReadToItsLastLine();
    void singleLineRowsHoldTheirDescent();
};

// The rule behind the rows: a separator closes a value, and text after the last separator is one
// more. "a||b||c" has two separators and a rest, so 3, while "a||b||" has no rest, so 2. The
// result is never below 1, even for an empty text. Markers and empty values in the middle count
// like any other.
void CVeloraCtrlTest::valueCount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("three values, two separators") << "a||b||c" << 3;
    QTest::newRow("trailing separator instead of the third") << "a||b||" << 2;
    QTest::newRow("no separator") << "abc" << 1;
    QTest::newRow("empty text") << "" << 1;
    QTest::newRow("separator only") << "||" << 1;
    QTest::newRow("event value with a marker") << "CT||fake_line||" << 2;
    QTest::newRow("missing value as a space") << " ||" << 1;
    QTest::newRow("empty middle value") << "a||||b" << 3;
}

void CVeloraCtrlTest::valueCount() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(CVeloraCtrl::valueCount(text.toStdString()), count);
}

// Actions: cN click row N, sN Shift+click, kN Ctrl+click, ksN Ctrl+Shift+click,
// hN click the header of column N, nN click row N's number (fixed column).
void CVeloraCtrlTest::mouseSelection_data() {
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("click") << "c3" << QList<int>{3};
    QTest::newRow("click replaces") << "c3 c6" << QList<int>{6};
    QTest::newRow("shift extends from the anchor") << "c2 s5" << range(2, 5);
    QTest::newRow("shift upwards") << "c5 s2" << range(2, 5);
    // The anchor stays at 4 through both Shift clicks. The second one replaces the range 4 to 7
    // with 2 to 4 instead of adding to it.
    QTest::newRow("shift again keeps the anchor") << "c4 s7 s2" << range(2, 4);
    QTest::newRow("ctrl adds") << "c2 k5" << QList<int>{2, 5};
    // The Ctrl click moves the anchor to 4, so Ctrl+Shift adds 4 to 6 and keeps row 1.
    QTest::newRow("ctrl+shift adds a range") << "c1 k4 ks6" << QList<int>{1, 4, 5, 6};
    QTest::newRow("ctrl on a selected row removes exactly it") << "c2 s6 k4" << QList<int>{2, 3, 5, 6};
    QTest::newRow("ctrl removal of a lone row") << "c3 k3" << QList<int>{};
    // A press on a selected row could begin something else, but a plain click has to reduce the
    // selection to that row.
    QTest::newRow("click on a selected row collapses to it") << "c2 s6 c4" << QList<int>{4};
    QTest::newRow("header click selects nothing") << "h2" << QList<int>{};
    QTest::newRow("header click keeps the selection") << "c3 h1" << QList<int>{3};
    QTest::newRow("row-number click selects nothing") << "n4" << QList<int>{};
}

void CVeloraCtrlTest::mouseSelection() {
    QFETCH(QString, actions);
    QFETCH(QList<int>, rows);
    auto grid = makeGrid(8, 3);
    for (const QString& action : actions.split(' ')) {
        // "ks" is tested before the single letter, because its first letter is a valid action
        // itself. "ks6" gives the kind "ks" and the number 6.
        const QString kind = action.left(action.startsWith("ks") ? 2 : 1);
        const int n = action.mid(kind.size()).toInt();
        if (kind == "c")
            click(*grid, n, 2);
        else if (kind == "s")
            click(*grid, n, 2, Qt::ShiftModifier);
        else if (kind == "k")
            click(*grid, n, 2, Qt::ControlModifier);
        else if (kind == "ks")
            click(*grid, n, 2, Qt::ControlModifier | Qt::ShiftModifier);
        else if (kind == "h")
            click(*grid, 0, n);
        else if (kind == "n")
            click(*grid, n, 0);
    }
    QCOMPARE(selectedRows(*grid), rows);
    // Whole rows over the data columns; the row numbers are not selected.
    QCOMPARE(grid->selectedCount(), rows.size() * 3);
    for (int r : rows) {
        QVERIFY(grid->isCellSelected(r, 3));
        QVERIFY(!grid->isCellSelected(r, 0));
    }
    // The range is the bounding box of the selection, so gaps do not show in it: rows 2 and 5 give
    // 2 to 5.
    const CVeloraCtrl::CellRange range = grid->selectedCellRange();
    if (rows.isEmpty()) {
        QVERIFY(!range.isValid());
        // With nothing selected the upper bound is -1, which makes a loop from the minimum to the
        // maximum run zero times.
        QCOMPARE(range.maxRow, -1);
    } else {
        QCOMPARE(range.minRow, rows.first());
        QCOMPARE(range.maxRow, rows.last());
        QCOMPARE(range.minColumn, 1);
        QCOMPARE(range.maxColumn, 3);
    }
}

void CVeloraCtrlTest::mouseSignals_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // The number is expected of both selection signals, the one on the press and the one on the
    // release.
    QTest::addColumn<int>("changed");
    QTest::newRow("data cell") << 4 << 2 << Qt::KeyboardModifiers() << 1;
    QTest::newRow("ctrl removal") << 2 << 1 << Qt::KeyboardModifiers(Qt::ControlModifier) << 1;
    QTest::newRow("header") << 0 << 2 << Qt::KeyboardModifiers() << 0;
}

void CVeloraCtrlTest::mouseSignals() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, changed);
    auto grid = makeGrid(6, 3);
    // Row 2 is selected before the spies exist, so this click is not counted, and the Ctrl case
    // finds a selected row to remove.
    click(*grid, 2, 1);
    QSignalSpy changing(grid.get(), &CVeloraCtrl::selectionChanging);
    QSignalSpy changedSpy(grid.get(), &CVeloraCtrl::selectionChanged);
    QSignalSpy clicked(grid.get(), &CVeloraCtrl::clicked);
    QSignalSpy command(grid.get(), &CVeloraCtrl::commandReleased);

    // Press and release are sent separately because the signals are tied to them:
    // selectionChanging comes with the press, selectionChanged, clicked and commandReleased with
    // the release. A header click changes no selection but is still reported as a click and a
    // command.
    QTest::mousePress(grid->viewport(), Qt::LeftButton, modifiers, centre(*grid, row, column));
    QCOMPARE(changing.size(), changed);
    QCOMPARE(changedSpy.size(), 0); // only on release
    QCOMPARE(clicked.size(), 0);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, modifiers, centre(*grid, row, column));

    QCOMPARE(changedSpy.size(), changed);
    if (changed)
        QCOMPARE(changedSpy.first(), (QList<QVariant>{row, column}));
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.first(), (QList<QVariant>{row, column}));
    QCOMPARE(command.size(), 1);

    // Outside every cell: a click, but no command.
    command.clear();
    // The cells end at x = 330 and the viewport is wider, so this point hits no cell.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(580, 380));
    QCOMPARE(command.size(), 0);
}

void CVeloraCtrlTest::dragSelection_data() {
    QTest::addColumn<int>("clickFirst"); // 0 for none
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("down") << 0 << 2 << 6 << Qt::KeyboardModifiers() << range(2, 6);
    QTest::newRow("up") << 0 << 6 << 3 << Qt::KeyboardModifiers() << range(3, 6);
    QTest::newRow("forgets the previous selection") << 1 << 4 << 5 << Qt::KeyboardModifiers() << range(4, 5);
    QTest::newRow("ctrl extends the previous selection")
        << 1 << 4 << 5 << Qt::KeyboardModifiers(Qt::ControlModifier) << QList<int>{1, 4, 5};
    // The header cannot be selected. The drag from row 3 to row 0 ends at row 1, for the selection
    // and for the focus.
    QTest::newRow("over the header keeps the data rows")
        << 0 << 3 << 0 << Qt::KeyboardModifiers() << range(1, 3);
}

void CVeloraCtrlTest::dragSelection() {
    QFETCH(int, clickFirst);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QList<int>, rows);
    auto grid = makeGrid(8, 3);
    if (clickFirst)
        click(*grid, clickFirst, 2);
    QSignalSpy changed(grid.get(), &CVeloraCtrl::selectionChanged);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, modifiers, centre(*grid, from, 2));
    const int step = from < to ? 1 : -1;
    // The pointer visits every row on the way, as a real drag does, and in column 3, so the focus
    // column has to follow from 2 to 3. The loop works in both directions because it runs until
    // one step past the target.
    for (int r = from + step; r != to + step; r += step)
        QTest::mouseMove(grid->viewport(), centre(*grid, r, 3));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, modifiers, centre(*grid, to, 3));
    QCOMPARE(selectedRows(*grid), rows);
    // One drag reports one change, however many rows it passed.
    QCOMPARE(changed.size(), 1);
    // A target in the header is raised to the first data row.
    QCOMPARE(grid->focusRow(), std::max(to, 1));
    QCOMPARE(grid->focusColumn(), 3);
}

void CVeloraCtrlTest::cellModeSelectsRectangles() {
    auto grid = makeGrid(6, 4);
    // Outside list mode a range is a rectangle of cells: rows 2 to 4 by columns 1 to 3 make 9.
    grid->setListMode(false);
    click(*grid, 2, 1);
    click(*grid, 4, 3, Qt::ShiftModifier);
    QCOMPARE(grid->selectedCount(), 9);
    QVERIFY(!grid->isCellSelected(3, 4));
    click(*grid, 3, 2, Qt::ControlModifier);
    // Ctrl on a selected cell removes just that cell. The bounding range below still spans the
    // whole rectangle, since the hole is in its middle.
    QCOMPARE(grid->selectedCount(), 8);
    QVERIFY(!grid->isCellSelected(3, 2));
    QVERIFY(grid->isCellSelected(3, 1));
    QVERIFY(grid->isCellSelected(3, 3));
    const CVeloraCtrl::CellRange range = grid->selectedCellRange();
    QCOMPARE((QList<int>{range.minRow, range.minColumn, range.maxRow, range.maxColumn}),
             (QList<int>{2, 1, 4, 3}));
    // The Ctrl+click made (3, 2) the anchor.
    QTest::keyClick(grid.get(), Qt::Key_Right, Qt::ShiftModifier);
    // Shift+Right extends from the new anchor and replaces the old rectangle, leaving (3, 2) and
    // (3, 3).
    QCOMPARE(grid->selectedCount(), 2);
    QVERIFY(grid->isCellSelected(3, 2));
    QVERIFY(grid->isCellSelected(3, 3));
}

// The auto-scroll timer moves the selection while the pointer stays below
// the cells; the test waits for it to have moved far enough.
void CVeloraCtrlTest::dragBeyondTheCellsScrollsAndExtends() {
    auto grid = makeGrid(100, 3);
    QWidget* view = grid->viewport();
    QTest::mousePress(view, Qt::LeftButton, {}, centre(*grid, 2, 1));
    // After this single move the pointer stays still, 10 pixels below the view, so further rows
    // can only come from the timer.
    QTest::mouseMove(view, QPoint(centre(*grid, 2, 1).x(), view->height() + 10));
    QTRY_VERIFY_WITH_TIMEOUT(grid->focusRow() >= 30, 10000);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(centre(*grid, 2, 1).x(), view->height() + 10));
    // The focus row is read after the release. Before it, the timer could still move the focus
    // between reading and comparing.
    const int last = grid->focusRow();
    QCOMPARE(selectedRows(*grid), range(2, last));
    QVERIFY(grid->verticalScrollBar()->value() > 0);
    // Scrolling has to keep up with the selection: the last row reached is fully inside the view.
    QVERIFY(grid->cellRect(last, 1).bottom() < view->height());
}

// The last column counts the selection signals, one for each key that really moves something. In
// "Left Left" from column 2 the second key is stopped at column 1 and adds none. Tab goes from (5,
// 2) to (5, 3) and then to (6, 1), so it skips the row numbers when wrapping.
void CVeloraCtrlTest::keyboardMoves_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("focusRow");
    QTest::addColumn<int>("focusColumn");
    QTest::addColumn<int>("changes");
    // Every case starts with a click on row 5, column 2, of 30 rows and 3 data columns.
    QTest::newRow("down") << "Down" << QList<int>{6} << 6 << 2 << 1;
    QTest::newRow("up") << "Up" << QList<int>{4} << 4 << 2 << 1;
    QTest::newRow("shift+down twice") << "S+Down S+Down" << range(5, 7) << 7 << 2 << 2;
    QTest::newRow("shift+up") << "S+Up" << range(4, 5) << 4 << 2 << 1;
    QTest::newRow("plain move drops the extension") << "S+Down Down" << QList<int>{7} << 7 << 2 << 2;
    QTest::newRow("left stops before the row numbers") << "Left Left" << QList<int>{5} << 5 << 1 << 1;
    QTest::newRow("right") << "Right" << QList<int>{5} << 5 << 3 << 1;
    QTest::newRow("right stops at the last column") << "Right Right" << QList<int>{5} << 5 << 3 << 1;
    QTest::newRow("home") << "Home" << QList<int>{5} << 5 << 1 << 1;
    QTest::newRow("end") << "End" << QList<int>{5} << 5 << 3 << 1;
    QTest::newRow("ctrl+home") << "C+Home" << QList<int>{1} << 1 << 1 << 1;
    QTest::newRow("ctrl+end") << "C+End" << QList<int>{30} << 30 << 3 << 1;
    QTest::newRow("shift+ctrl+end") << "S+C+End" << range(5, 30) << 30 << 3 << 1;
    QTest::newRow("tab") << "Tab" << QList<int>{5} << 5 << 3 << 1;
    QTest::newRow("tab wraps to the next row") << "Tab Tab" << QList<int>{6} << 6 << 1 << 2;
    QTest::newRow("backtab") << "Backtab" << QList<int>{5} << 5 << 1 << 1;
    QTest::newRow("backtab wraps to the previous row") << "Backtab Backtab" << QList<int>{4} << 4 << 3 << 2;
    QTest::newRow("shift+tab goes back") << "S+Tab" << QList<int>{5} << 5 << 1 << 1;
    // Shift+Down extends to rows 5 and 6. Tab then moves to (6, 3) and makes it the anchor, so
    // only row 6 stays selected.
    QTest::newRow("tab resets the anchor") << "S+Down Tab" << QList<int>{6} << 6 << 3 << 2;
    QTest::newRow("up at the first row stays") << "C+Home Up" << QList<int>{1} << 1 << 1 << 1;
}

void CVeloraCtrlTest::keyboardMoves() {
    QFETCH(QString, keys);
    QFETCH(QList<int>, rows);
    QFETCH(int, focusRow);
    QFETCH(int, focusColumn);
    QFETCH(int, changes);
    auto grid = makeGrid(30, 3);
    // The starting click comes before the spies are set up and is not part of the counts.
    click(*grid, 5, 2);
    QSignalSpy changing(grid.get(), &CVeloraCtrl::selectionChanging);
    QSignalSpy changed(grid.get(), &CVeloraCtrl::selectionChanged);
    pressKeys(*grid, keys);
    QCOMPARE(selectedRows(*grid), rows);
    QCOMPARE(grid->focusRow(), focusRow);
    QCOMPARE(grid->focusColumn(), focusColumn);
    // A key has no separate release, so both signals come in pairs.
    QCOMPARE(changing.size(), changes);
    QCOMPARE(changed.size(), changes);
    // last() needs at least one signal, so every case has to contain a key that moves.
    QCOMPARE(changed.last(), (QList<QVariant>{focusRow, focusColumn}));
}

void CVeloraCtrlTest::pageKeysMoveByWhatScrolled() {
    auto grid = makeGrid(100, 3);
    click(*grid, 3, 1);
    QTest::keyClick(grid.get(), Qt::Key_PageDown);
    // How many rows fit on a page depends on the font, so the distance is measured, not fixed.
    const int top = topVisibleRow(*grid);
    QVERIFY(top > 1);
    // The focus moves by as many rows as were scrolled and keeps its place on the screen. If row
    // 16 came to the top, it would go from 3 to 18.
    QCOMPARE(grid->focusRow(), 3 + (top - 1));
    QCOMPARE(selectedRows(*grid), QList<int>{grid->focusRow()});
    QTest::keyClick(grid.get(), Qt::Key_PageUp);
    QCOMPARE(grid->focusRow(), 3);
    // Nothing left to scroll: to the first row.
    QTest::keyClick(grid.get(), Qt::Key_PageUp);
    QCOMPARE(grid->focusRow(), 1);
}

void CVeloraCtrlTest::focusMovesScrollTheCellIntoView() {
    // With 30 + 8 * 100 = 830 pixels the columns are wider than the view, so scrolling is needed
    // in both directions.
    auto grid = makeGrid(200, 8);
    click(*grid, 1, 1);
    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
    const QRect last = grid->cellRect(200, 8);
    // It is not enough for the cell to lie in the viewport, as the fixed header covers its upper
    // part.
    QVERIFY(last.top() >= kHeaderHeight);
    QVERIFY(last.bottom() < grid->viewport()->height());
    QVERIFY(last.right() < grid->viewport()->width());
    QCOMPARE(grid->verticalScrollBar()->value(), grid->verticalScrollBar()->maximum());
    QTest::keyClick(grid.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(grid->verticalScrollBar()->value(), 0);
    QCOMPARE(grid->horizontalScrollBar()->value(), 0);
    // The first data cell sits directly against the fixed row and column, with nothing scrolled.
    QCOMPARE(grid->cellRect(1, 1).topLeft(), QPoint(kRowNumberWidth, kHeaderHeight));
}

void CVeloraCtrlTest::tabStaysInTheGridCtrlTabLeaves() {
    // The test needs a second widget that can take the focus, so the grid is set up in a window of
    // its own. The layout hands both widgets to the window, which deletes them.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new CVeloraCtrl;
    auto* edit = new QLineEdit;
    layout->addWidget(grid);
    layout->addWidget(edit);
    grid->setListMode(true);
    grid->setColumnCount(3);
    grid->setRowCount(4);
    grid->setFixedRowCount(1);
    grid->setFixedColumnCount(1);
    window.resize(500, 300);
    window.show();
    window.activateWindow();
    // Only an active window gives one of its widgets the keyboard focus, so the focus checks
    // depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    grid->setFocus();
    grid->setFocusCell(1, 1);
    QTest::keyClick(grid, Qt::Key_Tab);
    // Tab normally moves the focus on to the next widget. The grid has to catch it and move its
    // own cell.
    QCOMPARE(QApplication::focusWidget(), grid);
    QCOMPARE(grid->focusColumn(), 2);
    // With Tab taken by the grid, Ctrl+Tab is the way out by keyboard.
    QTest::keyClick(grid, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), edit);
}

void CVeloraCtrlTest::setRowCountKeepsRowsAndClearsSelection() {
    auto grid = makeGrid(5, 2);
    // Three values raise row 3 to three lines. Text, line count and the height set next are then
    // checked for surviving the change of size.
    grid->setItemText(3, 1, "a||b||c||");
    grid->setRowHeight(2, 31);
    click(*grid, 2, 1);
    click(*grid, 4, 1, Qt::ShiftModifier);
    // Rows 2 to 4 with two data columns each.
    QCOMPARE(grid->selectedCount(), 6);

    grid->setRowCount(9);
    QCOMPARE(grid->rowCount(), 9);
    // Growing clears the selection but keeps the focus, which is still on row 4.
    QCOMPARE(grid->selectedCount(), 0);
    QVERIFY(!grid->selectedCellRange().isValid());
    QCOMPARE(grid->itemText(3, 1), std::string("a||b||c||"));
    QCOMPARE(grid->itemText(5, 0), std::string("5"));
    QCOMPARE(grid->rowLineCount(3), 3);
    QCOMPARE(grid->rowHeight(2), 31);
    QCOMPARE(grid->focusRow(), 4);
    // The grid had rows 0 to 5 before, so 6 to 8 are new and have to start blank, with one line
    // and the default height.
    for (int r = 6; r < 9; ++r) {
        QCOMPARE(grid->itemText(r, 0), std::string());
        QCOMPARE(grid->rowLineCount(r), 1);
        QCOMPARE(grid->rowHeight(r), grid->defaultRowHeight());
    }

    // Shrinking drops the rows, their texts, heights and line counts for good.
    grid->setRowCount(3);
    // Row 4 no longer exists, so the focus is dropped and not moved to a remaining row.
    QCOMPARE(grid->focusRow(), -1);
    QCOMPARE(grid->itemText(2, 0), std::string("2"));
    // Growing again shows whether the removed rows were really forgotten: rows 3 and 4 must not
    // get their old texts back, while row 2 was never removed and keeps its height.
    grid->setRowCount(6);
    QCOMPARE(grid->itemText(3, 1), std::string());
    QCOMPARE(grid->itemText(4, 0), std::string());
    QCOMPARE(grid->rowLineCount(3), 1);
    QCOMPARE(grid->rowHeight(2), 31);
    QCOMPARE(grid->rowHeight(4), grid->defaultRowHeight());
    // The header survives all of it.
    QCOMPARE(grid->itemText(0, 1), std::string("Column 1"));
}

void CVeloraCtrlTest::deletingRowsAdjustsFocus_data() {
    QTest::addColumn<int>("focus");
    QTest::addColumn<QList<int>>("deleted");
    QTest::addColumn<int>("expectedFocus");
    QTest::newRow("the focus row") << 4 << QList<int>{4} << -1;
    QTest::newRow("a row above") << 4 << QList<int>{2} << 3;
    QTest::newRow("a row below") << 4 << QList<int>{7} << 4;
    // Two of the deleted rows lie above the focus and one below, so the focus moves from 5 to 5 -
    // 2 = 3.
    QTest::newRow("rows around, at once") << 5 << QList<int>{2, 3, 8} << 3;
    QTest::newRow("the focus among several") << 5 << QList<int>{1, 5, 6} << -1;
}

void CVeloraCtrlTest::deletingRowsAdjustsFocus() {
    QFETCH(int, focus);
    QFETCH(QList<int>, deleted);
    QFETCH(int, expectedFocus);
    auto grid = makeGrid(10, 2);
    // The value marks the focus row and has to be found at the row's new index afterwards.
    grid->setItemData(focus, 1, 77);
    click(*grid, focus, 2);
    // One row goes through deleteRow, several through deleteRows, so both ways are covered by the
    // same expectations.
    if (deleted.size() == 1)
        QVERIFY(grid->deleteRow(deleted.first()));
    else
        QCOMPARE(grid->deleteRows(std::vector<int>(deleted.begin(), deleted.end())), deleted.size());

    // Ten data rows and the header make 11 at the start.
    QCOMPARE(grid->rowCount(), 11 - deleted.size());
    QCOMPARE(grid->focusRow(), expectedFocus);
    // The numbers in column 0 were stored as text by makeGrid and are not renumbered, so they name
    // the rows that are left and show their order.
    QStringList remaining;
    for (int r = 1; r < grid->rowCount(); ++r)
        remaining << QString::fromStdString(grid->itemText(r, 0));
    QStringList expected;
    for (int r = 1; r <= 10; ++r) {
        if (!deleted.contains(r))
            expected << QString::number(r);
    }
    QCOMPARE(remaining, expected);
    if (expectedFocus >= 0) {
        // The row that had the focus stays selected at its new place. If it was deleted itself,
        // selection and focus are both gone.
        QCOMPARE(selectedRows(*grid), QList<int>{expectedFocus});
        QCOMPARE(grid->itemData(expectedFocus, 1), 77u);
        QCOMPARE(grid->focusColumn(), 2);
    } else {
        QCOMPARE(grid->focusColumn(), -1);
        QCOMPARE(grid->selectedCount(), 0);
    }
}

void CVeloraCtrlTest::dividerDrag_data() {
    // An offset of -1 is the last pixel of column 2, an offset of 1 the second pixel of column 3,
    // so the divider can be caught from both sides.
    QTest::addColumn<int>("pressOffset"); // from column 2's right border
    QTest::addColumn<int>("releaseX");    // from column 2's left edge; INT_MIN for no move
    QTest::addColumn<int>("width");
    QTest::newRow("wider") << -1 << 157 << 157;
    QTest::newRow("narrower") << -2 << 40 << 40;
    QTest::newRow("from the next column's left edge") << 1 << 80 << 80;
    // Dragging stops at a width of 1. A width of 0 would hide the column and leave no edge to drag
    // it back by.
    QTest::newRow("as far left as it goes") << -1 << -500 << 1;
    QTest::newRow("onto the left edge") << -1 << 0 << 1;
    QTest::newRow("no move") << -1 << INT_MIN << kColumnWidth;
}

void CVeloraCtrlTest::dividerDrag() {
    QFETCH(int, pressOffset);
    QFETCH(int, releaseX);
    QFETCH(int, width);
    auto grid = makeGrid(5, 3);
    const QRect header = grid->cellRect(0, 2);
    const QPoint press(header.x() + header.width() + pressOffset, header.center().y());
    QWidget* view = grid->viewport();
    QTest::mouseMove(view, press);
    // The cursor has to change while hovering, before any button is pressed.
    QCOMPARE(view->cursor().shape(), Qt::SizeHorCursor);
    QTest::mousePress(view, Qt::LeftButton, {}, press);
    // A press and release on the same spot must not change the width, even though the press is one
    // pixel off the border.
    if (releaseX == INT_MIN) {
        QTest::mouseRelease(view, Qt::LeftButton, {}, press);
    } else {
        const QPoint release(header.x() + releaseX, press.y());
        QTest::mouseMove(view, release);
        QTest::mouseRelease(view, Qt::LeftButton, {}, release);
    }
    // The new width is the distance of the pointer from the column's left edge, whichever pixel
    // was pressed. The neighbours keep theirs and are only shifted.
    QCOMPARE(grid->columnWidth(2), width);
    QCOMPARE(grid->columnWidth(1), kColumnWidth);
    QCOMPARE(grid->columnWidth(3), kColumnWidth);
    QCOMPARE(grid->selectedCount(), 0);
    QTest::mouseMove(view, header.center());
    QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
}

void CVeloraCtrlTest::dividersAreCaughtInTheHeaderOnly() {
    auto grid = makeGrid(5, 3);
    QWidget* view = grid->viewport();
    const QRect cell = grid->cellRect(2, 2);
    // This is the same pixel that starts a resize in the header, but taken in a data row.
    const QPoint border(cell.x() + cell.width() - 1, cell.center().y());
    QTest::mouseMove(view, border);
    QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(view, Qt::LeftButton, {}, border);
    // The pointer moves 40 pixels sideways and stays in row 2, so the drag selects that row and no
    // width changes.
    QTest::mouseMove(view, border + QPoint(40, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, border + QPoint(40, 0));
    QCOMPARE(grid->columnWidth(2), kColumnWidth);
    QCOMPARE(selectedRows(*grid), QList<int>{2});
    // Beyond the capture range in the header: a plain header click.
    const QRect header = grid->cellRect(0, 2);
    // The pointer is 5 pixels left of the border, too far away to catch the divider.
    QTest::mouseMove(view, QPoint(header.x() + header.width() - 5, header.center().y()));
    QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
}

void CVeloraCtrlTest::zeroWidthHidesAColumn() {
    auto grid = makeGrid(5, 3);
    QSignalSpy clicked(grid.get(), &CVeloraCtrl::clicked);
    grid->setColumnWidth(0, 0);
    QCOMPARE(grid->columnWidth(0), 0);
    // At x = 2 the row-number column would be hit if it were visible. Hidden, it must not take the
    // click, which belongs to column 1.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(2, centre(*grid, 3, 1).y()));
    QCOMPARE(clicked.last(), (QList<QVariant>{3, 1}));
    QCOMPARE(selectedRows(*grid), QList<int>{3});
    // Hidden, the column draws nothing: the focus cell starts at the left edge.
    const QImage image = grid->viewport()->grab().toImage();
    // Even the very first pixel column belongs to the focus cell, so no grid line of the hidden
    // column is left over.
    QVERIFY(isColour(image, 0, grid->cellRect(3, 1).y() + 2, grid->palette().color(QPalette::Highlight)));
}

void CVeloraCtrlTest::doubleClickOnDividerAutosizes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("widest");
    QTest::addColumn<bool>("capped");
    // Each value is measured on its own, since they are drawn below each other. The joined text
    // would make the column far too wide.
    QTest::newRow("widest value of a multi-value cell") << "short||a considerably longer value||"
                                                        << "a considerably longer value" << false;
    QTest::newRow("narrower than the heading") << "x"
                                               << "Column 2" << false;
    QTest::newRow("capped at a third of the view") << QString(300, 'W') << QString() << true;
}

void CVeloraCtrlTest::doubleClickOnDividerAutosizes() {
    QFETCH(QString, text);
    QFETCH(QString, widest);
    QFETCH(bool, capped);
    auto grid = makeGrid(6, 3);
    grid->setItemText(4, 2, text.toStdString());
    const QRect header = grid->cellRect(0, 2);
    // The last pixel of the column lies within the range that catches the divider.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                       QPoint(header.x() + header.width() - 1, header.center().y()));
    const int width = grid->columnWidth(2);
    if (capped) {
        // Very long texts stop at a third of the view, so that one column cannot push the others
        // out.
        QCOMPARE(width, grid->viewport()->width() / 3);
    } else {
        // Whole: the text, its margins, the grid line (a heading: its two raised edges).
        const int edges = widest.startsWith("Column") ? 3 : 1;
        // The heading needs two pixels more than a data cell, for its raised edges. Up to two
        // further pixels are accepted, as the exact rounding does not matter, but the text must
        // never be cut.
        const int needed = grid->fontMetrics().horizontalAdvance(widest) + 2 * grid->cellMargin() + edges;
        QVERIFY2(width >= needed && width <= needed + 2,
                 qPrintable(QString("%1 vs %2").arg(width).arg(needed)));
    }
    QCOMPARE(grid->columnWidth(3), kColumnWidth);
}

// Operations: "t:<text>" sets the text of (1, 1), "u:<text>" of (1, 2), "r:<n>" raises.
void CVeloraCtrlTest::lineCountsRaiseButNeverLower_data() {
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<int>("lines");
    QTest::newRow("three values") << QStringList{"t:a||b||c"} << 3;
    // A row never becomes lower again when a text gets shorter, because another cell may still
    // need the lines.
    QTest::newRow("fewer values later") << QStringList{"t:a||b||c", "t:x"} << 3;
    QTest::newRow("another cell with fewer") << QStringList{"t:a||b||c||", "u:x||y||"} << 3;
    QTest::newRow("another cell with more") << QStringList{"t:a||b||", "u:1||2||3||4||"} << 4;
    QTest::newRow("raise below") << QStringList{"t:a||b||c", "r:2"} << 3;
    QTest::newRow("raise above") << QStringList{"t:a", "r:5"} << 5;
    QTest::newRow("markers count") << QStringList{"t:v||fake_line||fake_line||"} << 3;
    QTest::newRow("empty text") << QStringList{"t:"} << 1;
}

void CVeloraCtrlTest::lineCountsRaiseButNeverLower() {
    QFETCH(QStringList, operations);
    QFETCH(int, lines);
    auto grid = makeGrid(3, 2);
    grid->setRowHeight(1, 18);
    // Row tops already worked out (by a paint) must follow every later change.
    QCOMPARE(grid->cellRect(2, 1).y(), kHeaderHeight + 18);
    for (const QString& operation : operations) {
        // The operation's letter and colon take two characters, the rest is the argument.
        const std::string argument = operation.mid(2).toStdString();
        if (operation.startsWith("t:"))
            QVERIFY(grid->setItemText(1, 1, argument));
        else if (operation.startsWith("u:"))
            QVERIFY(grid->setItemText(1, 2, argument));
        else
            grid->raiseRowLineCount(1, std::stoi(argument));
    }
    QCOMPARE(grid->rowLineCount(1), lines);
    // rowHeight is the height of one line and stays at 18. The cell is as tall as its lines
    // together, with three of them 18 * 3 = 54, and row 2 then starts at 25 + 54 = 79.
    QCOMPARE(grid->rowHeight(1), 18);
    QCOMPARE(grid->cellRect(1, 1).height(), 18 * lines);
    QCOMPARE(grid->cellRect(2, 1).y(), kHeaderHeight + 18 * lines);
    QCOMPARE(grid->rowLineCount(2), 1);
}

// A two-line row, cells drawn from the grid's own texts or from the source.
void CVeloraCtrlTest::multiValueCellsAreDrawnInBands_data() {
    QTest::addColumn<bool>("fromSource");
    QTest::newRow("own texts") << false;
    QTest::newRow("source texts") << true;
}

void CVeloraCtrlTest::multiValueCellsAreDrawnInBands() {
    QFETCH(bool, fromSource);
    // The source is declared before the grid and therefore destroyed after it, so the grid never
    // holds a pointer to a dead source.
    struct Source : GridCellSource {
        std::string cellText(int row, int column) override {
            if (row != 1)
                return {};
            // One cell for each kind of drawing: two ordinary values, a value followed by a marker
            // that lets it span two lines, and an empty value above a filled one.
            return column == 1   ? "12.5||7.25||"
                   : column == 2 ? "Head||fake_line||"
                   : column == 3 ? "||Second||"
                                 : "";
        }
    } source;
    auto grid = makeGrid(2, 3);
    grid->setRowHeight(1, 20);
    if (fromSource) {
        grid->setCellSource(&source);
        // A source is not asked for line counts, so the row has to be told that it needs two. With
        // its own texts the grid finds out in setItemText.
        grid->raiseRowLineCount(1, 2);
    } else {
        for (int c = 1; c <= 3; ++c)
            grid->setItemText(1, c, source.cellText(1, c));
    }
    QCOMPARE(grid->rowLineCount(1), 2);
    const QImage image = grid->viewport()->grab().toImage();
    const QColor separator(80, 80, 80);

    // Bands of the text rectangle, rounded with halves down.
    struct Bands {
        // first and second are the pixel rows of the dotted lines that end the two bands. The text
        // of a band lies above its line.
        int left, right, textTop, first, second;
    };
    auto bandsOf = [&](int column) {
        const QRect cell = grid->cellRect(1, column);
        // A pixel above and below the text, a space left and right.
        const int top = cell.y() + 1;
        const int bottom = cell.y() + cell.height() - 1 - 1;
        // With two lines of 20 the cell is 40 pixels high: top is y + 1, bottom y + 38 and h 18.5.
        // Rounded down to 18 this puts the lines at y + 19 and y + 37, the second one directly
        // above the 2-pixel row line.
        const double h = (bottom - top) / 2.0;
        // Subtracting a half before rounding up sends halves down: 18.5 becomes 18, while 18.6
        // becomes 19. std::round would give 19 for both and miss the lines by a pixel.
        auto round = [](double v) { return static_cast<int>(std::ceil(v - 0.5)); };
        return Bands{cell.x(), cell.x() + cell.width() - 1, top, top + round(h), top + round(h) + round(h)};
    };

    // Two plain values: a dotted line under each.
    const Bands plain = bandsOf(1);
    for (int y : {plain.first, plain.second}) {
        const int dots = countInRow(image, y, plain.left, plain.right, separator);
        // Every other pixel is drawn, so a column of 100 pixels has about 50 dots. One more or
        // less depends on which pixel the pattern starts with.
        QVERIFY2(std::abs(dots - kColumnWidth / 2) <= 1,
                 qPrintable(QString("row %1: %2 dots").arg(y).arg(dots)));
        // The count alone would accept a solid line over half the width, so no two neighbouring
        // pixels may both be dots.
        for (int x = plain.left; x + 1 < plain.right; ++x)
            QVERIFY(!(isColour(image, x, y, separator) && isColour(image, x + 1, y, separator)));
    }
    // Elsewhere no dotted line (a glyph's edge may share the grey).
    for (int y = plain.textTop; y < plain.second; ++y) {
        if (y != plain.first)
            QVERIFY(countInRow(image, y, plain.left, plain.right, separator) < 4);
    }
    // The ranges stop short of the dotted lines, whose grey is dark enough to be taken for text.
    QVERIFY(hasTextPixel(image, plain.left, plain.right, plain.textTop, plain.first));
    QVERIFY(hasTextPixel(image, plain.left, plain.right, plain.first + 1, plain.second));

    // A value and its marker: one block over both bands, text across the
    // middle, one dotted line at the end only.
    const Bands spanning = bandsOf(2);
    QVERIFY(countInRow(image, spanning.first, spanning.left, spanning.right, separator) < 4);
    QVERIFY(countInRow(image, spanning.second, spanning.left, spanning.right, separator) >=
            kColumnWidth / 2 - 1);
    // The text is centred over both bands, so it crosses the row where an ordinary cell would have
    // its first line.
    QVERIFY(hasTextPixel(image, spanning.left, spanning.right, spanning.first - 1, spanning.first + 2));

    // An empty first value draws no text but keeps its band.
    const Bands empty = bandsOf(3);
    // The second value must not move up into the empty band, and the line under the empty band is
    // still drawn.
    QVERIFY(!hasTextPixel(image, empty.left, empty.right, empty.textTop, empty.first));
    QVERIFY(hasTextPixel(image, empty.left, empty.right, empty.first + 1, empty.second));
    QVERIFY(countInRow(image, empty.first, empty.left, empty.right, separator) >= kColumnWidth / 2 - 1);

    // The row ends in a 2-pixel line.
    const QRect cell = grid->cellRect(1, 1);
    // cell.right() is not counted, as the loop stops before it, which leaves width - 1 pixels. The
    // third pixel from the bottom must no longer have the line's colour.
    for (int y : {cell.bottom() - 1, cell.bottom()})
        QCOMPARE(countInRow(image, y, cell.left(), cell.right(), QColor(110, 110, 110)), cell.width() - 1);
    QVERIFY(!isColour(image, cell.x() + 5, cell.bottom() - 2, QColor(110, 110, 110)));
}

void CVeloraCtrlTest::linesEdgesAndSelectionColours() {
    auto grid = makeGrid(3, 3);
    click(*grid, 2, 2);
    const QImage image = grid->viewport()->grab().toImage();
    const QPalette palette = grid->palette();

    // Focus cell of the selected row, the rest of the row, an unselected row.
    const QRect focus = grid->cellRect(2, 2);
    const QRect other = grid->cellRect(2, 3);
    const QRect plain = grid->cellRect(1, 2);
    // The sample points lie a few pixels inside the cells, away from the lines at their edges. The
    // data cells are empty here, so no text can get in the way.
    QVERIFY(isColour(image, focus.right() - 3, focus.top() + 2, palette.color(QPalette::Highlight)));
    // The rest of the selected row has its own paler colour, so the focus cell remains
    // recognizable in it.
    QVERIFY(isColour(image, other.right() - 3, other.top() + 2, QColor(169, 178, 202)));
    QVERIFY(isColour(image, plain.right() - 3, plain.top() + 2, palette.color(QPalette::Base)));

    // Vertical lines at the right edge of every data column.
    for (int c = 1; c <= 3; ++c) {
        const QRect cell = grid->cellRect(1, c);
        QVERIFY(isColour(image, cell.right(), cell.top() + 3, QColor(192, 192, 192)));
    }

    // Raised edges of fixed cells, in button face inside; the row number is
    // not painted as selected.
    const QRect header = grid->cellRect(0, 2);
    QVERIFY(isColour(image, header.left() + 3, header.top(), palette.color(QPalette::Light)));
    QVERIFY(isColour(image, header.left(), header.top() + 3, palette.color(QPalette::Light)));
    // The dark edge lies one pixel inside the cell's last row and column, the light one directly
    // on its first.
    QVERIFY(isColour(image, header.left() + 3, header.bottom() - 1, palette.color(QPalette::Shadow)));
    QVERIFY(isColour(image, header.right() - 1, header.top() + 3, palette.color(QPalette::Shadow)));
    QVERIFY(isColour(image, header.right() - 3, header.top() + 3, palette.color(QPalette::Button)));
    // Row 2 is selected, but its number cell keeps the button colour.
    const QRect number = grid->cellRect(2, 0);
    QVERIFY(isColour(image, number.right() - 3, number.top() + 3, palette.color(QPalette::Button)));

    // Beyond the last column and below the last row.
    const QRect last = grid->cellRect(3, 3);
    // The space that no cell covers has a darker background, so an empty cell and no cell can be
    // told apart.
    QVERIFY(isColour(image, last.right() + 5, last.top() + 3, palette.color(QPalette::Dark)));
    QVERIFY(isColour(image, last.left() + 5, last.bottom() + 5, palette.color(QPalette::Dark)));
}

void CVeloraCtrlTest::wheelScrollsOneRowPerNotch_data() {
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<int>("topRow");
    QTest::newRow("one notch down") << QList<int>{-120} << 2;
    // Three notches pass rows 1, 2 and 3 although row 3 is three lines high: a notch moves by a
    // row, not by a fixed distance.
    QTest::newRow("past a three-line row") << QList<int>{-120, -120, -120} << 4;
    QTest::newRow("three notches at once") << QList<int>{-360} << 4;
    QTest::newRow("down and back up") << QList<int>{-240, 120} << 2;
    // Qt reports 120 for one notch, and finer wheels send smaller parts. Two events of 60 have to
    // add up to one row, so the remainder is kept between events.
    QTest::newRow("half notches add up") << QList<int>{-60, -60} << 2;
    QTest::newRow("half a notch does nothing") << QList<int>{-60} << 1;
    QTest::newRow("up at the top") << QList<int>{120} << 1;
}

void CVeloraCtrlTest::wheelScrollsOneRowPerNotch() {
    QFETCH(QList<int>, deltas);
    QFETCH(int, topRow);
    auto grid = makeGrid(60, 3);
    grid->raiseRowLineCount(3, 3);
    // Row 3 has grown since makeGrid set the scroll range, so the range has to be worked out
    // again.
    grid->recomputeScrollBars();
    for (int delta : deltas) {
        const QPoint pos = centre(*grid, 1, 1);
        // The rotation is in the fourth argument, the angle delta. The pixel delta before it stays
        // empty, as with an ordinary mouse wheel.
        QWheelEvent event(pos, grid->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &event);
    }
    // The expected row starts exactly below the header, so scrolling ends on a row boundary.
    QCOMPARE(grid->cellRect(topRow, 1).y(), kHeaderHeight);
    // The fixed header and row numbers do not move.
    QCOMPARE(grid->cellRect(0, 1).y(), 0);
    QCOMPARE(grid->cellRect(topRow, 0).x(), 0);
}

void CVeloraCtrlTest::fixedRowStaysWhenScrolled() {
    auto grid = makeGrid(60, 8);
    // The scroll bars work in pixels. The distance of row 10 from the header's lower edge brings
    // that row directly below the header, and two column widths make column 3 the first one
    // visible.
    grid->verticalScrollBar()->setValue(grid->cellRect(10, 1).y() - kHeaderHeight);
    grid->horizontalScrollBar()->setValue(kColumnWidth * 2);
    QSignalSpy clicked(grid.get(), &CVeloraCtrl::clicked);
    // The three clicks check that fixed cells keep their place while their numbers follow the
    // scrolling: the header above column 3, the data cell (10, 3), and the row number of row 10.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(kRowNumberWidth + 5, 5));
    QCOMPARE(clicked.last(), (QList<QVariant>{0, 3}));
    QCOMPARE(grid->selectedCount(), 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(kRowNumberWidth + 5, kHeaderHeight + 2));
    QCOMPARE(clicked.last(), (QList<QVariant>{10, 3}));
    QCOMPARE(selectedRows(*grid), QList<int>{10});
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(5, kHeaderHeight + 2));
    QCOMPARE(clicked.last(), (QList<QVariant>{10, 0}));
}

void CVeloraCtrlTest::sourceIsAskedForVisibleCellsOnly() {
    // The grid keeps a pointer to the source, so the source is declared first and destroyed last.
    CountingSource source;
    auto grid = makeGrid(0, 20);
    grid->setCellSource(&source);
    grid->setRowCount(100001);
    // The line counts are given to the grid for all rows, so it can set its scroll range without
    // reading 100000 rows of text.
    for (int r = 1; r <= 100000; ++r)
        grid->raiseRowLineCount(r, 2);
    grid->setItemText(1, 1, "own text");
    grid->recomputeScrollBars();
    // Anything asked during the set-up is forgotten, and the counts below belong to one painting.
    source.reset();

    // grab() paints at once, without waiting for the event loop, so the source has been asked when
    // it returns.
    grid->viewport()->grab();
    QVERIFY(source.calls > 0);
    // One painting is one batch, however many cells it reads. A source can then take a lock or
    // open a query once per painting.
    QCOMPARE(source.begins, 1);
    QCOMPARE(source.ends, 1);
    QVERIFY(!source.outsideBatch);
    // The headings are the grid's own texts.
    QVERIFY(!source.askedForHeader);
    // Rows are two lines high here. The two extra rows allow for one cut off at the top and one at
    // the bottom.
    const int visibleRows = grid->viewport()->height() / (2 * grid->defaultRowHeight()) + 2;
    QCOMPARE(source.minRow, 1);
    QVERIFY(source.maxRow <= visibleRows);
    QVERIFY(source.calls <= visibleRows * 20);

    source.reset();
    QTest::keyClick(grid.get(), Qt::Key_Down); // focus onto the first cell
    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(grid->focusRow(), 100000);
    // The moves may have painted on the way, so the counters start again for the last page alone.
    source.reset();
    grid->viewport()->grab();
    QVERIFY(source.minRow >= 100000 - visibleRows);
    QCOMPARE(source.maxRow, 100000);
    // Outside a painting, a cell far from the view is still answered by the source, while a text
    // set on the grid itself takes precedence over it.
    QCOMPARE(grid->itemText(50000, 3), std::string("r50000c3||second||"));
    QCOMPARE(grid->itemText(1, 1), std::string("own text"));
}

void CVeloraCtrlTest::memoryPerRowStaysSmall() {
#if defined(__SANITIZE_ADDRESS__)
    // Address Sanitizer replaces malloc, so the figures from glibc would not describe this grid's
    // memory.
    QSKIP("the sanitizer's allocator keeps its own books");
#endif
    auto grid = makeGrid(0, 20);
    grid->setItemData(0, 1, 0x00180020);
    // The columns already exist at this point, so the difference covers what the rows add: line
    // counts, selection and anything a painting keeps.
    const std::size_t before = heapInUse();
    grid->setRowCount(100001);
    // A third of the rows is raised to between 1 and 4 lines: row 1 to 2, row 4 to 1, row 7 to 4.
    // This keeps the grid from getting by with one height for all rows.
    for (int r = 1; r <= 100000; r += 3)
        grid->raiseRowLineCount(r, 1 + r % 4);
    click(*grid, 2, 1);
    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    grid->viewport()->grab();
    // Rows 2 to 100000 are 99999 rows of 20 cells, together 1999980 selected cells.
    QCOMPARE(grid->selectedCount(), (100000 - 2 + 1) * 20);
    const std::size_t after = heapInUse();
    const double perRow = static_cast<double>(after - before) / 100000;
    qInfo("%.1f bytes per row", perRow);
    // With 20 columns a single 4-byte number per cell would already take 80 bytes per row. The
    // limit of 64 therefore rules out storing anything of that size for each cell, whether for its
    // selection or its text.
    QVERIFY2(perRow <= 64, qPrintable(QString("%1 bytes per row").arg(perRow)));
}

// One fluoroscopy report of 622 events between two ordinary rows; its
// patient value spans the whole row.
std::unique_ptr<CVeloraCtrl> makeTallRowGrid() {
    auto grid = makeGrid(3, 2);
    std::string events;
    // Each value ends with its separator, so the text holds exactly 622 values and raises the row
    // to as many lines.
    for (int i = 1; i <= 622; ++i)
        events += "event " + std::to_string(i) + "||";
    grid->setItemText(2, 1, events);
    grid->setItemText(2, 2, "PATIENT_qy||");
    grid->recomputeScrollBars();
    return grid;
}

void CVeloraCtrlTest::tallRowIsReadToItsLastLine_data() {
    QTest::addColumn<QString>("how");
    for (const char* how : {"wheel", "page down", "down key", "bar arrow", "bar page"})
        QTest::newRow(how) << how;
}

// The row is many times taller than the view. Scrolling by whole rows would jump from its top to
// the next row and never show its middle, so each way of scrolling has to go through it in steps
// no larger than the view. The loop makes one step at a time until the last line is in view.
void CVeloraCtrlTest::tallRowIsReadToItsLastLine() {
    QFETCH(QString, how);
    auto grid = makeTallRowGrid();
    QCOMPARE(grid->rowLineCount(2), 622);
    QScrollBar* bar = grid->verticalScrollBar();
    // The header covers the top of the viewport, so only this height is left for scrolled rows.
    const int page = grid->viewport()->height() - kHeaderHeight;
    // The focus starts on the row above the tall one, which the two key cases need. The scroll bar
    // is set back in case the click moved it.
    click(*grid, 1, 1);
    bar->setValue(0);
    // The page into view from the top of the tall row on.
    auto step = [&] {
        if (how == "wheel") {
            QWheelEvent wheel(QPointF(50, 50), grid->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(grid->viewport(), &wheel);
        } else if (how == "page down") {
            QTest::keyClick(grid.get(), Qt::Key_PageDown);
        } else if (how == "down key") {
            QTest::keyClick(grid.get(), Qt::Key_Down);
        } else if (how == "bar arrow") {
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        } else {
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        }
    };
    // Measured with nothing scrolled, the distance from the header's lower edge is the scroll
    // position at which the row would be completely gone.
    const int rowBottom = [&] {
        bar->setValue(0);
        const QRect tall = grid->cellRect(2, 1);
        return tall.y() + tall.height() - kHeaderHeight; // in scroll units
    }();
    int previous = bar->value();
    bool lastLineSeen = false;
    bool spanningPainted = true;
    // The limit on the steps turns scrolling that makes no headway into a failure instead of an
    // endless loop.
    for (int i = 0; i < 2000 && !lastLineSeen; ++i) {
        const int focusBefore = grid->focusRow();
        step();
        const int value = bar->value();
        // A key may first move the focus into the row.
        const bool focusMoved = grid->focusRow() != focusBefore;
        // Nothing of the row is jumped over.
        QVERIFY2(value - previous <= page, qPrintable(QString("%1 -> %2").arg(previous).arg(value)));
        // A step that does not scroll is accepted at the end of the range or when the key moved
        // the focus. Anything else means being stuck inside the row.
        QVERIFY2(value != previous || value == bar->maximum() || focusMoved,
                 qPrintable(QString("stuck at %1").arg(value)));
        previous = value;
        const QRect tall = grid->cellRect(2, 2);
        // This holds while the row reaches beyond the view at both ends, which is where a value
        // centred over the whole row would be out of sight.
        if (tall.y() < kHeaderHeight && tall.y() + tall.height() > grid->viewport()->height()) {
            // The spanning value is drawn just below the header, in view with the events.
            const QImage image = grid->viewport()->grab().toImage();
            // Once a painting lacks the text, the result stays false, so the check after the loop
            // covers all positions.
            spanningPainted =
                spanningPainted && hasTextPixel(image, tall.x() + 2, tall.x() + tall.width() - 2,
                                                kHeaderHeight + 1, kHeaderHeight + grid->defaultRowHeight());
        }
        // The view shows scroll units from value to value + page, so the row's lower end is in
        // view once that sum reaches rowBottom.
        lastLineSeen = value + page >= rowBottom;
    }
    QVERIFY(lastLineSeen);
    QVERIFY(spanningPainted);
    // The last event is on screen, above the bottom edge.
    const QRect events = grid->cellRect(2, 1);
    // One line of tolerance is left, since a step may end with the last line cut off at the lower
    // edge.
    QVERIFY(events.y() + events.height() <= grid->viewport()->height() + grid->defaultRowHeight());
    // The last step must not have skipped the end of the row and left it behind.
    QVERIFY(bar->value() < rowBottom);
    // The keys scroll inside the row as long as there is more of it to see, so the focus has not
    // gone on to row 3.
    if (how == "down key" || how == "page down")
        QCOMPARE(grid->focusRow(), 2);
}

void CVeloraCtrlTest::singleLineRowsHoldTheirDescent() {
    auto grid = makeGrid(3, 2);
    const QFontMetrics metrics(grid->font());
    // A row is at least one and a half times the line spacing. Multiplying both sides keeps the
    // comparison in whole numbers.
    QVERIFY(grid->defaultRowHeight() * 2 >= metrics.lineSpacing() * 3);
    // The underscore and the letters p and y reach below the baseline, which is where a row that
    // is too low would cut the text.
    const QString text = QStringLiteral("CTSIM1_120619 phy12345");
    grid->setItemText(2, 1, text.toStdString());
    // The spare width keeps the text from being shortened, so both pictures contain the same
    // glyphs.
    grid->setColumnWidth(1, metrics.horizontalAdvance(text) + 40);
    // The same text drawn freely: how many pixel rows its glyphs take.
    QImage free(metrics.horizontalAdvance(text) + 20, metrics.height() * 3, QImage::Format_RGB32);
    free.fill(Qt::white);
    {
        QPainter painter(&free);
        painter.setFont(grid->font());
        painter.setPen(Qt::black);
        // The baseline lies at two thirds of a picture three lines high, which leaves ample room
        // above and below, so nothing is cut in this reference.
        painter.drawText(QPoint(5, metrics.height() * 2), text);
    }
    // The result is the distance from the first to the last pixel row with text, both included, or
    // 0 if there is none. A gap in between, as above an underscore, does not change it.
    auto inkRows = [](const QImage& image, QRect area) {
        int top = -1, bottom = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (hasTextPixel(image, area.left(), area.right(), y, y + 1)) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        return top < 0 ? 0 : bottom - top + 1;
    };
    const int freeRows = inkRows(free, free.rect());
    const QImage drawn = grid->viewport()->grab().toImage();
    const QRect cell = grid->cellRect(2, 1);
    // Inside the cell, above its row line: every pixel row of the glyphs, underscore and descenders included.
    const QRect inside(cell.x() + 1, cell.y(), cell.width() - 3, cell.height() - 2);
    // Fewer rows than in the free drawing would mean that the cell cuts the glyphs at the top or
    // bottom.
    QCOMPARE(inkRows(drawn, inside), freeRows);
}

QTEST_MAIN(CVeloraCtrlTest)
#include "CVeloraCtrlTest.moc"
