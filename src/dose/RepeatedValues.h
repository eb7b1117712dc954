// Quantities an irradiation event may report once per pulse (TID 10003B
// allows 1-n KVP, X-Ray Tube Current, Pulse Width and Exposure: a
// mammography pre-exposure and main exposure, each projection of a
// tomosynthesis sweep). A cell keeps every value in document order.
#pragma once

#include "dose/DoseAttribute.h"

#include <string>
#include <string_view>
#include <vector>

// Between the values of one cell, e.g. "2 mA / 30.48 mA".
inline constexpr std::string_view kRepeatedValueSeparator = " / ";

// True for the per-pulse concepts, by concept code.
bool IsPerPulseAttribute(const DoseAttribute& attribute);
// The stored text with one more value appended.
std::string JoinRepeatedValue(std::string_view stored, std::string_view next);
// The values of a cell in document order; a single value gives one piece.
std::vector<std::string_view> SplitRepeatedValues(std::string_view text);
// The first value of a cell: what comparisons of numbers use.
std::string_view FirstRepeatedValue(std::string_view text);
