/*
 * Splits a cell text at its separators and places the values in pixel bands. valueCount and
 * splitValues must agree on what counts as a value, and the split values are what layoutBlocks
 * expects, since it looks for the marker among them.
 */
#include "ui/grid/GridValues.h"

#include <cmath>

namespace gridvalues {

namespace {

constexpr std::string_view kSeparator = "||";

// Nearest integer, halves rounded down (2.5 -> 2, -0.5 -> -1).
int roundHalfDown(double value) {
    return static_cast<int>(std::ceil(value - 0.5));
}

} // namespace

int valueCount(std::string_view text) {
    // "a||b" counts 2, "a||" counts 1, and both "" and "||" count 1.
    int separators = 0;
    std::size_t afterLast = 0;
    for (std::size_t at = text.find(kSeparator); at != std::string_view::npos;
         at = text.find(kSeparator, at + kSeparator.size())) {
        ++separators;
        afterLast = at + kSeparator.size();
    }
    if (separators == 0)
        return 1;
    return separators + (afterLast < text.size() ? 1 : 0);
}

std::vector<std::string_view> splitValues(std::string_view text) {
    // The pieces are views into the caller's text, which must outlive them.
    std::vector<std::string_view> values;
    std::size_t start = 0;
    for (std::size_t at = text.find(kSeparator); at != std::string_view::npos;
         at = text.find(kSeparator, start)) {
        values.push_back(text.substr(start, at - start));
        start = at + kSeparator.size();
    }
    if (values.empty() || start < text.size())
        values.push_back(text.substr(start));
    return values;
}

std::vector<Block> layoutBlocks(const std::vector<std::string_view>& values, int top, int height) {
    std::vector<Block> blocks;
    const int n = static_cast<int>(values.size());
    if (n == 0)
        return blocks;
    // The band height stays a real number so that rounding errors do not add up from band to band.
    // With top 0, height 60 and the values "a", "fake_line", "b", the blocks cover 0 to 40 and 41
    // to 60.
    const double band = static_cast<double>(height) / n;
    const int bandHeight = roundHalfDown(band);
    auto bandBottom = [&](int index) { return top + 1 + roundHalfDown(index * band) + bandHeight - 1; };

    int blockTop = top;
    int first = 0;
    for (int i = 1; i <= n; ++i) {
        // A marker in the first position has no value before it to extend.
        if (i < n && values[i] == kFakeLine)
            continue;
        const int bottom = bandBottom(i - 1);
        blocks.push_back({first, blockTop, bottom});
        blockTop = bottom + 1;
        first = i;
    }
    return blocks;
}

} // namespace gridvalues
