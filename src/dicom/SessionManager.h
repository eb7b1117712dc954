// The workspace with its network side: the request queue, the query worker that runs it and
// the storage SCP thread, and the settings they share. Received data sets reach the running
// session through the store handler: parsed and checked outside the workspace's lock, kept
// under it.
#pragma once

#include "dicom/CSessionWrapper.h"
#include "dicom/StorageObserver.h"
#include "dicom/StoreHandler.h"
#include "model/Workspace.h"
#include "shell/ManualResetEvent.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SessionManager : public Workspace, public StoreHandler {
public:
    using StoreOutcome = StoreHandler::Outcome;

    SessionManager();
    // Sets the exit event, cancels the running session, joins the network
    // threads (each wait of theirs is bounded by the association time-outs),
    // deletes every set and request, then ends the message center (the next instance() makes a
    // new one). Whoever still waits on the message center's semaphore must
    // have stopped before.
    ~SessionManager() override;

    // Refuses a time-out below 1, an empty AE title, a second start and a
    // missing data dictionary; otherwise sets the toolkit's connection
    // time-out and turns its reverse name look-up off, and starts the
    // storage SCP thread on the port, then the query worker. The worker runs
    // the queued sessions one after another (messages 103, then the run's,
    // then 104 and 105 when it had a result; a session without one is
    // deleted) and adds each finished one to the result list.
    bool start(const std::string& ownAeTitle, int port, int timeoutSeconds);
    bool isStarted() const { return m_started; }

    // Appends to the request queue; false for nullptr. The caller holds
    // lock() and sets newRequestEvent() after releasing it.
    bool enqueue(std::unique_ptr<CSessionWrapper> session);
    // The head of the request queue, the session being run; nullptr for
    // none. The caller holds lock() as long as it uses the session.
    CSessionWrapper* currentSession() const;
    // Takes lock(): a session is queued or the worker has not finished with
    // the last one (messages 104 and 105 are posted before this turns false).
    bool isBusy() const;

    // Offers a received data set to the running session: it is kept when a
    // session runs, asked for the data set's series (or every series is
    // accepted), the report reads and is not empty, and the criteria pass.
    // Marks the workspace modified when kept. The data set stays the
    // caller's. The report is read and filtered without lock(); the worker
    // does not finish a session while a data set for it is being read.
    StoreOutcome store(DcmDataset& dataset, const std::string& callingAeTitle) override;
    // The same for a data set that may be missing (NotDoseReport then).
    StoreOutcome storeReceived(DcmDataset* dataset);

    // Used by associations accepted after the call.
    void setOwnAeTitle(const std::string& title);
    std::string ownAeTitle() const;
    // The calling AE titles that may store (the configured nodes' titles);
    // every other peer gets Verification only.
    void setStorageCallers(std::vector<std::string> aeTitles);
    bool isStorageCaller(const std::string& aeTitle) const;
    // Keep data sets of any series instead of only the requested ones: for
    // the listen command, which runs no query.
    void setAcceptEverySeries(bool accept);
    // Only before start(): the SCP thread takes its copy when it starts.
    bool setStorageObserver(StorageObserver observer);
    StorageObserver storageObserver() const;

    // Fixed by start().
    int port() const { return m_port; }
    int timeoutSeconds() const { return m_timeoutSeconds; }

    // Set at shutdown; every network thread and the window's message
    // listener end when they see it.
    ManualResetEvent& exitEvent() { return m_exitEvent; }
    // Set by the window after queuing a session.
    ManualResetEvent& newRequestEvent() { return m_newRequestEvent; }

protected:
    void cancelPending() override;

private:
    // The query worker's body; returns when it sees the exit event.
    void runQueries();

    std::deque<std::unique_ptr<CSessionWrapper>> m_requests; // guarded by lock()
    bool m_finishing = false;                                // guarded by lock()
    // Data sets being read for the head of the queue; the worker waits for none before it
    // takes the head away.
    int m_storesInFlight = 0; // guarded by lock()
    std::condition_variable m_storesDone;
    ManualResetEvent m_exitEvent;
    ManualResetEvent m_newRequestEvent;
    // Written by start() before the thread starts, read-only afterwards.
    int m_port = 0;
    int m_timeoutSeconds = 0;
    bool m_started = false; // the owner's thread only

    mutable std::mutex m_settingsLock;
    std::string m_ownAeTitle;                  // guarded by m_settingsLock
    std::vector<std::string> m_storageCallers; // guarded by m_settingsLock
    bool m_acceptEverySeries = false;          // guarded by m_settingsLock
    StorageObserver m_storageObserver;         // guarded by m_settingsLock

    std::thread m_storageThread; // joined by the destructor
    std::thread m_queryThread;   // joined by the destructor
    ManualResetEvent m_queryThreadDone;
};
