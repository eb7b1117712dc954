/*
 * Decides how a column of stored texts appears on a sheet: as numbers in one unit, as calendar
 * values or as text, and how wide it must be. It works in two phases that share a set of counters
 * and widths. First observe() takes in the values, and merge() joins columns that observed
 * separate parts; then the other methods answer from what was counted. Asked before the last value
 * is in, they may give an answer that a further value changes. A numeric column can have a second
 * slot for values that cannot become numbers in its unit.
 */
#include "export/ExportColumn.h"

#include "dose/RepeatedValues.h"
#include "export/CellValue.h"

#include <algorithm>

namespace {

// Code points, not bytes: the texts are UTF-8.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "µGy" is 3
    // characters although it takes 4 bytes.
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

// Static because columns made without a choice of units keep a pointer to it.
const UnitChoice& defaultUnits() {
    static const UnitChoice units;
    return units;
}

// A bare number is a count or a ratio, or the value of a column that has no
// unit at all; for a physical quantity its unit is unknown.
bool takesBareNumbers(UnitDimension dimension) {
    return dimension == UnitDimension::None || dimension == UnitDimension::Count ||
           dimension == UnitDimension::Ratio;
}

std::size_t index(UnitDimension dimension) {
    return static_cast<std::size_t>(dimension);
}

} // namespace

ExportColumn::ExportColumn(std::string label, Type type, UnitDimension expected, const UnitChoice* units)
    : m_label(std::move(label)), m_type(type), m_expected(expected),
      m_units(units ? units : &defaultUnits()) {}

// The expected dimension wins over the observed one, so a stray value of another dimension cannot
// change the unit of a column whose quantity is known.
UnitDimension ExportColumn::dimension() const {
    return m_expected != UnitDimension::None ? m_expected : m_firstDimension;
}

// Empty values leave no trace. A non-empty value of a Measure or Count column is counted in just
// one of m_known, m_bare and m_others, which hasAsStored() relies on. Stored and converted widths
// are kept apart, since it is not settled until the end which form will be shown.
void ExportColumn::observe(std::string_view text) {
    if (text.empty())
        return;
    const std::size_t asText = characters(text);
    std::size_t asCell = asText;
    switch (m_type) {
    case Type::Measure:
    case Type::Count: {
        if (m_sumsRepeated && text.find(kRepeatedValueSeparator) != std::string_view::npos) {
            if (const auto summed = sumOf(text)) {
                if (m_firstDimension == UnitDimension::None)
                    m_firstDimension = summed->first;
                const std::size_t i = index(summed->first);
                ++m_known[i];
                m_knownText[i] = std::max(m_knownText[i], asText);
                m_knownCell[i] = std::max(m_knownCell[i], CellValue::numberTextLength(summed->second));
            } else {
                ++m_others;
                m_othersText = std::max(m_othersText, asText);
            }
            break;
        }
        const auto measured = UnitTable::Parse(text);
        // A text that does not parse and a number with an unknown unit are treated alike: neither
        // can be converted, so both can be shown only as stored.
        if (!measured || (!measured->unit && !measured->unitText.empty())) {
            ++m_others;
            m_othersText = std::max(m_othersText, asText);
        } else if (!measured->unit) {
            ++m_bare;
            m_bareText = std::max(m_bareText, asText);
            m_bareCell = std::max(m_bareCell, CellValue::numberTextLength(measured->value));
        } else {
            const UnitDimension dimension = measured->unit->dimension;
            if (m_firstDimension == UnitDimension::None)
                m_firstDimension = dimension;
            const std::size_t i = index(dimension);
            ++m_known[i];
            m_knownText[i] = std::max(m_knownText[i], asText);
            if (const auto number = UnitTable::Convert(*measured, m_units->of(dimension)))
                m_knownCell[i] = std::max(m_knownCell[i], CellValue::numberTextLength(*number));
        }
        break;
    }
    case Type::Date:
        asCell = CellValue::parseDate(text) ? 10 : asText;
        break;
    case Type::Time:
        asCell = CellValue::parseTime(text) ? 8 : asText;
        break;
    case Type::DateTime:
        asCell = CellValue::parseDateTime(text) ? 19 : asText;
        break;
    case Type::Text:
        break;
    }
    m_widestText = std::max(m_widestText, asText);
    m_widestCell = std::max(m_widestCell, asCell);
}

// The argument must hold the values that follow this column's own: the first dimension seen
// decides the unit when none is expected, so merging in another order could change it. Counts are
// added and widths take the larger value.
void ExportColumn::merge(const ExportColumn& later) {
    if (m_firstDimension == UnitDimension::None)
        m_firstDimension = later.m_firstDimension;
    for (std::size_t i = 0; i < kUnitDimensionCount; ++i) {
        m_known[i] += later.m_known[i];
        m_knownCell[i] = std::max(m_knownCell[i], later.m_knownCell[i]);
        m_knownText[i] = std::max(m_knownText[i], later.m_knownText[i]);
    }
    m_bare += later.m_bare;
    m_bareCell = std::max(m_bareCell, later.m_bareCell);
    m_bareText = std::max(m_bareText, later.m_bareText);
    m_others += later.m_others;
    m_othersText = std::max(m_othersText, later.m_othersText);
    m_widestText = std::max(m_widestText, later.m_widestText);
    m_widestCell = std::max(m_widestCell, later.m_widestCell);
}

bool ExportColumn::numeric() const {
    if (m_type != Type::Measure && m_type != Type::Count)
        return false;
    // A dose quantity stays a numeric column even when no value converts, so
    // that its unit shows; any other column of nothing but texts is a text column.
    const UnitDimension dim = dimension();
    // Without an expected dimension, one value with a known unit makes the column numeric, and so
    // does a bare number when no unit was seen at all. A column of nothing but words stays text.
    const bool anyNumber =
        (dim != UnitDimension::None && m_known[index(dim)] > 0) || (takesBareNumbers(dim) && m_bare > 0);
    return m_expected != UnitDimension::None || anyNumber;
}

bool ExportColumn::hasAsStored() const {
    if (!numeric())
        return false;
    const UnitDimension dim = dimension();
    long long total = m_bare + m_others;
    for (long long count : m_known)
        total += count;
    // In a dose column with 8 dose values, 2 bare numbers and 1 unreadable text, total is 11 and
    // numbers is 8, so a second slot is needed. In a ratio column the bare numbers would count as
    // numbers too.
    const long long numbers =
        (dim != UnitDimension::None ? m_known[index(dim)] : 0) + (takesBareNumbers(dim) ? m_bare : 0);
    return total > numbers;
}

const DoseUnit* ExportColumn::unit() const {
    const UnitDimension dim = dimension();
    return numeric() && dim != UnitDimension::None ? &m_units->of(dim) : nullptr;
}

std::string ExportColumn::heading(std::size_t slot) const {
    if (slot == 1)
        return m_label + " (as stored)";
    const DoseUnit* shown = unit();
    if (shown && shown->display[0] != '\0')
        return m_label + " (" + shown->display + ")";
    return m_label;
}

double ExportColumn::width(std::size_t slot) const {
    std::size_t widest = 0;
    if (!numeric()) {
        widest = m_type >= Type::Date ? m_widestCell : m_widestText;
    } else {
        const UnitDimension dim = dimension();
        const bool bareIsNumber = takesBareNumbers(dim);
        if (slot == 0) {
            if (dim != UnitDimension::None)
                widest = m_knownCell[index(dim)];
            if (bareIsNumber)
                widest = std::max(widest, m_bareCell);
            // Numbers keep a gap to their right neighbour.
            widest += 1;
        } else {
            // These are the values place() sends to the second slot: unreadable texts, bare
            // numbers where a unit is required, and values of other dimensions. The two methods
            // must agree on this, or the width would not fit the contents.
            widest = m_othersText;
            if (!bareIsNumber)
                widest = std::max(widest, m_bareText);
            for (std::size_t i = 0; i < kUnitDimensionCount; ++i)
                if (i != index(dim))
                    widest = std::max(widest, m_knownText[i]);
        }
    }
    // The filter button of the heading takes about two characters.
    widest = std::max(widest, characters(heading(slot)) + 2);
    // A heading of 12 characters with no wider value gives 12 + 2 + 1 = 15. The limits keep very
    // short columns readable and long texts from taking over the sheet.
    return std::clamp(static_cast<double>(widest) + 1.0, 6.0, 60.0);
}

std::optional<double> ExportColumn::numberOf(const std::optional<MeasuredValue>& measured,
                                             UnitDimension dimension) const {
    if (!measured)
        return std::nullopt;
    if (measured->unit)
        return dimension != UnitDimension::None ? UnitTable::Convert(*measured, m_units->of(dimension))
                                                : std::nullopt;
    if (measured->unitText.empty() && takesBareNumbers(dimension))
        return measured->value;
    return std::nullopt;
}

// Pulses of 1.5, 2.5 and 2 mAs add up to 6 in the unit chosen for that dimension. One piece
// without a known unit, or of another dimension, voids the whole sum, as a partial sum would pass
// for the full exposure.
std::optional<std::pair<UnitDimension, double>> ExportColumn::sumOf(std::string_view text) const {
    std::optional<std::pair<UnitDimension, double>> sum;
    for (const std::string_view piece : SplitRepeatedValues(text)) {
        const auto measured = UnitTable::Parse(piece);
        if (!measured || !measured->unit || (sum && measured->unit->dimension != sum->first))
            return std::nullopt;
        const UnitDimension dimension = measured->unit->dimension;
        const auto number = UnitTable::Convert(*measured, m_units->of(dimension));
        if (!number)
            return std::nullopt;
        sum = std::pair(dimension, (sum ? sum->second : 0.0) + *number);
    }
    return sum;
}

// Must be called after the last observe() or merge(), because the unit and the need for a second
// slot depend on all the values. The tests for repeated values match those in observe(), so a
// value is placed as it was counted.
ExportColumn::Placed ExportColumn::place(std::string_view text) const {
    if (!numeric())
        return {};
    Placed placed;
    if (m_sumsRepeated && text.find(kRepeatedValueSeparator) != std::string_view::npos) {
        if (const auto summed = sumOf(text); summed && summed->first == dimension())
            placed.number = summed->second;
    } else {
        placed.number = numberOf(UnitTable::Parse(text), dimension());
    }
    if (!placed.number && hasAsStored())
        placed.slot = 1;
    return placed;
}

// A value that cannot be read as the column's type is returned as stored, so no text is lost.
std::string ExportColumn::plainText(std::string_view text) const {
    if (numeric()) {
        const Placed placed = place(text);
        return placed.number ? CellValue::numberText(*placed.number) : std::string(text);
    }
    std::optional<CalendarTime> time;
    switch (m_type) {
    case Type::Date:
        if ((time = CellValue::parseDate(text)))
            return CellValue::isoDate(*time);
        break;
    case Type::Time:
        if ((time = CellValue::parseTime(text)))
            return CellValue::isoTime(*time);
        break;
    case Type::DateTime:
        if ((time = CellValue::parseDateTime(text)))
            return CellValue::isoDateTime(*time);
        break;
    default:
        break;
    }
    return std::string(text);
}
