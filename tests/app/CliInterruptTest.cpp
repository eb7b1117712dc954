// Ctrl+C while velora-cli import, merge and export write their outputs (of
// 1 000 generated SR files, or 5 000 reports): the command ends with 130 and
// leaves nothing beside its target or in the private temporary folder.
#include "PeerProcess.h"
#include "TestSupport.h"

#include "SrCorpus.h"
#include "SrPresets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A folder that does not exist or cannot be opened gives an empty list instead of an exception,
// because the iterator is made with an error code. Callers therefore see no difference between a
// missing folder and an empty one.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

// rfind from position 0 can match only at the very start, so a prefix found deeper in a name does
// not count.
bool anyStartsWith(const std::vector<std::string>& names, const std::string& prefix) {
    for (const std::string& name : names)
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The corpus and the report file take long to make, so the suite builds them once and the tests
// share them through static members. Tests only read them and write to folders of their own below
// s_dir.
class CliInterruptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testsupport::ScratchDir;
        s_corpus = (s_dir->path() / "corpus").string();
        // The 21 passed here comes back in uidRoot below, which expects the generated UIDs to
        // begin with kSrUidRoot followed by "21.".
        generateCorpus(s_corpus, 1000, 21, SrCorpusKind::Ct);
        // The private temporary folder lies below it.
        s_runtime = s_dir->path() / "runtime";
        fs::create_directories(s_runtime);
        ::chmod(s_runtime.c_str(), 0700);
        // Kept for TearDownTestSuite. A variable that was unset leaves the string empty, which
        // there means unsetting it again.
        if (const char* earlier = std::getenv("XDG_RUNTIME_DIR"))
            s_earlierRuntime = earlier;
        // The suite's set-up and tear-down run before and after its threads.
        ::setenv("XDG_RUNTIME_DIR", s_runtime.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
        // Imported after the environment is changed, so this run too inherits the suite's runtime
        // folder.
        const fs::path imported = s_dir->path() / "imported.xml";
        const auto import = testsupport::PeerProcess::runToCompletion(
            {VELORA_CLI, "import", "-q", "-o", imported.string(), s_corpus}, std::chrono::seconds(300));
        ASSERT_EQ(import.exitStatus, 0) << import.output;
        // 5 000 reports: the 1 000 imported ones in five sessions, each under UIDs of its own.
        const std::string text = testsupport::readFile(imported);
        // The first session's start and the last closing root tag enclose all sessions, so they
        // can be copied as one block while the text before them is kept just once.
        const std::size_t open = text.find("<Query_Criteria");
        const std::size_t close = text.rfind("</root>");
        ASSERT_NE(open, std::string::npos);
        ASSERT_NE(close, std::string::npos);
        const std::string session = text.substr(open, close - open);
        // The final dot matters: "21." does not match inside "210.", so a root that has been
        // renamed is not taken for the original one.
        const std::string uidRoot = std::string(kSrUidRoot) + "21.";
        std::string five = text.substr(0, open);
        for (int copy = 0; copy < 5; ++copy) {
            std::string renamed = session;
            // Copy 0 gets the root ending in "210.", copy 4 the one ending in "214.". No two
            // copies share a UID under this root.
            const std::string root = std::string(kSrUidRoot) + "21" + std::to_string(copy) + ".";
            // The search goes on behind the inserted root, which is one character longer than the
            // one it replaces.
            for (std::size_t at = renamed.find(uidRoot); at != std::string::npos;
                 at = renamed.find(uidRoot, at + root.size()))
                renamed.replace(at, uidRoot.size(), root);
            five += renamed;
        }
        five += "</root>";
        s_reports = s_dir->path() / "reports.xml";
        testsupport::writeFile(s_reports, five);
    }
    static void TearDownTestSuite() {
        if (s_earlierRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR"); // NOLINT(concurrency-mt-unsafe)
        else
            ::setenv("XDG_RUNTIME_DIR", s_earlierRuntime.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
        delete s_dir;
        s_dir = nullptr;
    }

    // A pointer, so that the folder lives from SetUpTestSuite to TearDownTestSuite and not as long
    // as the program.
    static testsupport::ScratchDir* s_dir;
    static std::string s_corpus;
    static fs::path s_runtime;
    static fs::path s_reports;
    static std::string s_earlierRuntime;
};

testsupport::ScratchDir* CliInterruptTest::s_dir = nullptr;
std::string CliInterruptTest::s_corpus;
fs::path CliInterruptTest::s_runtime;
fs::path CliInterruptTest::s_reports;
std::string CliInterruptTest::s_earlierRuntime;

TEST_F(CliInterruptTest, SigintWhileWritingLeavesNoFileBehind) {
    const fs::path out = s_dir->path() / "out";
    // Each case names the start of the temporary file its command writes. Three use a hidden name
    // beside the target, such as ".out.xml.", while the export of SR files uses "out.xlsx.part-".
    const struct {
        const char* what;
        std::vector<std::string> argv;
        // Seen once the command writes: the signal goes then.
        fs::path folder;
        std::string prefix;
    } cases[] = {
        {"import",
         {VELORA_CLI, "import", "-q", "-o", (out / "out.xml").string(), s_corpus},
         out,
         ".out.xml."},
        {"merge",
         {VELORA_CLI, "merge", "-o", (out / "merged.xml").string(), s_reports.string()},
         out,
         ".merged.xml."},
        {"export of SR files",
         {VELORA_CLI, "export", "--type", "ct", "--template", "details", "-o", (out / "out.xlsx").string(),
          s_corpus},
         out,
         "out.xlsx.part-"},
        {"export as CSV",
         {VELORA_CLI, "export", "--template", "details", "--format", "csv", "-o", (out / "out.csv").string(),
          s_reports.string(), s_reports.string()},
         out,
         ".out.csv."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for every case, so a name with the awaited prefix can come only from the command
        // just started.
        fs::remove_all(out);
        fs::create_directories(out);
        const fs::path log = s_dir->path() / "run.log";
        fs::remove(log);
        testsupport::PeerProcess command;
        ASSERT_TRUE(command.start(c.argv, s_dir->path(), log)) << command.error();
        bool seen = false;
        // Polls without a pause, since the temporary name may exist only for a short time. The
        // loop ends at the first sighting, when the command has ended, or after 300 seconds.
        for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
             std::chrono::steady_clock::now() < limit && command.running();) {
            if (anyStartsWith(entriesOf(c.folder), c.prefix)) {
                seen = true;
                ::kill(command.pid(), SIGINT);
                break;
            }
        }
        command.waitForExit(std::chrono::seconds(60));
        const int status = command.stop();
        // Checked only after the command has been waited for and stopped, because a fatal
        // assertion leaves the test at once. Without a sighting no signal was sent, and the status
        // would say nothing about an interrupt.
        ASSERT_TRUE(seen) << "the command ended (" << status << ") before it wrote\n"
                          << testsupport::readFile(log);
        EXPECT_EQ(status, 130) << testsupport::readFile(log);
        // The whole folder must be empty: neither the temporary file nor a finished target may
        // remain.
        EXPECT_EQ(entriesOf(out), std::vector<std::string>{});
        // This also holds if the command never made the folder, as entriesOf then gives an empty
        // list.
        EXPECT_EQ(entriesOf(s_runtime / "velora"), std::vector<std::string>{});
    }
}

// The export's progress line is drawn in place on a terminal only: to a file
// it would be a line per 4 096 rows, with -q or without.
TEST_F(CliInterruptTest, ExportPrintsNoProgressToAFile) {
    const fs::path out = s_dir->path() / "progress";
    fs::create_directories(out);
    // Both rounds write the same out.csv, so the second one replaces the export of the first.
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-q" : "without -q");
        std::vector<std::string> argv{VELORA_CLI,        "export", "--template", "details",
                                      "--format",        "csv",    "-o",         (out / "out.csv").string(),
                                      s_reports.string()};
        if (quiet)
            argv.push_back("-q");
        const auto run = testsupport::PeerProcess::runToCompletion(argv, std::chrono::seconds(120));
        EXPECT_EQ(run.exitStatus, 0);
        // The comparison is with an empty text and not a search for progress lines, so any other
        // message would fail it as well.
        EXPECT_EQ(run.output, "");
    }
}

} // namespace
