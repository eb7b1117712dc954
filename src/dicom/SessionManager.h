// The workspace: the ordered list of result sets the window shows, saves
// and exports, the flags of the file commands, merging of new sets by node
// and removal of irradiation events present more than once.
#pragma once

#include "dicom/CSessionWrapper.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class SessionManager {
public:
    using SessionList = std::vector<std::unique_ptr<CSessionWrapper>>;

    SessionManager();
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

    // The progress window's cancel: long file operations stop early.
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
    // Removes rows whose Irradiation Event UID a later report also holds,
    // and the reports and sets left empty; returns the reports removed.
    int deduplicate();
    // Deletes the reports at the given workspace positions (grid order).
    int removeRows(const std::set<int>& positions);

    const SessionList& sessions() const { return m_sessions; }
    // Guards the result list against the query worker.
    std::mutex& lock() const { return m_lock; }

private:
    // Gives a single topogram row of a report to the first other report of
    // the same series; true when it was handed over.
    bool handOverTopogram(DoseReport& report);

    SessionList m_sessions;
    mutable std::mutex m_lock;
    std::atomic<bool> m_modified{false};
    std::atomic<bool> m_cancelled{false};
    std::string m_fileEncoding;
};
