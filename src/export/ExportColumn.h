// One column of an exported sheet: its heading, what kind of value it holds
// and, learned from a first pass over its texts, its unit and width. A
// column of measurements becomes one numeric column in one unit and, when
// some of its values cannot be converted to that unit (no unit, an unknown
// one, a text), a text column "… (as stored)" beside it for those.
#pragma once

#include "dose/DoseUnit.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class ExportColumn {
public:
    enum class Type { Text, Measure, Count, Date, Time, DateTime };

    // [in] expected: the dimension the concept's definition fixes; None
    // lets the values decide (the first one with a known unit does).
    // [in] units: the unit shown per dimension; the defaults when null.
    ExportColumn(std::string label, Type type, UnitDimension expected = UnitDimension::None,
                 const UnitChoice* units = nullptr);

    // First pass: every text of the column, "" for an empty cell.
    void observe(std::string_view text);
    // Takes in what another column of the same label and type observed of
    // texts that come after this one's.
    void merge(const ExportColumn& later);

    // After the first pass: the sheet columns this one gives (1 or 2).
    // Slot 0 is the numeric column (or the only one); slot 1 "(as stored)".
    std::size_t slotCount() const { return hasAsStored() ? 2 : 1; }
    // "DLP (mGy·cm)", "DLP (as stored)"; the label alone without a unit.
    std::string heading(std::size_t slot = 0) const;
    // In characters of the default font, heading included, within bounds
    // a reader can still work with.
    double width(std::size_t slot = 0) const;
    // Slot 0 holds numbers.
    bool numeric() const;

    // Where a value goes: a number in the column's unit for slot 0, or its
    // text for the slot that keeps texts.
    struct Placed {
        std::size_t slot = 0;
        std::optional<double> number;
    };
    Placed place(std::string_view text) const;
    // The cell as a text file holds it: a number in the column's unit
    // without the unit, a date or time in ISO form, any other text as it is.
    std::string plainText(std::string_view text) const;

    // Several values of one event in a cell ("2277 uAs / 21685 uAs") are
    // added up rather than kept as text: for the exposure of the pulses.
    void sumRepeatedValues() { m_sumsRepeated = true; }

    Type type() const { return m_type; }
    const std::string& label() const { return m_label; }
    // The unit of the numeric slot; nullptr when it has none.
    const DoseUnit* unit() const;

private:
    UnitDimension dimension() const;
    bool hasAsStored() const;
    // The number of a value that slot 0 takes, in the column's unit.
    std::optional<double> numberOf(const std::optional<MeasuredValue>& measured,
                                   UnitDimension dimension) const;
    // The sum of a cell of repeated values in its dimension's unit; none
    // unless every value has a known unit of one dimension.
    std::optional<std::pair<UnitDimension, double>> sumOf(std::string_view text) const;

    std::string m_label;
    Type m_type;
    UnitDimension m_expected;
    const UnitChoice* m_units;
    bool m_sumsRepeated = false;
    // What the first pass saw, per kind of value, so that the parts of a
    // split pass add up to one pass whatever the column's unit turns out to be.
    UnitDimension m_firstDimension = UnitDimension::None;
    std::array<long long, kUnitDimensionCount> m_known{};       // values with a known unit, by dimension
    std::array<std::size_t, kUnitDimensionCount> m_knownCell{}; // their widest converted number
    std::array<std::size_t, kUnitDimensionCount> m_knownText{}; // and widest text
    long long m_bare = 0;                                       // numbers without a unit
    std::size_t m_bareCell = 0, m_bareText = 0;
    long long m_others = 0; // texts, and numbers with an unknown unit
    std::size_t m_othersText = 0;
    std::size_t m_widestText = 0; // every value as text
    std::size_t m_widestCell = 0; // dates and times as the cells show them
};
