/*
 * Reduces reports to compact keys that can be compared without asking the reports again. Take
 * reads the event UID column once, packs its texts into one string with end offsets and hashes,
 * and sorts an index of the distinct ones. ReportEventKeysOf first lays out one slot per report
 * and then fills the slots in parallel, each task writing to its own slot.
 */
#include "model/ReportEventKeys.h"

#include "dose/DicomTags.h"
#include "model/DoseReport.h"
#include "shell/ParallelFor.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <thread>

namespace {

// A missing value or a continuation line of a row with parts names no event.
bool isEventUid(const std::string& line) {
    return !line.empty() && line != kMissingValue && line != kFakeLine;
}

AttributeKey eventUidColumnOf(const DoseReport& report) {
    // A dictionary without the event UID attribute falls back to the Series Instance UID, so there
    // the series stands in for the event.
    const DoseAttribute* uid = report.FindOwnAttribute("Irradiation Event UID");
    return uid ? uid->GetKey() : tags::SeriesInstanceUID;
}

// Below this many reports a merge is quicker than starting threads for it.
constexpr std::size_t kReportsPerThread = 512;

} // namespace

void ReportEventKeys::Take(const DoseReport& report, std::vector<std::string>& scratch) {
    uidTexts.clear();
    uidEnds.clear();
    uidHashes.clear();
    distinct.clear();
    hasColumn = report.GetValues(eventUidColumnOf(report), scratch);
    if (!hasColumn)
        return;
    // The line feed keeps the two parts apart: patient "12" with study "3" must not read like
    // patient "1" with study "23".
    study = report.GetPatientId() + '\n' + std::string(report.HeaderValues().Get(tags::StudyInstanceUID));
    const std::hash<std::string_view> hash;
    studyHash = hash(study);
    std::size_t length = 0;
    for (const std::string& line : scratch)
        length += line.size();
    uidTexts.reserve(length);
    for (const std::string& line : scratch) {
        if (!isEventUid(line))
            continue;
        uidTexts += line;
        // The UIDs "1.2" and "1.34" are held as "1.21.34" with the ends 3 and 7, so uid(1) is the
        // text from 3 up to 7.
        uidEnds.push_back(static_cast<std::uint32_t>(uidTexts.size()));
        uidHashes.push_back(hash(line));
    }
    distinct.resize(size());
    std::iota(distinct.begin(), distinct.end(), 0u);
    // Positions are sorted instead of texts, which leaves uidTexts in line order. Equal texts end
    // up side by side, as std::unique needs them.
    std::sort(distinct.begin(), distinct.end(),
              [&](std::uint32_t a, std::uint32_t b) { return uid(a) < uid(b); });
    distinct.erase(std::unique(distinct.begin(), distinct.end(),
                               [&](std::uint32_t a, std::uint32_t b) { return uid(a) == uid(b); }),
                   distinct.end());
}

std::vector<std::vector<ReportEventKeys>>
ReportEventKeysOf(const std::vector<std::unique_ptr<ResultSet>>& sessions) {
    std::vector<std::vector<ReportEventKeys>> keys(sessions.size());
    std::vector<std::pair<const DoseReport*, ReportEventKeys*>> work;
    for (std::size_t s = 0; s < sessions.size(); ++s) {
        const auto& reports = sessions[s]->reports();
        // Sized in full before the addresses of the elements are taken below; a later resize could
        // move them and leave the work list with dangling pointers.
        keys[s].resize(reports.size());
        for (std::size_t r = 0; r < reports.size(); ++r)
            work.emplace_back(reports[r].get(), &keys[s][r]);
    }
    // hardware_concurrency may return 0, hence the floor of 1. For 1100 reports, 1100 / 512 + 1
    // allows at most 3 threads.
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(
        std::max(1u, std::thread::hardware_concurrency()), work.size() / kReportsPerThread + 1));
    // One buffer per thread, so that no two calls of Take share one.
    std::vector<std::vector<std::string>> scratch(threads);
    ParallelFor(work.size(), threads, [&](std::size_t i, unsigned thread) {
        work[i].second->Take(*work[i].first, scratch[thread]);
    });
    return keys;
}
