#include "model/ReportEventKeys.h"

#include "dose/DicomTags.h"
#include "model/DoseReport.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <numeric>
#include <thread>

namespace {

// A missing value or a continuation line of a row with parts names no event.
bool isEventUid(const std::string& line) {
    return !line.empty() && line != kMissingValue && line != kFakeLine;
}

AttributeKey eventUidColumnOf(const DoseReport& report) {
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
        uidEnds.push_back(static_cast<std::uint32_t>(uidTexts.size()));
        uidHashes.push_back(hash(line));
    }
    distinct.resize(size());
    std::iota(distinct.begin(), distinct.end(), 0u);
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
        keys[s].resize(reports.size());
        for (std::size_t r = 0; r < reports.size(); ++r)
            work.emplace_back(reports[r].get(), &keys[s][r]);
    }
    const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                                      work.size() / kReportsPerThread + 1);
    auto takeRange = [&](std::size_t begin, std::size_t end) {
        std::vector<std::string> scratch;
        for (std::size_t i = begin; i < end; ++i)
            work[i].second->Take(*work[i].first, scratch);
    };
    if (threads <= 1) {
        takeRange(0, work.size());
        return keys;
    }
    // Each thread takes its own slice; what one throws (memory) is rethrown here after the joins.
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    const std::size_t slice = (work.size() + threads - 1) / threads;
    auto runSlice = [&](std::size_t t) {
        try {
            takeRange(t * slice, std::min(work.size(), (t + 1) * slice));
        } catch (...) {
            failures[t] = std::current_exception();
        }
    };
    try {
        for (std::size_t t = 1; t < threads; ++t)
            pool.emplace_back(runSlice, t);
    } catch (...) {
        // A thread that could not start leaves its slice to this one.
        for (std::size_t t = pool.size() + 1; t < threads; ++t)
            runSlice(t);
    }
    runSlice(0);
    for (std::thread& thread : pool)
        thread.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return keys;
}
