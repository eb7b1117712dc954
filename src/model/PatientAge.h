// The patient's age in years and weight in kilograms of a report, read from
// its header values, for criteria and patient groups. Texts that do not say
// a value plainly give none rather than a guess.
#pragma once

#include "dose/CalendarDate.h"

#include <optional>
#include <string_view>

class DoseReport;

// A DICOM Age String ("061Y", "006M", "010W", "003D"; blanks around it and
// fewer than three digits accepted) in years: months are twelfths of a year,
// weeks and days count in years of 365.25 days.
std::optional<double> AgeStringInYears(std::string_view text);

// Completed years from birth to the day of the study, plus the part of the
// current year of age that has passed. Someone born on 29 February has the
// birthday on 1 March in common years. None when the study is before birth.
std::optional<double> YearsBetween(const CalendarDate& birth, const CalendarDate& study);

// A DICOM Decimal String of one value ("73", "73.000000", "7.3E1"), blanks
// around it allowed; none for anything else, also for several values.
std::optional<double> DecimalStringValue(std::string_view text);

// Patient's Age (0010,1010) when it can be read, else the years from
// Patient's Birth Date (0010,0030) to Study Date (0008,0020); none when
// neither tells.
std::optional<double> PatientAgeInYears(const DoseReport& report);

// Patient's Weight (0010,1030), in kg by definition; none when missing,
// unreadable or not above zero (some systems write 0 for "not weighed").
std::optional<double> PatientWeightInKg(const DoseReport& report);
