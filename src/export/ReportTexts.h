// The texts of one report in UTF-8: reports hold them in their own
// character set, and a workbook or CSV file holds UTF-8 only.
#pragma once

#include <string>
#include <string_view>

class DoseReport;

class ReportTexts {
public:
    explicit ReportTexts(const DoseReport& report);
    // For texts of a given Specific Character Set, e.g. a session's criteria.
    explicit ReportTexts(std::string_view characterSet);

    // Blank-only values stand for a missing one and give "". A text that is
    // not valid in the report's set (or a report without one that is not
    // UTF-8) is taken as ISO 8859-1, which every byte string is.
    std::string utf8(std::string_view text) const;

private:
    const char* m_encoding; // nullptr: no declared set; static storage
};
