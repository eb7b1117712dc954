#include "registry/DoseRegistry.h"

#include "dose/DoseDictionary.h"
#include "dose/QueryCriteria.h"
#include "model/DoseReport.h"
#include "model/Workspace.h"
#include "registry/PostgresConnection.h"
#include "registry/RegistrySchema.h"
#include "registry/ReportValueRows.h"
#include "registry/SqliteConnection.h"
#include "shell/ParallelFor.h"
#include "workspace/DoseReportFile.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <zlib.h>

namespace {

constexpr AttributeKey kStudyInstanceUid{0x0020, 0x000D};
constexpr AttributeKey kStudyDate{0x0008, 0x0020};
// A transaction that lost to a concurrent writer is run again this often.
constexpr int kConflictAttempts = 8;

bool fail(std::string* error, const std::string& reason) {
    if (error)
        *error = reason;
    return false;
}

std::string studyUidOf(const DoseReport& report) {
    return std::string(report.HeaderValues().Get(kStudyInstanceUid));
}

// A report of a dose-report file has no SOP Instance UID: its content names it, so that the
// same report added twice is found again.
std::string contentKey(const std::string& element) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : element) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char text[40];
    std::snprintf(text, sizeof text, "content:%016" PRIx64 "-%zu", hash, element.size());
    return text;
}

std::string nowUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// SQLite keeps a report's text deflated (a fifth of its size): an add there spends most of its time
// writing pages. PostgreSQL compresses it itself.
SqlValue storedText(const std::string& element, RegistryConnection::Dialect dialect) {
    if (dialect != RegistryConnection::Dialect::Sqlite)
        return element;
    uLongf size = compressBound(static_cast<uLong>(element.size()));
    SqlBlob blob{std::string(size, '\0')};
    if (compress2(reinterpret_cast<Bytef*>(blob.bytes.data()), &size,
                  reinterpret_cast<const Bytef*>(element.data()), static_cast<uLong>(element.size()),
                  Z_BEST_SPEED) != Z_OK)
        return element;
    blob.bytes.resize(size);
    return blob;
}

// Appends a stored report's text: as it is (an XML element), or inflated.
bool appendStoredText(std::string_view stored, std::string& out) {
    if (stored.empty() || stored.front() == '<') {
        out.append(stored.data(), stored.size());
        return true;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    stream.avail_in = static_cast<uInt>(stored.size());
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t start = out.size();
        const std::size_t room = std::max<std::size_t>(stored.size() * 4, 4096);
        out.resize(start + room);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + start);
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(start + room - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in > 0)
            status = Z_OK; // the output was full
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END;
}

// "$first, ..." for count parameters.
std::string placeholders(std::size_t first, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i)
        list += (i ? ", $" : "$") + std::to_string(first + i);
    return list;
}

long long numberOf(const std::optional<std::string_view>& text) {
    return text ? std::stoll(std::string(*text)) : 0;
}

} // namespace

std::unique_ptr<DoseRegistry> DoseRegistry::open(const RegistryLocation& location, std::string* error) {
    std::string reason;
    std::unique_ptr<RegistryConnection> connection;
    if (location.kind == RegistryLocation::Kind::Postgres)
        connection = PostgresConnection::open(location.target, &reason);
    else
        connection = SqliteConnection::open(location.target, &reason);
    if (!connection) {
        fail(error, "cannot open the registry " + location.displayName() + ": " + reason);
        return nullptr;
    }
    return open(std::move(connection), location, error);
}

std::unique_ptr<DoseRegistry> DoseRegistry::open(std::unique_ptr<RegistryConnection> connection,
                                                 RegistryLocation location, std::string* error) {
    std::string reason;
    if (!RegistrySchema::prepare(*connection, &reason)) {
        fail(error, location.displayName() + ": " + reason);
        return nullptr;
    }
    std::unique_ptr<DoseRegistry> registry(new DoseRegistry(std::move(connection), std::move(location)));
    if (!registry->readAttributeIds(&reason)) {
        fail(error, registry->location().displayName() + ": " + reason);
        return nullptr;
    }
    return registry;
}

bool DoseRegistry::readAttributeIds(std::string* error) {
    // Every name of the dictionaries gets its key once; several programs opening the registry at
    // once each add what is missing and read the keys all agree on.
    RegistryConnection& db = *m_connection;
    std::set<std::string> names;
    for (const SrType type : {SrType::Ct, SrType::ProjectionXray, SrType::Mammography})
        for (const DoseAttribute& attribute : DictionaryOf(type))
            names.insert(attribute.GetLabel());
    constexpr std::size_t kNamesPerStatement = 200;
    bool ok = db.beginWrite();
    std::vector<SqlValue> batch;
    for (auto name = names.begin(); ok && name != names.end();) {
        batch.clear();
        std::string sql = "INSERT INTO value_attributes (name) VALUES ";
        for (; name != names.end() && batch.size() < kNamesPerStatement; ++name) {
            sql += (batch.empty() ? "(" : ", (") + placeholders(batch.size() + 1, 1) + ")";
            batch.emplace_back(*name);
        }
        ok = db.run(sql + " ON CONFLICT (name) DO NOTHING", batch);
    }
    m_attributeIds.clear();
    ok = ok && db.run("SELECT id, name FROM value_attributes", {}, [&](const SqlRow& row) {
        m_attributeIds.emplace(std::string(row[1].value_or("")), numberOf(row[0]));
        return true;
    });
    ok = ok && db.commit();
    if (!ok) {
        db.rollback();
        return fail(error, "cannot read the registry's attribute names: " + db.error());
    }
    return true;
}

bool DoseRegistry::add(std::vector<RegistryEntry>& entries, RegistryAddCounts& counts, std::string* error,
                       std::vector<std::shared_ptr<RegistryPreparedReport>>* spent) {
    for (int attempt = 1;; ++attempt) {
        RegistryAddCounts batch;
        std::string reason;
        if (addOnce(entries, batch, reason)) {
            for (RegistryEntry& entry : entries) {
                if (spent && entry.prepared)
                    spent->push_back(std::move(entry.prepared));
                entry.prepared.reset();
            }
            counts.added += batch.added;
            counts.replaced += batch.replaced;
            counts.alreadyPresent += batch.alreadyPresent;
            counts.eventsAdded += batch.eventsAdded;
            counts.eventsSkipped += batch.eventsSkipped;
            return true;
        }
        const bool conflict = m_connection->lastFailureIsConflict();
        m_connection->rollback();
        // The attempt may have changed the reports and given their texts to its statements.
        for (RegistryEntry& entry : entries)
            entry.prepared.reset();
        if (!conflict || attempt == kConflictAttempts)
            return fail(error, m_location.displayName() + ": " + reason);
    }
}

// A report made ready for the database before the transaction: its text, key and value rows.
struct RegistryPreparedReport {
    std::string element;
    SqlValue stored; // what the reports row keeps of element
    std::string sopUid;
    std::unique_ptr<ReportValueRows> values;
    std::string failure; // why the text could not be made
};

// What the batch's locked studies hold, read once at the start: only the batch changes it
// until the end of the transaction.
struct DoseRegistry::BatchHeld {
    std::set<std::string> sopUids; // of the reports asked for that are stored
    // Per study, the stored events by report.
    std::map<long long, std::map<long long, std::set<std::string>>> events;
};

namespace {

// Parameters of one statement that lists values: well below both databases' limits.
constexpr std::size_t kValuesPerStatement = 500;

// Runs "select ... IN (values)" in statements of at most kValuesPerStatement
// values; select is the statement up to its opening parenthesis.
template <typename OnRow>
bool runForValues(RegistryConnection& db, const std::string& select, const std::vector<SqlValue>& values,
                  OnRow&& onRow) {
    for (std::size_t first = 0; first < values.size(); first += kValuesPerStatement) {
        const std::size_t count = std::min(kValuesPerStatement, values.size() - first);
        const std::vector<SqlValue> some(values.begin() + static_cast<std::ptrdiff_t>(first),
                                         values.begin() + static_cast<std::ptrdiff_t>(first + count));
        if (!db.run(select + placeholders(1, count) + ")", some, [&](const SqlRow& row) {
                onRow(row);
                return true;
            }))
            return false;
    }
    return true;
}

} // namespace

void DoseRegistry::prepare(std::vector<RegistryEntry>& entries, unsigned maxThreads) const {
    const RegistryConnection::Dialect dialect = m_connection->dialect();
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].report && !entries[i].prepared)
            missing.push_back(i);
    // The texts and value rows cost more than the statements: they are made on a few threads.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, std::max(maxThreads, 1u));
    ParallelFor(missing.size(), threads, [&](std::size_t m, unsigned) {
        RegistryEntry& entry = entries[missing[m]];
        auto ready = std::make_shared<RegistryPreparedReport>();
        const DoseReport& report = *entry.report;
        if (DoseInfoElementUtf8(report, ready->element, &ready->failure)) {
            ready->sopUid = entry.sopInstanceUid.empty() ? contentKey(ready->element) : entry.sopInstanceUid;
            ready->stored = storedText(ready->element, dialect);
            ready->values = std::make_unique<ReportValueRows>(report, &m_attributeIds);
        }
        entry.prepared = std::move(ready);
    });
}

// One report of a batch as it will be stored, decided before anything of the batch is written.
struct DoseRegistry::PlannedReport {
    RegistryEntry* entry = nullptr;
    long long id = 0;
    long long studyId = 0;
    bool dropped = false; // replaced by a later report of the same batch: never written
};

bool DoseRegistry::addOnce(std::vector<RegistryEntry>& entries, RegistryAddCounts& counts,
                           std::string& reason) {
    prepare(entries);
    for (const RegistryEntry& entry : entries)
        if (entry.report && !entry.prepared->failure.empty()) {
            reason = entry.prepared->failure;
            return false;
        }
    RegistryConnection& db = *m_connection;
    auto failed = [&] {
        reason = db.error();
        return false;
    };
    if (!db.beginWrite())
        return failed();
    // Every study of the batch is locked first, in one order that every writer keeps, so that
    // two batches never wait on each other; the reports then go in in their own order.
    std::map<std::pair<std::string, std::string>, long long> studies;
    for (const RegistryEntry& entry : entries)
        if (entry.report)
            studies.emplace(std::make_pair(entry.report->GetPatientId(), studyUidOf(*entry.report)), -1);
    std::set<long long> created;
    if (!lockStudies(studies, created))
        return failed();
    BatchHeld held;
    if (!readHeld(studies, created, entries, held))
        return failed();
    std::vector<long long> ids;
    if (!newReportIds(entries, ids))
        return failed();

    // The one-copy rule decided in memory, report after report, from what the studies held and
    // what the batch adds; then the batch is written in a few statements.
    std::vector<PlannedReport> planned;
    std::vector<SqlValue> removed; // stored reports a report of the batch replaces
    std::size_t next = 0;
    for (RegistryEntry& entry : entries) {
        if (!entry.report)
            continue;
        const long long id = entry.reportId > 0 ? entry.reportId : ids.at(next++);
        const long long studyId = studies.at({entry.report->GetPatientId(), studyUidOf(*entry.report)});
        if (!planEntry(entry, id, studyId, held, planned, removed, counts, reason))
            return false;
    }
    const std::string addedAt = nowUtc();
    std::vector<const PlannedReport*> written;
    for (const PlannedReport& report : planned)
        if (!report.dropped)
            written.push_back(&report);

    // A replaced report takes its events with it (the key's cascade) before its successor's
    // events go in under the same keys.
    if (!runForValues(db, "DELETE FROM reports WHERE id IN (", removed, [](const SqlRow&) {}))
        return failed();
    // Plain appends (COPY on PostgreSQL): the studies are locked, so no key of theirs can be taken
    // meanwhile. A report stored meanwhile in a study this batch did not lock (the same SOP
    // Instance UID elsewhere) breaks a unique key: the batch is decided again, seeing it.
    std::vector<std::vector<SqlValue>> rows;
    rows.reserve(written.size());
    for (const PlannedReport* report : written) {
        RegistryPreparedReport& ready = *report->entry->prepared;
        const DoseReport& dose = *report->entry->report;
        rows.push_back({report->id, report->studyId, ready.sopUid, GetReportedNameOf(dose.KnownType()),
                        std::string(dose.HeaderValues().Get(kStudyDate)), std::move(ready.stored), addedAt,
                        ready.values->reportValues()});
    }
    static const std::vector<std::string> reportColumns = {"id",          "study_id",     "sop_instance_uid",
                                                           "report_type", "study_date",   "dose_info",
                                                           "added_at",    "report_values"};
    if (!db.insertRows("reports", reportColumns, rows))
        return failed();
    rows.clear();
    for (const PlannedReport* report : written) {
        const ReportValueRows& values = *report->entry->prepared->values;
        for (std::size_t e = 0; e < values.eventUids().size(); ++e)
            rows.push_back({report->id, report->studyId, values.eventUids()[e], values.eventValues()[e]});
    }
    static const std::vector<std::string> eventColumns = {"report_id", "study_id", "event_uid",
                                                          "event_values"};
    if (!db.insertRows("events", eventColumns, rows))
        return failed();
    if (!db.commit())
        return failed();
    return true;
}

bool DoseRegistry::newReportIds(const std::vector<RegistryEntry>& entries, std::vector<long long>& ids) {
    std::size_t count = 0;
    for (const RegistryEntry& entry : entries)
        count += entry.report && entry.reportId <= 0 ? 1 : 0;
    ids.clear();
    if (count == 0)
        return true;
    if (m_connection->dialect() == RegistryConnection::Dialect::Postgres) {
        ids = reserveReportIds(count);
        return ids.size() == count;
    }
    // SQLite's write lock is held to the commit: the keys after the greatest are this batch's, as
    // the database would have given them.
    const std::optional<long long> greatest =
        queryNumber(*m_connection, "SELECT coalesce(max(id), 0) FROM reports");
    if (!greatest)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(*greatest + 1 + static_cast<long long>(i));
    return true;
}

bool DoseRegistry::lockStudies(std::map<std::pair<std::string, std::string>, long long>& studies,
                               std::set<long long>& created) {
    // The study's row lock makes the writers of one study take turns: each sees the events the
    // one before stored, so the one-copy rule holds across listeners. The update changes
    // nothing but takes the lock and hands back the id; the rows are locked in the map's order.
    // SQLite's write lock already covers the whole database.
    // A row made now holds nothing yet: PostgreSQL tells it by the row's xmax (no transaction
    // replaced it), SQLite, whose writer is alone, by a key past the greatest before.
    std::string made = "xmax = 0";
    if (m_connection->dialect() == RegistryConnection::Dialect::Sqlite) {
        const std::optional<long long> greatest =
            queryNumber(*m_connection, "SELECT coalesce(max(id), 0) FROM studies");
        if (!greatest)
            return false;
        made = "id > " + std::to_string(*greatest);
    }
    constexpr std::size_t kStudiesPerStatement = 250;
    for (auto first = studies.begin(); first != studies.end();) {
        std::string sql = "INSERT INTO studies (patient_id, study_instance_uid) VALUES ";
        std::vector<SqlValue> parameters;
        for (auto study = first; study != studies.end() && parameters.size() < 2 * kStudiesPerStatement;
             ++study) {
            sql += (parameters.empty() ? "(" : ", (") + placeholders(parameters.size() + 1, 2) + ")";
            parameters.emplace_back(study->first.first);
            parameters.emplace_back(study->first.second);
        }
        const std::size_t count = parameters.size() / 2;
        std::size_t found = 0;
        sql += " ON CONFLICT (patient_id, study_instance_uid) DO UPDATE SET patient_id = excluded.patient_id "
               "RETURNING id, patient_id, study_instance_uid, ";
        sql += made;
        if (!m_connection->run(sql, parameters, [&](const SqlRow& row) {
                const auto study =
                    studies.find({std::string(row[1].value_or("")), std::string(row[2].value_or(""))});
                if (study != studies.end()) {
                    study->second = numberOf(row[0]);
                    if (const std::string_view isNew = row[3].value_or(""); isNew == "t" || isNew == "1")
                        created.insert(study->second);
                    ++found;
                }
                return true;
            }))
            return false;
        if (found != count)
            return false;
        std::advance(first, static_cast<std::ptrdiff_t>(count));
    }
    return true;
}

bool DoseRegistry::readHeld(const std::map<std::pair<std::string, std::string>, long long>& studies,
                            const std::set<long long>& created, const std::vector<RegistryEntry>& entries,
                            BatchHeld& held) {
    RegistryConnection& db = *m_connection;
    std::vector<SqlValue> sops;
    for (const RegistryEntry& entry : entries)
        if (entry.report && !entry.prepared->sopUid.empty())
            sops.emplace_back(entry.prepared->sopUid);
    if (!runForValues(db, "SELECT sop_instance_uid FROM reports WHERE sop_instance_uid IN (", sops,
                      [&](const SqlRow& row) { held.sopUids.emplace(row[0].value_or("")); }))
        return false;
    std::vector<SqlValue> ids;
    ids.reserve(studies.size());
    for (const auto& [key, id] : studies)
        if (created.count(id) == 0)
            ids.emplace_back(id);
    return runForValues(db, "SELECT study_id, report_id, event_uid FROM events WHERE study_id IN (", ids,
                        [&](const SqlRow& row) {
                            held.events[numberOf(row[0])][numberOf(row[1])].emplace(row[2].value_or(""));
                        });
}

bool DoseRegistry::planEntry(RegistryEntry& entry, long long id, long long studyId, BatchHeld& held,
                             std::vector<PlannedReport>& planned, std::vector<SqlValue>& removed,
                             RegistryAddCounts& counts, std::string& reason) {
    RegistryPreparedReport& ready = *entry.prepared;
    DoseReport& report = *entry.report;
    if (held.sopUids.count(ready.sopUid) > 0) {
        ++counts.alreadyPresent;
        return true;
    }
    // The study's events by report, stored or added earlier in the batch.
    std::map<long long, std::set<std::string>>& studyEvents = held.events[studyId];
    // The report's own events, as prepared (not used once its values are made again below).
    const std::vector<std::string>& uids = ready.values->eventUids();
    const std::set<std::string> own(uids.begin(), uids.end());
    // A cumulative or continued report holds every event of the one before it: that one goes,
    // whichever came first. What another stored report holds stays with it.
    std::set<std::string> present;
    for (auto stored = studyEvents.begin(); stored != studyEvents.end();) {
        const auto& [reportId, events] = *stored;
        if (!own.empty() && std::includes(own.begin(), own.end(), events.begin(), events.end())) {
            const auto earlier = std::find_if(planned.begin(), planned.end(),
                                              [id = reportId](const PlannedReport& p) { return p.id == id; });
            if (earlier != planned.end())
                earlier->dropped = true;
            else
                removed.emplace_back(reportId);
            ++counts.replaced;
            stored = studyEvents.erase(stored);
        } else {
            present.insert(events.begin(), events.end());
            ++stored;
        }
    }
    bool rowsRemoved = false;
    int skipped = 0;
    for (const std::string& uid : uids) {
        if (present.count(uid) == 0)
            continue;
        rowsRemoved = report.RemoveRowByEventUid(uid) || rowsRemoved;
        ++skipped;
    }
    if (!uids.empty() && skipped == static_cast<int>(uids.size())) {
        ++counts.alreadyPresent;
        return true;
    }
    if (rowsRemoved) {
        report.MarkRowsRemovedAsRepeats();
        if (!DoseInfoElementUtf8(report, ready.element, &reason))
            return false;
        ready.stored = storedText(ready.element, m_connection->dialect());
        ready.values = std::make_unique<ReportValueRows>(report, &m_attributeIds);
    }
    held.sopUids.insert(ready.sopUid);
    planned.push_back({&entry, id, studyId, false});
    const std::vector<std::string>& added = ready.values->eventUids();
    if (!added.empty())
        studyEvents[id].insert(added.begin(), added.end());
    counts.eventsAdded += static_cast<int>(added.size());
    counts.eventsSkipped += skipped;
    ++counts.added;
    return true;
}

std::vector<long long> DoseRegistry::reserveReportIds(std::size_t count) {
    std::vector<long long> ids;
    if (m_connection->dialect() != RegistryConnection::Dialect::Postgres || count == 0)
        return ids;
    // The sequence's values are never given twice and grow, whichever connection takes them.
    const bool taken = m_connection->run(
        "SELECT nextval(pg_get_serial_sequence('reports', 'id')) FROM generate_series(1, $1)",
        {static_cast<long long>(count)}, [&](const SqlRow& row) {
            ids.push_back(numberOf(row[0]));
            return true;
        });
    if (!taken || ids.size() != count)
        return {};
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool DoseRegistry::writeDoseReportFile(const std::string& path, SrType type, const QueryCriteria& session,
                                       long long* reports, std::string* error) {
    return writeDoseReportFile(
        path, type, session, [](DoseReport&) { return true; }, reports, error);
}

bool DoseRegistry::writeDoseReportFile(const std::string& path, SrType type, const QueryCriteria& session,
                                       const std::function<bool(DoseReport& report)>& keep,
                                       long long* reports, std::string* error) {
    constexpr std::size_t kReportsPerPart = 500;
    const std::string start = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root>") +
                              QueryCriteriaStartTag(session, type);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return fail(error, "cannot write " + path);
    bool written = std::fputs(start.c_str(), file) >= 0;
    long long count = 0;
    std::string reason;
    const bool read = forEachPart(
        type, session, kReportsPerPart,
        [&](Workspace& part) {
            std::string element;
            for (const auto& held : part.sessions())
                for (const auto& report : held->reports()) {
                    if (!keep(*report))
                        continue;
                    written = written && DoseInfoElementUtf8(*report, element) &&
                              std::fwrite(element.data(), 1, element.size(), file) == element.size();
                    ++count;
                }
            return written;
        },
        &reason, PartOrder::AsAdded);
    written = written && std::fputs("</Query_Criteria></root>", file) >= 0;
    written = std::fclose(file) == 0 && written;
    if (!written)
        return fail(error, "cannot write " + path);
    if (!read)
        return fail(error, reason);
    if (reports)
        *reports = count;
    return true;
}

bool DoseRegistry::forEachPart(SrType type, const QueryCriteria& session, std::size_t reportsPerPart,
                               const std::function<bool(Workspace& part)>& onPart, std::string* error,
                               PartOrder order) {
    const std::string start = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root>") +
                              QueryCriteriaStartTag(session, type);
    constexpr const char* kEnd = "</Query_Criteria></root>";
    // The database streams the parts on a thread of their own; a few parsers read them into
    // workspaces side by side (reading, not the statistics, is what a survey spends its time
    // on), and this thread takes the workspaces in the order streamed. At most kAhead texts
    // wait and each parser holds one part, so that the memory stays that of a few parts.
    constexpr std::size_t kAhead = 1;
    // Parts in the order added feed the sheets of rows, whose writing is the slower side: one
    // parser keeps up with it.
    const bool byStudy = order == PartOrder::ByStudy;
    const unsigned parsers = byStudy ? std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u) : 1u;
    // Side by side, each part's reports are built beside its parser on one more thread; alone,
    // on as many as the reader takes.
    const unsigned threadsPerParse = parsers > 1 ? 2u : 0u;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, std::string>> ready; // texts by their number, in order
    // Read, not yet taken, by number; nullptr for a part that did not read.
    std::map<std::size_t, std::unique_ptr<Workspace>> parsed;
    std::size_t parsing = 0;
    bool finished = false; // the statement ended, or failed
    bool ran = false;
    bool stopped = false;    // this thread wants no more
    bool unreadable = false; // a stored text did not inflate (set by the reader, read after its join)
    std::thread reader([&] {
        std::string buffer = start;
        std::size_t held = 0;
        std::size_t number = 0;
        long long study = -1;
        const auto queue = [&] {
            buffer += kEnd;
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopped || ready.size() < kAhead; });
            if (stopped)
                return false;
            ready.emplace_back(number++, std::move(buffer));
            changed.notify_all();
            buffer = start;
            held = 0;
            return true;
        };
        const bool done = m_connection->run(
            byStudy ? "SELECT study_id, dose_info FROM reports WHERE report_type = $1 ORDER BY study_id, id"
                    : "SELECT study_id, dose_info FROM reports WHERE report_type = $1 ORDER BY id",
            {GetReportedNameOf(type)}, [&](const SqlRow& row) {
                const long long rowStudy = numberOf(row[0]);
                if (held >= reportsPerPart && (!byStudy || rowStudy != study) && !queue())
                    return false;
                study = rowStudy;
                if (!appendStoredText(row[1].value_or(""), buffer)) {
                    unreadable = true;
                    return false;
                }
                ++held;
                return true;
            });
        if (done && held > 0)
            queue();
        const std::lock_guard lock(mutex);
        ran = done;
        finished = true;
        changed.notify_all();
    });
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < parsers; ++i)
        workers.emplace_back([&] {
            for (;;) {
                std::pair<std::size_t, std::string> part;
                {
                    std::unique_lock lock(mutex);
                    // A parser waits while the parts read ahead would outgrow the parsers.
                    changed.wait(lock, [&] {
                        return stopped || (finished && ready.empty()) ||
                               (!ready.empty() && parsed.size() + parsing < parsers);
                    });
                    if (stopped || ready.empty())
                        return;
                    part = std::move(ready.front());
                    ready.pop_front();
                    ++parsing;
                    changed.notify_all();
                }
                auto workspace = std::make_unique<Workspace>();
                DoseReportReadResult read;
                const bool ok = ReadDoseReportBuffer(part.second.data(), part.second.size(), *workspace,
                                                     &read, threadsPerParse) &&
                                !read.invalidFile;
                part.second = std::string();
                if (!ok)
                    workspace.reset();
                const std::lock_guard lock(mutex);
                --parsing;
                parsed[part.first] = std::move(workspace);
                changed.notify_all();
            }
        });
    bool invalid = false;
    for (std::size_t next = 0;; ++next) {
        std::unique_ptr<Workspace> workspace;
        {
            std::unique_lock lock(mutex);
            changed.wait(
                lock, [&] { return parsed.count(next) > 0 || (finished && ready.empty() && parsing == 0); });
            const auto found = parsed.find(next);
            if (found == parsed.end())
                break;
            workspace = std::move(found->second);
            parsed.erase(found);
            changed.notify_all();
        }
        invalid = !workspace;
        if (invalid || !onPart(*workspace)) {
            const std::lock_guard lock(mutex);
            stopped = true;
            changed.notify_all();
            break;
        }
    }
    reader.join();
    for (std::thread& worker : workers)
        worker.join();
    if (invalid || unreadable)
        return fail(error, m_location.displayName() + ": a stored report does not read");
    if (stopped)
        return fail(error, "stopped");
    if (!ran)
        return fail(error, m_location.displayName() + ": " + m_connection->error());
    return true;
}

bool DoseRegistry::counts(RegistryCounts& counts, std::string* error) {
    RegistryConnection& db = *m_connection;
    counts = RegistryCounts();
    const auto studies = queryNumber(db, "SELECT count(*) FROM studies");
    const auto reports = queryNumber(db, "SELECT count(*) FROM reports");
    const auto events = queryNumber(db, "SELECT count(*) FROM events");
    if (!studies || !reports || !events)
        return fail(error, m_location.displayName() + ": " + db.error());
    counts.studies = *studies;
    counts.reports = *reports;
    counts.events = *events;
    const bool byType =
        db.run("SELECT report_type, count(*) FROM reports GROUP BY report_type ORDER BY report_type", {},
               [&](const SqlRow& row) {
                   counts.reportsByType.emplace_back(std::string(row[0].value_or("")), numberOf(row[1]));
                   return true;
               });
    const bool span = db.run("SELECT min(study_date), max(study_date) FROM reports WHERE study_date <> ''",
                             {}, [&](const SqlRow& row) {
                                 counts.firstStudyDate = std::string(row[0].value_or(""));
                                 counts.lastStudyDate = std::string(row[1].value_or(""));
                                 return false;
                             });
    if (!byType || !span)
        return fail(error, m_location.displayName() + ": " + db.error());
    return true;
}
