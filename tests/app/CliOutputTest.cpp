// What velora-cli writes: never over one of its inputs or a file of another
// kind, in the format its name asks for, nothing at all when nothing is
// left to write, the export's criteria applied to dose-report files, and the
// same workspace from a merge in either order.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::contains;

// The two streams are kept apart so that a test can tell a result from a message. The status stays
// -1 until a run fills it in.
struct CliOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

CliOutcome runCli(const testsupport::ScratchDir& dir, const std::string& arguments) {
    const std::string errFile = (dir / "stderr.txt").string();
    // The braces make the command one group with its own redirection inside, so standard error
    // goes to the file whatever the runner redirects outside the group.
    const testsupport::CommandRun run =
        testsupport::runCommand("{ " + std::string(VELORA_CLI) + " " + arguments + " 2>'" + errFile + "'; }");
    return {run.status, run.out, testsupport::readFile(errFile)};
}

// Single quotes keep spaces and other special characters from the shell. The path itself must not
// contain a single quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Every name is preceded by a space, so the result can be appended directly to a command. Only
// file names starting with "CT-" are taken, whatever their folder is called.
std::string ctFiles() {
    std::string files;
    for (const fs::path& file : testsupport::allRdsrFiles())
        if (file.filename().string().rfind("CT-", 0) == 0)
            files += " " + quoted(file);
    return files;
}

// Every CT report of the corpus in one dose-report file, made once.
class CliOutputTest : public ::testing::Test {
protected:
    // If this import fails, the tests have no all.xml to read, so the assertion shows what the
    // command wrote to standard error.
    static void SetUpTestSuite() {
        s_dir = new testsupport::ScratchDir;
        const CliOutcome made = runCli(*s_dir, "import -q -o " + quoted(*s_dir / "all.xml") + ctFiles());
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    // Shared by all tests of the suite and meant to be read only. A test that names its input as
    // the output works on a copy.
    static fs::path all() { return *s_dir / "all.xml"; }

    // The data lines of a CSV file and the column of a heading.
    static std::vector<std::vector<std::string>> csvRows(const fs::path& file) {
        // A small parser that is enough for these exports. Quotes are dropped and only switch the
        // meaning of a comma: a,"b,c",d gives the three cells a, then b,c and then d. Rows are
        // split by line first, so a line break inside quotes would end the row.
        std::vector<std::vector<std::string>> rows;
        std::istringstream in(testsupport::readFile(file));
        std::string line;
        while (std::getline(in, line)) {
            // getline removes only the line feed, so with CRLF line ends the carriage return would
            // stay in the last cell.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::vector<std::string> cells;
            std::string cell;
            bool quoted = false;
            for (char c : line) {
                if (c == '"')
                    quoted = !quoted;
                else if (c == ',' && !quoted)
                    cells.push_back(std::exchange(cell, {}));
                else
                    cell += c;
            }
            // The last cell has no comma behind it and is added here, even when empty. An empty
            // line thus gives a row with one empty cell.
            cells.push_back(cell);
            rows.push_back(cells);
        }
        return rows;
    }

    static testsupport::ScratchDir* s_dir;
    // GoogleTest makes a new fixture object for each test, so this folder is the test's own,
    // unlike s_dir, which lasts for the whole suite.
    testsupport::ScratchDir m_dir;
};

testsupport::ScratchDir* CliOutputTest::s_dir = nullptr;

TEST_F(CliOutputTest, AnOutputThatIsAnInputOrAnotherKindOfFileIsRefusedBeforeAnythingIsRead) {
    const fs::path input = m_dir / "in.xml";
    fs::copy_file(all(), input);
    const fs::path sr = m_dir / "victim.dcm";
    fs::copy_file(testsupport::rdsrFile("CT-RDSR-GEPixelMed.dcm"), sr);
    // The links reach an input under another name. Comparing path texts would not find them:
    // link.xlsx leads to in.xml, and the hard links are the same files as in.xml and victim.dcm.
    fs::create_symlink(input, m_dir / "link.xlsx");
    fs::create_hard_link(input, m_dir / "hard.csv");
    fs::create_hard_link(sr, m_dir / "hard.xml");
    // A workbook under a CSV name, and an SR where a dose-report file is due.
    ASSERT_EQ(runCli(m_dir, "export -o " + quoted(m_dir / "book.xlsx") + " " + quoted(input)).status, 0);
    // The name suits a CSV export, so only the content can tell that this file is of another kind.
    fs::copy_file(m_dir / "book.xlsx", m_dir / "looks.csv");
    const std::string configuration = "<root><Velora_param AE_Title=\"V\" IP_Port=\"104\"/></root>";
    // Named .xlsx so that the name fits an export. What remains to refuse is that the output is
    // also the configuration being read.
    testsupport::writeFile(m_dir / "conf.xlsx", configuration);
    // The second case expects 1 although in.xml names no export format, which alone would end with
    // 2: being an input is noticed first. In "import over an SR" the output is a copy and not the
    // input itself, so it must be refused for its kind. The same goes for the merge over a
    // workbook.
    const struct {
        const char* what;
        std::string arguments;
        fs::path named; // the file the refusal names, unchanged afterwards
    } cases[] = {
        {"export over its input", "export --format xlsx -o " + quoted(input) + " " + quoted(input), input},
        {"export over its input without a format", "export -o " + quoted(input) + " " + quoted(input), input},
        {"export through a symbolic link", "export -o " + quoted(m_dir / "link.xlsx") + " " + quoted(input),
         m_dir / "link.xlsx"},
        {"export through a hard link", "export -o " + quoted(m_dir / "hard.csv") + " " + quoted(input),
         m_dir / "hard.csv"},
        {"export over its configuration",
         "export --config " + quoted(m_dir / "conf.xlsx") + " -o " + quoted(m_dir / "conf.xlsx") + " " +
             quoted(input),
         m_dir / "conf.xlsx"},
        {"csv over a workbook", "export -o " + quoted(m_dir / "looks.csv") + " " + quoted(input),
         m_dir / "looks.csv"},
        {"import over its input", "import -o " + quoted(sr) + " " + quoted(sr), sr},
        {"import through a hard link", "import -o " + quoted(m_dir / "hard.xml") + " " + quoted(sr),
         m_dir / "hard.xml"},
        {"import over an SR",
         "import -o " + quoted(sr) + " " + quoted(testsupport::rdsrFile("CT-RDSR-GEPixelMed.dcm")), sr},
        {"merge over its input", "merge -o " + quoted(input) + " " + quoted(input), input},
        {"merge over a workbook", "merge -o " + quoted(m_dir / "book.xlsx") + " " + quoted(input),
         m_dir / "book.xlsx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share their files, so a case that changed one would also spoil those after it.
        const std::string before = testsupport::readFile(c.named);
        const std::string inputBefore = testsupport::readFile(input);
        const CliOutcome run = runCli(m_dir, c.arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, c.named.string())) << run.err;
        EXPECT_TRUE(contains(run.err, "not overwritten")) << run.err;
        EXPECT_EQ(testsupport::readFile(c.named), before);
        // Compared apart from the named file, because in several cases that is a link or another
        // file altogether.
        EXPECT_EQ(testsupport::readFile(input), inputBefore);
        // is_symlink looks at the link itself. Reading through it would not show that it had been
        // replaced by a regular file with the same content.
        EXPECT_TRUE(fs::is_symlink(m_dir / "link.xlsx"));
    }
}

TEST_F(CliOutputTest, TheFormatFollowsTheNameUnlessGiven) {
    // Status 2 stands for a command line that is refused, as against 1 for a failed run. The zip
    // column counts only where the status is 0, since the other cases write no file to look at.
    const struct {
        std::string output;
        std::string format;
        int status;
        bool zip; // written as a workbook, else as CSV
        const char* errPart;
    } cases[] = {
        {"out.csv", "", 0, false, ""},
        {"OUT.XLSX", "", 0, true, ""},
        {"out.xlsx", "--format xlsx", 0, true, ""},
        {"out", "--format csv", 0, false, ""},
        {"out.txt", "", 2, false, "give --format"},
        {"out.csv", "--format xlsx", 2, false, "does not match"},
        {"out.xlsx", "--format=csv", 2, false, "does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output + " " + c.format);
        const fs::path out = m_dir / c.output;
        // The names out.csv and out.xlsx each come twice, first written and later refused. Without
        // the removal the earlier file would still exist and fail the check of the refused run.
        fs::remove(out);
        const CliOutcome run =
            runCli(m_dir, "export " + c.format + " -o " + quoted(out) + " " + quoted(all()));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contains(run.err, c.errPart)) << run.err;
        EXPECT_EQ(fs::exists(out), c.status == 0);
        if (c.status == 0) {
            // An xlsx workbook is a ZIP archive, and its first entry starts with these four bytes.
            // This checks the content, so a CSV text under a workbook name would be noticed.
            EXPECT_EQ(testsupport::readFile(out).rfind("PK\x03\x04", 0) == 0, c.zip);
        }
    }
}

TEST_F(CliOutputTest, NothingToWriteIsAFailureThatWritesNothing) {
    const fs::path empty = m_dir / "empty.xml";
    // Well formed but without any session, so the commands can read it and fail only for lack of
    // reports.
    testsupport::writeFile(empty, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root></root>");
    const fs::path out = m_dir / "out";
    const std::string sr = quoted(testsupport::rdsrFile("CT-RDSR-GEPixelMed.dcm"));
    // Two reasons are told apart: files that hold no report, and reports that the criteria all
    // removed. The dump cases write no file and contain no OUT.
    const struct {
        const char* what;
        std::string arguments;
        std::string output; // the file that must not appear
        const char* reason;
    } cases[] = {
        {"export of a file without reports", "export -o OUT.xlsx " + quoted(empty), "OUT.xlsx",
         "no reports in"},
        {"export with every report filtered out", "export --patient-id NOBODY -o OUT.csv " + quoted(all()),
         "OUT.csv", "filtered out"},
        {"export of SR files all filtered out", "export --type ct --patient-id NOBODY -o OUT.xlsx " + sr,
         "OUT.xlsx", "filtered out"},
        {"merge of a file without reports", "merge -o OUT.xml " + quoted(empty), "OUT.xml", "no dose report"},
        {"dump of a file without reports", "dump " + quoted(empty), "", "no reports in the files"},
        {"dump with every report filtered out", "dump --patient-id NOBODY " + quoted(all()), "",
         "all filtered out"},
        {"import with every report filtered out", "import --patient-id NOBODY -o OUT.xml " + sr, "OUT.xml",
         "all filtered out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string arguments = c.arguments;
        // Only the three letters are replaced, so the extension stays: OUT.xlsx becomes out.xlsx
        // in the test's folder.
        if (const std::size_t at = arguments.find("OUT"); at != std::string::npos)
            arguments.replace(at, 3, out.string());
        const CliOutcome run = runCli(m_dir, arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, c.reason)) << run.err;
        // Looks at the whole folder instead of one name, so a leftover such as out.xlsx.part-
        // would be found too. The files empty.xml and stderr.txt are expected there and do not
        // begin with "out".
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("out", 0), std::string::npos) << entry.path();
    }
}

TEST_F(CliOutputTest, ASummaryOnlyForTheTypeThatHasOne) {
    const fs::path xray = m_dir / "xray.xml";
    // The suite's own file holds CT reports only, so a report file of another type has to be made
    // first.
    ASSERT_EQ(runCli(m_dir, "import -q --type xray -o " + quoted(xray) + " " +
                                quoted(testsupport::rdsrFile("RF-RDSR-Siemens-Zee.dcm")))
                  .status,
              0);
    const CliOutcome refused =
        runCli(m_dir, "export --template summary -o " + quoted(m_dir / "x.xlsx") + " " + quoted(xray));
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_TRUE(contains(refused.err, "only CT reports have a summary")) << refused.err;
    // Must be checked before the next export, which writes to the same name.
    EXPECT_FALSE(fs::exists(m_dir / "x.xlsx"));
    // Without the option the type's own sheets.
    EXPECT_EQ(runCli(m_dir, "export -o " + quoted(m_dir / "x.xlsx") + " " + quoted(xray)).status, 0);
}

TEST_F(CliOutputTest, TheExportsCriteriaApplyToDoseReportFiles) {
    const fs::path out = m_dir / "q1.csv";
    const CliOutcome run =
        runCli(m_dir, "export --study-date-from 2018-01-01 --study-date-to 2018-03-01 -o " + quoted(out) +
                          " " + quoted(all()));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csvRows(out);
    ASSERT_FALSE(rows.empty());
    const auto& heading = rows.front();
    // The column is found by its heading, so the test does not depend on the order of the columns.
    const auto date = std::find(heading.begin(), heading.end(), "StudyDate");
    ASSERT_NE(date, heading.end());
    const std::size_t column = static_cast<std::size_t>(date - heading.begin());
    // A multiset, because two reports of the same day must count as two. A plain set would hide a
    // missing or an extra one.
    std::multiset<std::string> dates;
    // Row 0 is the heading. A row too short to reach the column makes at() throw, and the test
    // fails instead of reading past the end.
    for (std::size_t i = 1; i < rows.size(); ++i)
        dates.insert(rows[i].at(column));
    // Multi-3 (Multi-1 and -2 are part of it) and the Toshiba report of that day.
    EXPECT_EQ(dates, (std::multiset<std::string>{"2018-01-05", "2018-01-05"}));

    // Without criteria all nine reports of 1997 to 2018.
    const fs::path everything = m_dir / "all.csv";
    ASSERT_EQ(runCli(m_dir, "export -o " + quoted(everything) + " " + quoted(all())).status, 0);
    // One heading line and nine reports.
    EXPECT_EQ(csvRows(everything).size(), 1u + 9u);
}

TEST_F(CliOutputTest, AMergeGivesTheSameStudiesInEitherOrder) {
    const auto rdsr = [](const char* name) { return quoted(testsupport::rdsrFile(name)); };
    // The related SR files are split on purpose: Multi-1, Multi-2 and Continued-2 go into a,
    // Multi-3 and Continued-1 into b. Neither file is complete by itself, so the merge has to
    // relate reports across its inputs.
    const fs::path a = m_dir / "a.xml", b = m_dir / "b.xml";
    ASSERT_EQ(runCli(m_dir, "import -q -o " + quoted(a) + " " + rdsr("CT-RDSR-Siemens-Multi-1.dcm") + " " +
                                rdsr("CT-RDSR-Siemens-Multi-2.dcm") + " " +
                                rdsr("CT-RDSR-Siemens-Continued-2.dcm"))
                  .status,
              0);
    ASSERT_EQ(runCli(m_dir, "import -q -o " + quoted(b) + " " + rdsr("CT-RDSR-Siemens-Multi-3.dcm") + " " +
                                rdsr("CT-RDSR-Siemens-Continued-1.dcm"))
                  .status,
              0);
    std::vector<std::multiset<std::string>> results;
    for (const auto& [first, second] : {std::pair{a, b}, std::pair{b, a}}) {
        const fs::path merged = m_dir / "merged.xml";
        // Removed so that the second merge starts without a target, just like the first.
        fs::remove(merged);
        const CliOutcome run =
            runCli(m_dir, "merge -o " + quoted(merged) + " " + quoted(first) + " " + quoted(second));
        ASSERT_EQ(run.status, 0) << run.err;
        // Each report's dump, without the file name of its heading line.
        const CliOutcome dump = runCli(m_dir, "dump " + quoted(merged));
        ASSERT_EQ(dump.status, 0) << dump.err;
        // Holds the reports without regard to their order in the dump, so only their content is
        // compared and duplicates still count.
        std::multiset<std::string> reports;
        // Starts at the line end of the first heading, which leaves the heading out. A dump
        // without a heading gives npos, and the loop does not run.
        std::size_t at = dump.out.find('\n', dump.out.find("# "));
        while (at != std::string::npos) {
            // With "# a", "x", an empty line, "# b" and "y", the first block runs from the end of
            // "# a" to the line break before "# b". The search for the next line end begins one
            // character later, and so finds the end of "# b".
            const std::size_t next = dump.out.find("\n# ", at);
            std::string block =
                dump.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
            // A report in the middle may be followed by more line breaks than the last one.
            // Without this, the same report could differ merely by its place.
            while (!block.empty() && block.back() == '\n')
                block.pop_back();
            reports.insert(block);
            at = next == std::string::npos ? next : dump.out.find('\n', next + 1);
        }
        results.push_back(reports);
    }
    ASSERT_EQ(results.size(), 2u);
    // Five SR files went in and three reports must come out. The count also keeps two equally
    // empty results from passing.
    EXPECT_EQ(results[0].size(), 3u);
    // Compared inside EXPECT_TRUE, so a failure does not print the full dumps.
    EXPECT_TRUE(results[0] == results[1]);
}

} // namespace
