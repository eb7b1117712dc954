// Which CT irradiation events are scouts (topograms, scanograms, scout
// views): the one rule that the topogram criterion and the hand-over of
// topograms between reports of a series both use.
#pragma once

#include "dose/DoseRow.h"
#include "dose/SrType.h"

#include <string_view>

// The CT Acquisition Type of a scout, (113805, DCM); rows hold its meaning.
inline constexpr std::string_view kConstantAngleAcquisition = "Constant Angle Acquisition";

// True when the row's CT Acquisition Type is Constant Angle Acquisition or
// its Acquisition Protocol is "Topogram" (Siemens' word), ignoring case;
// attributes are looked up in the dictionary of the row's report type.
bool IsTopogramRow(const DoseRow& row, SrType type);
// The same rule on the two texts: a CT Acquisition Type meaning and an Acquisition Protocol.
bool IsTopogramText(std::string_view acquisitionType, std::string_view protocol);
