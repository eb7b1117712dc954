// A report's values as the registry stores them: per line of each
// dictionary entry its text and, for a value with a known unit, its number
// in the export's canonical unit of the dimension (mGy, mGy·cm, Gy·cm², s,
// ...), so that surveys can be run in SQL. The values of an event are kept
// with its events row and the others with the report's row, each set as
// one JSON array of [line, attribute, text, number, unit] (number and unit
// null when unknown; the attribute as its key in value_attributes, or its
// name): one row per event instead of one per value, which is what an add
// spent its time on. The dose_values view unpacks them.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

class DoseReport;

// The registry's keys of attribute names (value_attributes).
using AttributeIds = std::unordered_map<std::string, long long>;

class ReportValueRows {
public:
    // An attribute without a key is named.
    explicit ReportValueRows(const DoseReport& report, const AttributeIds* ids = nullptr);

    // The report's Irradiation Event UIDs in line order, each once.
    const std::vector<std::string>& eventUids() const { return m_eventUids; }
    // Per event of eventUids() its values' JSON array.
    const std::vector<std::string>& eventValues() const { return m_eventValues; }
    // The values of no event (header, accumulated, a line before any event's UID); "[]" for none.
    const std::string& reportValues() const { return m_reportValues; }

private:
    std::vector<std::string> m_eventUids;
    std::vector<std::string> m_eventValues;
    std::string m_reportValues;
};
