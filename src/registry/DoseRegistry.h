// The dose registry: every report kept in a database (SQLite or
// PostgreSQL, one schema), added in transactions by the one-copy rule of
// the workspace and read back as a dose-report file for the export and the
// window. Several writers may add to one registry at once: the database's
// unique keys and row locks keep every event once.
#pragma once

#include "dose/SrType.h"
#include "registry/RegistryConnection.h"
#include "registry/RegistryLocation.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class DoseReport;
class QueryCriteria;
class Workspace;
struct RegistryPreparedReport;

// A report to add and the SOP Instance UID of its document; empty when
// unknown (a report of a dose-report file), in which case the report's
// content stands in for it.
struct RegistryEntry {
    std::unique_ptr<DoseReport> report;
    std::string sopInstanceUid;
    // The stored report's key, from reserveReportIds(); 0: the next the database gives.
    long long reportId = 0;
    // Its text and value rows, from DoseRegistry::prepare(); made by add() when missing.
    std::shared_ptr<RegistryPreparedReport> prepared = nullptr;
};

struct RegistryAddCounts {
    int added = 0;
    int replaced = 0;       // stored reports whose events a later one holds all of, removed
    int alreadyPresent = 0; // the same document, or every event of it, was stored before
    int eventsAdded = 0;
    int eventsSkipped = 0; // events of added reports that another stored report holds
};

struct RegistryCounts {
    long long studies = 0;
    long long reports = 0;
    long long events = 0;
    std::vector<std::pair<std::string, long long>> reportsByType; // reported name, reports
    std::string firstStudyDate, lastStudyDate;                    // DICOM DA; empty without reports
};

class DoseRegistry {
public:
    // Connects, then creates or migrates the schema; nullptr with the reason.
    static std::unique_ptr<DoseRegistry> open(const RegistryLocation& location, std::string* error);
    // Over a connection already made (the tests' first-version databases).
    static std::unique_ptr<DoseRegistry> open(std::unique_ptr<RegistryConnection> connection,
                                              RegistryLocation location, std::string* error);

    const RegistryLocation& location() const { return m_location; }
    RegistryConnection& connection() { return *m_connection; }

    // Adds the reports in one transaction, a study's reports after one
    // another: a report already stored (by SOP Instance UID), or whose events
    // are all stored, is skipped; stored reports whose events it holds all of
    // are replaced by it (its cumulative successor); events another stored
    // report holds are left out of it. A conflict with a concurrent writer
    // runs the transaction again. The reports may lose rows; false with the
    // reason, and nothing of the batch stored.
    // What was made of the entries for the database is freed, or handed to spent (to be freed on
    // the caller's own time: a writer's is the add's).
    bool add(std::vector<RegistryEntry>& entries, RegistryAddCounts& counts, std::string* error,
             std::vector<std::shared_ptr<RegistryPreparedReport>>* spent = nullptr);
    // Makes what add() stores of each report (its text and value rows) on a few threads, so that
    // a caller can make the next batch's while add() stores this one. The reports must not
    // change before add(). At most maxThreads threads (add() itself takes 4).
    // Thread-safe: it only reads the connection's kind.
    void prepare(std::vector<RegistryEntry>& entries, unsigned maxThreads = 4) const;
    // count keys for the reports of a batch, each greater than those given before on any
    // connection, so that batches added side by side keep the order they were given in (the
    // order the sheets of rows follow). Empty on SQLite, whose writers take turns anyway, or
    // when the database fails.
    std::vector<long long> reserveReportIds(std::size_t count);

    // Writes every stored report of the type, in the order they were added,
    // as a dose-report file of one session with these criteria (the session
    // names the result set); the reports stream from the database to the
    // file. false with the reason.
    bool writeDoseReportFile(const std::string& path, SrType type, const QueryCriteria& session,
                             long long* reports, std::string* error);
    // The same with only the reports keep accepts (it may change them, as a filter that drops
    // rows does): they are read a part at a time, so that the memory follows the reports kept.
    bool writeDoseReportFile(const std::string& path, SrType type, const QueryCriteria& session,
                             const std::function<bool(DoseReport& report)>& keep, long long* reports,
                             std::string* error);

    // ByStudy: a study's reports always in one part (each in the order added), the parts
    // about reportsPerPart reports; AsAdded: every report in the order added, the parts
    // reportsPerPart reports.
    enum class PartOrder { ByStudy, AsAdded };
    // The stored reports of the type in parts, each part read into an empty workspace as a
    // session with these criteria and handed to onPart (false stops). Only one part is held
    // at a time. false with the reason.
    bool forEachPart(SrType type, const QueryCriteria& session, std::size_t reportsPerPart,
                     const std::function<bool(Workspace& part)>& onPart, std::string* error,
                     PartOrder order = PartOrder::ByStudy);

    bool counts(RegistryCounts& counts, std::string* error);

private:
    // Gives the dictionaries' names their keys where missing and reads them.
    bool readAttributeIds(std::string* error);
    DoseRegistry(std::unique_ptr<RegistryConnection> connection, RegistryLocation location)
        : m_connection(std::move(connection)), m_location(std::move(location)) {}
    // One attempt at add(); the connection's failure says whether to try again.
    bool addOnce(std::vector<RegistryEntry>& entries, RegistryAddCounts& counts, std::string& reason);
    struct BatchHeld;
    struct PlannedReport;
    // What the locked studies hold of the batch's reports and events; false with the connection's error.
    bool readHeld(const std::map<std::pair<std::string, std::string>, long long>& studies,
                  const std::set<long long>& created, const std::vector<RegistryEntry>& entries,
                  BatchHeld& held);
    // Decides what the batch stores of the entry (its key id) by the one-copy rule.
    bool planEntry(RegistryEntry& entry, long long id, long long studyId, BatchHeld& held,
                   std::vector<PlannedReport>& planned, std::vector<SqlValue>& removed,
                   RegistryAddCounts& counts, std::string& reason);
    // The keys of the entries that have none yet, in their order.
    bool newReportIds(const std::vector<RegistryEntry>& entries, std::vector<long long>& ids);
    // Makes the studies' rows when missing and locks them to the end of the transaction; their
    // ids, and in created those of the rows made now.
    bool lockStudies(std::map<std::pair<std::string, std::string>, long long>& studies,
                     std::set<long long>& created);

    std::unique_ptr<RegistryConnection> m_connection;
    RegistryLocation m_location;
    std::unordered_map<std::string, long long> m_attributeIds; // value_attributes: name -> key
};
