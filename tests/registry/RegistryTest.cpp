// The registry library on both databases: the one-copy rule for cumulative
// reports in every order, the forward migrations from the earlier schema
// versions, and what it stores of hostile texts.
#include "RegistryBackends.h"

#include "SrPresets.h"
#include "SrWriter.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "extract/DoseReportReader.h"
#include "model/CreateDoseReport.h"
#include "model/DoseReport.h"
#include "registry/DoseRegistry.h"
#include "registry/PostgresConnection.h"
#include "registry/RegistrySchema.h"
#include "registry/ReportValueRows.h"
#include "registry/SqliteConnection.h"
#include "workspace/DoseReportFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;

PostgresCluster* sharedCluster() {
    static const std::unique_ptr<PostgresCluster> cluster = [] {
        auto started = std::make_unique<PostgresCluster>();
        if (!started->running())
            std::fprintf(stderr, "PostgreSQL cluster did not start: %s\n", started->error().c_str());
        return started;
    }();
    return cluster->running() ? cluster.get() : nullptr;
}

void BackendTest::SetUp() {
    if (GetParam() == Backend::Postgres) {
        ASSERT_NE(sharedCluster(), nullptr) << "the tests' PostgreSQL server did not start";
    }
}

std::string BackendTest::freshRegistry() {
    ++m_made;
    if (GetParam() == Backend::Sqlite)
        return (m_dir / ("registry" + std::to_string(m_made) + ".sqlite")).string();
    static int databases = 0;
    const std::string name = "registry_" + std::to_string(++databases);
    EXPECT_TRUE(sharedCluster()->createDatabase(name)) << sharedCluster()->error();
    return sharedCluster()->url(name);
}

namespace {

const char* const kCumulative[] = {"CT-RDSR-Siemens-Multi-1.dcm", "CT-RDSR-Siemens-Multi-2.dcm",
                                   "CT-RDSR-Siemens-Multi-3.dcm", "CT-RDSR-Siemens-Continued-1.dcm",
                                   "CT-RDSR-Siemens-Continued-2.dcm"};

RegistryEntry loadEntry(const fs::path& file) {
    RegistryEntry entry;
    entry.report = CreateDoseReport(SrType::Ct);
    EXPECT_TRUE(entry.report &&
                LoadDoseReportFile(file.string(), *entry.report, nullptr, &entry.sopInstanceUid))
        << file;
    return entry;
}

std::unique_ptr<DoseRegistry> openRegistry(const std::string& url) {
    std::string error;
    auto registry = DoseRegistry::open(RegistryLocation::resolve(url, {}), &error);
    EXPECT_NE(registry, nullptr) << error;
    return registry;
}

// Each stored report as "study|uid,uid,..." sorted, and every stored event UID, repeats included.
struct Stored {
    std::vector<std::string> reports;
    std::vector<std::string> events;
    friend bool operator==(const Stored&, const Stored&) = default;
};

Stored storedOf(RegistryConnection& db) {
    std::map<std::string, std::string> byReport;
    Stored stored;
    EXPECT_TRUE(
        db.run("SELECT r.id, s.study_instance_uid, e.event_uid FROM reports r JOIN studies s ON s.id = "
               "r.study_id LEFT JOIN events e ON e.report_id = r.id ORDER BY r.id, e.event_uid",
               {},
               [&](const SqlRow& row) {
                   std::string& text = byReport[std::string(*row[0])];
                   if (text.empty())
                       text = std::string(*row[1]) + "|";
                   if (row[2]) {
                       text += std::string(*row[2]) + ",";
                       stored.events.emplace_back(*row[2]);
                   }
                   return true;
               }))
        << db.error();
    for (const auto& [id, text] : byReport)
        stored.reports.push_back(text);
    std::sort(stored.reports.begin(), stored.reports.end());
    std::sort(stored.events.begin(), stored.events.end());
    return stored;
}

// A replaced report takes its events and values with it.
void expectNoOrphans(RegistryConnection& db) {
    EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM events WHERE report_id NOT IN (SELECT id FROM reports)"),
              0);
    EXPECT_EQ(
        queryNumber(db, "SELECT count(*) FROM dose_values WHERE report_id NOT IN (SELECT id FROM reports)"),
        0);
    EXPECT_EQ(queryNumber(db,
                          "SELECT count(*) FROM dose_values WHERE event_id IS NOT NULL AND event_id NOT IN "
                          "(SELECT id FROM events)"),
              0);
    EXPECT_GT(queryNumber(
                  db, "SELECT count(*) FROM dose_values WHERE number_value IS NOT NULL AND unit = 'mGy.cm'"),
              0);
}

class RegistryTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        SelectSrType(SrType::Ct);
    }
};

// Every order of three cumulative reports of one study and two continued ones of another, one
// report per transaction, leaves what the workspace keeps of them: the reports that hold all of
// their study's events, each event once.
TEST_P(RegistryTest, CumulativeReportsInEveryOrderLeaveOneCopyOfEachEvent) {
    if (HasFatalFailure())
        return;
    const auto registry = openRegistry(freshRegistry());
    ASSERT_NE(registry, nullptr);
    std::set<std::string> inputEvents;
    for (const char* name : kCumulative) {
        const RegistryEntry entry = loadEntry(testsupport::rdsrFile(name));
        const ReportValueRows values(*entry.report);
        inputEvents.insert(values.eventUids().begin(), values.eventUids().end());
    }

    std::vector<int> order = {0, 1, 2, 3, 4};
    std::optional<Stored> first;
    int orders = 0;
    do {
        ASSERT_TRUE(registry->connection().runScript("DELETE FROM reports; DELETE FROM studies"))
            << registry->connection().error();
        RegistryAddCounts counts;
        for (const int index : order) {
            std::vector<RegistryEntry> batch;
            batch.push_back(loadEntry(testsupport::rdsrFile(kCumulative[index])));
            std::string error;
            ASSERT_TRUE(registry->add(batch, counts, &error)) << error;
        }
        const Stored stored = storedOf(registry->connection());
        EXPECT_EQ(std::set<std::string>(stored.events.begin(), stored.events.end()), inputEvents);
        EXPECT_EQ(stored.events.size(), inputEvents.size()) << "an event is stored twice";
        expectNoOrphans(registry->connection());
        if (!first)
            first = stored;
        EXPECT_EQ(stored, *first) << "order " << order[0] << order[1] << order[2] << order[3] << order[4];
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 120);
    // Multi-3 holds the events of Multi-1 and Multi-2; the continued reports share none.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->reports.size(), 3u);

    // Every order again, the five in one transaction: what the batch learns of its studies as it
    // goes leaves what one report per transaction left.
    std::sort(order.begin(), order.end());
    do {
        ASSERT_TRUE(registry->connection().runScript("DELETE FROM reports; DELETE FROM studies"));
        std::vector<RegistryEntry> batch;
        batch.reserve(order.size());
        for (const int index : order)
            batch.push_back(loadEntry(testsupport::rdsrFile(kCumulative[index])));
        RegistryAddCounts counts;
        std::string error;
        ASSERT_TRUE(registry->add(batch, counts, &error)) << error;
        EXPECT_EQ(storedOf(registry->connection()), *first)
            << "one batch in the order " << order[0] << order[1] << order[2] << order[3] << order[4];
        expectNoOrphans(registry->connection());
    } while (std::next_permutation(order.begin(), order.end()));

    // The same five in one transaction, and again: nothing new the second time.
    ASSERT_TRUE(registry->connection().runScript("DELETE FROM reports; DELETE FROM studies"));
    for (int round = 0; round < 2; ++round) {
        std::vector<RegistryEntry> batch;
        for (const char* name : kCumulative)
            batch.push_back(loadEntry(testsupport::rdsrFile(name)));
        RegistryAddCounts counts;
        std::string error;
        ASSERT_TRUE(registry->add(batch, counts, &error)) << error;
        EXPECT_EQ(counts.added, round == 0 ? 5 : 0);
        EXPECT_EQ(counts.alreadyPresent, round == 0 ? 0 : 5);
        EXPECT_EQ(storedOf(registry->connection()), *first);
        expectNoOrphans(registry->connection());
    }
}

// A registry of each earlier schema version, with a report, its event and its value in it, is
// migrated when opened: the report stays readable, new ones are added with the columns of the
// current version, and the old report's events and values still go with it.
TEST_P(RegistryTest, EarlierSchemaVersionsAreMigratedForwardWithTheirReports) {
    if (HasFatalFailure())
        return;
    std::string url;
    std::string error;
    for (int version = 1; version < RegistrySchema::kCurrentVersion; ++version) {
        SCOPED_TRACE("from version " + std::to_string(version));
        url = freshRegistry();
        const RegistryLocation location = RegistryLocation::resolve(url, {});
        std::unique_ptr<RegistryConnection> connection;
        if (GetParam() == Backend::Sqlite)
            connection = SqliteConnection::open(location.target, &error);
        else
            connection = PostgresConnection::open(location.target, &error);
        ASSERT_NE(connection, nullptr) << error;
        ASSERT_TRUE(RegistrySchema::create(*connection, version, &error)) << error;
        EXPECT_EQ(RegistrySchema::version(*connection), version);
        // A report as the first version stored it.
        RegistryEntry old = loadEntry(testsupport::rdsrFile("CT-RDSR-GEPixelMed.dcm"));
        std::string element;
        ASSERT_TRUE(DoseInfoElementUtf8(*old.report, element, &error)) << error;
        ASSERT_TRUE(connection->run("INSERT INTO studies (patient_id, study_instance_uid) VALUES ($1, $2)",
                                    {std::string("OLD"), std::string("1.2.3")}));
        ASSERT_TRUE(connection->run(
            "INSERT INTO reports (study_id, sop_instance_uid, report_type, study_date, "
            "dose_info) VALUES (1, $1, $2, $3, $4)",
            {old.sopInstanceUid, GetReportedNameOf(SrType::Ct), std::string("20240101"), element}))
            << connection->error();
        ASSERT_TRUE(connection->runScript(
            "INSERT INTO events (report_id, study_id, event_uid) VALUES (1, 1, '1.2.3.4');"
            "INSERT INTO dose_values (report_id, event_id, line, attribute, text_value, number_value, unit) "
            "VALUES (1, 1, 0, 'DLP', '12.5 mGy.cm', 12.5, 'mGy.cm');"
            "INSERT INTO dose_values (report_id, event_id, line, attribute, text_value, number_value, unit) "
            "VALUES (1, NULL, 0, 'Study Description', 'say \"ah\" \\ 1', NULL, NULL)"))
            << connection->error();
        if (version == 1) {
            EXPECT_FALSE(connection->run("SELECT added_at FROM reports"));
        }

        auto registry = DoseRegistry::open(std::move(connection), location, &error);
        ASSERT_NE(registry, nullptr) << error;
        RegistryConnection& db = registry->connection();
        EXPECT_EQ(RegistrySchema::version(db), RegistrySchema::kCurrentVersion);
        EXPECT_EQ(queryNumber(db,
                              "SELECT count(*) FROM dose_values WHERE report_id = 1 AND event_id = 1 AND "
                              "number_value = 12.5 AND unit = 'mGy.cm' AND line = 0 AND attribute = 'DLP'"),
                  1);
        EXPECT_EQ(queryNumber(db,
                              "SELECT count(*) FROM dose_values WHERE report_id = 1 AND event_id IS NULL AND "
                              "text_value = $1 AND number_value IS NULL",
                              {std::string("say \"ah\" \\ 1")}),
                  1);
        std::vector<RegistryEntry> batch;
        batch.push_back(loadEntry(testsupport::rdsrFile("CT-RDSR-ToshibaPixelMed.dcm")));
        RegistryAddCounts counts;
        ASSERT_TRUE(registry->add(batch, counts, &error)) << error;
        EXPECT_EQ(counts.added, 1);
        EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM reports WHERE added_at IS NULL"), 1);
        EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM reports WHERE added_at IS NOT NULL"), 1);
        long long written = 0;
        const fs::path file = m_dir / "all.xml";
        ASSERT_TRUE(
            registry->writeDoseReportFile(file.string(), SrType::Ct, QueryCriteria{}, &written, &error))
            << error;
        EXPECT_EQ(written, 2);
        const std::string text = testsupport::readFile(file);
        EXPECT_NE(text.find(std::string(old.report->HeaderValues().Get({0x0010, 0x0020}))),
                  std::string::npos);

        // The old report removed: its event and value go with it, the new report's stay.
        ASSERT_TRUE(db.run("DELETE FROM reports WHERE id = 1")) << db.error();
        EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM dose_values WHERE report_id = 1"), 0);
        EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM events WHERE report_id = 1"), 0);
        expectNoOrphans(db);
    }

    // Opened again, nothing more to migrate; a registry of a newer program is refused.
    auto registry = openRegistry(url);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(RegistrySchema::version(registry->connection()), RegistrySchema::kCurrentVersion);
    ASSERT_TRUE(
        registry->connection().run("UPDATE registry_meta SET value = '99' WHERE name = 'schema_version'"));
    registry.reset();
    EXPECT_EQ(DoseRegistry::open(RegistryLocation::resolve(url, {}), &error), nullptr);
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

// Texts that would break a statement built by pasting, or a row of PostgreSQL's COPY (tab,
// line break, backslash, \N), are stored and read back as they were.
TEST_P(RegistryTest, HostileTextsAreStoredAsValues) {
    if (HasFatalFailure())
        return;
    const std::string hostile = "O'Brien\"); DROP TABLE reports; --";
    SrHeader header;
    header.patientId = hostile;
    header.studyDescription = "Robert'); DELETE FROM events;--";
    const fs::path path = m_dir / "hostile.dcm";
    ASSERT_TRUE(writeDoseSr(path.string(), header, makeCtReport({})));
    const auto registry = openRegistry(freshRegistry());
    ASSERT_NE(registry, nullptr);
    std::vector<RegistryEntry> batch;
    batch.push_back(loadEntry(path));
    RegistryAddCounts counts;
    std::string error;
    ASSERT_TRUE(registry->add(batch, counts, &error)) << error;
    EXPECT_EQ(counts.added, 1);
    std::string patient;
    ASSERT_TRUE(registry->connection().run("SELECT patient_id FROM studies", {}, [&](const SqlRow& row) {
        patient = std::string(*row[0]);
        return false;
    }));
    EXPECT_EQ(patient, hostile);
    // The view names each value's attribute, kept as a key of value_attributes.
    EXPECT_EQ(queryNumber(
                  registry->connection(),
                  "SELECT count(*) FROM dose_values WHERE attribute = 'StudyDescription' AND text_value = $1",
                  {std::string("Robert'); DELETE FROM events;--")}),
              1);
    EXPECT_EQ(queryNumber(registry->connection(), "SELECT count(*) FROM dose_values WHERE text_value = $1",
                          {hostile}),
              1);
    EXPECT_EQ(queryNumber(registry->connection(), "SELECT count(*) FROM events"), 2);

    // The rows the registry appends in bulk (COPY on PostgreSQL) come back as they went in.
    RegistryConnection& db = registry->connection();
    ASSERT_TRUE(db.runScript("CREATE TABLE bulk (n BIGINT, t TEXT, x DOUBLE PRECISION)")) << db.error();
    const std::vector<std::string> texts = {"a\tb", "line\nbreak\r\n", "\\N", "back\\slash\\", "", hostile};
    std::vector<std::vector<SqlValue>> rows;
    for (std::size_t i = 0; i < texts.size(); ++i)
        rows.push_back({static_cast<long long>(i), texts[i], 0.1 * static_cast<double>(i)});
    rows.push_back({static_cast<long long>(texts.size()), SqlValue(), SqlValue()});
    ASSERT_TRUE(db.insertRows("bulk", {"n", "t", "x"}, rows)) << db.error();
    std::vector<std::optional<std::string>> back;
    ASSERT_TRUE(db.run("SELECT t, x FROM bulk ORDER BY n", {}, [&](const SqlRow& row) {
        back.push_back(row[0] ? std::optional<std::string>(*row[0]) : std::nullopt);
        EXPECT_EQ(row[1].has_value(), row[0].has_value());
        return true;
    }));
    ASSERT_EQ(back.size(), texts.size() + 1);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(back[i], texts[i]) << i;
    EXPECT_EQ(back.back(), std::nullopt);
}

// Bulk rows go in as statements of many rows each: every row arrives once, with its values in
// their columns, whether the rows fill the statements exactly or leave a short last one; a row
// of the wrong width is refused.
TEST_P(RegistryTest, BulkRowsOfSeveralStatementsArriveWhole) {
    if (HasFatalFailure())
        return;
    const auto registry = openRegistry(freshRegistry());
    ASSERT_NE(registry, nullptr);
    RegistryConnection& db = registry->connection();
    ASSERT_TRUE(db.runScript("CREATE TABLE bulk (n BIGINT, t TEXT, x DOUBLE PRECISION)")) << db.error();
    long long first = 0;
    for (const long long count : {1LL, 199LL, 200LL, 201LL, 457LL, 1000LL}) {
        std::vector<std::vector<SqlValue>> rows;
        for (long long n = first; n < first + count; ++n)
            rows.push_back({n, "row " + std::to_string(n),
                            n % 3 == 0 ? SqlValue() : SqlValue(static_cast<double>(n) / 4)});
        ASSERT_TRUE(db.insertRows("bulk", {"n", "t", "x"}, rows)) << db.error();
        const std::vector<SqlValue> range = {first, first + count};
        EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM bulk WHERE n >= $1 AND n < $2", range), count);
        EXPECT_EQ(queryNumber(db,
                              "SELECT count(*) FROM bulk WHERE n >= $1 AND n < $2 AND t = 'row ' || n AND "
                              "(x IS NULL) = (n % 3 = 0) AND (x IS NULL OR x * 4 = n)",
                              range),
                  count)
            << count << " rows";
        first += count;
    }
    EXPECT_EQ(queryNumber(db, "SELECT count(DISTINCT n) FROM bulk"), first);
    EXPECT_FALSE(db.insertRows("bulk", {"n", "t", "x"}, {{first, std::string("short")}}));
}

// An event is one patient's study's: a modality that repeats UIDs in another patient's study
// gets both studies kept whole, as an import keeps them, in either order; within the study the
// cumulative successor still replaces its predecessor.
TEST_P(RegistryTest, AnEventUidInAnotherPatientsStudyIsKeptInBoth) {
    if (HasFatalFailure())
        return;
    const std::string prefix = std::string(kSrUidRoot) + "91.3";
    const auto write = [&](const std::string& name, const std::string& patient, int acquisitions) {
        SrHeader header;
        header.patientId = patient;
        header.studyInstanceUid = std::string(kSrUidRoot) + "91." + patient;
        header.sopInstanceUid = header.studyInstanceUid + "." + std::to_string(acquisitions);
        SrCtOptions options;
        options.studyInstanceUid = header.studyInstanceUid;
        options.uidPrefix = prefix;
        options.acquisitions.resize(static_cast<std::size_t>(acquisitions));
        fs::path path = m_dir / name;
        EXPECT_TRUE(writeDoseSr(path.string(), header, makeCtReport(options)));
        return path;
    };
    const fs::path two = write("two.dcm", "20", 2);       // events .1 and .2
    const fs::path three = write("three.dcm", "30", 3);   // events .1 to .3, another patient's study
    const fs::path before = write("before.dcm", "30", 2); // the first report of that study
    const auto registry = openRegistry(freshRegistry());
    ASSERT_NE(registry, nullptr);
    RegistryConnection& db = registry->connection();
    for (const bool threeFirst : {false, true}) {
        SCOPED_TRACE(threeFirst ? "three first" : "two first");
        ASSERT_TRUE(db.runScript("DELETE FROM reports; DELETE FROM studies")) << db.error();
        RegistryAddCounts counts;
        for (const fs::path& file :
             threeFirst ? std::vector{three, before, two} : std::vector{two, before, three}) {
            std::vector<RegistryEntry> batch;
            batch.push_back(loadEntry(file));
            std::string error;
            ASSERT_TRUE(registry->add(batch, counts, &error)) << error;
        }
        EXPECT_EQ(counts.added, threeFirst ? 2 : 3);
        EXPECT_EQ(counts.replaced, threeFirst ? 0 : 1);
        EXPECT_EQ(counts.alreadyPresent, threeFirst ? 1 : 0);
        const Stored stored = storedOf(db);
        const std::string root(kSrUidRoot);
        const std::string first = prefix + ".1,", second = prefix + ".2,", third = prefix + ".3,";
        const std::vector<std::string> expected = {
            (root + "91.20|").append(first).append(second),
            (root + "91.30|").append(first).append(second).append(third)};
        EXPECT_EQ(stored.reports, expected);
        expectNoOrphans(db);
    }
}

// A stored report's text that is neither a report nor one deflated (a damaged database) fails
// the reading, saying so, rather than leaving the report out.
TEST_P(RegistryTest, AStoredTextThatDoesNotReadFailsTheReadingSayingSo) {
    if (HasFatalFailure())
        return;
    const auto registry = openRegistry(freshRegistry());
    ASSERT_NE(registry, nullptr);
    std::vector<RegistryEntry> batch;
    batch.push_back(loadEntry(testsupport::rdsrFile("CT-RDSR-GEPixelMed.dcm")));
    batch.push_back(loadEntry(testsupport::rdsrFile("CT-RDSR-ToshibaPixelMed.dcm")));
    RegistryAddCounts counts;
    std::string error;
    ASSERT_TRUE(registry->add(batch, counts, &error)) << error;
    const fs::path file = m_dir / "all.xml";
    long long written = 0;
    ASSERT_TRUE(registry->writeDoseReportFile(file.string(), SrType::Ct, QueryCriteria{}, &written, &error))
        << error;
    EXPECT_EQ(written, 2);
    ASSERT_TRUE(registry->connection().run("UPDATE reports SET dose_info = $1 WHERE id = 2",
                                           {std::string("damaged")}))
        << registry->connection().error();
    EXPECT_FALSE(registry->writeDoseReportFile(file.string(), SrType::Ct, QueryCriteria{}, &written, &error));
    EXPECT_NE(error.find("a stored report does not read"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Databases, RegistryTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendName);

TEST(RegistryLocationTest, ConnectionStringsAreShownWithoutCredentials) {
    const struct {
        const char* given;
        const char* configured;
        RegistryLocation::Kind kind;
        const char* shown;
    } cases[] = {
        {"postgresql://velora:Secr3t@db.example.org:5433/dose?sslmode=require&password=x", "",
         RegistryLocation::Kind::Postgres, "postgresql://db.example.org:5433/dose"},
        {"postgres://user@/dose?host=/run/postgresql", "", RegistryLocation::Kind::Postgres,
         "postgres:///dose"},
        {"", "postgresql://a:b@host/db", RegistryLocation::Kind::Postgres, "postgresql://host/db"},
        {"sqlite:/tmp/r.sqlite", "postgresql://host/db", RegistryLocation::Kind::Sqlite, "/tmp/r.sqlite"},
        {"desk.sqlite", "", RegistryLocation::Kind::Sqlite, "desk.sqlite"},
    };
    for (const auto& c : cases) {
        const RegistryLocation location = RegistryLocation::resolve(c.given, c.configured);
        EXPECT_EQ(location.kind, c.kind) << c.given;
        EXPECT_EQ(location.displayName(), c.shown) << c.given;
    }
    const struct {
        const char* given;
        const char* name;
    } names[] = {
        {"/data/dose/desk.sqlite", "desk.sqlite"},
        {"/data/a-registry-of-a-long-name.sqlite", "a-registry-of-a-lon"},
        {"/data/r\xC3\xB6ntgen-registry-of-ours.sqlite", "r\xC3\xB6ntgen-registry-o"},
        {"/data/abcdefghijklmnopqr\xC3\xB6.sqlite", "abcdefghijklmnopqr"},
        {"postgresql://user:pw@host:5432/department?sslmode=require", "department"},
        {"postgresql://host", "postgresql"},
    };
    for (const auto& c : names)
        EXPECT_EQ(RegistryLocation::resolve(c.given, {}).resultSetName(19), c.name) << c.given;
    const RegistryLocation fallback = RegistryLocation::resolve("", "");
    EXPECT_EQ(fallback.kind, RegistryLocation::Kind::Sqlite);
    EXPECT_EQ(fs::path(fallback.target).filename(), "registry.sqlite");
}

// A writer's log goes into the database while it goes on writing (its own checkpoints are
// handed to a thread of the connection): the database file grows to hold what was committed
// before the writer closes.
TEST(SqliteRegistryTest, CommittedPagesReachTheDatabaseWhileTheWriterStaysOpen) {
    testsupport::ScratchDir dir;
    const std::string path = (dir / "log.sqlite").string();
    std::string error;
    const auto db = SqliteConnection::open(path, &error);
    ASSERT_NE(db, nullptr) << error;
    ASSERT_TRUE(db->runScript("CREATE TABLE pages (n INTEGER, t TEXT)")) << db->error();
    const std::string text(3000, 'x');
    constexpr long long kRows = 6000; // about 18 MB: four times the log's threshold and more
    for (long long first = 0; first < kRows; first += 1500) {
        std::vector<std::vector<SqlValue>> rows;
        for (long long n = first; n < first + 1500; ++n)
            rows.push_back({n, text});
        ASSERT_TRUE(db->beginWrite()) << db->error();
        ASSERT_TRUE(db->insertRows("pages", {"n", "t"}, rows)) << db->error();
        ASSERT_TRUE(db->commit()) << db->error();
    }
    const auto minimum = static_cast<std::uintmax_t>(kRows * 3000 * 3 / 4);
    // The copy runs beside this thread: it is waited for, not timed.
    for (int wait = 0; wait < 600 && fs::file_size(path) < minimum; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(fs::file_size(path), minimum);
    EXPECT_EQ(queryNumber(*db, "SELECT count(*) FROM pages"), kRows);
}

// The file holds patients' data: only its owner may read it, whatever the umask.
TEST(SqliteRegistryTest, FileIsCreatedForItsOwnerOnly) {
    testsupport::ScratchDir dir;
    const mode_t previous = ::umask(0);
    const auto registry = openRegistry((dir / "open.sqlite").string());
    ::umask(previous);
    ASSERT_NE(registry, nullptr);
    struct stat status {};
    ASSERT_EQ(::stat((dir / "open.sqlite").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

} // namespace
