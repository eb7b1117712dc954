#include "model/Workspace.h"

#include "dose/DicomTags.h"
#include "dose/DoseDictionary.h"
#include "shell/Log.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

// A missing value or a continuation line of a row with parts names no event.
bool isEventUid(const std::string& line) {
    return !line.empty() && line != kMissingValue && line != kFakeLine;
}

// Two texts as one key. The texts live in a TextStore of the caller, so
// that no key is built as a string of its own.
struct PairKey {
    std::string_view first, second;
    bool operator==(const PairKey& other) const { return first == other.first && second == other.second; }
};
struct PairKeyHash {
    std::size_t operator()(const PairKey& key) const {
        const std::size_t a = std::hash<std::string_view>()(key.first);
        const std::size_t b = std::hash<std::string_view>()(key.second);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

// Texts that keep their place while more are added.
class TextStore {
public:
    std::string_view keep(std::string text) {
        m_texts.push_back(std::move(text));
        return m_texts.back();
    }

private:
    std::deque<std::string> m_texts;
};

// Events repeat only within one patient's study.
std::string studyKeyOf(const DoseReport& report) {
    return report.GetPatientId() + '\n' + std::string(report.HeaderValues().Get(tags::StudyInstanceUID));
}

// The column of the Irradiation Event UID in the report's dictionary, looked
// up by name once per report type rather than once per report.
class EventUidKeys {
public:
    AttributeKey of(const DoseReport& report) {
        for (const auto& [type, key] : m_known)
            if (type == report.KnownType())
                return key;
        const DoseAttribute* uid = report.FindOwnAttribute("Irradiation Event UID");
        const AttributeKey key = uid ? uid->GetKey() : tags::SeriesInstanceUID;
        m_known.emplace_back(report.KnownType(), key);
        return key;
    }

private:
    std::vector<std::pair<SrType, AttributeKey>> m_known;
};

std::string firstLine(const DoseReport& report, AttributeKey key) {
    std::vector<std::string> lines;
    if (!report.GetValues(key, lines) || lines.empty())
        return {};
    return lines.front();
}

} // namespace

Workspace::Workspace() = default;

Workspace::~Workspace() {
    clear();
}

int Workspace::rowCount() const {
    int rows = 0;
    for (const auto& session : m_sessions)
        rows += session->reportCount();
    return rows;
}

bool Workspace::isEmpty() const {
    return m_sessions.empty();
}

void Workspace::cancelAll() {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = true;
    cancelPending();
    for (const auto& session : m_sessions)
        session->cancel();
}

void Workspace::resetCancel() {
    m_cancelled = false;
    for (const auto& session : m_sessions)
        session->resetCancel();
}

void Workspace::clear() {
    m_sessions.clear();
    ++m_generation;
}

int Workspace::addSession(std::unique_ptr<ResultSet> session) {
    if (!session)
        return 0;
    ++m_generation;
    for (const auto& existing : m_sessions) {
        if (existing->criteria().dicomNode() == session->criteria().dicomNode()) {
            // A cancelled retrieve leaves the set incomplete until an Update of it completes;
            // till then an Update repeats the range and skips the series held.
            if (session->isRetrieveCancelled())
                existing->markRetrieveCancelled();
            else if (session->isUpdate())
                existing->markRetrieveCancelled(false);
            existing->extendDateTo(*session);
            existing->takeReportsFrom(*session);
            session.reset();
            return deduplicate();
        }
    }
    m_sessions.push_back(std::move(session));
    return deduplicate();
}

int Workspace::deduplicate() {
    ++m_generation;
    if (m_sessions.empty())
        return 0;
    int removed = removeContainedReports();
    // An event is a repeat only within one patient's study: the same UID in another
    // patient's report is a modality's fault, and both reports stay.
    std::size_t reportCount = 0;
    for (const auto& session : m_sessions)
        reportCount += session->reports().size();
    // About one event a report: sized once instead of grown step by step.
    TextStore texts;
    std::unordered_set<PairKey, PairKeyHash> seen(2 * reportCount); // study, UID
    std::unordered_map<std::string_view, std::string_view> studyOfUid(2 * reportCount);
    std::unordered_set<PairKey, PairKeyHash> collisionsLogged; // UID, study
    std::vector<std::string> lines;
    EventUidKeys keys;
    // Newest first: the copy of an event that arrived last keeps its row.
    for (std::size_t s = m_sessions.size(); s-- > 0;) {
        ResultSet& session = *m_sessions[s];
        auto& reports = session.reports();
        for (std::size_t r = reports.size(); r-- > 0;) {
            DoseReport& report = *reports[r];
            if (!report.GetValues(keys.of(report), lines))
                continue;
            const std::string_view study = texts.keep(studyKeyOf(report));
            bool rowRemoved = false;
            for (std::string& line : lines) {
                if (!isEventUid(line))
                    continue;
                const std::string_view uid = texts.keep(std::move(line));
                const auto [first, added] = studyOfUid.try_emplace(uid, study);
                if (!added && first->second != study && collisionsLogged.insert(PairKey{uid, study}).second)
                    writeLog(1, "Irradiation Event UID collision, kept in both studies: %s PatientID = %s\n",
                             uid.data(), report.GetPatientId().c_str());
                if (!seen.insert(PairKey{study, uid}).second)
                    rowRemoved = report.RemoveRowByEventUid(uid) || rowRemoved;
            }
            if (!rowRemoved)
                continue;
            // Taken before a hand-over clears the report, so the log still names the patient.
            const std::string patientId = report.GetPatientId();
            if (report.IsSingleTopogram() && handOverTopogram(report))
                report.Clear();
            if (report.HasNoRows()) {
                writeLog(1, "Filtered (Reason:Identical IrradiationEventUID)PatientID = %s\n",
                         patientId.c_str());
                reports.erase(reports.begin() + static_cast<std::ptrdiff_t>(r));
                ++removed;
            } else {
                report.MarkRowsRemovedAsRepeats();
            }
        }
        if (reports.empty())
            m_sessions.erase(m_sessions.begin() + static_cast<std::ptrdiff_t>(s));
    }
    return removed;
}

int Workspace::removeContainedReports() {
    struct Candidate {
        DoseReport* report;
        std::size_t position;
        std::string_view study;
        std::vector<std::string_view> uids; // sorted, unique
    };
    std::size_t reportCount = 0;
    for (const auto& session : m_sessions)
        reportCount += session->reports().size();
    TextStore texts;
    std::vector<Candidate> candidates;
    candidates.reserve(reportCount);
    std::unordered_map<PairKey, std::vector<std::size_t>, PairKeyHash> holders(2 * reportCount); // study, UID
    std::vector<std::string> lines;
    EventUidKeys keys;
    std::size_t position = 0;
    for (const auto& session : m_sessions) {
        for (const auto& report : session->reports()) {
            ++position;
            if (!report->GetValues(keys.of(*report), lines))
                continue;
            std::vector<std::string_view> uids;
            for (std::string& uid : lines)
                if (isEventUid(uid))
                    uids.push_back(texts.keep(std::move(uid)));
            if (uids.empty())
                continue;
            std::sort(uids.begin(), uids.end());
            uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
            const std::string_view study = texts.keep(studyKeyOf(*report));
            for (const std::string_view uid : uids)
                holders[PairKey{study, uid}].push_back(candidates.size());
            candidates.push_back({report.get(), position, study, std::move(uids)});
        }
    }
    // A cumulative or continued report holds every event of the one before it: the smaller one
    // goes whole, whichever came first, so that no order leaves a study's complete report cut.
    // Of equal ones the last added stays. Each decision looks only at the sets, so it is the
    // same in any order of the walk.
    std::unordered_set<const DoseReport*> contained;
    for (const Candidate& candidate : candidates) {
        const auto found = holders.find(PairKey{candidate.study, candidate.uids.front()});
        for (const std::size_t other : found->second) {
            const Candidate& larger = candidates[other];
            if (&larger == &candidate || larger.uids.size() < candidate.uids.size() ||
                (larger.uids.size() == candidate.uids.size() && larger.position < candidate.position))
                continue;
            if (std::includes(larger.uids.begin(), larger.uids.end(), candidate.uids.begin(),
                              candidate.uids.end())) {
                contained.insert(candidate.report);
                break;
            }
        }
    }
    int removed = 0;
    for (const auto& session : m_sessions) {
        if (contained.empty())
            break;
        auto& reports = session->reports();
        for (std::size_t r = reports.size(); r-- > 0;) {
            if (contained.erase(reports[r].get()) == 0)
                continue;
            writeLog(1, "Filtered (Reason:Identical IrradiationEventUID)PatientID = %s\n",
                     reports[r]->GetPatientId().c_str());
            reports.erase(reports.begin() + static_cast<std::ptrdiff_t>(r));
            ++removed;
        }
    }
    return removed;
}

bool Workspace::handOverTopogram(DoseReport& report) {
    const std::string series = firstLine(report, tags::SeriesInstanceUID);
    for (const auto& session : m_sessions) {
        for (const auto& other : session->reports()) {
            if (other.get() == &report || firstLine(*other, tags::SeriesInstanceUID) != series)
                continue;
            std::unique_ptr<DoseRow> topogram = report.FindTopogramRow();
            if (!topogram)
                return false;
            other->InsertRowFirst(*topogram);
            return true;
        }
    }
    return false;
}

int Workspace::removeRows(const std::set<int>& positions) {
    int total = 0;
    int offset = 0;
    for (const auto& session : m_sessions) {
        if (total == static_cast<int>(positions.size()))
            break;
        const int count = session->reportCount();
        std::set<int> local;
        for (auto it = positions.lower_bound(offset); it != positions.end() && *it < offset + count; ++it)
            local.insert(*it - offset);
        if (!local.empty())
            total += session->removeReports(std::move(local));
        offset += count;
    }
    if (total != 0) {
        setModified();
        ++m_generation;
    }
    return total;
}
