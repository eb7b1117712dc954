#include "model/Workspace.h"
#include "model/ReportEventKeys.h"

#include "dose/DicomTags.h"
#include "dose/DoseDictionary.h"
#include "shell/Log.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace {

std::size_t combine(std::size_t a, std::size_t b) {
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// An open-addressing table of positions in a caller's list of events, hashed
// and compared through that list. A merge looks up every event of the
// workspace once or twice: slots of a position and part of its hash keep the
// table in the cache, where the node per entry of a std::unordered_map and
// keys of texts did not.
template <typename Hash, typename Same> class PositionTable {
public:
    // hash(position) gives a position's hash, same(a, b) whether two positions hold one key.
    PositionTable(std::size_t expected, Hash hash, Same same) : m_hash(hash), m_same(same) {
        reserveFor(expected);
    }
    // The first position added whose key is that of `position`; `position` itself
    // (now added) when there is none.
    std::uint32_t insert(std::uint32_t position) {
        if (2 * (m_size + 1) > m_slots.size())
            grow();
        const std::size_t hash = m_hash(position);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (slot.position == 0) {
                slot = Slot{position + 1, tag};
                ++m_size;
                return position;
            }
            if (slot.tag == tag && m_same(slot.position - 1, position))
                return slot.position - 1;
        }
    }

private:
    struct Slot {
        std::uint32_t position = 0; // one more than the position; 0 for a free slot
        std::uint32_t tag = 0;      // the hash's upper half
    };
    void reserveFor(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected)
            capacity <<= 1;
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
    }
    // Keys are distinct in the table, so the positions go back without comparing.
    void grow() {
        std::vector<Slot> old;
        old.swap(m_slots);
        reserveFor(old.size());
        for (const Slot& slot : old) {
            if (slot.position == 0)
                continue;
            std::size_t i = m_hash(slot.position - 1) & m_mask;
            while (m_slots[i].position != 0)
                i = (i + 1) & m_mask;
            m_slots[i] = slot;
        }
    }

    Hash m_hash;
    Same m_same;
    std::vector<Slot> m_slots; // a power of two of them, at most half used
    std::size_t m_mask = 0;
    std::size_t m_size = 0;
};

// One event of one report's keys.
struct EventRef {
    const ReportEventKeys* keys;
    std::uint32_t i;
    std::string_view uid() const { return keys->uid(i); }
    std::size_t studyAndUidHash() const { return combine(keys->studyHash, keys->uidHashes[i]); }
    bool sameStudyAndUid(const EventRef& other) const {
        return keys->studyHash == other.keys->studyHash && uid() == other.uid() &&
               keys->study == other.keys->study;
    }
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
    // Taken once for both passes: the first only removes whole reports, in step with these.
    std::vector<std::vector<ReportEventKeys>> keys = ReportEventKeysOf(m_sessions);
    int removed = removeContainedReports(keys);
    // An event is a repeat only within one patient's study: the same UID in another
    // patient's report is a modality's fault, and both reports stay.
    std::size_t eventCount = 0;
    for (const auto& session : keys)
        for (const ReportEventKeys& report : session)
            eventCount += report.size();
    std::vector<EventRef> events;
    events.reserve(eventCount);
    // The first position of each study and UID, and of each UID.
    PositionTable seen(
        eventCount, [&](std::uint32_t p) { return events[p].studyAndUidHash(); },
        [&](std::uint32_t a, std::uint32_t b) { return events[a].sameStudyAndUid(events[b]); });
    PositionTable firstOfUid(
        eventCount, [&](std::uint32_t p) { return events[p].keys->uidHashes[events[p].i]; },
        [&](std::uint32_t a, std::uint32_t b) { return events[a].uid() == events[b].uid(); });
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
            for (std::uint32_t i = 0; i < reportKeys.size(); ++i) {
                const auto position = static_cast<std::uint32_t>(events.size());
                events.push_back({&reportKeys, i});
                const std::string_view uid = reportKeys.uid(i);
                if (seen.insert(position) != position) {
                    rowRemoved = report.RemoveRowByEventUid(uid) || rowRemoved;
                    continue;
                }
                // Said once per study and UID: at the study's first copy of the event.
                if (events[firstOfUid.insert(position)].keys->study != reportKeys.study)
                    writeLog(1, "Irradiation Event UID collision, kept in both studies: %s PatientID = %s\n",
                             std::string(uid).c_str(), report.GetPatientId().c_str());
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
        std::uint32_t holders; // the first holding of its first event
    };
    std::size_t eventCount = 0, reportCount = 0;
    for (const auto& session : keys) {
        reportCount += session.size();
        for (const ReportEventKeys& report : session)
            eventCount += report.distinct.size();
    }
    std::vector<Candidate> candidates;
    candidates.reserve(reportCount);
    // Every distinct event of every candidate; those of one study and UID are a list
    // from the first of them through `next`.
    struct Holding {
        EventRef event;
        std::uint32_t candidate;
        std::uint32_t next;
    };
    constexpr std::uint32_t kEnd = UINT32_MAX;
    std::vector<Holding> holdings;
    holdings.reserve(eventCount);
    PositionTable holders(
        eventCount, [&](std::uint32_t p) { return holdings[p].event.studyAndUidHash(); },
        [&](std::uint32_t a, std::uint32_t b) {
            return holdings[a].event.sameStudyAndUid(holdings[b].event);
        });
    std::size_t position = 0;
    for (std::size_t s = 0; s < m_sessions.size(); ++s) {
        const auto& reports = m_sessions[s]->reports();
        for (std::size_t r = 0; r < reports.size(); ++r) {
            ++position;
            const ReportEventKeys& reportKeys = keys[s][r];
            if (!reportKeys.hasColumn || reportKeys.distinct.empty())
                continue;
            const auto candidate = static_cast<std::uint32_t>(candidates.size());
            std::uint32_t firstHolders = kEnd;
            for (const std::uint32_t i : reportKeys.distinct) {
                const auto at = static_cast<std::uint32_t>(holdings.size());
                holdings.push_back({{&reportKeys, i}, candidate, kEnd});
                const std::uint32_t first = holders.insert(at);
                if (first != at) {
                    holdings[at].next = holdings[first].next;
                    holdings[first].next = at;
                }
                if (firstHolders == kEnd)
                    firstHolders = first;
            }
            candidates.push_back({reports[r].get(), position, &reportKeys, firstHolders});
        }
    }
    // A cumulative or continued report holds every event of the one before it: the smaller one
    // goes whole, whichever came first, so that no order leaves a study's complete report cut.
    // Of equal ones the last added stays. Each decision looks only at the sets, so it is the
    // same in any order of the walk.
    std::unordered_set<const DoseReport*> contained;
    for (const Candidate& candidate : candidates) {
        const ReportEventKeys& smaller = *candidate.keys;
        for (std::uint32_t at = candidate.holders; at != kEnd; at = holdings[at].next) {
            const Candidate& larger = candidates[holdings[at].candidate];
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
