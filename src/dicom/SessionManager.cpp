#include "dicom/SessionManager.h"

#include "dicom/StorageScp.h"
#include "dose/AsciiText.h"
#include "dose/SrType.h"
#include "extract/DoseReportReader.h"
#include "model/CreateDoseReport.h"
#include "model/ReportFilter.h"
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
#include <system_error>

namespace {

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

void post(CenterPayload event) {
    if (MsgCenter* center = MsgCenter::instance())
        center->post(std::move(event));
}

} // namespace

SessionManager::SessionManager() = default;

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
    setenv("TCP_NODELAY", "1", 0); // NOLINT(concurrency-mt-unsafe): before the threads, as said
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
                const std::lock_guard<std::mutex> guard(lock());
                if (!m_requests.empty())
                    session = m_requests.front().get();
            }
            if (!session || m_exitEvent.isSet())
                break;
            clearCancelFlag();
            post(event::SessionStart{session->criteria().dicomNode()});
            int result = 0;
            try {
                result = session->run(ownAeTitle(), m_timeoutSeconds);
            } catch (...) {
                result = 0;
            }
            std::unique_ptr<CSessionWrapper> finished;
            {
                std::unique_lock<std::mutex> guard(lock());
                m_storesDone.wait(guard, [this] { return m_storesInFlight == 0; });
                finished = std::move(m_requests.front());
                m_requests.pop_front();
                m_finishing = true;
            }
            if (result != 0) {
                post(event::SessionDone{});
                {
                    const std::lock_guard<std::mutex> guard(lock());
                    addSession(std::move(finished));
                }
                post(event::SessionAdded{});
            }
            finished.reset();
            const std::lock_guard<std::mutex> guard(lock());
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
    const std::lock_guard<std::mutex> guard(lock());
    return !m_requests.empty() || m_finishing;
}

SessionManager::StoreOutcome SessionManager::storeReceived(DcmDataset* dataset) {
    return dataset ? store(*dataset, {}) : StoreOutcome::NotDoseReport;
}

SessionManager::StoreOutcome SessionManager::store(DcmDataset& dataset, const std::string&) {
    CSessionWrapper* session = nullptr;
    {
        const std::lock_guard<std::mutex> guard(lock());
        session = currentSession();
        if (!session) {
            writeLog(1, "Received report refused, no search is running\n");
            return StoreOutcome::NotRequested;
        }
        ++m_storesInFlight;
    }
    // From here the session stays at the head of the queue until the count drops.
    struct InFlight {
        SessionManager& manager;
        ~InFlight() {
            {
                const std::lock_guard<std::mutex> guard(manager.lock());
                --manager.m_storesInFlight;
            }
            manager.m_storesDone.notify_all();
        }
    } inFlight{*this};

    OFString seriesUid;
    dataset.findAndGetOFString(DCM_SeriesInstanceUID, seriesUid);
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
    if (dataset.findAndGetOFString(DCM_SOPInstanceUID, sopInstanceUid).good())
        session->noteReceived(sopInstanceUid.c_str());
    std::unique_ptr<DoseReport> report = CreateDoseReport(session->type());
    const bool doseReport = report && ReadDoseReportDataset(&dataset, *report) && !report->IsEmpty();
    // A report of another type is refused too, but counts as filtered out, as the criteria
    // filter would have counted it.
    const bool otherType = doseReport && !HoldsItsSrType(*report);
    if (!doseReport || otherType) {
        session->countRefused(otherType);
        writeLog(1, "Received data set refused, not a dose report of the current type: series %s\n",
                 seriesUid.c_str());
        return StoreOutcome::NotDoseReport;
    }
    const bool filteredOut = report->IsFilteredOut(&session->criteria());
    {
        const std::lock_guard<std::mutex> guard(lock());
        if (!session->keepChecked(std::move(report), filteredOut))
            return StoreOutcome::NotRequested;
    }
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

bool SessionManager::setStorageObserver(StorageObserver observer) {
    if (m_started)
        return false;
    const std::lock_guard<std::mutex> guard(m_settingsLock);
    m_storageObserver = std::move(observer);
    return true;
}

StorageObserver SessionManager::storageObserver() const {
    const std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_storageObserver;
}

void SessionManager::cancelPending() {
    for (const auto& session : m_requests)
        session->cancel();
}
