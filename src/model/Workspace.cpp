#include "model/Workspace.h"
#include "model/ReportEventKeys.h"

#include "dose/DicomTags.h"
#include "dose/DoseDictionary.h"
#include "shell/Log.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace {

// Two texts as one key, hashed from the hashes taken with the texts; the
// texts live in the merge's ReportEventKeys.
struct PairKey {
    std::string_view first, second;
    std::size_t hash = 0;
    bool operator==(const PairKey& other) const {
        return hash == other.hash && first == other.first && second == other.second;
    }
};
struct TextKey {
    std::string_view text;
    std::size_t hash = 0;
    bool operator==(const TextKey& other) const { return hash == other.hash && text == other.text; }
};

std::size_t combine(std::size_t a, std::size_t b) {
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// An open-addressing table of keys that carry their hash: a merge looks up
// every event of the workspace once or twice, and the node a std::unordered_map
// allocates for each entry cost more than the comparisons themselves.
template <typename Key, typename Value> class FlatTable {
public:
    explicit FlatTable(std::size_t expected) { reserveFor(expected); }
    // The entry of key, made with value when there was none (then true). The
    // pointer is good until the next emplace.
    std::pair<Value*, bool> emplace(const Key& key, const Value& value) {
        if (2 * (m_size + 1) > m_slots.size())
            grow();
        for (std::size_t i = key.hash & m_mask;; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (!slot.used) {
                slot = Slot{true, key, value};
                ++m_size;
                return {&slot.value, true};
            }
            if (slot.key == key)
                return {&slot.value, false};
        }
    }
    const Value* find(const Key& key) const {
        for (std::size_t i = key.hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (!slot.used)
                return nullptr;
            if (slot.key == key)
                return &slot.value;
        }
    }

private:
    struct Slot {
        bool used = false;
        Key key{};
        Value value{};
    };
    void reserveFor(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected)
            capacity <<= 1;
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(m_slots);
        reserveFor(old.size());
        m_size = 0;
        for (const Slot& slot : old)
            if (slot.used)
                emplace(slot.key, slot.value);
    }

    std::vector<Slot> m_slots; // a power of two of them, at most half used
    std::size_t m_mask = 0;
    std::size_t m_size = 0;
};

PairKey studyAndUid(const ReportEventKeys& keys, std::size_t i) {
    return {keys.study, keys.uid(i), combine(keys.studyHash, keys.uidHashes[i])};
}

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
    // Taken once for both passes: the first only removes whole reports, in step with these.
    std::vector<std::vector<ReportEventKeys>> keys = ReportEventKeysOf(m_sessions);
    int removed = removeContainedReports(keys);
    // An event is a repeat only within one patient's study: the same UID in another
    // patient's report is a modality's fault, and both reports stay.
    std::size_t eventCount = 0;
    for (const auto& session : keys)
        for (const ReportEventKeys& report : session)
            eventCount += report.size();
    FlatTable<PairKey, bool> seen(eventCount); // study, UID
    FlatTable<TextKey, std::string_view> studyOfUid(eventCount);
    FlatTable<PairKey, bool> collisionsLogged(0); // UID, study
    // Reports given a topogram row by a hand-over hold a line more than their keys.
    std::unordered_set<const DoseReport*> grown;
    std::vector<std::string> lines;
    // Newest first: the copy of an event that arrived last keeps its row.
    for (std::size_t s = m_sessions.size(); s-- > 0;) {
        ResultSet& session = *m_sessions[s];
        auto& reports = session.reports();
        for (std::size_t r = reports.size(); r-- > 0;) {
            DoseReport& report = *reports[r];
            ReportEventKeys& reportKeys = keys[s][r];
            if (grown.erase(&report) != 0)
                reportKeys.Take(report, lines);
            if (!reportKeys.hasColumn)
                continue;
            bool rowRemoved = false;
            for (std::size_t i = 0; i < reportKeys.size(); ++i) {
                const std::string_view uid = reportKeys.uid(i);
                const auto [study, added] =
                    studyOfUid.emplace(TextKey{uid, reportKeys.uidHashes[i]}, reportKeys.study);
                if (!added && *study != reportKeys.study &&
                    collisionsLogged
                        .emplace(PairKey{uid, reportKeys.study,
                                         combine(reportKeys.uidHashes[i], reportKeys.studyHash)},
                                 true)
                        .second)
                    writeLog(1, "Irradiation Event UID collision, kept in both studies: %s PatientID = %s\n",
                             std::string(uid).c_str(), report.GetPatientId().c_str());
                if (!seen.emplace(studyAndUid(reportKeys, i), true).second)
                    rowRemoved = report.RemoveRowByEventUid(uid) || rowRemoved;
            }
            if (!rowRemoved)
                continue;
            // Taken before a hand-over clears the report, so the log still names the patient.
            const std::string patientId = report.GetPatientId();
            if (report.IsSingleTopogram()) {
                if (DoseReport* receiver = handOverTopogram(report)) {
                    grown.insert(receiver);
                    report.Clear();
                }
            }
            if (report.HasNoRows()) {
                writeLog(1, "Filtered (Reason:Identical IrradiationEventUID)PatientID = %s\n",
                         patientId.c_str());
                // Its keys stay: the sets above hold views of them, and the reports before
                // it keep their positions.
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

int Workspace::removeContainedReports(std::vector<std::vector<ReportEventKeys>>& keys) {
    struct Candidate {
        DoseReport* report;
        std::size_t position;
        const ReportEventKeys* keys;
    };
    std::size_t eventCount = 0, reportCount = 0;
    for (const auto& session : keys) {
        reportCount += session.size();
        for (const ReportEventKeys& report : session)
            eventCount += report.distinct.size();
    }
    std::vector<Candidate> candidates;
    candidates.reserve(reportCount);
    // The candidates holding each event: a list through `holdings` per study and UID.
    struct Holding {
        std::size_t candidate;
        std::size_t next; // 1-based position of the next of the same event in holdings, 0 at the end
    };
    std::vector<Holding> holdings;
    holdings.reserve(eventCount);
    FlatTable<PairKey, std::size_t> holders(eventCount); // study, UID: 1-based first of holdings
    std::size_t position = 0;
    for (std::size_t s = 0; s < m_sessions.size(); ++s) {
        const auto& reports = m_sessions[s]->reports();
        for (std::size_t r = 0; r < reports.size(); ++r) {
            ++position;
            const ReportEventKeys& reportKeys = keys[s][r];
            if (!reportKeys.hasColumn || reportKeys.distinct.empty())
                continue;
            for (const std::uint32_t i : reportKeys.distinct) {
                std::size_t* first = holders.emplace(studyAndUid(reportKeys, i), 0).first;
                holdings.push_back({candidates.size(), *first});
                *first = holdings.size();
            }
            candidates.push_back({reports[r].get(), position, &reportKeys});
        }
    }
    // A cumulative or continued report holds every event of the one before it: the smaller one
    // goes whole, whichever came first, so that no order leaves a study's complete report cut.
    // Of equal ones the last added stays. Each decision looks only at the sets, so it is the
    // same in any order of the walk.
    std::unordered_set<const DoseReport*> contained;
    for (const Candidate& candidate : candidates) {
        const ReportEventKeys& smaller = *candidate.keys;
        for (std::size_t at = *holders.find(studyAndUid(smaller, smaller.distinct.front())); at != 0;
             at = holdings[at - 1].next) {
            const Candidate& larger = candidates[holdings[at - 1].candidate];
            const ReportEventKeys& big = *larger.keys;
            if (&larger == &candidate || big.distinct.size() < smaller.distinct.size() ||
                (big.distinct.size() == smaller.distinct.size() && larger.position < candidate.position))
                continue;
            // Both lists are sorted by text; compare the texts the positions name.
            std::size_t b = 0, m = 0;
            while (m < smaller.distinct.size() && b < big.distinct.size()) {
                const std::string_view want = smaller.uid(smaller.distinct[m]);
                const std::string_view have = big.uid(big.distinct[b]);
                if (have < want)
                    ++b;
                else if (have == want)
                    ++b, ++m;
                else
                    break;
            }
            if (m == smaller.distinct.size()) {
                contained.insert(candidate.report);
                break;
            }
        }
    }
    int removed = 0;
    for (std::size_t s = 0; s < m_sessions.size(); ++s) {
        if (contained.empty())
            break;
        auto& reports = m_sessions[s]->reports();
        for (std::size_t r = reports.size(); r-- > 0;) {
            if (contained.erase(reports[r].get()) == 0)
                continue;
            writeLog(1, "Filtered (Reason:Identical IrradiationEventUID)PatientID = %s\n",
                     reports[r]->GetPatientId().c_str());
            reports.erase(reports.begin() + static_cast<std::ptrdiff_t>(r));
            keys[s].erase(keys[s].begin() + static_cast<std::ptrdiff_t>(r));
            ++removed;
        }
    }
    return removed;
}

DoseReport* Workspace::handOverTopogram(DoseReport& report) {
    const std::string series = firstLine(report, tags::SeriesInstanceUID);
    for (const auto& session : m_sessions) {
        for (const auto& other : session->reports()) {
            if (other.get() == &report || firstLine(*other, tags::SeriesInstanceUID) != series)
                continue;
            std::unique_ptr<DoseRow> topogram = report.FindTopogramRow();
            if (!topogram)
                return nullptr;
            other->InsertRowFirst(*topogram);
            return other.get();
        }
    }
    return nullptr;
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
