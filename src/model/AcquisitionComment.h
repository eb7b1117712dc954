// Settings that CT scanners put into an event's free-text comment ("Internal
// technical scan parameters: Organ Characteristic = ..., Body Size = ...,
// X-ray Modulation Type = ...") become columns of the row.
#pragma once

#include "dose/DoseRow.h"
#include "dose/SrType.h"

#include <string>
#include <string_view>
#include <vector>

// Adds the settings found in comment to row.values, by the columns of the type's dictionary;
// false for an empty comment.
bool ParseAcquisitionComment(DoseRow& row, std::string_view comment, SrType type);

// Splits at every ',' dropping empty pieces; false and no pieces for an empty text.
bool SplitList(std::string_view text, std::vector<std::string>& list);
