#include "dicom/SessionManager.h"

#include "dose/AsciiText.h"

#include "dose/DoseDictionary.h"
#include "dose/ReportFilter.h"
#include "extract/CreateDoseReport.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"
#include "shell/WaitSignal.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr AttributeKey kSeriesInstanceUid{0x0020, 0x000E};
constexpr AttributeKey kStudyInstanceUid{0x0020, 0x000D};

constexpr int kSessionStartMessage = 103;
constexpr int kSessionResultMessage = 104;
constexpr int kSessionAddedMessage = 105;

// How often shutdown repeats its cancel while the worker finishes: a session whose run starts
// just after a cancel clears its flag again.
constexpr auto kShutdownCancelInterval = std::chrono::milliseconds(100);

enum class Wake { NewRequest, Exit };

// Both events are manual-reset; exit wins when both are set.
Wake waitForRequestOrExit(ManualResetEvent& newRequest, ManualResetEvent& exit) {
    WaitSignal signal;
    // Watching starts before the first look, so a set between look and wait is not lost.
    newRequest.addWatcher(signal);
    exit.addWatcher(signal);
    Wake wake = Wake::Exit;
    for (;;) {
        if (exit.isSet())
            break;
        if (newRequest.isSet()) {
            wake = Wake::NewRequest;
            break;
        }
        signal.wait();
    }
    exit.removeWatcher(signal);
    newRequest.removeWatcher(signal);
    return wake;
}

void post(int id, std::intptr_t value = 0) {
    if (MsgCenter* center = MsgCenter::instance())
        center->post(id, value, 0);
}

// Message 103 owns a copy of the name; the receiver frees it (TakeSessionNodeName).
void postSessionStart(const std::string& nodeName) {
    auto copy = std::make_unique<char[]>(nodeName.size() + 1);
    std::memcpy(copy.get(), nodeName.c_str(), nodeName.size() + 1);
    MsgCenter* center = MsgCenter::instance();
    const auto freeName = [](std::intptr_t value) { delete[] reinterpret_cast<char*>(value); };
    if (center && center->postPayload(kSessionStartMessage, reinterpret_cast<std::intptr_t>(copy.get()), freeName))
        copy.release();
}

// A missing value or a continuation line of a row with parts names no event.
bool isEventUid(const std::string& line) {
    return !line.empty() && line != kMissingValue && line != kFakeLine;
}

// Events repeat only within one patient's study.
std::string studyKeyOf(const DoseReport& report) {
    return report.GetPatientId() + '\n' + std::string(report.HeaderValues().Get(kStudyInstanceUid));
}

std::string firstLine(const DoseReport& report, AttributeKey key) {
    std::vector<std::string> lines;
    if (!report.GetValues(key, lines) || lines.empty())
        return {};
    return lines.front();
}

} // namespace

SessionManager::SessionManager() = default;

std::string TakeSessionNodeName(std::intptr_t value) {
    const std::unique_ptr<char[]> name(reinterpret_cast<char*>(value));
    return name ? std::string(name.get()) : std::string();
}

SessionManager::~SessionManager() {
    // Joined rather than waited for a fixed time, so that no thread uses the
    // manager once it is gone. The worker ends after the C-MOVE in progress
    // (each response wait bounded by the time-out), the SCP within a poll.
    m_exitEvent.set();
    if (m_queryThread.joinable()) {
        do
            cancelAll();
        while (!m_queryThreadDone.waitFor(kShutdownCancelInterval));
        m_queryThread.join();
    }
    if (m_storageThread.joinable())
        m_storageThread.join();
    m_requests.clear();
    clear();
    MsgCenter::destroyInstance();
}

bool SessionManager::start(const std::string& ownAeTitle, int port, int timeoutSeconds) {
    // A second start is refused before anything changes: the running thread
    // reads the port and the time-out without a lock.
    // Blanks around an AE title are not part of it: peers send it trimmed.
    if (timeoutSeconds <= 0 || trim(ownAeTitle).empty() || m_started)
        return false;
    setOwnAeTitle(ownAeTitle);
    m_timeoutSeconds = timeoutSeconds;
    m_port = port;
    if (!dcmDataDict.isDictionaryLoaded())
        return false;
    dcmConnectionTimeout.set(timeoutSeconds);
    // Every socket read and write waits the configured time at most, also
    // for a peer that stalls inside a PDU.
    dcmSocketReceiveTimeout.set(timeoutSeconds);
    dcmSocketSendTimeout.set(timeoutSeconds);
    // Accepted peers are never looked up by reverse name resolution.
    dcmDisableGethostbyaddr.set(OFTrue);
    // This DCMTK leaves Nagle's algorithm on unless the environment asks: every
    // small DIMSE message then waits for a delayed acknowledgement, about 0.1 s
    // per received report. A value the user set is kept. Set before the
    // threads exist, as setenv is not safe beside getenv.
    setenv("TCP_NODELAY", "1", 0);
    try {
        m_storageThread = std::thread([this] {
            try {
                StorageScp(*this).run();
            } catch (...) {
                writeLog(1, "Error: storage SCP thread ended by an exception\n");
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_started = true;
    try {
        m_queryThread = std::thread([this] {
            runQueries();
            m_queryThreadDone.set();
        });
    } catch (const std::system_error&) {
        writeLog(1, "Error: the query worker could not start\n");
        return false;
    }
    return true;
}

void SessionManager::runQueries() {
    for (;;) {
        if (waitForRequestOrExit(m_newRequestEvent, m_exitEvent) == Wake::Exit)
            return;
        // Reset before the queue is looked at, and the queue looked at again after every
        // session, so that no request is left waiting.
        m_newRequestEvent.reset();
        for (;;) {
            // The head stays in the queue while it runs: the storage SCP finds it there.
            CSessionWrapper* session = nullptr;
            {
                const std::lock_guard<std::mutex> guard(m_lock);
                if (!m_requests.empty())
                    session = m_requests.front().get();
            }
            if (!session || m_exitEvent.isSet())
                break;
            m_cancelled = false;
            postSessionStart(session->criteria().dicomNode());
            int result = 0;
            try {
                result = session->run(ownAeTitle(), m_timeoutSeconds);
            } catch (...) {
                result = 0;
            }
            std::unique_ptr<CSessionWrapper> finished;
            {
                const std::lock_guard<std::mutex> guard(m_lock);
                finished = std::move(m_requests.front());
                m_requests.pop_front();
                m_finishing = true;
            }
            if (result != 0) {
                post(kSessionResultMessage);
                {
                    const std::lock_guard<std::mutex> guard(m_lock);
                    addSession(std::move(finished));
                }
                post(kSessionAddedMessage);
            }
            finished.reset();
            const std::lock_guard<std::mutex> guard(m_lock);
            m_finishing = false;
        }
    }
}

bool SessionManager::enqueue(std::unique_ptr<CSessionWrapper> session) {
    if (!session)
        return false;
    m_requests.push_back(std::move(session));
    return true;
}

CSessionWrapper* SessionManager::currentSession() const {
    return m_requests.empty() ? nullptr : m_requests.front().get();
}

bool SessionManager::isBusy() const {
    const std::lock_guard<std::mutex> guard(m_lock);
    return !m_requests.empty() || m_finishing;
}

SessionManager::StoreOutcome SessionManager::storeReceived(DcmDataset* dataset) {
    if (!dataset)
        return StoreOutcome::NotDoseReport;
    const std::lock_guard<std::mutex> guard(m_lock);
    CSessionWrapper* session = currentSession();
    if (!session) {
        writeLog(1, "Received report refused, no search is running\n");
        return StoreOutcome::NotRequested;
    }
    OFString seriesUid;
    dataset->findAndGetOFString(DCM_SeriesInstanceUID, seriesUid);
    bool everySeries = false;
    {
        const std::lock_guard<std::mutex> settings(m_settingsLock);
        everySeries = m_acceptEverySeries;
    }
    // A node may send more than was moved; only the session's own series count.
    if (!everySeries && !session->hasRequested(seriesUid.c_str())) {
        writeLog(1, "Received report dropped, series not requested: %s\n", seriesUid.c_str());
        return StoreOutcome::NotRequested;
    }
    OFString sopInstanceUid;
    if (dataset->findAndGetOFString(DCM_SOPInstanceUID, sopInstanceUid).good())
        session->noteReceived(sopInstanceUid.c_str());
    std::unique_ptr<DoseReport> report = CreateDoseReport();
    const bool doseReport = report && report->ReadDataset(dataset) && !report->IsEmpty();
    // A report of another type is refused too, but counts as filtered out, as the criteria
    // filter would have counted it.
    const bool otherType = doseReport && !HoldsCurrentSrType(*report);
    if (!doseReport || otherType) {
        session->countRefused(otherType);
        writeLog(1, "Received data set refused, not a dose report of the current type: series %s\n",
                 seriesUid.c_str());
        return StoreOutcome::NotDoseReport;
    }
    if (!session->addReport(std::move(report)))
        return StoreOutcome::NotRequested;
    setModified();
    return StoreOutcome::Kept;
}

void SessionManager::setOwnAeTitle(const std::string& title) {
    const std::lock_guard<std::mutex> guard(m_settingsLock);
    m_ownAeTitle = std::string(trim(title));
}

std::string SessionManager::ownAeTitle() const {
    const std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_ownAeTitle;
}

void SessionManager::setStorageCallers(std::vector<std::string> aeTitles) {
    const std::lock_guard<std::mutex> guard(m_settingsLock);
    m_storageCallers = std::move(aeTitles);
}

bool SessionManager::isStorageCaller(const std::string& aeTitle) const {
    const std::lock_guard<std::mutex> guard(m_settingsLock);
    return !aeTitle.empty() &&
           std::find(m_storageCallers.begin(), m_storageCallers.end(), aeTitle) != m_storageCallers.end();
}

void SessionManager::setAcceptEverySeries(bool accept) {
    const std::lock_guard<std::mutex> guard(m_settingsLock);
    m_acceptEverySeries = accept;
}

bool SessionManager::setStorageObserver(StorageScp::Observer observer) {
    if (m_started)
        return false;
    const std::lock_guard<std::mutex> guard(m_settingsLock);
    m_storageObserver = std::move(observer);
    return true;
}

StorageScp::Observer SessionManager::storageObserver() const {
    const std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_storageObserver;
}

int SessionManager::rowCount() const {
    int rows = 0;
    for (const auto& session : m_sessions)
        rows += session->reportCount();
    return rows;
}

bool SessionManager::isEmpty() const { return m_sessions.empty(); }

void SessionManager::cancelAll() {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = true;
    for (const auto& session : m_requests)
        session->cancel();
    for (const auto& session : m_sessions)
        session->cancel();
}

void SessionManager::resetCancel() {
    m_cancelled = false;
    for (const auto& session : m_sessions)
        session->resetCancel();
}

void SessionManager::clear() {
    m_sessions.clear();
    ++m_generation;
}

int SessionManager::addSession(std::unique_ptr<CSessionWrapper> session) {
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

int SessionManager::deduplicate() {
    ++m_generation;
    if (m_sessions.empty())
        return 0;
    const DoseAttribute* uidAttribute = FindAttributeByName("Irradiation Event UID", AnyKind);
    const AttributeKey uidKey = uidAttribute ? uidAttribute->GetKey() : kSeriesInstanceUid;

    int removed = removeContainedReports(uidKey);
    // An event is a repeat only within one patient's study: the same UID in another
    // patient's report is a modality's fault, and both reports stay.
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, std::string> studyOfUid;
    std::unordered_set<std::string> collisionsLogged;
    std::vector<std::string> lines;
    // Newest first: the copy of an event that arrived last keeps its row.
    for (std::size_t s = m_sessions.size(); s-- > 0;) {
        CSessionWrapper& session = *m_sessions[s];
        auto& reports = session.reports();
        for (std::size_t r = reports.size(); r-- > 0;) {
            DoseReport& report = *reports[r];
            if (!report.GetValues(uidKey, lines))
                continue;
            const std::string study = studyKeyOf(report);
            bool rowRemoved = false;
            for (const std::string& uid : lines) {
                if (!isEventUid(uid))
                    continue;
                const auto [first, added] = studyOfUid.try_emplace(uid, study);
                if (!added && first->second != study && collisionsLogged.insert(uid + '\n' + study).second)
                    writeLog(1, "Irradiation Event UID collision, kept in both studies: %s PatientID = %s\n",
                             uid.c_str(), report.GetPatientId().c_str());
                if (!seen.insert(study + '\n' + uid).second)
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
            } else {
                report.MarkRowsRemovedAsRepeats();
            }
        }
        if (reports.empty())
            m_sessions.erase(m_sessions.begin() + static_cast<std::ptrdiff_t>(s));
    }
    return removed;
}

int SessionManager::removeContainedReports(AttributeKey uidKey) {
    struct Candidate {
        DoseReport* report;
        std::size_t position;
        std::vector<std::string> uids; // sorted, unique
    };
    std::vector<Candidate> candidates;
    std::unordered_map<std::string, std::vector<std::size_t>> holders; // study + UID -> candidates
    std::vector<std::string> lines;
    std::size_t position = 0;
    for (const auto& session : m_sessions) {
        for (const auto& report : session->reports()) {
            ++position;
            if (!report->GetValues(uidKey, lines))
                continue;
            std::vector<std::string> uids;
            for (std::string& uid : lines)
                if (isEventUid(uid))
                    uids.push_back(std::move(uid));
            if (uids.empty())
                continue;
            std::sort(uids.begin(), uids.end());
            uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
            const std::string study = studyKeyOf(*report);
            for (const std::string& uid : uids)
                holders[study + '\n' + uid].push_back(candidates.size());
            candidates.push_back({report.get(), position, std::move(uids)});
        }
    }
    // A cumulative or continued report holds every event of the one before it: the smaller one
    // goes whole, whichever came first, so that no order leaves a study's complete report cut.
    // Of equal ones the last added stays. Each decision looks only at the sets, so it is the
    // same in any order of the walk.
    std::unordered_set<const DoseReport*> contained;
    for (const Candidate& candidate : candidates) {
        const auto found = holders.find(studyKeyOf(*candidate.report) + '\n' + candidate.uids.front());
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
    if (total != 0) {
        setModified();
        ++m_generation;
    }
    return total;
}
