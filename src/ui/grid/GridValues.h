// The "||" multi-value convention of grid cell texts and the layout of a
// cell's values into bands, one below the other.
#pragma once

#include <string_view>
#include <vector>

namespace gridvalues {

// The marker by which a value also covers the next band.
inline constexpr std::string_view kFakeLine = "fake_line";

// Separators found, plus one when text follows the last one; at least 1.
int valueCount(std::string_view text);

// The values in order, exactly valueCount(text) of them (the empty piece
// after a trailing separator is not a value).
std::vector<std::string_view> splitValues(std::string_view text);

// One value and the "fake_line" markers after it.
struct Block {
    int value = 0;  // index into the values
    int top = 0;    // first pixel row of the block's text
    int bottom = 0; // pixel row of the dotted line under it; the text ends above it
};

// Divides the text rectangle [top, top + height) into values.size() bands
// of equal real height and gathers them into blocks. Band i starts at
// top + 1 + round(i * h) and ends at that plus round(h) minus 1, with
// halves rounded down; a block reaches the end of its last band and the
// next block starts one pixel below.
std::vector<Block> layoutBlocks(const std::vector<std::string_view>& values, int top, int height);

} // namespace gridvalues
