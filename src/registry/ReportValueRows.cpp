#include "registry/ReportValueRows.h"

#include "dose/DicomTextDecoder.h"
#include "dose/DoseDictionary.h"
#include "dose/DoseUnit.h"
#include "model/DoseReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace {

bool isEventUid(const std::string& line) {
    return !line.empty() && line != kMissingValue && line != kFakeLine;
}

const DoseAttribute* eventUidAttribute() {
    return FindAttributeByName("Irradiation Event UID", AnyKind);
}

void appendJsonText(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte == 0) {
            // PostgreSQL cannot unpack a NUL out of JSON into text; DICOM pads with it.
            continue;
        } else if (byte < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// One value as [line, attribute, text, number, unit], after a comma unless it is the first.
void appendValue(std::string& array, int line, std::string_view attribute, long long attributeId,
                 std::string_view text, std::optional<double> number, const char* unit) {
    array += array.size() > 1 ? ",[" : "[";
    char digits[32];
    array.append(digits, std::to_chars(digits, digits + sizeof digits, line).ptr);
    array += ',';
    if (attributeId > 0)
        array.append(digits, std::to_chars(digits, digits + sizeof digits, attributeId).ptr);
    else
        appendJsonText(array, attribute);
    array += ',';
    appendJsonText(array, text);
    array += ',';
    // JSON has no infinity: such a number stays a text.
    if (number && std::isfinite(*number))
        array.append(digits, std::to_chars(digits, digits + sizeof digits, *number).ptr);
    else
        array += "null";
    array += ',';
    if (unit && number && std::isfinite(*number))
        appendJsonText(array, unit);
    else
        array += "null";
    array += ']';
}

} // namespace

ReportValueRows::ReportValueRows(const DoseReport& report, const AttributeIds* ids) : m_reportValues("[") {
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
    m_eventValues.assign(m_eventUids.size(), "[");
    // The database holds UTF-8, as the registry's copy of the report does; the report's own texts
    // are in its character set.
    DicomTextDecoder decoder(report.GetCharacterSet(), "UTF-8");
    std::string text;
    for (const DoseAttribute& attribute : report.KnownAttributes()) {
        if (!report.GetValues(attribute.GetKey(), lines))
            continue;
        const bool ofEvent =
            attribute.kind == AttributeKind::Event || attribute.kind == AttributeKind::EventPart;
        // Header values (IDs, dates, names) are texts even when they look like numbers.
        const bool measured = ofEvent || attribute.kind == AttributeKind::Accumulated;
        const std::string label = attribute.GetLabel();
        long long labelId = 0;
        if (ids)
            if (const auto found = ids->find(label); found != ids->end())
                labelId = found->second;
        for (std::size_t line = 0; line < lines.size(); ++line) {
            const std::string& raw = lines[line];
            if (raw.empty() || raw == kMissingValue || raw == kFakeLine)
                continue;
            const int event = ofEvent && line < eventOfLine.size() ? eventOfLine[line] : -1;
            text.clear(); // Decode appends
            decoder.Decode(raw, text);
            std::optional<double> number;
            const char* unit = nullptr;
            const auto value = measured ? UnitTable::Parse(raw) : std::nullopt;
            if (value && value->unit) {
                const DoseUnit& canonical = UnitTable::Default(value->unit->dimension);
                if (const auto converted = UnitTable::Convert(*value, canonical)) {
                    number = *converted;
                    unit = canonical.symbol;
                }
            } else if (value && value->unitText.empty()) {
                number = value->value;
            }
            appendValue(event >= 0 ? m_eventValues[static_cast<std::size_t>(event)] : m_reportValues,
                        static_cast<int>(line), label, labelId, text, number, unit);
        }
    }
    for (std::string& values : m_eventValues)
        values += ']';
    m_reportValues += ']';
}
