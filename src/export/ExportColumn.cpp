#include "export/ExportColumn.h"

#include "export/CellValue.h"

#include <algorithm>

namespace {

// Code points, not bytes: the texts are UTF-8.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

} // namespace

void ExportColumn::observe(std::string_view text) {
    if (text.empty())
        return;
    const std::size_t asText = characters(text);
    std::size_t asCell = asText;
    switch (m_type) {
    case Type::Measure:
    case Type::Count:
        if (const auto measure = CellValue::parseMeasure(text)) {
            asCell = CellValue::numberTextLength(measure->number);
            if (!m_sawUnit) {
                m_sawUnit = true;
                m_unit = measure->unit;
            } else if (m_unit != measure->unit) {
                m_mixed = true;
            }
        } else {
            m_mixed = true;
        }
        break;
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

void ExportColumn::merge(const ExportColumn& later) {
    if (later.m_sawUnit) {
        if (!m_sawUnit) {
            m_sawUnit = true;
            m_unit = later.m_unit;
        } else if (m_unit != later.m_unit) {
            m_mixed = true;
        }
    }
    m_mixed = m_mixed || later.m_mixed;
    m_widestText = std::max(m_widestText, later.m_widestText);
    m_widestCell = std::max(m_widestCell, later.m_widestCell);
}

bool ExportColumn::numeric() const {
    return (m_type == Type::Measure || m_type == Type::Count) && !m_mixed;
}

std::string ExportColumn::heading() const {
    if (numeric() && !m_unit.empty())
        return m_label + " (" + m_unit + ")";
    return m_label;
}

double ExportColumn::width() const {
    // The filter button of the heading takes about two characters.
    const std::size_t widest =
        std::max(numeric() || m_type >= Type::Date ? m_widestCell : m_widestText, characters(heading()) + 2);
    return std::clamp(static_cast<double>(widest) + 1.0, 6.0, 60.0);
}

std::string ExportColumn::plainText(std::string_view text) const {
    if (numeric())
        if (const auto measure = CellValue::parseMeasure(text))
            return CellValue::numberText(measure->number);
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
