// velora-cli registry and listen --registry as a user runs them, on both
// databases: the workbooks are those of the file-based export of the same
// reports, cell by cell, and two listeners fed the same reports keep each
// event once.
#include "PeerProcess.h"
#include "RegistryBackends.h"

#include "SrPresets.h"
#include "SrWriter.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "export/SpreadsheetExport.h"
#include "model/Workspace.h"
#include "registry/DoseRegistry.h"
#include "shell/MsgCenter.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::PeerProcess;

namespace {

// Quotes for the shell, which would otherwise act on the & and ? of a connection string. The text
// itself must hold no single quote.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// The arguments are read by a shell, so callers pass paths and connection strings through
// quoted(). Both output streams end up in the run's out, where the tests look for messages.
testsupport::CommandRun cli(const std::string& arguments) {
    // The helper drops standard error: the command's own goes to standard output first.
    return testsupport::runCommand("{ " + std::string(VELORA_CLI) + " " + arguments + " 2>&1; }");
}

// The workbook as read_workbook.py prints it, without the two cells that differ by nature: when
// it was exported (Criteria B2) and the source it names (Criteria B3), and the width of their
// column, which follows the source's name.
std::vector<std::string> workbookLines(const fs::path& path) {
    // A failed read does not end the test here; the caller then compares whatever lines were
    // printed.
    const auto run = testsupport::runCommand(std::string(VELORA_PYTHON) + " " VELORA_READ_WORKBOOK " " +
                                             quoted(path.string()));
    EXPECT_EQ(run.status, 0) << "openpyxl could not read " << path;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    // rfind with position 0 is a test for a prefix. The closing tab matters: without it, the
    // pattern for column 2 would also drop the cells of columns 20 to 29.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("cell\tCriteria\t2\t2\t", 0) != 0 && line.rfind("cell\tCriteria\t3\t2\t", 0) != 0 &&
            line.rfind("width\tCriteria\t2\t", 0) != 0)
            lines.push_back(line);
    return lines;
}

// A line break at the very end adds no line: "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The two lists are equal; else the first line where they differ.
void expectSameLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    // With both ends given, mismatch stops at the end of the shorter list instead of running past
    // it. For {a, b} against {a, b, c} the message reads "(end) | c".
    const auto [differs, in] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    EXPECT_TRUE(differs == actual.end() && in == expected.end())
        << "first difference: " << (differs == actual.end() ? "(end)" : *differs) << " | "
        << (in == expected.end() ? "(end)" : *in);
}

// Each file is preceded by a space, so the result can be appended straight to a command. Callers
// give the same string to import and to registry add, so both read the same files in the same
// order. No match gives an empty string.
std::string corpusFiles(const char* prefix) {
    std::string files;
    for (const fs::path& file : testsupport::allRdsrFiles())
        if (file.filename().string().rfind(prefix, 0) == 0)
            files += " " + quoted(file.string());
    return files;
}

class RegistryCliTest : public BackendTest {};

// Sends the same reports down two paths, import to a file then export, and registry add then
// export or stats, and compares the results. The registry gets the reports twice, so a duplicate
// that was kept would also show up in the comparison.
TEST_P(RegistryCliTest, WorkbooksFromTheRegistryAreThoseOfTheDoseReportFile) {
    if (HasFatalFailure())
        return;
    const struct {
        const char* type;
        const char* prefix;  // of the corpus files
        const char* command; // of the registry's workbook; the file's gets the same options
        const char* options;
    } cases[] = {
        {"ct", "CT-", "export", "--template summary"},
        {"ct", "CT-", "stats", "--template survey"},
        {"ct", "CT-", "export", "--template details --group-by scanner"},
        {"ct", "CT-", "export", "--template details --format csv --study-date-from 20150101"},
        {"xray", "RF-", "export", "--gender Male"},
        {"xray", "RF-", "export", ""},
        {"mammo", "MG-", "stats", "--template survey"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.command + " " + c.options);
        const std::string registry = quoted(freshRegistry());
        const std::string files = corpusFiles(c.prefix);
        // The cases share one scratch folder, so the number keeps their files apart. It is raised
        // only here; the two output files further down reuse it.
        const fs::path imported = m_dir / ("imported" + std::to_string(++number) + ".xml");
        const auto import = cli(std::string("import --type ")
                                    .append(c.type)
                                    .append(" -o ")
                                    .append(quoted(imported.string()))
                                    .append(files));
        ASSERT_EQ(import.status, 0) << import.out;
        const auto add = cli(std::string("registry add --type ")
                                 .append(c.type)
                                 .append(" --batch 2 --registry ")
                                 .append(registry)
                                 .append(files));
        ASSERT_EQ(add.status, 0) << add.out;
        // Added twice: nothing new.
        const auto again = cli(std::string("registry add --type ")
                                   .append(c.type)
                                   .append(" --registry ")
                                   .append(registry)
                                   .append(files));
        ASSERT_EQ(again.status, 0) << again.out;
        // The leading space is part of the check: without it, "10 reports added" would pass as
        // well.
        EXPECT_NE(again.out.find(" 0 reports added"), std::string::npos) << again.out;

        // Taken from the options, so the file extension and the way the results are read follow
        // the format the commands were given.
        const bool csv = std::string(c.options).find("csv") != std::string::npos;
        const std::string extension = csv ? ".csv" : ".xlsx";
        const fs::path fromFile = m_dir / ("file" + std::to_string(number) + extension);
        const fs::path fromRegistry = m_dir / ("registry" + std::to_string(number) + extension);
        // The file side is produced with export even where the registry side uses stats: both must
        // give the same workbook for the same options.
        const auto exported = cli(std::string("export ") + c.options + " -o " + quoted(fromFile.string()) +
                                  " " + quoted(imported.string()));
        ASSERT_EQ(exported.status, 0) << exported.out;
        const auto read = cli(std::string("registry ") + c.command + " --type " + c.type + " " + c.options +
                              " --registry " + registry + " -o " + quoted(fromRegistry.string()));
        ASSERT_EQ(read.status, 0) << read.out;
        // Only stats is expected to print this text, so the export cases skip the check.
        if (std::string(c.command) == "stats") {
            EXPECT_NE(read.out.find("reports of "), std::string::npos) << read.out;
        }
        const std::vector<std::string> expected =
            csv ? linesOf(testsupport::readFile(fromFile)) : workbookLines(fromFile);
        // Two empty results would compare equal, so a minimum is asked for first: at least 4 lines
        // of CSV or 21 lines of workbook listing.
        EXPECT_GT(expected.size(), csv ? 3u : 20u);
        expectSameLines(csv ? linesOf(testsupport::readFile(fromRegistry)) : workbookLines(fromRegistry),
                        expected);
    }
}

// An export read from the registry in parts (a study at a time for the statistics, a report
// or two at a time in the order added for the rows) is the export of all the reports at once:
// every template and format, also where a part lacks a block (tomosynthesis) or groups
// (thickness bands, scanners, ages), in constant-memory mode with two sheets filled side by
// side, and cut at the sheet limit.
TEST_P(RegistryCliTest, ExportReadInPartsIsTheExportOfTheWholeFile) {
    if (HasFatalFailure())
        return;
    const struct {
        const char* type;
        SrType code;
        const char* prefix;
    } corpora[] = {{"ct", SrType::Ct, "CT-"},
                   {"mammo", SrType::Mammography, "MG-"},
                   {"xray", SrType::ProjectionXray, "RF-"}};
    // Each row is tried on each corpus, except Summary, which runs for CT alone. split turns on
    // both groupings, by scanner and by age. The row with constantMemoryRows 0 asks for constant
    // memory from the first row on, and the one with maxRows 7 sets a limit low enough to cut the
    // sheet.
    const struct {
        ExportTemplate layout;
        ExportFormat format;
        bool split;
        long long constantMemoryRows;
        long long maxRows;
    } exports[] = {
        {ExportTemplate::Survey, ExportFormat::Xlsx, false, 10000, kMaxSheetRows},
        {ExportTemplate::Survey, ExportFormat::Xlsx, true, 10000, kMaxSheetRows},
        {ExportTemplate::Summary, ExportFormat::Xlsx, true, 10000, kMaxSheetRows},
        {ExportTemplate::Details, ExportFormat::Xlsx, false, 0, kMaxSheetRows},
        {ExportTemplate::Details, ExportFormat::Xlsx, false, 10000, 7},
        {ExportTemplate::Details, ExportFormat::Csv, false, 10000, kMaxSheetRows},
    };
    int number = 0;
    for (const auto& corpus : corpora) {
        const std::string url = freshRegistry();
        const std::string files = corpusFiles(corpus.prefix);
        const fs::path imported = m_dir / ("parts" + std::to_string(++number) + ".xml");
        ASSERT_EQ(
            cli(std::string("import --type ") + corpus.type + " -o " + quoted(imported.string()) + files)
                .status,
            0);
        ASSERT_EQ(
            cli(std::string("registry add --type ") + corpus.type + " --registry " + quoted(url) + files)
                .status,
            0);
        // The registry was filled by the command-line program but is read in this process, since
        // the parts have to be counted as they are handed over.
        std::string error;
        const auto registry = DoseRegistry::open(RegistryLocation::resolve(url, {}), &error);
        ASSERT_NE(registry, nullptr) << error;
        for (const auto& e : exports) {
            // The Summary template is only compared for CT, so the mammography and X-ray corpora
            // go through five exports instead of six.
            if (e.layout == ExportTemplate::Summary && corpus.code != SrType::Ct)
                continue;
            SCOPED_TRACE(std::string(corpus.type) + " template " +
                         std::to_string(static_cast<int>(e.layout)) +
                         (e.format == ExportFormat::Csv ? " csv" : " xlsx") + (e.split ? " split" : "") +
                         " constant memory from " + std::to_string(e.constantMemoryRows) + " rows, at most " +
                         std::to_string(e.maxRows));
            const std::string extension = e.format == ExportFormat::Csv ? ".csv" : ".xlsx";
            ExportRequest request;
            request.layout = e.layout;
            request.format = e.format;
            // One request serves both exports with only the output file changed, so settings and
            // source name cannot be the cause of a difference.
            request.sourceName = "the same";
            // The test creates no such file in its scratch folder, so no configuration found
            // elsewhere on the machine is named to the export.
            request.configFile = (m_dir / "no-configuration.xml").string();
            request.byScanner = e.split;
            request.byAge = e.split;
            request.constantMemoryRows = e.constantMemoryRows;
            request.maxRowsPerSheet = e.maxRows;
            request.outputFile = (m_dir / ("whole" + extension)).string();
            request.reportFile = imported.string();
            ExportResult whole;
            ASSERT_TRUE(ExportSpreadsheet(request, &error, &whole)) << error;
            request.outputFile = (m_dir / ("parts" + extension)).string();
            int parts[2] = {0, 0};
            // Builds a reader that ExportInParts calls later. order and size are copied because
            // they are parameters of partsOf and gone by then; count refers to an element of
            // parts, which outlives the call. The reader passes each part on to take and counts
            // it.
            const auto partsOf = [&](DoseRegistry::PartOrder order, std::size_t size, int& count) {
                return [&, order, size](const std::function<void(Workspace&)>& take, std::string* why) {
                    return registry->forEachPart(
                        corpus.code, QueryCriteria{}, size,
                        [&](Workspace& part) {
                            ++count;
                            take(part);
                            return true;
                        },
                        why, order);
                };
            };
            // The first reader hands over one study at a time, the second up to two reports in the
            // order they were added. Their counts go to parts[0] and parts[1].
            ExportResult inParts;
            ASSERT_TRUE(
                ExportInParts(request, corpus.code, partsOf(DoseRegistry::PartOrder::ByStudy, 1, parts[0]),
                              partsOf(DoseRegistry::PartOrder::AsAdded, 2, parts[1]), &error, &inParts))
                << error;
            // The message centre is one instance for the whole process, so it is emptied after
            // each pair of exports rather than carried into the next.
            MsgCenter::instance()->clear();
            // With a single part the comparison would prove nothing about joining parts.
            EXPECT_GT(parts[0], 1);
            // The second reader supplies the rows, so it must be used for Details and Summary and
            // left alone for Survey, which has statistics only.
            EXPECT_EQ(parts[1] > 0, e.layout != ExportTemplate::Survey);
            EXPECT_EQ(inParts.reports, whole.reports);
            EXPECT_EQ(inParts.rows, whole.rows);
            EXPECT_EQ(inParts.constantMemory, whole.constantMemory);
            EXPECT_EQ(inParts.truncated, whole.truncated);
            // With the limit of 7 rows, an export in parts has to count the rows beyond the limit
            // across all its parts to match this number.
            EXPECT_EQ(inParts.truncatedRowCount, whole.truncatedRowCount);
            if (e.format == ExportFormat::Csv) {
                expectSameLines(linesOf(testsupport::readFile(m_dir / "parts.csv")),
                                linesOf(testsupport::readFile(m_dir / "whole.csv")));
            } else {
                const std::vector<std::string> expected = workbookLines(m_dir / "whole.xlsx");
                EXPECT_GT(expected.size(), 20u);
                expectSameLines(workbookLines(m_dir / "parts.xlsx"), expected);
            }
        }
    }
}

// Two listeners on one registry, each sent the same 200 reports at the same time: 100 studies
// of a first report and its cumulative successor. Each study keeps the successor, each event once.
TEST_P(RegistryCliTest, TwoListenersReceivingTheSameReportsKeepEachEventOnce) {
    if (HasFatalFailure())
        return;
    const std::string registry = freshRegistry();
    const fs::path reports = m_dir / "reports";
    fs::create_directory(reports);
    constexpr int kStudies = 100;
    for (int study = 0; study < kStudies; ++study) {
        const std::string root = std::string(kSrUidRoot) + "77." + std::to_string(study);
        for (int part = 0; part < 2; ++part) {
            SrHeader header;
            header.patientId = "PAT" + std::to_string(study);
            header.studyInstanceUid = root + ".1";
            header.sopInstanceUid = root + ".2." + std::to_string(part);
            // Both reports of a study share the study UID and the event prefix, so the first
            // report's event comes back under the same UID in the second. Part 0 is cut to one
            // acquisition and part 1 keeps the default set, which the totals below take to be two.
            SrCtOptions options;
            options.studyInstanceUid = header.studyInstanceUid;
            options.uidPrefix = root + ".3";
            if (part == 0)
                options.acquisitions.resize(1);
            ASSERT_TRUE(writeDoseSr(
                (reports / (std::to_string(study) + "-" + std::to_string(part) + ".dcm")).string(), header,
                makeCtReport(options)));
        }
    }
    // Each listener has its own port and configuration file, while both are given the same
    // registry.
    struct Listener {
        int port = 0;
        fs::path config;
        PeerProcess process;
    } listeners[2];
    for (int i = 0; i < 2; ++i) {
        Listener& listener = listeners[i];
        listener.port = testsupport::freeTcpPort();
        ASSERT_NE(listener.port, 0);
        listener.config = m_dir / ("velora_conf" + std::to_string(i) + ".xml");
        // The file's own port is the one the sender connects to, and the MODALITY entry matches
        // the title storescu calls itself by.
        testsupport::writeFile(listener.config,
                               "<root><Velora_param AE_Title=\"VELORA\" IP_Port=\"" +
                                   std::to_string(listener.port) +
                                   "\" Time_out=\"10\"/><Remote_PACS><PACS AE_Title=\"MODALITY\" "
                                   "IP_Addr=\"127.0.0.1\" IP_Port=\"104\"/></Remote_PACS></root>");
        ASSERT_TRUE(listener.process.start({VELORA_CLI, "listen", "--type", "ct", "--config",
                                            listener.config.string(), "--registry", registry},
                                           m_dir.path(), m_dir / ("listen" + std::to_string(i) + ".out")));
        // The senders start only once both ports answer; storescu would otherwise find nobody to
        // connect to.
        ASSERT_TRUE(listener.process.waitForPort(listener.port, std::chrono::seconds(20)))
            << listener.process.output();
    }
    // Both senders are started before either is waited for. Waiting inside the first loop would
    // send the reports one listener after the other and never let the two write at the same time.
    PeerProcess senders[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(senders[i].start({"storescu", "-aet", "MODALITY", "-aec", "VELORA", "-to", "30", "-ta",
                                      "30", "-td", "60", "+sd", "127.0.0.1",
                                      std::to_string(listeners[i].port), reports.string()},
                                     m_dir.path(), m_dir / ("store" + std::to_string(i) + ".out")));
    for (PeerProcess& sender : senders) {
        // The wait comes before stop(), so the status checked next is that of a sender that
        // finished by itself.
        ASSERT_TRUE(sender.waitForExit(std::chrono::seconds(300))) << sender.output();
        EXPECT_EQ(sender.stop(), 0) << sender.output();
        EXPECT_EQ(sender.output().find("Refused"), std::string::npos) << sender.output();
    }
    // Both listeners must have ended, with status 0, before the tables are counted, so that no
    // write is still under way.
    for (Listener& listener : listeners)
        EXPECT_EQ(listener.process.stop(), 0) << listener.process.output();

    std::string error;
    const auto opened = DoseRegistry::open(RegistryLocation::resolve(registry, {}), &error);
    ASSERT_NE(opened, nullptr) << error;
    RegistryConnection& db = opened->connection();
    // 400 reports were sent in all, 200 to each listener, and 100 studies with one report each
    // must remain.
    EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM studies"), kStudies);
    EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM reports"), kStudies);
    // First reports end in .2.0 and successors in .2.1, so this counts the successors. Together
    // with the total above it shows that no first report is left.
    EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM reports WHERE sop_instance_uid LIKE '%.2.1'"), kStudies);
    // Two events for each of the 100 studies make 200. Had the first reports' events been kept
    // beside their successors', there would be 300.
    EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM events"), 2 * kStudies);
    EXPECT_EQ(queryNumber(db, "SELECT count(DISTINCT event_uid) FROM events"), 2 * kStudies);
    // The right total could still hide a report with one event beside another with three, so the
    // reports with exactly two are counted. The subquery carries an alias because some PostgreSQL
    // releases reject one without it.
    EXPECT_EQ(queryNumber(db, "SELECT count(*) FROM (SELECT report_id FROM events GROUP BY report_id "
                              "HAVING count(*) = 2) AS whole"),
              kStudies);
}

// Runs each TEST_P of the fixture once per database. backendName supplies the ending of the test
// name, such as /Sqlite, which can be used to filter for one database.
INSTANTIATE_TEST_SUITE_P(Databases, RegistryCliTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendName);

// A password in the connection string is no part of any message, also where libpq quotes the
// part of the string it cannot read.
TEST(RegistryCredentialsTest, APasswordIsNeverPrinted) {
    // Not parameterised, as only PostgreSQL takes such connection strings. Without a cluster the
    // test fails rather than being skipped.
    PostgresCluster* cluster = sharedCluster();
    ASSERT_NE(cluster, nullptr);
    // The same folder and port that PostgresCluster::url() uses. Here the string is put together
    // by hand, because the cases vary the part with the user and password.
    const std::string socket = "host=" + cluster->socketFolder() + "&port=5432";
    // The password stands once in the user part and once as a parameter, first in a string that
    // can be parsed and fails at the database, then in one that cannot, as %zz is no valid percent
    // code. In the last case %57 stands for W, so the written and the decoded password differ, and
    // the unknown parameter is what gets refused.
    const struct {
        std::string url;
        const char* named; // what the message does say
    } cases[] = {
        {"postgresql://velora:Secr3tWord@/no_such_database?" + socket, "no_such_database"},
        {"postgresql://velora@/no_such_database?password=Secr3tWord&" + socket, "no_such_database"},
        {"postgresql://velora:Secr3tWord%zz@/no_such_database?" + socket, "percent"},
        {"postgresql://velora@/no_such_database?password=Secr3tWord%zz&" + socket, "percent"},
        {"postgresql://velora:Secr3t%57ord@/no_such_database?" + socket + "&bogus=1", "bogus"},
    };
    // A report from the corpus, so that registry add has a file to work on and is left with the
    // connection as its reason to fail.
    const std::string file = quoted(testsupport::rdsrFile("CT-RDSR-GEPixelMed.dcm").string());
    for (const auto& c : cases) {
        // Three commands that open the registry, each by its own route. listen has to give up with
        // status 1 too, instead of staying up without a registry.
        for (const std::string& command : {"registry stats --registry " + quoted(c.url),
                                           "registry add --registry " + quoted(c.url) + " " + file,
                                           "listen --registry " + quoted(c.url)}) {
            SCOPED_TRACE(command);
            const auto run = cli(command);
            EXPECT_EQ(run.status, 1) << run.out;
            // Checked beside the password, so that a command which hides it by printing no reason
            // at all does not pass.
            EXPECT_NE(run.out.find(c.named), std::string::npos) << run.out;
            // Searches for the part before the W, which the plain and the percent-coded spelling
            // have in common, so either one in the output is caught, as is a password cut short.
            EXPECT_EQ(run.out.find("Secr3t"), std::string::npos) << run.out;
        }
    }
}

} // namespace
