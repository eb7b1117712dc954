#include "dicom/SessionManager.h"

#include "dose/DoseDictionary.h"
#include "shell/Log.h"

#include <unordered_set>

namespace {

constexpr AttributeKey kSeriesInstanceUid{0x0020, 0x000E};

std::string firstLine(const DoseReport& report, AttributeKey key) {
    std::vector<std::string> lines;
    if (!report.GetValues(key, lines) || lines.empty())
        return {};
    return lines.front();
}

} // namespace

SessionManager::SessionManager() = default;

SessionManager::~SessionManager() = default;

int SessionManager::rowCount() const {
    int rows = 0;
    for (const auto& session : m_sessions)
        rows += session->reportCount();
    return rows;
}

bool SessionManager::isEmpty() const { return m_sessions.empty(); }

void SessionManager::cancelAll() {
    m_cancelled = true;
    for (const auto& session : m_sessions)
        session->cancel();
}

void SessionManager::resetCancel() {
    m_cancelled = false;
    for (const auto& session : m_sessions)
        session->resetCancel();
}

void SessionManager::clear() { m_sessions.clear(); }

int SessionManager::addSession(std::unique_ptr<CSessionWrapper> session) {
    if (!session)
        return 0;
    for (const auto& existing : m_sessions) {
        if (existing->criteria().dicomNode() == session->criteria().dicomNode()) {
            existing->extendDateTo(*session);
            existing->takeReportsFrom(*session);
            session.reset();
            return deduplicate();
        }
    }
    m_sessions.push_back(std::move(session));
    return deduplicate();
}

int SessionManager::deduplicate() {
    if (m_sessions.empty())
        return 0;
    const DoseAttribute* uidAttribute = FindAttributeByName("Irradiation Event UID", AnyKind);
    const AttributeKey uidKey = uidAttribute ? uidAttribute->GetKey() : kSeriesInstanceUid;

    std::unordered_set<std::string> seen;
    int removed = 0;
    std::vector<std::string> lines;
    // Newest first: the copy of an event that arrived last keeps its row.
    for (std::size_t s = m_sessions.size(); s-- > 0;) {
        CSessionWrapper& session = *m_sessions[s];
        auto& reports = session.reports();
        for (std::size_t r = reports.size(); r-- > 0;) {
            DoseReport& report = *reports[r];
            if (!report.GetValues(uidKey, lines))
                continue;
            bool rowRemoved = false;
            for (const std::string& uid : lines) {
                if (!seen.insert(uid).second)
                    rowRemoved = report.RemoveRowByEventUid(uid) || rowRemoved;
            }
            if (!rowRemoved)
                continue;
            // Taken before a hand-over clears the report, so the log still names the patient.
            const std::string patientId = report.GetPatientId();
            if (report.IsSingleTopogram() && handOverTopogram(report))
                report.Clear();
            if (report.HasNoRows()) {
                writeLog(1, "Filtered (Reason:Identical IrradiationEventUID)PatientID = %s\n", patientId.c_str());
                reports.erase(reports.begin() + static_cast<std::ptrdiff_t>(r));
                ++removed;
            }
        }
        if (reports.empty())
            m_sessions.erase(m_sessions.begin() + static_cast<std::ptrdiff_t>(s));
    }
    return removed;
}

bool SessionManager::handOverTopogram(DoseReport& report) {
    const std::string series = firstLine(report, kSeriesInstanceUid);
    for (const auto& session : m_sessions) {
        for (const auto& other : session->reports()) {
            if (other.get() == &report || firstLine(*other, kSeriesInstanceUid) != series)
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

int SessionManager::removeRows(const std::set<int>& positions) {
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
    if (total != 0)
        setModified();
    return total;
}
