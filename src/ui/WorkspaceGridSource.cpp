#include "ui/WorkspaceGridSource.h"

#include "dicom/SessionManager.h"
#include "dose/CharacterSet.h"
#include "dose/DoseDictionary.h"
#include "model/DoseReport.h"
#include "dose/DoseUnit.h"
#include "model/EventDoseReport.h"

#include <algorithm>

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
    return DisplayText(report.GetJoinedValues(m_keys[static_cast<std::size_t>(column - 1)]), report.GetCharacterSet());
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
    const DoseReport& report = *m_index[static_cast<std::size_t>(position)];
    // Every event-level column of a report has as many lines as any other,
    // and so has every accumulated one: one column of each kind tells.
    bool seenEvent = false, seenAccumulated = false;
    std::size_t lines = 1;
    std::vector<std::string> values;
    for (const AttributeKey key : m_keys) {
        const DoseAttribute* attribute = FindAttributeByKey(key, AnyKind);
        if (!attribute)
            continue;
        const bool event = attribute->kind == AttributeKind::Event || attribute->kind == AttributeKind::EventPart;
        const bool accumulated = attribute->kind == AttributeKind::Accumulated;
        if ((event && seenEvent) || (accumulated && seenAccumulated) || (!event && !accumulated))
            continue;
        seenEvent = seenEvent || event;
        seenAccumulated = seenAccumulated || accumulated;
        if (report.GetValues(key, values))
            lines = std::max(lines, values.size());
        if (seenEvent && seenAccumulated)
            break;
    }
    return static_cast<int>(lines);
}

void WorkspaceGridSource::resetUnits() {
    m_units.assign(m_keys.size(), ColumnUnit());
    for (std::size_t c = 0; c < m_keys.size(); ++c) {
        const DoseAttribute* attribute = FindAttributeByKey(m_keys[c], AnyKind);
        // Header, document and observer values are texts, never measurements.
        m_units[c].surveyed = attribute && (attribute->kind == AttributeKind::Event ||
                                            attribute->kind == AttributeKind::EventPart ||
                                            attribute->kind == AttributeKind::Accumulated);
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
        const DoseAttribute* attribute = FindAttributeByKey(key, AnyKind);
        if (!events)
            continue;
        if (attribute->kind == AttributeKind::Accumulated) {
            for (const ValueMap& record : events->AccumulatedMaps())
                take(column, record.Find(key));
        } else {
            for (const DoseRow& row : events->Rows()) {
                if (attribute->kind == AttributeKind::Event)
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
