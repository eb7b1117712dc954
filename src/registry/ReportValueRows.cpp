#include "registry/ReportValueRows.h"

#include "dose/DicomTextDecoder.h"
#include "dose/DoseDictionary.h"
#include "dose/DoseUnit.h"
#include "model/DoseReport.h"

#include <algorithm>
#include <unordered_map>

namespace {

bool isEventUid(const std::string& line) {
    return !line.empty() && line != kMissingValue && line != kFakeLine;
}

const DoseAttribute* eventUidAttribute() {
    return FindAttributeByName("Irradiation Event UID", AnyKind);
}

} // namespace

std::vector<std::string> EventUidsOf(const DoseReport& report) {
    std::vector<std::string> uids;
    std::vector<std::string> lines;
    const DoseAttribute* attribute = eventUidAttribute();
    if (!attribute || !report.GetValues(attribute->GetKey(), lines))
        return uids;
    for (std::string& line : lines)
        if (isEventUid(line) && std::find(uids.begin(), uids.end(), line) == uids.end())
            uids.push_back(std::move(line));
    return uids;
}

ReportValueRows::ReportValueRows(const DoseReport& report) {
    // The event of each line: a line with a UID starts one, the part lines after it belong to it.
    std::vector<int> eventOfLine;
    std::vector<std::string> lines;
    if (const DoseAttribute* uid = eventUidAttribute(); uid && report.GetValues(uid->GetKey(), lines)) {
        std::unordered_map<std::string, int> index;
        int current = -1;
        for (const std::string& line : lines) {
            if (isEventUid(line)) {
                const auto [found, added] = index.try_emplace(line, static_cast<int>(m_eventUids.size()));
                if (added)
                    m_eventUids.push_back(line);
                current = found->second;
            }
            eventOfLine.push_back(current);
        }
    }
    // The database holds UTF-8, as the registry's copy of the report does; the report's own texts
    // are in its character set.
    DicomTextDecoder decoder(report.GetCharacterSet(), "UTF-8");
    for (const DoseAttribute& attribute : report.KnownAttributes()) {
        if (!report.GetValues(attribute.GetKey(), lines))
            continue;
        const bool ofEvent =
            attribute.kind == AttributeKind::Event || attribute.kind == AttributeKind::EventPart;
        // Header values (IDs, dates, names) are texts even when they look like numbers.
        const bool measured = ofEvent || attribute.kind == AttributeKind::Accumulated;
        for (std::size_t line = 0; line < lines.size(); ++line) {
            const std::string& text = lines[line];
            if (text.empty() || text == kMissingValue || text == kFakeLine)
                continue;
            ReportValueRow row;
            row.event = ofEvent && line < eventOfLine.size() ? eventOfLine[line] : -1;
            row.line = static_cast<int>(line);
            row.attribute = attribute.GetLabel();
            decoder.Decode(text, row.text);
            const auto value = measured ? UnitTable::Parse(text) : std::nullopt;
            if (value && value->unit) {
                const DoseUnit& canonical = UnitTable::Default(value->unit->dimension);
                if (const auto number = UnitTable::Convert(*value, canonical)) {
                    row.number = *number;
                    row.unit = canonical.symbol;
                }
            } else if (value && value->unitText.empty()) {
                row.number = value->value;
            }
            m_rows.push_back(std::move(row));
        }
    }
}
