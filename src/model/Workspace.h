// The workspace: the ordered list of result sets the window shows, saves and exports, the
// flags of the file commands, merging of new sets by node and removal of irradiation events
// present more than once. Knows nothing of the network: the network side (dicom/SessionManager)
// adds its request queue and threads on top.
#pragma once

#include "model/ResultSet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct ReportEventKeys;

class Workspace {
public:
    using SessionList = std::vector<std::unique_ptr<ResultSet>>;

    Workspace();
    virtual ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Sum of the report counts: the rows of the grid.
    int rowCount() const;
    // A list holding sets without reports is not empty.
    bool isEmpty() const;

    void setModified() { m_modified = true; }
    void clearModified() { m_modified = false; }
    bool isModified() const { return m_modified; }

    // The progress window's cancel, under lock(): long file operations stop early, and every
    // set of the result list (and, on the network side, of the request queue) is cancelled,
    // so the running retrieve stops before its next series (a waiting set clears its flag when
    // its run starts).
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
    int addSession(std::unique_ptr<ResultSet> session);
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
    // Guards the result list against the network threads.
    std::mutex& lock() const { return m_lock; }

protected:
    // Called by cancelAll() under lock(), for the sets the network side holds.
    virtual void cancelPending() {}
    // Clears the cancel flag alone, for the next session of the queue.
    void clearCancelFlag() { m_cancelled = false; }

private:
    // Gives a single topogram row of a report to the first other report of
    // the same series; returns that report, nullptr when none took it.
    DoseReport* handOverTopogram(DoseReport& report);
    // The whole-report pass of deduplicate(); returns the reports removed.
    // [in,out] keys: of every report, as ReportEventKeysOf gives them; those of the
    //          reports removed go with them.
    int removeContainedReports(std::vector<std::vector<ReportEventKeys>>& keys);

    SessionList m_sessions;
    mutable std::mutex m_lock;
    std::atomic<bool> m_modified{false};
    std::atomic<bool> m_cancelled{false};
    std::string m_fileEncoding;
    std::uint64_t m_generation = 0; // guarded by m_lock
};
