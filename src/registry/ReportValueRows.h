// A report's values as the registry's dose_values rows: per line of each
// dictionary entry its text and, for a value with a known unit, its number
// in the export's canonical unit of the dimension (mGy, mGy·cm, Gy·cm², s,
// ...), so that surveys can be run in SQL; event values name their event.
#pragma once

#include <optional>
#include <string>
#include <vector>

class DoseReport;

struct ReportValueRow {
    int event = -1; // index into ReportValueRows::eventUids; -1 for a value of the report
    int line = 0;   // the line of the entry's column
    std::string attribute;
    std::string text; // UTF-8
    std::optional<double> number;
    const char* unit = nullptr; // the canonical unit's symbol; nullptr without a number or unit
};

class ReportValueRows {
public:
    explicit ReportValueRows(const DoseReport& report);

    // The report's Irradiation Event UIDs in line order, each once.
    const std::vector<std::string>& eventUids() const { return m_eventUids; }
    const std::vector<ReportValueRow>& rows() const { return m_rows; }

private:
    std::vector<std::string> m_eventUids;
    std::vector<ReportValueRow> m_rows;
};

// The report's Irradiation Event UIDs, each once, in line order.
std::vector<std::string> EventUidsOf(const DoseReport& report);
