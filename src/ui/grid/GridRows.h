// Per-row geometry of the grid: line counts, one-line heights (a default plus
// the few rows set otherwise) and the row tops as prefix sums extended on
// demand, so that a row costs about 14 bytes and filling rows stays linear.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

class GridRows {
public:
    int count() const { return static_cast<int>(m_lines.size()); }
    // New rows at the end get one line and the default height.
    void resize(int rows);
    void erase(int row);
    // The rows given in ascending order without repeats, in one pass.
    void eraseSorted(const std::vector<int>& rows);
    void clear();

    // A key per row that survives the deletion of other rows and grows with
    // the position, so that rows at or beyond a position hold the keys at or
    // above its key. Cell storage is keyed by it.
    std::uint32_t key(int row) const { return m_keys[row]; }

    int lineCount(int row) const { return m_lines[row]; }
    // Raises, never lowers; returns whether the count changed.
    bool raiseLineCount(int row, int lines);

    void setDefaultHeight(int height);
    int defaultHeight() const { return m_defaultHeight; }
    int height(int row) const; // one line
    void setHeight(int row, int height);
    // Height times lines: what the row takes on screen.
    long long extent(int row) const { return static_cast<long long>(height(row)) * m_lines[row]; }

    // Offset of the row's top from the top of row 0; top(count()) is the total.
    long long top(int row) const;
    // Kept up to date on every change, so that it costs no walk over the rows.
    long long totalHeight() const { return m_total; }
    // The row of non-zero extent holding the offset; -1 before row 0 or
    // beyond the last row.
    int rowAt(long long offset) const;

private:
    void invalidateFrom(int row);

    std::vector<std::uint16_t> m_lines;
    std::vector<std::uint32_t> m_keys;
    // m_tops[i] is valid for i <= m_validTops; extended when asked for.
    mutable std::vector<long long> m_tops{0};
    mutable int m_validTops = 0;
    std::unordered_map<std::uint32_t, int> m_heights; // by row key, only rows set otherwise
    int m_defaultHeight = 16;
    long long m_total = 0;
    std::uint32_t m_nextKey = 0;
};
