// The one unit table of the program: a dose value is a number and a unit,
// and vendors spell the same unit differently ("mGy.cm", "mGycm", "mGy cm").
// Extraction, the grid, filters and the export all read values through it,
// so that a number is only ever compared or added with one of its own kind.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

enum class UnitDimension {
    None, // no unit, or one the table does not know
    Dose,
    DoseLength,
    DoseArea,
    Time,
    Charge,
    Current,
    Length,
    Area,
    Voltage,
    Mass,
    Angle,
    Percent,
    Ratio,
    Count,
    Rate,
};
inline constexpr std::size_t kUnitDimensionCount = 16;

struct DoseUnit {
    const char* symbol;  // the usual spelling: "mGy.cm"
    const char* display; // as headings show it (UTF-8): "mGy·cm"; empty for plain counts
    UnitDimension dimension;
    // The unit is multiplier × 10^power10 of its dimension's base unit (Gy,
    // Gy·m, Gy·m², s, A·s, A, m, m², V, kg): powers of ten are applied to
    // the decimal text, so that "0.0015 Gy.m2" becomes exactly 15 Gy·cm².
    int power10;
    double multiplier;
};

// A value text read as a number and what follows it.
struct MeasuredValue {
    std::string_view number;   // as stored
    std::string_view unitText; // as stored, empty when none
    const DoseUnit* unit;      // nullptr when none or not in the table
    double value;              // the number as stored
};

class UnitTable {
public:
    // Any spelling vendors use; nullptr for an unknown one.
    static const DoseUnit* Find(std::string_view spelling);
    // "12.5 mGy", "1.07E-05 Gy.m2", "586.34", "2 mGy cm": a number, then
    // nothing or a blank and the unit (which may hold blanks). Anything else
    // ("060Y", "15cm below", "2 mA / 30 mA") is none.
    static std::optional<MeasuredValue> Parse(std::string_view text);
    // The number in another unit of its dimension; none when the value has
    // no known unit or one of another dimension.
    static std::optional<double> Convert(const MeasuredValue& value, const DoseUnit& to);
    // The dimension's unit of dose-reference-level tables: mGy, mGy·cm,
    // Gy·cm², s, mAs, mA, mm, m², kV, kg.
    static const DoseUnit& Default(UnitDimension dimension);
    // The name configuration files use for a dimension ("Dose_Length").
    static const char* DimensionName(UnitDimension dimension);
    // The dimension of a dose template concept whose unit is fixed by its
    // definition (CTDIvol, DLP, DAP, dose at RP, AGD, times, exposure), by
    // concept code; None for every other concept.
    static UnitDimension ExpectedDimension(std::string_view codeValue, std::string_view codingScheme);
};

// The unit an export shows for each dimension: the defaults, or those a
// configuration chose.
class UnitChoice {
public:
    UnitChoice();
    const DoseUnit& of(UnitDimension dimension) const {
        return *m_units[static_cast<std::size_t>(dimension)];
    }
    // False (and nothing changed) for an unknown unit or one of another dimension.
    bool set(UnitDimension dimension, std::string_view spelling);

private:
    std::array<const DoseUnit*, kUnitDimensionCount> m_units;
};
