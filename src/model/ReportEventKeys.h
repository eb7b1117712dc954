// What the de-duplication of the workspace compares of each report: its
// study and the event UIDs of its lines, with their hashes, taken from the
// reports on several threads before the comparison runs on one.
#pragma once

#include "model/ResultSet.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DoseReport;

struct ReportEventKeys {
    // False when the report's dictionary has no event UID column: the report takes no part.
    bool hasColumn = false;
    std::string study; // patient ID and Study Instance UID: events repeat only within a study
    std::size_t studyHash = 0;
    std::string uidTexts;                // the lines that name an event, in line order, one after another
    std::vector<std::uint32_t> uidEnds;  // where each of them ends in uidTexts
    std::vector<std::size_t> uidHashes;  // of each of them
    std::vector<std::uint32_t> distinct; // positions of the UIDs, by text, one per text

    std::size_t size() const { return uidEnds.size(); }
    std::string_view uid(std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : uidEnds[i - 1];
        return std::string_view(uidTexts).substr(begin, uidEnds[i] - begin);
    }
    // Replaces what was taken by what the report holds now.
    // [in,out] scratch: lines of the column, kept by the caller from one report to the next.
    void Take(const DoseReport& report, std::vector<std::string>& scratch);
};

// The keys of every report of the sessions: result[s][r] for sessions[s]->reports()[r].
// Reads the reports only (several threads when there are many).
std::vector<std::vector<ReportEventKeys>>
ReportEventKeysOf(const std::vector<std::unique_ptr<ResultSet>>& sessions);
