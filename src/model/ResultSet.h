// A result set: one search, one group of imported SR files or one session
// read from a dose-report file. It owns its reports and keeps the criteria
// they were gathered with, both as a record and as the criteria element built
// from it. The network side (dicom/CSessionWrapper) adds the search itself.
#pragma once

#include "config/DicomNode.h"
#include "config/XmlDocument.h"
#include "dose/QueryCriteria.h"
#include "model/DoseReport.h"
#include "model/KeyMap.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ResultSet {
public:
    using ReportList = std::vector<std::unique_ptr<DoseReport>>;

    // type: the report type of every report the set gathers.
    explicit ResultSet(SrType type);
    virtual ~ResultSet();
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    // Copies the criteria and rebuilds the criteria element.
    void setCriteria(const QueryCriteria& criteria);
    void setNode(const DicomNode& node) { m_node = node; }

    // Keeps the report unless the criteria filter it out (then it is counted
    // and destroyed); posts message 113 when kept.
    bool addReport(std::unique_ptr<DoseReport> report);
    // The same for a report whose filter ran already (without the set's lock): filteredOut
    // tells its result.
    bool keepChecked(std::unique_ptr<DoseReport> report, bool filteredOut);
    // A report refused before it reached the filter still counts as filtered out.
    void countFilteredOut();
    // A received data set refused as not a dose report of the current type; one of another
    // type also counts as filtered out.
    void countRefused(bool otherType);
    // Refused data sets of the current run, and those of them that were reports of another type.
    int refusedCount() const { return m_refusedCount; }
    int refusedOtherTypeCount() const { return m_refusedOtherType; }
    // Keeps the report without asking the filter: a single dropped file.
    void addUnfiltered(std::unique_ptr<DoseReport> report);

    int reportCount() const { return static_cast<int>(m_reports.size()); }
    int filteredCount() const { return m_filteredCount; }
    // Both at once under the set's lock, for the worker while the storage SCP may still add.
    void counts(int& reports, int& filtered) const;
    // Under the set's lock: another thread may be writing the set to a file.
    bool isEmpty() const;

    SrType type() const { return m_type; }
    const QueryCriteria& criteria() const { return m_criteria; }
    const DicomNode& node() const { return m_node; }
    // The Query_Criteria element of the set's own document.
    XmlNode criteriaElement() const;
    const ReportList& reports() const { return m_reports; }
    ReportList& reports() { return m_reports; }

    // Held while the report list is written to a file and around the
    // emptiness check of a merge.
    std::mutex& lock() const { return m_lock; }

    void cancel() { m_cancelled = true; }
    void resetCancel() { m_cancelled = false; }
    bool isCancelled() const { return m_cancelled; }
    // Whether the last retrieve into this set ended after a cancel. Kept apart from the cancel
    // flag, which every command of the window clears (SessionManager::resetCancel), so that an
    // Update still knows to repeat the range and skip the series already held.
    void markRetrieveCancelled(bool cancelled = true) { m_retrieveCancelled = cancelled; }
    bool isRetrieveCancelled() const { return m_retrieveCancelled; }

    // Raises this set's study date-to to the other's when that is later and
    // rebuilds the criteria element.
    void extendDateTo(const ResultSet& other);
    // Moves all of the other's reports, in order, to the end of this list;
    // false when the other has none.
    bool takeReportsFrom(ResultSet& other);
    // Deletes the reports at the given 0-based positions; returns how many.
    int removeReports(std::set<int> positions);

    // The network side: the study and series lists of the query (the series
    // list also carries known series into an Update) and the update mark.
    std::vector<KeyMap>& studyList() { return m_studyList; }
    std::vector<KeyMap>& seriesList() { return m_seriesList; }
    const std::vector<KeyMap>& seriesList() const { return m_seriesList; }
    void setUpdate() { m_update = true; }
    bool isUpdate() const { return m_update; }

    // The start of a search: the filtered and refused counts, the received instances and the
    // cancel flags of the last run cleared.
    void beginRun();

    // The Series Instance UIDs this session asked the node for; the storage
    // SCP keeps only data sets of these while the session runs. Read by the
    // storage thread, so guarded by its own lock.
    void setRequestedSeries(std::set<std::string> seriesUids);
    bool hasRequested(const std::string& seriesUid) const;
    // The SOP Instance UIDs the storage SCP received for this session in its
    // current run, kept or refused: a retrieve that fetches instances one by
    // one skips them.
    void noteReceived(const std::string& sopInstanceUid);
    bool hasReceived(const std::string& sopInstanceUid) const;

private:
    // Rebuilds the criteria element after every change of the criteria.
    void criteriaChanged();

    const SrType m_type;
    ReportList m_reports;
    QueryCriteria m_criteria;
    DicomNode m_node;
    int m_filteredCount = 0; // written under m_lock: the storage SCP counts while the worker reads
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_retrieveCancelled{false};
    std::atomic<int> m_refusedCount{0};
    std::atomic<int> m_refusedOtherType{0};
    XmlDocument m_criteriaDocument;
    mutable std::mutex m_lock;

    std::vector<KeyMap> m_studyList;
    std::vector<KeyMap> m_seriesList;
    bool m_update = false;
    std::set<std::string> m_requestedSeries; // guarded by m_requestedLock
    std::set<std::string> m_received;        // guarded by m_requestedLock
    mutable std::mutex m_requestedLock;
};
