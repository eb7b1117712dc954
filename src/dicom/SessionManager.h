// The workspace: the ordered list of result sets the window shows, saves
// and exports, the flags of the file commands, merging of new sets by node
// and removal of irradiation events present more than once; on the network
// side the request queue, the query worker that runs it and the storage SCP thread.
#pragma once

#include "dicom/CSessionWrapper.h"
#include "dicom/StorageScp.h"
#include "shell/ManualResetEvent.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class DcmDataset;

class SessionManager {
public:
    using SessionList = std::vector<std::unique_ptr<CSessionWrapper>>;

    SessionManager();
    // Sets the exit event, cancels the running session, joins the network
    // threads (each wait of theirs is bounded by the association time-outs),
    // deletes every set and request, then ends the message center (the next instance() makes a
    // new one). Whoever still waits on the message center's semaphore must
    // have stopped before.
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // Sum of the report counts: the rows of the grid.
    int rowCount() const;
    // A list holding sets without reports is not empty.
    bool isEmpty() const;

    void setModified() { m_modified = true; }
    void clearModified() { m_modified = false; }
    bool isModified() const { return m_modified; }

    // The progress window's cancel, under lock(): long file operations stop early, and every
    // set of the result list and of the request queue is cancelled, so the running retrieve
    // stops before its next series (a waiting set clears its flag when its run starts).
    void cancelAll();
    void resetCancel();
    bool isCancelled() const { return m_cancelled; }

    // The encoding declared by the last dose-report file opened or merged.
    void setFileEncoding(const std::string& encoding) { m_fileEncoding = encoding; }
    const std::string& fileEncoding() const { return m_fileEncoding; }

    // Deletes every result set.
    void clear();

    // Merges the set into the first one of the same node name (or appends
    // it), then de-duplicates; returns the reports removed as duplicates.
    int addSession(std::unique_ptr<CSessionWrapper> session);
    // Within one patient's study (patient ID and Study Instance UID): first
    // removes every report whose Irradiation Event UIDs another report holds
    // all of (of equal ones the last added stays), then the rows whose UID a
    // later report also holds, marking the reports that lost some; the
    // reports and sets left empty go. Returns the reports removed.
    int deduplicate();
    // Deletes the reports at the given workspace positions (grid order).
    int removeRows(const std::set<int>& positions);

    const SessionList& sessions() const { return m_sessions; }
    // Changes whenever reports join, leave or move in the result list; the
    // caller holds lock(). Views of the list compare it to know when the
    // reports they point at may be gone.
    std::uint64_t generation() const { return m_generation; }
    // Guards the result list against the query worker.
    std::mutex& lock() const { return m_lock; }

    // Network side.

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

    // What became of a received data set; the storage SCP answers the sender by it.
    enum class StoreOutcome {
        Kept,
        // Not a dose report of the current type (or empty): status 0x0122.
        NotDoseReport,
        // No session runs, it did not ask for the series, or its criteria filter the report
        // out: status 0x0124.
        NotRequested,
    };

    // Offers a received data set to the running session: it is kept when a
    // session runs, asked for the data set's series (or every series is
    // accepted), the report reads and is not empty, and the criteria pass.
    // Marks the workspace modified when kept. The data set stays the
    // caller's.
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
    bool setStorageObserver(StorageScp::Observer observer);
    StorageScp::Observer storageObserver() const;

    // Fixed by start().
    int port() const { return m_port; }
    int timeoutSeconds() const { return m_timeoutSeconds; }

    // Set at shutdown; every network thread and the window's message
    // listener end when they see it.
    ManualResetEvent& exitEvent() { return m_exitEvent; }
    // Set by the window after queuing a session.
    ManualResetEvent& newRequestEvent() { return m_newRequestEvent; }

private:
    // The query worker's body; returns when it sees the exit event.
    void runQueries();
    // Gives a single topogram row of a report to the first other report of
    // the same series; true when it was handed over.
    bool handOverTopogram(DoseReport& report);
    // The whole-report pass of deduplicate(); returns the reports removed.
    int removeContainedReports(AttributeKey uidKey);

    SessionList m_sessions;
    mutable std::mutex m_lock;
    std::atomic<bool> m_modified{false};
    std::atomic<bool> m_cancelled{false};
    std::string m_fileEncoding;
    std::uint64_t m_generation = 0; // guarded by m_lock

    std::deque<std::unique_ptr<CSessionWrapper>> m_requests; // guarded by m_lock
    bool m_finishing = false;                                 // guarded by m_lock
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
    StorageScp::Observer m_storageObserver;    // guarded by m_settingsLock

    std::thread m_storageThread; // joined by the destructor
    std::thread m_queryThread;   // joined by the destructor
    ManualResetEvent m_queryThreadDone;
};

// The node name carried by message 103: frees the heap copy the worker
// allocated; the empty text for none. Call once per message.
std::string TakeSessionNodeName(std::intptr_t value);
