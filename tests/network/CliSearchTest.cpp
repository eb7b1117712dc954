// velora-cli search against an Orthanc of its own: the report type the storage SCP keeps,
// Ctrl+C during a retrieve with and without --keep-partial, an update that finds nothing new
// and a series that also holds objects the storage SCP refuses.
#include "DcmqrscpPeer.h"
#include "OrthancPeer.h"
#include "PeerProcess.h"
#include "TestSupport.h"

#include "SrPresets.h"
#include "SrWriter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testsupport::contains;
using testsupport::countOf;

// Between the port Orthanc stores to (what it knows as Velora's) and the storage SCP. Once
// hold(n) is called, the connections after the n-th next one are accepted but not forwarded
// until release(): the C-MOVE they belong to stays in progress as long as the test needs.
class StoreRelay {
public:
    // Binding to port 0 lets the kernel choose a free loopback port, which getsockname then reads
    // back. If any step fails, the constructor returns with m_port still 0 and no acceptor
    // running, and the owner has to test port() for that.
    explicit StoreRelay(int target) : m_target(target) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    // The order matters. The flag and the notification free the pumps that are held, then the
    // acceptor is joined because it is the one adding to m_pumps, and only then can the vector be
    // walked. The lock must not be held while joining, since the threads take it to see the flag.
    ~StoreRelay() {
        {
            // Setting the flag under the lock keeps a pump from missing the notification between
            // testing its condition and going to sleep.
            const std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (std::thread& pump : m_pumps)
            pump.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    // The threads capture this and the object owns the listening descriptor, so a copy would close
    // or use what belongs to another.
    StoreRelay(const StoreRelay&) = delete;
    StoreRelay& operator=(const StoreRelay&) = delete;

    // Zero means that the relay is not listening.
    int port() const { return m_port; }

    // Counting starts again at zero, so the number is relative to this call. With hold(1) the next
    // connection passes, and the second and later ones wait.
    void hold(int passed) {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_holding = true;
        m_passed = passed;
        m_seen = 0;
    }
    // Ends hold and drop alike. The count of connections is left alone, so seen() can still be
    // read afterwards.
    void release() {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_holding = false;
            m_dropping = false;
        }
        m_changed.notify_all();
    }
    // The connections after the n-th next one are closed at once, until release().
    void drop(int passed) {
        // The limit and the counter are the same ones hold() uses, so the two modes are meant to
        // be used one at a time.
        const std::lock_guard<std::mutex> guard(m_lock);
        m_dropping = true;
        m_passed = passed;
        m_seen = 0;
    }
    // Returns false if the limit passes first. Only connections waiting at this moment count; one
    // that was released no longer does.
    bool waitForHeld(int count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_held >= count; });
    }
    // Connections accepted since the last hold() or drop(), including those held or closed at
    // once.
    int seen() {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }

private:
    // The poll with its 50 ms limit brings the loop back to the stop flag regularly. A plain
    // blocking accept would leave the destructor waiting in join until some peer connected.
    void acceptLoop() {
        for (;;) {
            {
                const std::lock_guard<std::mutex> guard(m_lock);
                if (m_stopping)
                    return;
            }
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            bool held = false;
            bool dropped = false;
            {
                const std::lock_guard<std::mutex> guard(m_lock);
                // The counter is compared before it is raised, so it is the number of earlier
                // connections. With m_passed at 1, the first compares 0 >= 1 and passes, the
                // second 1 >= 1 and is held or dropped. The decision is taken once; a later hold()
                // does not touch connections already let through.
                held = m_holding && m_seen >= m_passed;
                dropped = m_dropping && m_seen >= m_passed;
                ++m_seen;
            }
            if (dropped) {
                ::close(client);
                // The connection was closed before a byte reached the storage SCP, and it has been
                // counted already.
                continue;
            }
            // Each connection gets its own thread, so a held one does not block the accepting of
            // others. Finished threads stay in the vector until the destructor joins them.
            m_pumps.emplace_back([this, client, held] { pump(client, held); });
        }
    }

    // Copies bytes both ways between the client and the storage SCP until either side closes, an
    // error occurs or the relay stops. It owns the client descriptor and closes it on every path.
    void pump(int client, bool held) {
        if (held) {
            std::unique_lock<std::mutex> guard(m_lock);
            // Raised under the lock and announced, because waitForHeld() sleeps on the same
            // condition variable.
            ++m_held;
            m_changed.notify_all();
            m_changed.wait(guard, [&] { return !m_holding || m_stopping; });
            --m_held;
        }
        // The connection to the storage SCP is opened only after the hold is over, so until then
        // the SCP sees nothing of a held client. What the client sent meanwhile waits in the
        // socket's buffer.
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_target));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // If the storage SCP is not listening, the copying is skipped and the client finds its
        // connection closed.
        if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            char buffer[16384];
            bool open = true;
            while (open) {
                pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                // The time limit lets an idle connection notice m_stopping within about 100 ms.
                const int polled = ::poll(ends, 2, 100);
                {
                    const std::lock_guard<std::mutex> guard(m_lock);
                    if (m_stopping)
                        break;
                }
                // After a timeout or a failed poll there is nothing to read, so the loop body is
                // skipped. Otherwise each end is served in turn, and 1 - i is the opposite one.
                for (int i = 0; i < 2 && open && polled > 0; ++i) {
                    // Hang-up and error are let through as well: the read then returns 0 or -1,
                    // which ends the copying.
                    if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
                    // The end of either direction ends both. A short send counts as a failure,
                    // since the rest of the buffer would be lost. MSG_NOSIGNAL turns a write to a
                    // closed peer into an error instead of a SIGPIPE that would kill the test
                    // program.
                    open = got > 0 &&
                           ::send(ends[1 - i].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) == got;
                }
            }
        }
        if (server >= 0)
            ::close(server);
        ::close(client);
    }

    int m_target;
    int m_listener = -1;
    int m_port = 0;
    // Guards the flags and counters below. m_pumps needs no lock: the acceptor alone fills it, and
    // the destructor reads it after joining the acceptor.
    std::mutex m_lock;
    // Serves both directions: held pumps wait on it for release or stop, and the test waits on it
    // for pumps to be held. Hence notify_all, not notify_one.
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_holding = false;
    bool m_dropping = false;
    int m_passed = 0;
    int m_seen = 0;
    int m_held = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_pumps;
};

// The title both peers are given for their move destination and, by default, the one in the
// client's configuration. They have to agree for a retrieve to reach the storage SCP.
constexpr const char* kOwnAeTitle = "VELORA";
constexpr const char* kStepStudy = "1.2.826.0.1.3680043.10.1234.88.1";
constexpr const char* kMixStudy = "1.2.826.0.1.3680043.10.1234.88.2";
// Some tests spell this number out, as in "series 1 of 3", and the Ctrl+C test needs a series
// after the held second one, so those change with it.
constexpr int kStepSeries = 3;
// The order counts: the first three are imported as they stand here for comparison, while all five
// are stored in Orthanc in reverse.
constexpr const char* kSiemens[] = {"CT-RDSR-Siemens-Multi-1.dcm", "CT-RDSR-Siemens-Multi-2.dcm",
                                    "CT-RDSR-Siemens-Multi-3.dcm", "CT-RDSR-Siemens-Continued-1.dcm",
                                    "CT-RDSR-Siemens-Continued-2.dcm"};
constexpr const char* kSiemensMultiPatient = "4018119567876617";

// Orthanc, the relay in front of the storage SCP's port and the studies, made once: CLI-STEP
// has three series of one CT report each; CLI-MIX one series of two CT reports, a non-dose SR
// and an image. A dcmqrscp archive holds CLI-MIX too.
struct SearchPeers {
    // Members are destroyed in reverse order, so the peers go before the relay Orthanc stores
    // through, and the directory with their files goes last.
    testsupport::ScratchDir dir;
    int ownPort = 0;
    std::unique_ptr<StoreRelay> relay;
    std::unique_ptr<OrthancPeer> orthanc;
    std::unique_ptr<DcmqrscpPeer> archive;
    std::vector<fs::path> mixed;
    // Empty when everything was set up. A constructor cannot return a failure, so the fixture
    // looks here before it uses the pointers, some of which stay null after an early return.
    std::string error;

    SearchPeers() {
        std::vector<fs::path> files;
        if (!writeStudies(files))
            return;
        // The port the client's storage SCP will listen on. It is chosen first because the relay
        // needs it as its target and the configuration repeats it.
        ownPort = testsupport::freeTcpPort();
        relay = std::make_unique<StoreRelay>(ownPort);
        if (relay->port() == 0) {
            error = "the relay did not listen";
            return;
        }
        orthanc = std::make_unique<OrthancPeer>("ORTHANC_CLI", kOwnAeTitle, relay->port());
        // Straight to the storage SCP: the relay counts Orthanc's stores only.
        archive = std::make_unique<DcmqrscpPeer>("QR_CLI");
        archive->setMoveDestination(kOwnAeTitle, ownPort);
        // The chain stops at the first step that fails. The fallback text makes sure that a
        // failure without a message still leaves error non-empty.
        if (!orthanc->start(error) || !orthanc->store(files, error) || !archive->start(mixed, error))
            error = error.empty() ? "a peer did not start" : error;
    }

    // Writes one CT dose report into the scratch directory and adds its path to files. On failure
    // the reason goes to error and the list stays as it was.
    bool writeReport(const std::string& name, const std::string& patient, const std::string& study,
                     const std::string& series, int index, std::vector<fs::path>& files) {
        // The study UID is set in the header and in the report's options, so that both name the
        // same study. The date lies before the 2022-12-31 limit that the update test searches
        // with.
        SrHeader header;
        header.patientId = patient;
        header.studyDate = "20220610";
        header.studyInstanceUid = study;
        header.seriesInstanceUid = series;
        SrCtOptions options;
        options.studyInstanceUid = study;
        // Events of their own: the same event UIDs would make later reports duplicates.
        options.uidPrefix = series + "." + std::to_string(index);
        const fs::path file = dir / name;
        std::string reason;
        if (!writeDoseSr(file.string(), header, makeCtReport(options), &reason)) {
            error = "cannot write " + file.string() + ": " + reason;
            return false;
        }
        files.push_back(file);
        return true;
    }

    // Fills two lists: mixed gets the CLI-MIX objects, for the archive, and files gets everything,
    // for Orthanc.
    bool writeStudies(std::vector<fs::path>& files) {
        // Three reports in three series: step1.dcm goes into the series UID ending in 88.1.1,
        // step2.dcm into 88.1.2 and so on. Each series therefore needs a retrieve and a store of
        // its own.
        for (int i = 1; i <= kStepSeries; ++i)
            if (!writeReport("step" + std::to_string(i) + ".dcm", "CLI-STEP", kStepStudy,
                             std::string(kStepStudy) + "." + std::to_string(i), 1, files))
                return false;
        // Both reports and the two vendor copies share this series UID, so a single retrieve
        // brings wanted and unwanted objects together.
        const std::string mixSeries = std::string(kMixStudy) + ".1";
        for (int i = 1; i <= 2; ++i)
            if (!writeReport("mix" + std::to_string(i) + ".dcm", "CLI-MIX", kMixStudy, mixSeries, i, mixed))
                return false;
        // Copies of vendor files moved into that series; the corpus itself stays as it is.
        for (const char* other : {"ESR_non-dose.dcm", "CT-SC-Philips_Brilliance16P.dcm"}) {
            const fs::path copy = dir / (std::string("other-") + other);
            std::error_code ec;
            fs::copy_file(testsupport::otherFile(other), copy, ec);
            // Patient ID, study UID and series UID are overwritten in the copy; -nb keeps dcmodify
            // from leaving a backup file beside it.
            const auto modified = testsupport::PeerProcess::runToCompletion(
                {"dcmodify", "-nb", "-m", "(0010,0020)=CLI-MIX", "-m",
                 std::string("(0020,000d)=") + kMixStudy, "-m", "(0020,000e)=" + mixSeries, copy.string()},
                30s);
            // A failed copy is noticed here too, after dcmodify has run, so one message covers
            // both steps.
            if (ec || modified.exitStatus != 0) {
                error = "cannot rewrite " + copy.string() + ": " + modified.output;
                return false;
            }
            mixed.push_back(copy);
        }
        files.insert(files.end(), mixed.begin(), mixed.end());
        // A modality's cumulative and continued reports.
        for (auto it = std::rbegin(kSiemens); it != std::rend(kSiemens); ++it)
            files.push_back(testsupport::rdsrFile(*it));
        return true;
    }
};

// Stays null when a needed program is not installed, which SetUp turns into a skip. The suite
// creates and deletes it.
SearchPeers* g_peers = nullptr;

// Keeps the two output streams apart, because the tests require the texts on standard error and an
// empty standard output.
struct CliOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quoted(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args)
        line += " '" + arg + "'";
    return line;
}

class CliSearchTest : public ::testing::Test {
protected:
    // One set of peers serves the whole suite. Since the relay is shared, a test that calls hold()
    // or drop() has to release it before it ends, or the next test's retrieves would hang or fail.
    static void SetUpTestSuite() {
        if (OrthancPeer::installed() && !testsupport::PeerProcess::findProgram("dcmodify").empty())
            g_peers = new SearchPeers;
    }
    static void TearDownTestSuite() {
        delete g_peers;
        g_peers = nullptr;
    }

    // A missing program skips the test, but peers that are installed and did not come up fail it.
    // Each test starts with a configuration that names no report type.
    void SetUp() override {
        if (!g_peers)
            GTEST_SKIP() << "Orthanc, storescu or dcmodify not installed";
        ASSERT_TRUE(g_peers->error.empty()) << g_peers->error;
        writeConfig("");
    }

    // Replaces the configuration file, so it takes effect with the next command. An empty type
    // leaves the Last_SRType attribute out altogether instead of writing it empty.
    void writeConfig(const std::string& lastType, const std::string& ownAeTitle = kOwnAeTitle) {
        const DicomNode orthanc = g_peers->orthanc->node("PACS");
        const DicomNode archive = g_peers->archive->node("ARCHIVE");
        testsupport::writeFile(m_dir / "velora_conf.xml",
                               std::string("<root><Velora_param AE_Title=\"") + ownAeTitle + "\" IP_Port=\"" +
                                   std::to_string(g_peers->ownPort) + "\" Time_out=\"20\"" +
                                   (lastType.empty() ? "" : " Last_SRType=\"" + lastType + "\"") +
                                   "/><Remote_PACS><PACS AE_Title=\"" + orthanc.aeTitle() +
                                   "\" IP_Addr=\"127.0.0.1\" IP_Port=\"" + orthanc.port() +
                                   "\"/><ARCHIVE AE_Title=\"" + archive.aeTitle() +
                                   "\" IP_Addr=\"127.0.0.1\" IP_Port=\"" + archive.port() +
                                   "\"/></Remote_PACS></root>");
    }

    // No redirection is added here, because run() and the Ctrl+C test each send standard error to
    // a file of their own.
    std::string commandLine(const std::vector<std::string>& args) const {
        return std::string(VELORA_CLI) + " search --config '" + (m_dir / "velora_conf.xml").string() + "'" +
               quoted(args);
    }

    // The file for standard error is truncated by each run, so the outcome holds the texts of this
    // run only.
    CliOutcome run(const std::vector<std::string>& args) const {
        const std::string errFile = (m_dir / "stderr.txt").string();
        // Grouped, so that the runner's own redirection of standard error does not win.
        const testsupport::CommandRun done =
            testsupport::runCommand("{ " + commandLine(args) + " 2>'" + errFile + "'; }");
        return {done.status, done.out, testsupport::readFile(errFile)};
    }

    testsupport::ScratchDir m_dir;
};

TEST_F(CliSearchTest, TheReportTypeDecidesWhatTheStorageScpKeeps) {
    struct Case {
        const char* configured; // Last_SRType of the configuration
        std::vector<std::string> type;
        int status;
        // Zero also means that no output file may exist.
        int reports;
    } cases[] = {
        {"", {}, 0, kStepSeries},
        {"Projection X-Ray", {}, 1, 0},
        {"Projection X-Ray", {"--type", "ct"}, 0, kStepSeries},
        {"", {"--type=mammo"}, 1, 0},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, for example "Projection X-Ray ct".
        const std::string trace = std::string(c.configured) + (c.type.empty() ? "" : " " + c.type.back());
        SCOPED_TRACE(trace);
        writeConfig(c.configured);
        const std::string out = (m_dir / "found.xml").string();
        // The cases share one output path; a file left by the case before would pass for this
        // one's result.
        fs::remove(out);
        std::vector<std::string> args{"PACS", "--patient-id", "CLI-STEP", "-o", out};
        // A type on the command line wins over the configured one: the third case keeps the CT
        // reports although the configuration says Projection X-Ray. With neither, as in the first,
        // they are kept too.
        args.insert(args.end(), c.type.begin(), c.type.end());
        const CliOutcome found = run(args);
        EXPECT_EQ(found.status, c.status) << found.err;
        EXPECT_EQ(found.out, "");
        EXPECT_TRUE(contains(found.err, "Search completed.")) << found.err;
        EXPECT_EQ(fs::exists(out), c.reports > 0);
        if (c.reports > 0)
            EXPECT_EQ(countOf(testsupport::readFile(out), "<DoseInfo "), c.reports);
        else
            EXPECT_TRUE(contains(found.err, "no dose report kept")) << found.err;
    }
}

// With --registry the retrieved reports also go to the dose registry, once: a second search
// of the same reports adds nothing.
TEST_F(CliSearchTest, RetrievedReportsAreAddedToTheRegistryOnce) {
    const std::string registry = (m_dir / "registry.sqlite").string();
    const std::string out = (m_dir / "found.xml").string();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Without this, the count of the second round could come from the first round's file.
        fs::remove(out);
        const CliOutcome found = run({"PACS", "--patient-id", "CLI-STEP", "--registry", registry, "-o", out});
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(countOf(testsupport::readFile(out), "<DoseInfo "), kStepSeries);
        // The second round still writes all three reports to the workspace, but the registry must
        // report 0 added.
        EXPECT_TRUE(
            contains(found.err, ": " + std::to_string(round == 0 ? kStepSeries : 0) + " reports added"))
            << found.err;
    }
    const auto stats =
        testsupport::runCommand(std::string(VELORA_CLI) + " registry stats --registry '" + registry + "'");
    EXPECT_EQ(stats.status, 0);
    // The line break after the number keeps 3 from matching a longer number such as 30.
    EXPECT_TRUE(contains(stats.out, "reports: " + std::to_string(kStepSeries) + "\n")) << stats.out;
}

TEST_F(CliSearchTest, CtrlCDuringTheRetrieveWritesOnlyWithKeepPartial) {
    for (const bool keepPartial : {false, true}) {
        SCOPED_TRACE(keepPartial ? "--keep-partial" : "without --keep-partial");
        const std::string out = (m_dir / "stopped.xml").string();
        const fs::path errFile = m_dir / "stopped-stderr.txt";
        // The second round must not see the file or the messages of the first, above all the
        // cancelling text the loop below waits for.
        fs::remove(out);
        fs::remove(errFile);
        std::vector<std::string> args{"PACS", "--patient-id", "CLI-STEP", "-o", out};
        if (keepPartial)
            args.push_back("--keep-partial");
        // The second series' store waits in the relay: its C-MOVE is in progress when SIGINT comes.
        g_peers->relay->hold(1);
        testsupport::PeerProcess search;
        // With exec the client replaces the shell and keeps its process ID, so SIGINT sent to
        // search.pid() reaches the client itself.
        ASSERT_TRUE(
            search.start({"/bin/sh", "-c", "exec " + commandLine(args) + " 2>'" + errFile.string() + "'"},
                         m_dir.path(), m_dir / "stopped-stdout.txt"))
            << search.error();
        bool held = false;
        // Waits in short steps so that a client that ends early stops the loop at once instead of
        // using up the minute.
        for (auto limit = std::chrono::steady_clock::now() + 60s;
             !held && search.running() && std::chrono::steady_clock::now() < limit;)
            held = g_peers->relay->waitForHeld(1, 20ms);
        // An EXPECT and not an ASSERT: the test has to go on to release the relay, which later
        // tests share.
        EXPECT_TRUE(held) << testsupport::readFile(errFile);
        ::kill(search.pid(), SIGINT);
        // Seen once the cancel is set; only then may the series in progress end.
        for (auto limit = std::chrono::steady_clock::now() + 30s;
             held && search.running() && std::chrono::steady_clock::now() < limit &&
             !contains(testsupport::readFile(errFile), "cancelling after the series in progress");)
            std::this_thread::sleep_for(20ms);
        // Lets the held store run to its end, which the client waits for before it stops.
        g_peers->relay->release();
        search.waitForExit(60s);
        const int status = search.stop();
        const std::string err = testsupport::readFile(errFile);

        // The shell convention for an end by signal: 128 plus 2, the number of SIGINT.
        EXPECT_EQ(status, 130) << err;
        EXPECT_EQ(search.output(), "");
        EXPECT_TRUE(contains(err, "Retrieving cancelled.")) << err;
        // The held series was the second; the third was never asked for.
        EXPECT_EQ(g_peers->relay->seen(), 2);
        EXPECT_EQ(fs::exists(out), keepPartial) << err;
        if (keepPartial) {
            EXPECT_TRUE(contains(err, out + " is partial")) << err;
            // The first series, plus the second, which was in progress and still completed after
            // the cancel.
            EXPECT_EQ(countOf(testsupport::readFile(out), "<DoseInfo "), 2);
        } else {
            EXPECT_TRUE(contains(err, out + " not written")) << err;
        }
        // Nothing left behind beside the output: the save goes through a temporary file.
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.path()))
            EXPECT_NE(entry.path().filename().string().rfind(".stopped.xml", 0), 0u) << entry.path();
    }
}

TEST_F(CliSearchTest, AnUpdateThatFindsNothingNewSucceeds) {
    const std::string first = (m_dir / "first.xml").string();
    // The end date and the node are given only here; the update below has to take its search from
    // the saved workspace.
    const CliOutcome found =
        run({"PACS", "--patient-id", "CLI-STEP", "--study-date-to", "2022-12-31", "-o", first});
    ASSERT_EQ(found.status, 0) << found.err;

    const std::string updated = (m_dir / "updated.xml").string();
    // No node is named, yet the message checked below names PACS, which must come from the first
    // file.
    const CliOutcome update = run({"--update", first, "-o", updated});
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.out, "");
    EXPECT_TRUE(contains(update.err, "New report not found on server ( PACS ).")) << update.err;
    // The new file carries over the three reports of the first although the update added none.
    EXPECT_EQ(countOf(testsupport::readFile(updated), "<DoseInfo "), kStepSeries);

    // -q leaves the texts of failures only; success has none.
    const CliOutcome quiet = run({"--update", first, "-o", updated, "-q"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

// Orthanc accepts the association of a caller it does not know, then aborts its C-FIND.
TEST_F(CliSearchTest, ASearchAbortedForAnUnknownCallerSaysWhatToDo) {
    // Orthanc was told about VELORA only, so this title is one it does not know.
    writeConfig("", "STRANGER");
    const CliOutcome found = run({"PACS", "-q", "-o", (m_dir / "none.xml").string()});
    EXPECT_EQ(found.status, 1);
    // rfind with position 0 matches only at the very start, so it checks that the output begins
    // with this text; more may follow. The text appears despite -q, which does not silence
    // failures.
    EXPECT_EQ(found.err.rfind(
                  "Connection to ( PACS ) aborted!\nThe node ended the search: it may not know Velora's "
                  "AE title (STRANGER): add it to the node's modality list.\n",
                  0),
              0u)
        << found.err;
}

TEST_F(CliSearchTest, ObjectsTheStorageScpRefusesLeaveTheReportsOfTheirSeriesRetrieved) {
    // dcmqrscp goes on after a refused sub-operation and ends with 0xB000; Orthanc ends the
    // C-MOVE at the first refusal with 0xC000, before the rest of the series was sent.
    for (const char* node : {"ARCHIVE", "PACS"}) {
        SCOPED_TRACE(node);
        const std::string out = (m_dir / (std::string(node) + ".xml")).string();
        const CliOutcome found = run({node, "--patient-id", "CLI-MIX", "-o", out});
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_TRUE(contains(found.err, "Search completed.   [ 2 ] retrieved, [ 0 ] filtered out."))
            << found.err;
        // A C-MOVE that ended with a warning or failure status must not be reported as a failed
        // retrieve when the reports did arrive.
        EXPECT_FALSE(contains(found.err, "Retrieving report failed.")) << found.err;
        EXPECT_EQ(countOf(testsupport::readFile(out), "<DoseInfo "), 2);
    }
}

// Each series' line tells its own outcome, and the closing counts are those of the file: kept
// reports less the duplicates the merge removed, plus the filtered out.
TEST_F(CliSearchTest, EachSeriesTellsItsOutcomeAndTheCountsAddUp) {
    struct Case {
        const char* what;
        const char* lastType;
        std::vector<std::string> arguments;
        std::vector<std::string> seriesLines;
        // The numbers the closing line must show. In the first case three reports are kept and two
        // are removed as duplicates, so 3 - 2 = 1 is in the file.
        int inFile, filtered, duplicates;
    } cases[] = {
        {"cumulative reports listed newest first",
         "",
         {"PACS", "--patient-id", kSiemensMultiPatient},
         {"series 1 of 3: kept 1\n", "series 2 of 3: kept 1\n", "series 3 of 3: kept 1\n"},
         1,
         0,
         2},
        {"a series with objects that are no dose reports",
         "",
         {"PACS", "--patient-id", "CLI-MIX"},
         {"series 1 of 1: kept 2, refused 2: not a dose report of this type\n"},
         2,
         0,
         0},
        {"reports of another type",
         "Projection X-Ray",
         {"PACS", "--patient-id", "CLI-STEP"},
         {"series 1 of 3: kept 0, refused 1: not a dose report of this type\n",
          "series 3 of 3: kept 0, refused 1: not a dose report of this type\n"},
         0,
         3,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(c.lastType);
        const std::string out = (m_dir / "counted.xml").string();
        fs::remove(out);
        std::vector<std::string> args = c.arguments;
        args.insert(args.end(), {"-o", out});
        const CliOutcome found = run(args);
        // A search that leaves no report in the file exits with 1, even if every retrieve worked.
        EXPECT_EQ(found.status, c.inFile > 0 ? 0 : 1) << found.err;
        for (const std::string& line : c.seriesLines)
            EXPECT_TRUE(contains(found.err, line)) << found.err;
        EXPECT_FALSE(contains(found.err, "Retrieving dose report")) << found.err;
        // No file is written when nothing is kept, which counts as zero reports.
        const int inFile = fs::exists(out) ? countOf(testsupport::readFile(out), "<DoseInfo ") : 0;
        EXPECT_EQ(inFile, c.inFile);
        // The retrieved figure includes the filtered reports. For the Projection X-Ray case that
        // is 0 + 3 = 3 retrieved and 3 filtered out; for the cumulative case 1 + 0 = 1.
        EXPECT_TRUE(contains(found.err, "Search completed.   [ " + std::to_string(inFile + c.filtered) +
                                            " ] retrieved, [ " + std::to_string(c.filtered) +
                                            " ] filtered out."))
            << found.err;
        // The duplicates are mentioned only when there are some: with an expected 0, the text "[ 0
        // ] duplicates removed" must be absent.
        EXPECT_EQ(contains(found.err, "[ " + std::to_string(c.duplicates) + " ] duplicates removed"),
                  c.duplicates > 0)
            << found.err;
    }
}

// The node lists a cumulative report before the earlier report it extends; the search keeps what
// an import of the files in their own order keeps.
TEST_F(CliSearchTest, ASearchOfCumulativeReportsOutOfOrderKeepsWhatAnImportKeeps) {
    // The workspace written here is the one compared with the import's at the end.
    const CliOutcome listed =
        run({"PACS", "--patient-id", kSiemensMultiPatient, "-o", (m_dir / "unused.xml").string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // find prints the series in the node's order.
    const testsupport::CommandRun series = testsupport::runCommand(
        std::string(VELORA_CLI) + " find PACS --config '" + (m_dir / "velora_conf.xml").string() +
        "' --patient-id " + kSiemensMultiPatient + " 2>/dev/null");
    ASSERT_EQ(series.status, 0);
    // The tab after each UID in the calls below ties the match to the end of the column, so a
    // longer UID with the same beginning does not count.
    const auto position = [&](const char* seriesUid) { return series.out.find(seriesUid); };
    // Orthanc lists Multi-3's series before Multi-2's: the later, complete report arrives
    // before the one it extends, which once left both, the complete one cut.
    EXPECT_LT(position("1516915727449.10.0\t"), position("1516915727449.7.0\t")) << series.out;

    const std::string imported = (m_dir / "imported.xml").string();
    std::string files;
    // Only the three Multi files belong to this patient's search, here in their own order; the
    // Continued ones are left out.
    for (int i = 0; i < 3; ++i)
        files += " '" + testsupport::rdsrFile(kSiemens[i]).string() + "'";
    ASSERT_EQ(testsupport::runCommand(std::string(VELORA_CLI) + " import -q -o '" + imported + "'" + files +
                                      " >/dev/null 2>&1")
                  .status,
              0);
    // The comparison begins at the first line break, so whatever the dump's first line says is not
    // compared.
    const auto dumped = [](const std::string& file) {
        std::string out =
            testsupport::runCommand(std::string(VELORA_CLI) + " dump '" + file + "' 2>/dev/null").out;
        return out.substr(out.find('\n'));
    };
    EXPECT_EQ(dumped((m_dir / "unused.xml").string()), dumped(imported));
    // Three cumulative reports collapse into one entry, the same as in the duplicates case above.
    EXPECT_EQ(countOf(testsupport::readFile((m_dir / "unused.xml").string()), "<DoseInfo "), 1);
}

// A series whose objects cannot be stored fails with the node's status, named on its own line;
// the series before it kept their reports, the retrieve stops, and nothing is written.
TEST_F(CliSearchTest, ASeriesThatFailsIsNamedWithItsReason) {
    const std::string out = (m_dir / "failed.xml").string();
    // The first series' store passes; the connection for the second is closed before the storage
    // SCP sees it.
    g_peers->relay->drop(1);
    const CliOutcome found = run({"PACS", "--patient-id", "CLI-STEP", "-o", out});
    // Released before the checks, so that no failing one can leave the shared relay dropping
    // connections.
    g_peers->relay->release();
    EXPECT_EQ(found.status, 1) << found.err;
    EXPECT_TRUE(contains(found.err, "series 1 of 3: kept 1\n")) << found.err;
    EXPECT_TRUE(contains(found.err, "series 2 of 3: failed: ")) << found.err;
    // The retrieve ends at the failed series, so the third must not have a line at all.
    EXPECT_FALSE(contains(found.err, "series 3 of 3")) << found.err;
    EXPECT_TRUE(contains(found.err, "Retrieving report failed.")) << found.err;
    // The report kept from the first series does not lead to a partial file.
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
