// The selected cells of the grid, kept as bands of consecutive rows that
// share the same selected column spans: whole rows selected over 100 000
// rows are one band, not two million cells.
#pragma once

#include <map>
#include <vector>

class GridSelection {
public:
    struct Bounds {
        int minRow = -1, minColumn = -1, maxRow = -1, maxColumn = -1;
    };

    void clear() { m_bands.clear(); }
    bool isEmpty() const { return m_bands.empty(); }

    // Inclusive ranges; empty ranges are ignored.
    void add(int firstRow, int lastRow, int firstColumn, int lastColumn);
    void remove(int firstRow, int lastRow, int firstColumn, int lastColumn);
    void unite(const GridSelection& other);

    bool contains(int row, int column) const;
    long long cellCount() const;
    Bounds bounds() const;

    // The row or column is gone: later ones move up by one.
    void removeRow(int row);
    // The rows given in ascending order without repeats.
    void removeRows(const std::vector<int>& rows);
    void removeColumn(int column);
    // Drops everything at or beyond the given row and column counts.
    void truncate(int rows, int columns);

    // Number of bands; the memory the selection holds grows with it.
    int bandCount() const { return static_cast<int>(m_bands.size()); }

private:
    struct Span {
        int first, last;
        bool operator==(const Span&) const = default;
    };
    using Spans = std::vector<Span>;
    struct Band {
        int lastRow;
        Spans spans;
    };
    using Bands = std::map<int, Band>; // by first row

    template <typename Change> void change(int firstRow, int lastRow, Change&& change);
    void splitAt(int row);
    void mergeAround(int firstRow, int lastRow);
    static void addSpan(Spans& spans, int first, int last);
    static void removeSpan(Spans& spans, int first, int last);

    Bands m_bands;
};
