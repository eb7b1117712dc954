/*
 * Runs the probe as separate processes and judges from their output and exit status which one got
 * hold of a server name and what the others handed to it. The handover and crash tests wait until
 * one process has printed "first", then run further starts under the same name to completion. The
 * request count on the command line decides when the first ends by itself, so it has to match the
 * number of later starts. Output and exit are polled against a deadline, so a hung process fails
 * the test instead of blocking it.
 */
#include "PeerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::PeerProcess;

namespace {

// Generous: the hand-over itself waits about a second at most.
constexpr auto kTimeout = 10s;

// Unique to this run, so that the tests never meet a running program or each other.
std::string serverName(const char* test) {
    return std::string("velora-test-") + test + "-" + std::to_string(::getpid());
}

// Where QLocalServer keeps the socket of a plain name: QDir::tempPath().
fs::path socketFile(const std::string& name) {
    // An empty TMPDIR counts as unset and gives /tmp.
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / name;
}

// The text may stand anywhere in the output, so text printed earlier succeeds at once. To wait for
// the newest piece, pass the whole output expected so far.
bool waitForOutput(const PeerProcess& peer, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (peer.output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Waits for the peer to exit by itself; its exit status, -1 when it did not.
int waitForExit(PeerProcess& peer) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (peer.running()) {
        // Giving up does not stop the peer; it is still running when -1 comes back.
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(10ms);
    }
    return peer.stop();
}

// Meant for a start that finds the name taken. Should it become the first after all, no request
// reaches it and it outlives kTimeout (10 s against its own 30 s), which shows as timedOut.
PeerProcess::Completion startAgain(const std::string& name, const std::vector<std::string>& files,
                                   const fs::path& workingDir) {
    std::vector<std::string> argv{VELORA_SINGLE_INSTANCE_PROBE, name, "0"};
    argv.insert(argv.end(), files.begin(), files.end());
    // Relative file names are resolved against this folder: "a.xml" has to arrive as the folder's
    // path plus "/a.xml".
    return PeerProcess::runToCompletion(argv, kTimeout, workingDir);
}

} // namespace

TEST(SingleInstanceTest, LaterStartsHandTheirFilesToTheFirstAndEndAtOnce) {
    struct StartCase {
        std::vector<std::string> files;
        std::string received; // what the first prints for it
    };
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "sub");
    const std::string root = dir.path().string();
    const std::vector<StartCase> starts{
        {{"a.xml", "sub/b c.dcm"}, "raise\nfile " + root + "/a.xml\nfile " + root + "/sub/b c.dcm\n"},
        {{}, "raise\n"},
        {{root + "/sub/../abs.xml"}, "raise\nfile " + root + "/abs.xml\n"},
    };
    const std::string name = serverName("handover");
    PeerProcess first;
    ASSERT_TRUE(first.start({VELORA_SINGLE_INSTANCE_PROBE, name, std::to_string(starts.size())}, dir.path(),
                            dir / "first-output"))
        << first.error();
    // Without this wait a later start could claim the name before the first does.
    ASSERT_TRUE(waitForOutput(first, "first\n")) << first.output();

    // Grows with each start. Waiting for all of it before the next start keeps the order of the
    // requests fixed.
    std::string expected = "first\n";
    for (const StartCase& start : starts) {
        const PeerProcess::Completion later = startAgain(name, start.files, dir.path());
        EXPECT_FALSE(later.timedOut);
        EXPECT_EQ(later.exitStatus, 0);
        EXPECT_EQ(later.output, "second\n");
        expected += start.received;
        EXPECT_TRUE(waitForOutput(first, expected)) << first.output();
    }
    EXPECT_EQ(waitForExit(first), 0) << "the first ends after the expected requests";
    // The waits above look for a substring; this comparison also catches surplus lines.
    EXPECT_EQ(first.output(), expected);
    EXPECT_FALSE(fs::exists(socketFile(name))) << "an instance that ends removes its socket";
}

TEST(SingleInstanceTest, TheSocketOfAKilledInstanceDoesNotKeepTheNextFromStarting) {
    testsupport::ScratchDir dir;
    const std::string name = serverName("stale");
    {
        PeerProcess crashed;
        ASSERT_TRUE(
            crashed.start({VELORA_SINGLE_INSTANCE_PROBE, name, "1"}, dir.path(), dir / "crashed-output"));
        // The socket has to exist before the kill, or there is nothing stale to leave behind.
        ASSERT_TRUE(waitForOutput(crashed, "first\n")) << crashed.output();
        ::kill(crashed.pid(), SIGKILL);
        crashed.stop();
    }
    ASSERT_TRUE(fs::exists(socketFile(name))) << "the killed instance leaves its socket behind";

    PeerProcess next;
    ASSERT_TRUE(next.start({VELORA_SINGLE_INSTANCE_PROBE, name, "1"}, dir.path(), dir / "next-output"));
    ASSERT_TRUE(waitForOutput(next, "first\n")) << next.output();
    // And it is found by the start after it.
    const PeerProcess::Completion later = startAgain(name, {"x.xml"}, dir.path());
    EXPECT_EQ(later.exitStatus, 0);
    EXPECT_EQ(later.output, "second\n");
    EXPECT_EQ(waitForExit(next), 0);
    EXPECT_EQ(next.output(), "first\nraise\nfile " + dir.path().string() + "/x.xml\n");
}

TEST(SingleInstanceTest, OfProgramsStartedTogetherExactlyOneRuns) {
    constexpr int kStarts = 4;
    testsupport::ScratchDir dir;
    const std::string name = serverName("together");
    std::vector<std::unique_ptr<PeerProcess>> starts;
    for (int i = 0; i < kStarts; ++i) {
        starts.push_back(std::make_unique<PeerProcess>());
        // Any of them may win, so each is told to expect the three requests of the others.
        ASSERT_TRUE(starts.back()->start({VELORA_SINGLE_INSTANCE_PROBE, name, std::to_string(kStarts - 1)},
                                         dir.path(), dir / ("output" + std::to_string(i))));
    }
    int first = 0;
    int second = 0;
    for (auto& start : starts) {
        // With two winners at most two requests would be sent, neither would reach three, and the
        // wait would return -1.
        EXPECT_EQ(waitForExit(*start), 0) << start->output();
        const std::string output = start->output();
        if (output.rfind("first\n", 0) == 0) {
            ++first;
            EXPECT_EQ(output, "first\n" + std::string("raise\nraise\nraise\n"));
        } else {
            ++second;
            EXPECT_EQ(output, "second\n");
        }
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, kStarts - 1);
}
