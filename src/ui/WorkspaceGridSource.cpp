#include "ui/WorkspaceGridSource.h"

#include "dicom/SessionManager.h"
#include "dose/CharacterSet.h"
#include "dose/DoseDictionary.h"
#include "dose/DoseUnit.h"
#include "model/DoseReport.h"
#include "model/EventDoseReport.h"

#include <algorithm>
#include <string_view>

namespace {

// Whether the value is a plain decimal number (no exponent, short enough to
// be read exactly as finite), blanks, and exactly the given unit text: what
// UnitTable::Parse reads as that number in that unit, found without parsing
// the number. Most values of a column are of this form, so the survey of a
// large workspace need not parse each one.
bool hasPlainNumberAndUnit(std::string_view value, std::string_view unit) {
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
    if (unit.empty() || value.size() <= unit.size() || value.substr(value.size() - unit.size()) != unit)
        return false;
    std::string_view number = value.substr(0, value.size() - unit.size());
    if (number.back() != ' ')
        return false;
    while (!number.empty() && number.back() == ' ')
        number.remove_suffix(1);
    // A blank inside what is left would make its first blank the end of the number.
    std::size_t i = !number.empty() && (number.front() == '+' || number.front() == '-') ? 1 : 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < number.size(); ++i) {
        if (number[i] >= '0' && number[i] <= '9')
            ++digits;
        else if (number[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits > 0 && number.size() <= 30;
}

} // namespace

void WorkspaceGridSource::beginFetch() {
    m_fetchLock = std::unique_lock(m_workspace.lock());
    // The worker may have merged or removed reports since the last refresh:
    // never paint through pointers of an older list.
    if (m_generation != m_workspace.generation())
        rebuild();
}

void WorkspaceGridSource::endFetch() {
    if (m_fetchLock.owns_lock())
        m_fetchLock.unlock();
}

std::string WorkspaceGridSource::DisplayText(std::string text, const std::string& characterSet) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text;
    std::string shown;
    const char* encoding = DeclaredEncodingOf(characterSet);
    if (encoding && !IsUtf8Encoding(encoding) && ConvertText(text, encoding, "UTF-8", shown))
        return shown;
    if (IsValidUtf8(text))
        return text;
    // No character set that explains the bytes: the DICOM default repertoire's
    // usual extension.
    if (ConvertText(text, "ISO-8859-1", "UTF-8", shown))
        return shown;
    return text;
}

std::string WorkspaceGridSource::cellText(int row, int column) {
    const int position = row - 1;
    if (position < 0 || position >= static_cast<int>(m_index.size()))
        return {};
    if (column == 0)
        return std::to_string(row);
    if (column < 1 || column > static_cast<int>(m_keys.size()))
        return {};
    const DoseReport& report = *m_index[static_cast<std::size_t>(position)];
    return DisplayText(report.GetJoinedValues(m_keys[static_cast<std::size_t>(column - 1)]),
                       report.GetCharacterSet());
}

int WorkspaceGridSource::rebuild() {
    std::vector<const DoseReport*> index;
    index.reserve(static_cast<std::size_t>(m_workspace.rowCount()));
    for (const auto& session : m_workspace.sessions())
        for (const auto& report : session->reports())
            index.push_back(report.get());
    std::size_t first = 0;
    while (first < index.size() && first < m_index.size() && index[first] == m_index[first])
        ++first;
    m_index = std::move(index);
    m_generation = m_workspace.generation();
    return static_cast<int>(first);
}

int WorkspaceGridSource::lineCount(int position) const {
    if (position < 0 || position >= static_cast<int>(m_index.size()))
        return 1;
    return m_index[static_cast<std::size_t>(position)]->LineCount(m_eventColumns, m_accumulatedColumns);
}

void WorkspaceGridSource::resetUnits() {
    m_units.assign(m_keys.size(), ColumnUnit());
    m_eventColumns = m_accumulatedColumns = false;
    for (std::size_t c = 0; c < m_keys.size(); ++c) {
        const DoseAttribute* attribute = FindAttributeByKey(m_keys[c], AnyKind);
        // Every event-level column of a report has as many lines as any other,
        // and so has every accumulated one.
        m_eventColumns = m_eventColumns || (attribute && (attribute->kind == AttributeKind::Event ||
                                                          attribute->kind == AttributeKind::EventPart));
        m_accumulatedColumns =
            m_accumulatedColumns || (attribute && attribute->kind == AttributeKind::Accumulated);
        // Header, document and observer values are texts, never measurements.
        m_units[c].surveyed = attribute && (attribute->kind == AttributeKind::Event ||
                                            attribute->kind == AttributeKind::EventPart ||
                                            attribute->kind == AttributeKind::Accumulated);
        if (attribute)
            m_units[c].kind = attribute->kind;
    }
}

void WorkspaceGridSource::surveyUnits(int position) {
    if (position < 0 || position >= static_cast<int>(m_index.size()))
        return;
    const DoseReport& report = *m_index[static_cast<std::size_t>(position)];
    const auto* events = dynamic_cast<const EventDoseReport*>(&report);
    auto take = [](ColumnUnit& column, const char* value) {
        // " " is a missing value.
        if (!value || value[0] == '\0' || (value[0] == ' ' && value[1] == '\0'))
            return;
        if (column.seen && hasPlainNumberAndUnit(value, column.text))
            return; // the unit the column has
        const auto measured = UnitTable::Parse(value);
        if (measured && !measured->unitText.empty() && !column.seen) {
            column.seen = true;
            column.text = measured->unitText;
            column.unit = measured->unit;
        } else if (!measured || measured->unitText.empty() ||
                   (measured->unit ? measured->unit != column.unit : measured->unitText != column.text)) {
            column.mixed = true;
        }
    };
    for (std::size_t c = 0; c < m_keys.size(); ++c) {
        ColumnUnit& column = m_units[c];
        if (!column.surveyed || column.mixed)
            continue;
        const AttributeKey key = m_keys[c];
        if (!events)
            continue;
        if (column.kind == AttributeKind::Accumulated) {
            for (const ValueMap& record : events->AccumulatedMaps())
                take(column, record.Find(key));
        } else {
            for (const DoseRow& row : events->Rows()) {
                if (column.kind == AttributeKind::Event)
                    take(column, row.values.Find(key));
                else
                    for (const ValueMap& part : row.parts)
                        take(column, part.Find(key));
            }
        }
    }
}

std::string WorkspaceGridSource::sharedUnit(int column) const {
    if (column < 1 || column > static_cast<int>(m_units.size()))
        return {};
    const ColumnUnit& unit = m_units[static_cast<std::size_t>(column - 1)];
    if (!unit.seen || unit.mixed)
        return {};
    if (unit.unit)
        return unit.unit->display;
    // A unit the table does not know, shown as spelt; texts of other
    // character sets are left out rather than guessed.
    const bool ascii = std::all_of(unit.text.begin(), unit.text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? unit.text : std::string();
}
