/*
 * Holds a cell selection as disjoint row bands, each with sorted column spans that neither overlap
 * nor touch. Adding and removing both go through change, which edits the spans band by band and
 * restores this form afterwards. The queries lean on it: between calls no band is without spans,
 * and map order is row order. Deleting rows or columns shifts the numbers and then merges again,
 * as bands may have become neighbours or equal.
 */
#include "ui/grid/GridSelection.h"

#include <algorithm>
#include <climits>
#include <iterator>

void GridSelection::add(int firstRow, int lastRow, int firstColumn, int lastColumn) {
    if (firstRow > lastRow || firstColumn > lastColumn)
        return;
    change(firstRow, lastRow, [&](Spans& spans) { addSpan(spans, firstColumn, lastColumn); });
}

void GridSelection::remove(int firstRow, int lastRow, int firstColumn, int lastColumn) {
    if (firstRow > lastRow || firstColumn > lastColumn || m_bands.empty())
        return;
    change(firstRow, lastRow, [&](Spans& spans) { removeSpan(spans, firstColumn, lastColumn); });
}

void GridSelection::unite(const GridSelection& other) {
    // Each span of a band goes in as one rectangle, so the cost follows the bands and spans, not
    // the cells.
    for (const auto& [first, band] : other.m_bands)
        for (const Span& span : band.spans)
            add(first, band.lastRow, span.first, span.last);
}

bool GridSelection::contains(int row, int column) const {
    // Bands do not overlap, so only the last one starting at or before the row can hold it.
    auto it = m_bands.upper_bound(row);
    if (it == m_bands.begin())
        return false;
    --it;
    if (row > it->second.lastRow)
        return false;
    const Spans& spans = it->second.spans;
    // The same step back among the spans: with 1-2 and 5-7, column 4 finds 5-7, steps back to 1-2
    // and is not selected.
    auto span = std::upper_bound(spans.begin(), spans.end(), column,
                                 [](int value, const Span& s) { return value < s.first; });
    return span != spans.begin() && column <= std::prev(span)->last;
}

long long GridSelection::cellCount() const {
    long long count = 0;
    for (const auto& [first, band] : m_bands) {
        long long columns = 0;
        for (const Span& span : band.spans)
            columns += span.last - span.first + 1;
        // Rows 0-9 with spans 1-2 and 5-5 give 3 columns times 10 rows, 30 cells.
        count += columns * (band.lastRow - first + 1);
    }
    return count;
}

GridSelection::Bounds GridSelection::bounds() const {
    Bounds result;
    if (m_bands.empty())
        return result;
    result.minRow = m_bands.begin()->first;
    result.maxRow = std::prev(m_bands.end())->second.lastRow;
    result.minColumn = INT_MAX;
    result.maxColumn = INT_MIN;
    // The outer rows come from the first and last band, but the outer columns can be in any band.
    // front() and back() rely on no band having empty spans.
    for (const auto& entry : m_bands) {
        result.minColumn = std::min(result.minColumn, entry.second.spans.front().first);
        result.maxColumn = std::max(result.maxColumn, entry.second.spans.back().last);
    }
    return result;
}

void GridSelection::removeRow(int row) {
    removeRows({row});
}

void GridSelection::removeRows(const std::vector<int>& rows) {
    if (rows.empty() || m_bands.empty())
        return;
    auto removedUpTo = [&rows](int row) {
        return static_cast<int>(std::upper_bound(rows.begin(), rows.end(), row) - rows.begin());
    };
    Bands moved;
    for (auto& [first, band] : m_bands) {
        // Each end moves up by the number of deleted rows before it, the last row also counting
        // itself. Band 3-6 without rows 2 and 4 becomes 2-4; a band whose rows all go ends with
        // newLast below newFirst and is dropped.
        const int newFirst = first - removedUpTo(first - 1);
        const int newLast = band.lastRow - removedUpTo(band.lastRow);
        if (newFirst <= newLast)
            moved.emplace_hint(moved.end(), newFirst, Band{newLast, std::move(band.spans)});
    }
    m_bands = std::move(moved);
    // Bands once parted by deleted rows may now touch: 0-1 and 3-4 without row 2 become 0-1 and
    // 2-3, joined to 0-3 if their spans agree.
    if (!m_bands.empty())
        mergeAround(m_bands.begin()->first, INT_MAX - 1);
}

void GridSelection::removeColumn(int column) {
    for (auto it = m_bands.begin(); it != m_bands.end();) {
        Spans shifted;
        for (Span span : it->second.spans) {
            // With column 3 deleted, 2-5 becomes 2-4, 4-6 becomes 3-5, and 3-3 turns into the
            // empty 3-2 and is left out. addSpan joins spans that now touch.
            if (span.first > column)
                --span.first;
            if (span.last >= column)
                --span.last;
            if (span.first <= span.last)
                addSpan(shifted, span.first, span.last);
        }
        it->second.spans = std::move(shifted);
        it = it->second.spans.empty() ? m_bands.erase(it) : std::next(it);
    }
    if (!m_bands.empty())
        mergeAround(m_bands.begin()->first, INT_MAX - 1);
}

void GridSelection::truncate(int rows, int columns) {
    // The limits stay one short of the int range, so that the first - 1 and last + 1 of the
    // helpers cannot overflow.
    remove(std::max(rows, 0), INT_MAX - 1, INT_MIN + 1, INT_MAX - 1);
    remove(INT_MIN + 1, INT_MAX - 1, std::max(columns, 0), INT_MAX - 1);
}

// Applies the change to the spans of every row in [firstRow, lastRow], bands
// being split at the range ends and gaps filled, then drops empty bands and
// joins neighbours that ended up equal.
template <typename Change> void GridSelection::change(int firstRow, int lastRow, Change&& apply) {
    // After both splits every band lies wholly inside or wholly outside the range, so a band's
    // spans can be edited as a whole.
    splitAt(firstRow);
    if (lastRow < INT_MAX)
        splitAt(lastRow + 1);
    int row = firstRow;
    auto it = m_bands.lower_bound(firstRow);
    while (row <= lastRow) {
        // Rows without a band get an empty one reaching to the next band or the range end. An
        // addition fills it; after a removal it is still empty and is erased below.
        if (it == m_bands.end() || it->first > row) {
            const int gapEnd = (it == m_bands.end()) ? lastRow : std::min(lastRow, it->first - 1);
            it = m_bands.emplace_hint(it, row, Band{gapEnd, {}});
        }
        apply(it->second.spans);
        // Read before the band may be erased.
        const int next = it->second.lastRow;
        it = it->second.spans.empty() ? m_bands.erase(it) : std::next(it);
        // Leaving here keeps next + 1 from overflowing when the range ends at INT_MAX.
        if (next >= lastRow)
            break;
        row = next + 1;
    }
    mergeAround(firstRow, lastRow);
}

void GridSelection::splitAt(int row) {
    auto it = m_bands.upper_bound(row);
    if (it == m_bands.begin())
        return;
    --it;
    if (it->first == row || it->second.lastRow < row)
        return;
    // Splitting 0-9 at row 4 gives 0-3 and 4-9 with the same spans. The tail is copied before the
    // head is shortened, as it needs the old last row.
    Band tail{it->second.lastRow, it->second.spans};
    it->second.lastRow = row - 1;
    m_bands.emplace_hint(std::next(it), row, std::move(tail));
}

void GridSelection::mergeAround(int firstRow, int lastRow) {
    // Steps back to the band at or before firstRow and then to the one before that, which may now
    // equal its neighbour.
    auto it = m_bands.upper_bound(firstRow);
    if (it != m_bands.begin())
        --it;
    if (it != m_bands.begin())
        --it;
    while (it != m_bands.end() && static_cast<long long>(it->first) <= static_cast<long long>(lastRow) + 1) {
        auto next = std::next(it);
        if (next == m_bands.end())
            break;
        // After a join the iterator stays, so that one band can absorb several followers in turn.
        if (next->first == it->second.lastRow + 1 && next->second.spans == it->second.spans) {
            it->second.lastRow = next->second.lastRow;
            m_bands.erase(next);
        } else {
            it = next;
        }
    }
}

void GridSelection::addSpan(Spans& spans, int first, int last) {
    // Spans that overlap or touch the new one widen it instead of being copied. Adding 3-6 to 1-2,
    // 5-8 and 12-12 grows it to 1-6, then 1-8, placed before 12-12.
    Spans result;
    result.reserve(spans.size() + 1);
    bool placed = false;
    for (const Span& span : spans) {
        // Adjacent spans join: columns 1-2 and 3-4 are one span 1-4.
        if (span.last < first - 1) {
            result.push_back(span);
        } else if (span.first > last + 1) {
            if (!placed) {
                result.push_back({first, last});
                placed = true;
            }
            result.push_back(span);
        } else {
            first = std::min(first, span.first);
            last = std::max(last, span.last);
        }
    }
    if (!placed)
        result.push_back({first, last});
    spans = std::move(result);
}

void GridSelection::removeSpan(Spans& spans, int first, int last) {
    Spans result;
    result.reserve(spans.size() + 1);
    for (const Span& span : spans) {
        if (span.last < first || span.first > last) {
            result.push_back(span);
            continue;
        }
        // Both ends can survive: 1-9 without 4-5 leaves 1-3 and 6-9, hence the one extra place
        // reserved.
        if (span.first < first)
            result.push_back({span.first, first - 1});
        if (span.last > last)
            result.push_back({last + 1, span.last});
    }
    spans = std::move(result);
}
