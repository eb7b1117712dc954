/*
 * Keeps row geometry in step with every change. Line counts and keys are parallel vectors indexed
 * by row, while special heights hang on the key, so deleting a row moves no other height entry.
 * Changes correct m_total at once but only lower m_validTops; top() later extends the prefix sums
 * from there, and rowAt() searches them. Callers must pass rows within range.
 */
#include "ui/grid/GridRows.h"

#include <algorithm>
#include <limits>

void GridRows::resize(int rows) {
    rows = std::max(rows, 0);
    const int old = count();
    if (rows < old) {
        for (int i = rows; i < old; ++i)
            m_total -= extent(i);
        // Keys ascend with the row, so comparing with the key of the first dropped row finds every
        // height entry to discard. It must be read before m_keys shrinks.
        const std::uint32_t firstGone = m_keys[rows];
        std::erase_if(m_heights, [firstGone](const auto& entry) { return entry.first >= firstGone; });
        m_lines.resize(rows);
        m_keys.resize(rows);
        invalidateFrom(rows);
    } else if (rows > old) {
        m_lines.resize(rows, 1);
        m_keys.reserve(rows);
        for (int i = old; i < rows; ++i)
            m_keys.push_back(m_nextKey++);
        m_total += static_cast<long long>(rows - old) * m_defaultHeight;
        invalidateFrom(old);
    }
    m_tops.resize(static_cast<std::size_t>(rows) + 1);
}

void GridRows::erase(int row) {
    // The extent is read through the key and the line count, so it is subtracted before either
    // goes.
    m_total -= extent(row);
    m_heights.erase(m_keys[row]);
    m_lines.erase(m_lines.begin() + row);
    m_keys.erase(m_keys.begin() + row);
    m_tops.pop_back();
    invalidateFrom(row);
}

void GridRows::eraseSorted(const std::vector<int>& rows) {
    if (rows.empty())
        return;
    // next walks the rows to drop and kept is the slot for the next survivor: dropping 1 and 3 of
    // five rows moves 2 to 1 and 4 to 2, leaving kept at 3.
    std::size_t next = 0;
    int kept = rows.front();
    for (int row = rows.front(); row < count(); ++row) {
        if (next < rows.size() && rows[next] == row) {
            ++next;
            m_total -= extent(row);
            m_heights.erase(m_keys[row]);
            continue;
        }
        m_lines[kept] = m_lines[row];
        m_keys[kept] = m_keys[row];
        ++kept;
    }
    m_lines.resize(kept);
    m_keys.resize(kept);
    m_tops.resize(static_cast<std::size_t>(kept) + 1);
    invalidateFrom(rows.front());
}

void GridRows::clear() {
    m_lines.clear();
    m_keys.clear();
    m_heights.clear();
    m_tops.assign(1, 0);
    // m_nextKey runs on, so rows added later get new keys, not those of the cleared ones.
    m_validTops = 0;
    m_total = 0;
}

bool GridRows::raiseLineCount(int row, int lines) {
    lines = std::min(lines, static_cast<int>(std::numeric_limits<std::uint16_t>::max()));
    if (lines <= m_lines[row])
        return false;
    m_total += static_cast<long long>(lines - m_lines[row]) * height(row);
    m_lines[row] = static_cast<std::uint16_t>(lines);
    invalidateFrom(row + 1);
    return true;
}

void GridRows::setDefaultHeight(int height) {
    if (height == m_defaultHeight)
        return;
    m_defaultHeight = height;
    m_total = 0;
    for (int row = 0; row < count(); ++row)
        m_total += extent(row);
    invalidateFrom(0);
}

int GridRows::height(int row) const {
    if (m_heights.empty())
        return m_defaultHeight;
    auto it = m_heights.find(m_keys[row]);
    return it == m_heights.end() ? m_defaultHeight : it->second;
}

void GridRows::setHeight(int row, int height) {
    height = std::max(height, 0);
    // The old height is needed here, so the total is corrected before the new one is stored.
    m_total += static_cast<long long>(height - this->height(row)) * m_lines[row];
    // Kept even when equal to the default: the default follows the font.
    m_heights[m_keys[row]] = height;
    invalidateFrom(row + 1);
}

long long GridRows::top(int row) const {
    for (; m_validTops < row; ++m_validTops)
        m_tops[m_validTops + 1] = m_tops[m_validTops] + extent(m_validTops);
    return m_tops[row];
}

int GridRows::rowAt(long long offset) const {
    const int rows = count();
    if (offset < 0 || rows == 0 || offset >= m_total)
        return -1;
    // The search needs all tops, not just those up to m_validTops. With heights 16, 0, 16 the tops
    // are 0, 16, 16, 32, and offset 16 gives row 2.
    top(rows);
    // First row whose bottom lies beyond the offset; zero-extent rows have
    // their bottom equal to their top and are passed over.
    auto it = std::upper_bound(m_tops.begin() + 1, m_tops.begin() + rows + 1, offset);
    return static_cast<int>(it - m_tops.begin()) - 1;
}

void GridRows::invalidateFrom(int row) {
    // The top of `row` itself depends on the rows above it only; tops below change.
    m_validTops = std::min(m_validTops, std::max(row - 1, 0));
}
