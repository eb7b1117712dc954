// The storage SCP against DCMTK's echoscu and storescu on 127.0.0.1: who is
// answered, which reports are kept, the port check and the trace copies.
#include "LogTail.h"
#include "PeerProcess.h"
#include "TestSupport.h"

#include "SrPresets.h"
#include "SrWriter.h"
#include "config/AppConfig.h"
#include "dicom/Association.h"
#include "dicom/SessionManager.h"
#include "dose/SrType.h"
#include "model/CtDoseReport.h"
#include "shell/ExecutableFolder.h"
#include "shell/MsgCenter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::PeerProcess;

namespace {

// The title that startScp gives the SCP. halfAssociateRequest spells the same text out again with
// padding, so the two must change together.
constexpr const char* kOwnTitle = "VELORA_TEST";
constexpr const char* kNodeTitle = "PACS_NODE";
// Left out of the list that makeManager passes to setStorageCallers, so this title can get a
// C-ECHO answered but no storage context.
constexpr const char* kStranger = "STRANGER";
// Bounds a whole run of an external tool. kWaitLimit below bounds polling for a condition, and is
// also the default pace of StallingStore, where it has to stay longer than the 5 s time-out the
// SCP is started with.
constexpr auto kPeerTimeout = std::chrono::seconds(30);
constexpr auto kWaitLimit = std::chrono::seconds(10);

// Side-effect free readiness check: a LISTEN socket (state 0A) on the port
// in the kernel's tables, so no half association is opened to probe.
bool isListening(int port) {
    // The kernel prints ports as four upper-case hex digits after a colon. Port 11112 becomes
    // ":2B68", six bytes with the terminator, so eight are enough for any valid port.
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table holds the column headings and is skipped. A table that
        // cannot be opened yields no lines and counts as no match.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // Only the last five characters of the local address are compared, so the same test
            // serves the short IPv4 and the long IPv6 form. The size check keeps the offset from
            // going below zero.
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
                return true;
        }
    }
    return false;
}

// Polls every 20 ms and tests the condition before the clock, so a condition that already holds
// passes even with a limit of zero. Conditions that call reportsHeld take the manager's lock
// themselves, so the caller must not hold it: it is a plain std::mutex and cannot be locked twice
// by one thread.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form fills a buffer of the caller's own. std::localtime would share one static
    // buffer with the SCP threads in this process.
    localtime_r(&now, &local);
    return local;
}

// tm_mon counts from 0, hence the 1 added. 5 January has tm_mon 0 and tm_mday 5 and gives "1_5",
// without leading zeros.
std::string dayFolderName(const std::tm& t) {
    return std::to_string(t.tm_mon + 1) + "_" + std::to_string(t.tm_mday);
}

// "<h>_<m>_<s>___<counter>.dsr", numbers without leading zeros.
std::optional<std::array<int, 4>> parseCopyName(const std::string& name) {
    // Returns hour, minute, second and counter, or nothing if the name breaks the pattern
    // anywhere. "9_5_0___12.dsr" has the stem "9_5_0___12", splits at position 5 and gives {9, 5,
    // 0, 12}.
    const std::string suffix = ".dsr";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const auto split = stem.find("___");
    if (split == std::string::npos)
        return std::nullopt;
    std::vector<std::string> parts;
    // The extra underscore ends the last time field as well, so the loop needs no special case for
    // it: "9_5_0_" is cut into "9", "5" and "0".
    std::string time = stem.substr(0, split) + "_";
    for (std::size_t start = 0, end; (end = time.find('_', start)) != std::string::npos; start = end + 1)
        parts.push_back(time.substr(start, end - start));
    parts.push_back(stem.substr(split + 3));
    // Three time fields and the counter make four. A time with fewer or more fields is caught
    // here, before the fixed array is filled.
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> numbers{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& text = parts[i];
        // Checked before the conversion because std::stoi would accept a sign, leading blanks and
        // trailing text. A lone "0" passes, "05" does not.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            (text.size() > 1 && text[0] == '0'))
            return std::nullopt;
        numbers[i] = std::stoi(text);
    }
    // The seconds may reach 60 because a std::tm allows for a leap second. The counter has no
    // upper bound here.
    if (numbers[0] > 23 || numbers[1] > 59 || numbers[2] > 60)
        return std::nullopt;
    return numbers;
}

// A listening socket of the test's own that holds the port.
class PortHolder {
public:
    // Binds and listens on the port without ever accepting, which is enough to make another bind
    // to it fail. A constructor cannot return an error, so the outcome is kept in m_listening and
    // the test has to check it.
    explicit PortHolder(int port) : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        // The steps run in order and stop at the first that fails, so bind and listen are not
        // tried on an invalid descriptor.
        m_listening = m_socket >= 0 &&
                      ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(m_socket, 1) == 0;
    }
    ~PortHolder() {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // The object owns the descriptor. A copy would close the same number a second time, by when it
    // may belong to another socket.
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool listening() const { return m_listening; }

private:
    int m_socket;
    bool m_listening = false;
};

// A TCP connection of the test's own to the SCP, for peers that DCMTK's
// tools would never be: half a request, or nothing at all.
class RawPeer {
public:
    // from: the loopback address the connection comes from.
    explicit RawPeer(int port, const char* from = nullptr) : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (from && m_socket >= 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            // Leaves m_connected false, so the test sees the failure through connected(). The
            // object is still fully built, and its destructor closes the socket.
            if (::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        m_connected =
            m_socket >= 0 && ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    bool connected() const { return m_connected; }
    bool send(const std::vector<unsigned char>& bytes) {
        // MSG_NOSIGNAL turns a write to a connection the SCP has closed into an error return.
        // Without it SIGPIPE would end the whole test program. A partial send counts as a failure
        // too.
        return ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // True once the SCP has closed or reset the connection.
    bool closedWithin(std::chrono::seconds limit) {
        // The wait is cut into polls of 200 ms so that the deadline is looked at regularly. The
        // call can overrun the limit by about one such slice.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{m_socket, POLLIN, 0};
            if (::poll(&waiting, 1, 200) > 0) {
                unsigned char byte[512];
                const ssize_t got = ::recv(m_socket, byte, sizeof byte, 0);
                // Zero is an orderly close and a negative result an error such as a reset. Bytes
                // that do arrive are thrown away and the wait goes on, so an answer from the SCP
                // does not count as letting the peer go.
                if (got <= 0)
                    return true;
            }
        }
        return false;
    }

private:
    int m_socket;
    bool m_connected = false;
};

// The start of an A-ASSOCIATE-RQ that announces far more than it sends.
std::vector<unsigned char> halfAssociateRequest() {
    std::vector<unsigned char> pdu{0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    // An AE title fills a fixed field of 16 characters in the request, so the 11 characters are
    // padded with 5 spaces.
    const std::string called = "VELORA_TEST     ";
    pdu.insert(pdu.end(), called.begin(), called.end());
    return pdu;
}

// Each test gets a manager that is configured but not started, and calls startScp itself once the
// port, trace switch or titles are as it needs them. From then on the SCP works on threads of its
// own: what it tells the observer is collected in m_heard under m_heardLock, and sessions are read
// under the manager's lock. shutDown ends those threads before the fixture's members go away.
class StorageScpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current report type, the trace switch, the copies folder and the message queue
        // belong to the process and not to the fixture. They are reset here so that nothing left
        // by an earlier test is counted in this one.
        SelectSrType(SrType::Ct);
        AppConfig::setFullTrace(0);
        fs::remove_all(receivedFolder());
        drainMessages();
        // A failed ASSERT inside makeManager returns only from that function, but gtest records it
        // as fatal and then skips the test body.
        makeManager();
    }

    // A manager not started yet, on a free port, with the callers and an observer.
    void makeManager() {
        m_port = testsupport::freeTcpPort();
        ASSERT_NE(m_port, 0);
        m_manager = std::make_unique<SessionManager>();
        // These two titles may store. kStranger is missing on purpose.
        m_manager->setStorageCallers({kNodeTitle, "OTHER_NODE"});
        StorageObserver observer;
        // Both callbacks capture this and run while the SCP works, so they lock m_heardLock and
        // need the fixture to outlive the manager.
        observer.association = [this](const std::string& calling, const std::string&, bool accepted,
                                      bool storage) {
            const std::lock_guard<std::mutex> guard(m_heardLock);
            // One text per association: "rejected" whatever the storage flag says, otherwise
            // "storage" or "verification". The tests compare these texts literally and in order.
            m_heard.push_back(calling + (accepted ? (storage ? " storage" : " verification") : " rejected"));
        };
        observer.report = [this](const std::string& patient, const std::string&, bool kept) {
            const std::lock_guard<std::mutex> guard(m_heardLock);
            m_heard.push_back(patient + (kept ? " kept" : " dropped"));
        };
        // Has to come before start: a manager that is running refuses a new observer, as the first
        // test shows.
        ASSERT_TRUE(m_manager->setStorageObserver(std::move(observer)));
    }

    void TearDown() override {
        // A test may end with the manager already gone. Stopping it before the folder is removed
        // also keeps a late trace copy from bringing the folder back.
        if (m_manager)
            shutDown();
        AppConfig::setFullTrace(0);
        fs::remove_all(receivedFolder());
    }

    // Lies beside the test program and not in the scratch folder, so it is not cleaned up by
    // m_scratch and is shared by every process run from the same executable folder.
    static fs::path receivedFolder() { return fs::path(executableFolder()) / "ReceivedSR"; }

    void startScp() {
        // The 5 is the time-out in seconds that the tests with stalled peers count on.
        ASSERT_TRUE(m_manager->start(kOwnTitle, m_port, 5));
        // A true result from start does not mean that the port is bound, as the test with a taken
        // port shows. Peers must not be sent before the socket listens, or they would be refused
        // at random.
        ASSERT_TRUE(waitUntil([this] { return isListening(m_port); })) << "SCP not listening on " << m_port;
    }

    // The destructor must end the SCP thread within about one poll.
    void shutDown() {
        const auto before = std::chrono::steady_clock::now();
        // Destroys the manager together with the sessions it was given, so pointers obtained from
        // runSession must not be used after this.
        m_manager.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
        EXPECT_FALSE(isListening(m_port));
    }

    // A running session that asked for the given series.
    CSessionWrapper* runSession(std::set<std::string> requestedSeries, SrType type = SrType::Ct) {
        auto session = std::make_unique<CSessionWrapper>(type);
        session->setCriteria(QueryCriteria{});
        session->setRequestedSeries(std::move(requestedSeries));
        // Kept before the move because the manager takes ownership. The raw pointer stays usable
        // only as long as the manager keeps the session, and the session's contents may be read
        // only under the manager's lock.
        CSessionWrapper* running = session.get();
        // The lock is taken by the caller around enqueue and is released on return, so reportsHeld
        // can take it afterwards.
        const std::lock_guard<std::mutex> guard(m_manager->lock());
        EXPECT_TRUE(m_manager->enqueue(std::move(session)));
        return running;
    }

    // Locks for the single read, since reports arrive from SCP threads. Not to be called with the
    // manager's lock already held.
    int reportsHeld(const CSessionWrapper* session) const {
        const std::lock_guard<std::mutex> guard(m_manager->lock());
        return session->reportCount();
    }

    fs::path makeSr(const std::string& name, const std::string& patientId, const std::string& seriesUid) {
        SrHeader header;
        header.patientId = patientId;
        header.seriesInstanceUid = seriesUid;
        fs::path path = m_scratch / name;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(writeDoseSr(path.string(), header, makeCtReport({})));
        return path;
    }

    // The debug switch makes echoscu print the details of the negotiated association, among them
    // the SCP's implementation version name, which is otherwise not in the output.
    PeerProcess::Completion echo(const std::string& calling, const std::string& called, bool debug = false) {
        std::vector<std::string> argv{"echoscu", "-aet", calling, "-aec", called, "-to", "10"};
        if (debug)
            argv.push_back("-d");
        argv.insert(argv.end(), {"127.0.0.1", std::to_string(m_port)});
        return PeerProcess::runToCompletion(argv, kPeerTimeout);
    }

    // All files go to a single storescu run. The -v switch is needed because the tests look for
    // the "Store Response" lines, and the three time-outs of 10 s let the tool report a silent SCP
    // itself.
    PeerProcess::Completion store(const std::string& calling, const std::vector<fs::path>& files) {
        std::vector<std::string> argv{
            "storescu", "-v",  "-aet", calling, "-aec", kOwnTitle,   "-to",
            "10",       "-ta", "10",   "-td",   "10",   "127.0.0.1", std::to_string(m_port)};
        for (const fs::path& file : files)
            argv.push_back(file.string());
        return PeerProcess::runToCompletion(argv, kPeerTimeout);
    }

    // Pops until the queue gives null. Tests call it once to discard what came before and again to
    // look at what a transfer caused.
    static std::vector<std::unique_ptr<CenterMessage>> drainMessages() {
        std::vector<std::unique_ptr<CenterMessage>> messages;
        while (auto message = MsgCenter::instance()->pop())
            messages.push_back(std::move(message));
        return messages;
    }

    std::vector<std::string> heard() {
        // Returns a copy made under the lock, so the caller can compare it while SCP threads go on
        // adding entries.
        const std::lock_guard<std::mutex> guard(m_heardLock);
        return m_heard;
    }

    testsupport::ScratchDir m_scratch;
    int m_port = 0;
    // Members are destroyed in reverse order, so m_heard and its lock would go before the manager
    // whose callbacks use them. TearDown therefore resets the manager first.
    std::unique_ptr<SessionManager> m_manager;
    std::mutex m_heardLock;
    std::vector<std::string> m_heard; // guarded by m_heardLock
};

TEST_F(StorageScpTest, StartRefusesABadTimeOutAnEmptyTitleAndASecondStart) {
    EXPECT_FALSE(m_manager->start(kOwnTitle, m_port, 0));
    EXPECT_FALSE(m_manager->start("", m_port, 5));
    // Neither refused call may leave the manager half started, or the proper start in startScp
    // would fail as a second one.
    EXPECT_FALSE(m_manager->isStarted());
    startScp();
    // Refused even though the port is another one: a manager runs a single SCP.
    EXPECT_FALSE(m_manager->start(kOwnTitle, testsupport::freeTcpPort(), 5));
    EXPECT_FALSE(m_manager->setStorageObserver({}));
}

TEST_F(StorageScpTest, VerificationIsAnsweredForAnyCallerAddressedToTheOwnTitle) {
    startScp();
    // Debug output is asked for because the version name is checked in it.
    const auto answered = echo(kStranger, kOwnTitle, true);
    EXPECT_EQ(answered.exitStatus, 0) << answered.output;
    EXPECT_NE(answered.output.find("Their Implementation Version Name: VeloraV1"), std::string::npos)
        << answered.output;
    // Accepted without storage, since the caller is not among the storage callers.
    EXPECT_EQ(heard(), std::vector<std::string>{std::string(kStranger) + " verification"});
}

TEST_F(StorageScpTest, AnotherCalledTitleIsRejectedAndARenameTakesEffect) {
    startScp();
    const auto wrong = echo(kNodeTitle, "SOMEONE_ELSE");
    EXPECT_NE(wrong.exitStatus, 0) << wrong.output;
    EXPECT_NE(wrong.output.find("Called AE Title Not Recognized"), std::string::npos) << wrong.output;

    // Done while the SCP is running, with no restart. The two echoes after it show that the new
    // title counts from the next association on and that the old one is no longer accepted.
    m_manager->setOwnAeTitle("RENAMED");
    EXPECT_EQ(echo(kNodeTitle, "RENAMED").exitStatus, 0);
    EXPECT_NE(echo(kNodeTitle, kOwnTitle).exitStatus, 0);
    // The middle entry says "storage" although only a C-ECHO was sent: the observer is told what
    // the caller may do, not what it did.
    EXPECT_EQ(heard(),
              (std::vector<std::string>{"PACS_NODE rejected", "PACS_NODE storage", "PACS_NODE rejected"}));
}

TEST_F(StorageScpTest, AReportOfARequestedSeriesIsKeptByTheRunningSession) {
    startScp();
    const fs::path sr = makeSr("kept.dcm", "PAT-KEPT", "1.2.826.0.1.3680043.10.1234.77.1");
    CSessionWrapper* session = runSession({"1.2.826.0.1.3680043.10.1234.77.1"});
    // Empties the queue so that a failure message found after the transfer can only come from the
    // transfer.
    drainMessages();

    const auto sent = store(kNodeTitle, {sr});
    EXPECT_EQ(sent.exitStatus, 0) << sent.output;
    // Polled, so the test does not depend on whether the report is filed before or after the
    // sender has its response.
    ASSERT_TRUE(waitUntil([&] { return reportsHeld(session) == 1; }));
    EXPECT_TRUE(m_manager->isModified());
    {
        // The block ends the lock before reportsHeld takes the same mutex again below. Without it
        // the test would lock itself out.
        const std::lock_guard<std::mutex> guard(m_manager->lock());
        EXPECT_EQ(session->reports().front()->GetPatientId(), "PAT-KEPT");
    }
    // Kept once: one report in the session, and no failure told.
    EXPECT_EQ(reportsHeld(session), 1);
    for (const auto& message : drainMessages())
        EXPECT_FALSE(message->is<event::NetworkFailure>()) << message->as<event::NetworkFailure>()->text;
    EXPECT_EQ(heard(), (std::vector<std::string>{"PACS_NODE storage", "PAT-KEPT kept"}));
}

// The report type travels with the session: while another thread keeps changing the current
// type, as the column dialog does on the window's, every received report is built as the
// running session's type, and kept.
TEST_F(StorageScpTest, ReportsAreBuiltAsTheSessionsTypeWhileTheCurrentTypeChanges) {
    startScp();
    const std::string series = "1.2.826.0.1.3680043.10.1234.91.1";
    std::vector<fs::path> files;
    for (int i = 0; i < 40; ++i) {
        SrHeader header;
        header.patientId = "PAT-RACE-" + std::to_string(i);
        header.seriesInstanceUid = series;
        // Each report gets an instance UID of its own, so the 40 files are 40 different objects of
        // one series.
        header.sopInstanceUid = "1.2.826.0.1.3680043.10.1234.91.2." + std::to_string(i);
        files.push_back(m_scratch / ("race-" + std::to_string(i) + ".dcm"));
        ASSERT_TRUE(writeDoseSr(files.back().string(), header, makeCtReport({})));
    }
    CSessionWrapper* session = runSession({series}, SrType::Ct);

    std::atomic<bool> sending{true};
    // Cycles the process-wide type through three values as fast as it can, so that it changes many
    // times while the 40 reports come in. A report built from the current type instead of the
    // session's would sooner or later get the wrong class.
    std::thread flipper([&sending] {
        const SrType others[] = {SrType::ProjectionXray, SrType::Mammography, SrType::Ct};
        for (std::size_t i = 0; sending; ++i) {
            SelectSrType(others[i % 3]);
            std::this_thread::yield();
        }
    });
    const auto sent = store(kNodeTitle, files);
    // The thread is stopped and joined before anything is asserted, because leaving the test with
    // a joinable std::thread would terminate the program. The join also has to come before the
    // type is restored, or the thread could change it again.
    sending = false;
    flipper.join();
    SelectSrType(SrType::Ct);

    EXPECT_EQ(sent.exitStatus, 0) << sent.output;
    ASSERT_TRUE(waitUntil([&] { return reportsHeld(session) == 40; })) << reportsHeld(session);
    // Taken only after the wait above, whose condition needs the same mutex. It is held to the end
    // of the loop because the reports are read in place.
    const std::lock_guard<std::mutex> guard(m_manager->lock());
    for (const auto& report : session->reports()) {
        // Both the stored type and the actual C++ class are checked.
        EXPECT_EQ(report->KnownType(), SrType::Ct) << report->GetPatientId();
        EXPECT_NE(dynamic_cast<const CtDoseReport*>(report.get()), nullptr) << report->GetPatientId();
    }
}

TEST_F(StorageScpTest, ReportsNobodyAskedForAreRefusedAndNothingIsKept) {
    startScp();
    const std::string series = "1.2.826.0.1.3680043.10.1234.78.1";
    const fs::path sr = makeSr("dropped.dcm", "PAT-DROP", series);

    // No session runs: the sender hears a refusal, nothing is kept anywhere.
    const auto idle = store(kNodeTitle, {sr});
    EXPECT_EQ(idle.exitStatus, 1) << idle.output;
    EXPECT_NE(idle.output.find("Store Response (Unknown Status: 0x124)"), std::string::npos) << idle.output;
    EXPECT_FALSE(m_manager->isModified());

    // A session runs but asked for another series.
    CSessionWrapper* session = runSession({"1.2.826.0.1.3680043.10.1234.78.2"});
    // Opened before the store whose log line is looked for.
    LogTail log;
    const auto other = store(kNodeTitle, {sr});
    EXPECT_EQ(other.exitStatus, 1) << other.output;
    EXPECT_NE(other.output.find("Store Response (Unknown Status: 0x124)"), std::string::npos) << other.output;
    EXPECT_TRUE(log.contains("Received report dropped, series not requested: " + series + "\n"))
        << log.text();
    // The earlier refusals must not have left anything behind: neither a report in the session nor
    // a modified workspace.
    EXPECT_EQ(reportsHeld(session), 0);
    EXPECT_FALSE(m_manager->isModified());

    // The listen command's rule keeps any series, and says so to the sender.
    m_manager->setAcceptEverySeries(true);
    // The same file goes to the same session that has just refused it, so the switch is the only
    // thing that differs.
    const auto kept = store(kNodeTitle, {sr});
    EXPECT_EQ(kept.exitStatus, 0) << kept.output;
    EXPECT_NE(kept.output.find("Store Response (Success)"), std::string::npos) << kept.output;
    EXPECT_TRUE(waitUntil([&] { return reportsHeld(session) == 1; }));
    // Each of the three stores leaves two entries, one for the association and one for the report.
    // A refused report is told to the observer as well, as dropped.
    EXPECT_EQ(heard(), (std::vector<std::string>{"PACS_NODE storage", "PAT-DROP dropped", "PACS_NODE storage",
                                                 "PAT-DROP dropped", "PACS_NODE storage", "PAT-DROP kept"}));
}

TEST_F(StorageScpTest, WhatIsNotADoseReportOfTheSessionsTypeOrNotSafeToParseIsRefused) {
    const std::string series = "1.2.826.0.1.3680043.10.1234.79.1";
    // A Secondary Capture image of the requested series: storage is negotiated for it.
    const fs::path image = m_scratch / "image.dcm";
    {
        DcmFileFormat file;
        DcmDataset* data = file.getDataset();
        data->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        data->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.10.1234.79.1.9");
        data->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.1234.79");
        data->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
        data->putAndInsertString(DCM_PatientID, "PAT-IMAGE");
        data->putAndInsertString(DCM_Modality, "OT");
        ASSERT_TRUE(file.saveFile(image.c_str(), EXS_LittleEndianExplicit).good());
    }
    const fs::path ct = makeSr("ct.dcm", "PAT-CT", series);
    SrHeader header;
    header.patientId = "PAT-XRAY";
    header.seriesInstanceUid = series;
    const fs::path xray = m_scratch / "xray.dcm";
    ASSERT_TRUE(writeDoseSr(xray.string(), header, makeProjectionReport({})));
    // What would crash or stall the toolkit's parser.
    const fs::path nested = makeSr("nested.dcm", "PAT-NESTED", series);
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(nested.c_str()).good());
        DcmItem* item = file.getDataset();
        // The item number -2 appends a new item at each level, so the first step adds to the
        // report's own content and the following ones go down inside the item just made.
        for (int level = 0; level < 200 && item; ++level) {
            DcmItem* child = nullptr;
            item->findOrCreateSequenceItem(DCM_ContentSequence, child, -2);
            item = child;
        }
        // Not null only if every one of the 200 levels was created; otherwise the file would be
        // shallower than the case claims.
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(file.saveFile(nested.c_str(), EXS_LittleEndianExplicit).good());
    }
    // Dose reports of older scanners in the general SR classes, each on its own context.
    SrHeader enhancedHeader;
    // One header serves three files, with only the class UID changed in between, so their
    // different outcomes come from class and content and not from the patient or series.
    enhancedHeader.patientId = "PAT-ESR";
    enhancedHeader.seriesInstanceUid = series;
    enhancedHeader.sopClassUid = kSrEnhancedSopClassUid;
    const fs::path enhanced = m_scratch / "enhanced.dcm";
    ASSERT_TRUE(writeDoseSr(enhanced.string(), enhancedHeader, makeCtReport({})));
    enhancedHeader.sopClassUid = kSrComprehensiveSopClassUid;
    const fs::path comprehensive = m_scratch / "comprehensive.dcm";
    ASSERT_TRUE(writeDoseSr(comprehensive.string(), enhancedHeader, makeCtReport({})));
    SrNode plainReport = makeCtReport({});
    // Changes the title of the root and nothing below it. The class is still one that may carry a
    // dose report, so the refusal has to come from looking into the document.
    plainReport.conceptName = {"18748-4", "LN", "Diagnostic Imaging Report"};
    enhancedHeader.sopClassUid = kSrEnhancedSopClassUid;
    const fs::path plainEnhanced = m_scratch / "plain-enhanced.dcm";
    ASSERT_TRUE(writeDoseSr(plainEnhanced.string(), enhancedHeader, plainReport));
    header.patientId = "PAT-CHARSETS";
    // Builds one multi-valued string: the first value has no separator, the other 1,999 have a
    // backslash in front, which makes 10 + 1,999 x 11 = 21,999 characters.
    for (int i = 0; i < 2000; ++i)
        header.specificCharacterSet += i == 0 ? "ISO_IR 100" : "\\ISO_IR 100";
    const fs::path charsets = m_scratch / "charsets.dcm";
    ASSERT_TRUE(writeDoseSr(charsets.string(), header, makeCtReport({})));

    // The type is that of the session which receives the file, not that of the file. The exit
    // status also tells the loop whether the report should have been kept.
    struct Case {
        const char* label;
        fs::path file;
        SrType type;
        int exitStatus;
        const char* response;
    };
    const Case cases[] = {
        {"image", image, SrType::Ct, 1, "Store Response (Refused: SOPClassNotSupported)"},
        {"CT report to a CT session", ct, SrType::Ct, 0, "Store Response (Success)"},
        {"projection report to a CT session", xray, SrType::Ct, 1,
         "Store Response (Refused: SOPClassNotSupported)"},
        {"projection report to a projection session", xray, SrType::ProjectionXray, 0,
         "Store Response (Success)"},
        {"CT report in an Enhanced SR", enhanced, SrType::Ct, 0, "Store Response (Success)"},
        {"CT report in a Comprehensive SR", comprehensive, SrType::Ct, 0, "Store Response (Success)"},
        {"Enhanced SR that is no dose report", plainEnhanced, SrType::Ct, 1,
         "Store Response (Refused: SOPClassNotSupported)"},
        {"sequences nested 200 deep", nested, SrType::Ct, 192, "Store Response (Error: CannotUnderstand)"},
        {"2 000 character sets", charsets, SrType::Ct, 192, "Store Response (Error: CannotUnderstand)"},
    };
    CSessionWrapper* session = nullptr;
    SrType running = SrType::None;
    int expectedKept = 0;
    for (const Case& c : cases) {
        // The running session's type decides; a case of another type gets a session of its own.
        if (c.type != running) {
            if (session) {
                // Replaces the manager, since its session cannot be swapped for one of another
                // type here. The new manager has a new port, and the old session pointer is dead
                // until it is set again below.
                shutDown();
                makeManager();
            }
            startScp();
            session = runSession({series}, c.type);
            running = c.type;
            expectedKept = 0;
        }
        // The window's current type is not what the SCP reads.
        SelectSrType(c.type == SrType::Ct ? SrType::ProjectionXray : SrType::Ct);
        const auto sent = store(kNodeTitle, {c.file});
        // storescu ends with 1 for a refusal and 192 for an error status.
        EXPECT_EQ(sent.exitStatus, c.exitStatus) << c.label << "\n" << sent.output;
        EXPECT_NE(sent.output.find(c.response), std::string::npos) << c.label << "\n" << sent.output;
        // Adds 1 for an exit status of 0 and nothing otherwise. In the last CT session the count
        // goes 1, 2 and then stays at 2 through the three refused files.
        expectedKept += c.exitStatus == 0;
        EXPECT_TRUE(waitUntil([&] { return reportsHeld(session) == expectedKept; })) << c.label;
    }
    SelectSrType(SrType::Ct);
}

TEST_F(StorageScpTest, AnUnknownCallerGetsNoStorageContext) {
    startScp();
    const std::string series = "1.2.826.0.1.3680043.10.1234.79.1";
    CSessionWrapper* session = runSession({series});
    LogTail log;
    // The series is one the session asked for, so only the caller's title can be the reason for
    // the refusal.
    const auto refused = store(kStranger, {makeSr("stranger.dcm", "PAT-STRANGE", series)});
    EXPECT_NE(refused.exitStatus, 0) << refused.output;
    EXPECT_NE(refused.output.find("No Acceptable Presentation Contexts"), std::string::npos)
        << refused.output;
    EXPECT_TRUE(log.contains("Storage refused for calling AE title STRANGER\n")) << log.text();
    // The same caller is still served for verification: it is storage that is refused, not the
    // peer.
    EXPECT_EQ(echo(kStranger, kOwnTitle).exitStatus, 0);
    EXPECT_EQ(reportsHeld(session), 0);
    EXPECT_FALSE(m_manager->isModified());
    // The refusal is the peer's failure, not one to show the user.
    for (const auto& message : drainMessages())
        EXPECT_FALSE(message->is<event::NetworkFailure>()) << message->as<event::NetworkFailure>()->text;
}

// Three peers that hold an association thread each (half a request, a
// silent connection, an idle association) leave the fourth to serve the
// others, and each is let go after the configured time-out.
TEST_F(StorageScpTest, StalledPeersHoldOnlyTheirOwnThreadAndAreLetGoAfterTheTimeOut) {
    startScp();
    RawPeer halfRequest(m_port);
    ASSERT_TRUE(halfRequest.connected());
    ASSERT_TRUE(halfRequest.send(halfAssociateRequest()));
    RawPeer silent(m_port);
    ASSERT_TRUE(silent.connected());
    Association idle;
    // The client's own waits are 30 s, much longer than the SCP's 5 s, so it is the SCP that gives
    // up first.
    ASSERT_TRUE(idle.initializeNetwork(30).good());
    ASSERT_TRUE(idle.createParameters().good());
    idle.setPeer(kNodeTitle, kOwnTitle, "127.0.0.1", std::to_string(m_port));
    ASSERT_TRUE(idle.addContext(1, kVerificationSopClass, 1).good());
    // The association is accepted and then left without any command, the third way to occupy a
    // thread.
    ASSERT_TRUE(idle.request().good());

    const std::string series = "1.2.826.0.1.3680043.10.1234.82.1";
    CSessionWrapper* session = runSession({series});
    // Sent while all three others are still connected, so it succeeds only if they do not block
    // the service.
    const auto sent = store(kNodeTitle, {makeSr("meanwhile.dcm", "PAT-MEANWHILE", series)});
    EXPECT_EQ(sent.exitStatus, 0) << sent.output;
    EXPECT_TRUE(waitUntil([&] { return reportsHeld(session) == 1; }));

    // Time-out 5 s; the bound only catches the minutes the waits once took.
    EXPECT_TRUE(halfRequest.closedWithin(std::chrono::seconds(30)));
    EXPECT_TRUE(silent.closedWithin(std::chrono::seconds(30)));
    T_ASC_PresentationContextID contextId = 0;
    T_DIMSE_Message message;
    // No command is expected. Waiting for one is how the client notices that the SCP has ended the
    // association, by an abort or by closing the connection; a time-out here would be a failure.
    const OFCondition next =
        DIMSE_receiveCommand(idle.handle(), DIMSE_NONBLOCKING, 30, &contextId, &message, nullptr);
    EXPECT_TRUE(next == DUL_PEERABORTEDASSOCIATION || next == DUL_NETWORKCLOSED) << next.text();
}

// A peer of the test's own that stops inside a data set: the store runs on a
// thread of its own and waits in its progress callback after the first
// fragment until it is let go, or with a pace, that long after every fragment
// (a data set that trickles in).
class StallingStore {
public:
    // The sending thread starts in the initialiser list, so the store is already under way when
    // the constructor returns. Use waitUntilStalled to know that it is inside the data set.
    StallingStore(int port, DcmDataset& dataSet, std::chrono::milliseconds pace = kWaitLimit)
        : m_dataSet(dataSet), m_pace(pace), m_thread([this, port] { run(port, m_dataSet); }) {}
    ~StallingStore() {
        // Releases the callback first, or the join would have to sit out the rest of the pace.
        letGo();
        m_thread.join();
    }
    StallingStore(const StallingStore&) = delete;
    StallingStore& operator=(const StallingStore&) = delete;

    bool waitUntilStalled() {
        std::unique_lock<std::mutex> guard(m_lock);
        // Also wakes when the store has ended, so a connection that fails early does not cost the
        // full limit. The result is true only if a fragment was really sent and the callback
        // reached.
        return m_changed.wait_for(guard, kWaitLimit, [this] { return m_stalled || m_done; }) && m_stalled;
    }
    void letGo() {
        {
            // The flag is set under the lock so that the callback cannot miss it between testing
            // it and going to sleep. It stays set, so later fragments pass without waiting.
            const std::lock_guard<std::mutex> guard(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }
    // After letGo: whether the store ended with a response.
    bool answered() {
        std::unique_lock<std::mutex> guard(m_lock);
        // False stands for a failed store as well as for one that has not finished within the
        // limit.
        m_changed.wait_for(guard, kWaitLimit, [this] { return m_done; });
        return m_answered;
    }

private:
    static void progress(void* data, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ*) {
        // DCMTK calls a plain function and hands back the pointer given to DIMSE_storeUser, which
        // is how the static callback finds its object.
        auto* self = static_cast<StallingStore*>(data);
        // The callback is also called at the start and end of the transfer. Only the calls between
        // fragments may stall, so that the SCP is left with a part of a data set.
        if (progress->state != DIMSE_StoreProgressing)
            return;
        std::unique_lock<std::mutex> guard(self->m_lock);
        self->m_stalled = true;
        self->m_changed.notify_all();
        // Blocks the thread that sends, so no further bytes go out. With the default pace of 10 s
        // the SCP's 5 s run out during the first wait; with 1 s each gap is short enough and the
        // transfer creeps on.
        self->m_changed.wait_for(guard, self->m_pace, [self] { return self->m_released; });
    }
    void run(int port, DcmDataset& dataSet) {
        Association association;
        // Stays false through every failing step. All paths reach the end of the function, so
        // m_done is set and nobody waits for a store that never began.
        bool answered = false;
        if (association.initializeNetwork(30).good() && association.createParameters().good()) {
            association.setPeer(kNodeTitle, kOwnTitle, "127.0.0.1", std::to_string(port));
            if (association.addContext(1, UID_XRayRadiationDoseSRStorage, 1).good() &&
                association.request().good()) {
                T_DIMSE_C_StoreRQ request{};
                request.MessageID = association.nextMessageId();
                OFString uid;
                // The command takes its UID from the data set, since the SCP refuses a store in
                // which the two differ and that would hide the effect of stalling.
                dataSet.findAndGetOFString(DCM_SOPInstanceUID, uid);
                OFStandard::strlcpy(request.AffectedSOPClassUID, UID_XRayRadiationDoseSRStorage,
                                    sizeof request.AffectedSOPClassUID);
                OFStandard::strlcpy(request.AffectedSOPInstanceUID, uid.c_str(),
                                    sizeof request.AffectedSOPInstanceUID);
                request.DataSetType = DIMSE_DATASET_PRESENT;
                T_DIMSE_C_StoreRSP response{};
                DcmDataset* detail = nullptr;
                answered = DIMSE_storeUser(association.handle(),
                                           association.acceptedContextId(UID_XRayRadiationDoseSRStorage),
                                           &request, nullptr, &dataSet, &StallingStore::progress, this,
                                           DIMSE_NONBLOCKING, 30, &response, &detail)
                               .good();
                // A status detail returned by DCMTK belongs to the caller. It stays null if none
                // came, and deleting null does nothing.
                delete detail;
            }
        }
        // Locked only now: the progress callback takes the same mutex on this thread during the
        // store.
        const std::lock_guard<std::mutex> guard(m_lock);
        m_done = true;
        m_answered = answered;
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stalled = false;
    bool m_released = false;
    bool m_done = false;
    bool m_answered = false;
    // A copy of its own: writing a data set keeps the transfer state in its elements, so
    // senders on several threads must not share one.
    DcmDataset m_dataSet;
    const std::chrono::milliseconds m_pace;
    // Declared last so that it is started last. run and the callback use the lock, the flags, the
    // data set and the pace, which must all exist before the thread does.
    std::thread m_thread;
};

// 60 peers that connect and say nothing (from ten addresses, six each), four
// that stall inside a data set and one whose data set trickles in: a good
// peer's C-ECHO is still answered at once and its C-STORE kept; the stalled
// and the trickling ones are dropped after the time-out, and a seventh
// connection of one address is refused.
TEST_F(StorageScpTest, IdleAndStalledPeersDoNotHoldUpAGoodOne) {
    startScp();
    const std::string series = "1.2.826.0.1.3680043.10.1234.85.1";
    CSessionWrapper* session = runSession({series});
    // Several PDUs long, so that a sender can stop inside it.
    SrCtOptions options;
    options.acquisitions[1].comment = std::string(std::size_t{200} * 1024, 'c');
    SrHeader header;
    header.patientId = "PAT-STALLED";
    const fs::path big = m_scratch / "big.dcm";
    ASSERT_TRUE(writeDoseSr(big.string(), header, makeCtReport(options)));
    DcmFileFormat stalledReport;
    ASSERT_TRUE(stalledReport.loadFile(big.c_str()).good());

    LogTail log;
    std::vector<std::unique_ptr<StallingStore>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<StallingStore>(m_port, *stalledReport.getDataset()));
        // Each sender is waited for before the next is started, so all four are known to be inside
        // a data set when the rest of the test begins.
        ASSERT_TRUE(stalled.back()->waitUntilStalled()) << i;
    }
    // A fragment a second, each well within the time-out, the whole far beyond it.
    StallingStore trickling(m_port, *stalledReport.getDataset(), std::chrono::seconds(1));
    ASSERT_TRUE(trickling.waitUntilStalled());
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 60; ++i) {
        const std::string from = "127.0.0." + std::to_string(10 + i / 6);
        idle.push_back(std::make_unique<RawPeer>(m_port, from.c_str()));
        ASSERT_TRUE(idle.back()->connected()) << from;
    }
    RawPeer seventh(m_port, "127.0.0.10");
    // The kernel completes the connection before the SCP sees it, so even a refused peer connects.
    // The refusal shows as the close that follows.
    ASSERT_TRUE(seventh.connected());
    // Two seconds are well under the 5 s time-out, so a close in that time is the refusal and not
    // an idle peer being let go.
    EXPECT_TRUE(seventh.closedWithin(std::chrono::seconds(2)));

    // Every wait of the echo is 1 s at most.
    Association good;
    ASSERT_TRUE(good.initializeNetwork(1).good());
    ASSERT_TRUE(good.createParameters().good());
    good.setPeer(kNodeTitle, kOwnTitle, "127.0.0.1", std::to_string(m_port));
    ASSERT_TRUE(good.addContext(1, kVerificationSopClass, 1).good());
    ASSERT_TRUE(good.request().good());
    DIC_US status = 0;
    DcmDataset* detail = nullptr;
    const OFCondition echoed =
        DIMSE_echoUser(good.handle(), good.nextMessageId(), DIMSE_NONBLOCKING, 1, &status, &detail);
    delete detail;
    EXPECT_TRUE(echoed.good()) << echoed.text();
    EXPECT_EQ(status, STATUS_Success);
    good.close();
    const auto sent = store(kNodeTitle, {makeSr("good.dcm", "PAT-GOOD", series)});
    EXPECT_EQ(sent.exitStatus, 0) << sent.output;
    EXPECT_TRUE(waitUntil([&] { return reportsHeld(session) == 1; }));

    // Time-out 5 s: the stalled peers are dropped, the idle ones closed.
    EXPECT_TRUE(
        waitUntil([&] { return testsupport::countOf(log.text(), "data set from 127.0.0.1 cut short") >= 4; },
                  std::chrono::seconds(30)))
        << log.text();
    for (auto& peer : stalled) {
        // Once released, the sender goes on into a connection the SCP has dropped, so the store
        // ends without a response.
        peer->letGo();
        EXPECT_FALSE(peer->answered());
    }
    // The trickling sender is never silent for 5 s, so a limit on silence alone would not catch
    // it. The message shows that the time spent inside one data set is limited too.
    EXPECT_TRUE(waitUntil(
        [&] { return log.contains("peer 127.0.0.1 dropped, inside one data set for more than 5 s"); },
        std::chrono::seconds(30)))
        << log.text();
    EXPECT_FALSE(trickling.answered());
    for (auto& peer : idle)
        EXPECT_TRUE(peer->closedWithin(std::chrono::seconds(30)));
    // Only the good peer's report: nothing of the five cut-off data sets was kept.
    EXPECT_EQ(reportsHeld(session), 1);
}

// A caller refused storage is given Verification only; a C-STORE sent on
// that context must not reach the workspace.
TEST_F(StorageScpTest, AStoreOnTheVerificationContextIsRefusedAndTheAssociationAborted) {
    startScp();
    const std::string series = "1.2.826.0.1.3680043.10.1234.83.1";
    CSessionWrapper* session = runSession({series});
    DcmFileFormat report;
    ASSERT_TRUE(report.loadFile(makeSr("smuggled.dcm", "PAT-SMUGGLED", series).c_str()).good());

    Association association;
    ASSERT_TRUE(association.initializeNetwork(30).good());
    ASSERT_TRUE(association.createParameters().good());
    association.setPeer(kStranger, kOwnTitle, "127.0.0.1", std::to_string(m_port));
    ASSERT_TRUE(association.addContext(1, kVerificationSopClass, 1).good());
    // Storage is proposed as well, so that the count of one accepted context below shows it being
    // refused to this caller.
    ASSERT_TRUE(association.addContext(3, UID_XRayRadiationDoseSRStorage, 3).good());
    ASSERT_TRUE(association.request().good());
    ASSERT_EQ(association.acceptedContextCount(), 1);
    const T_ASC_PresentationContextID verification = association.acceptedContextId(kVerificationSopClass);
    ASSERT_NE(verification, 0);

    LogTail log;
    T_DIMSE_C_StoreRQ request{};
    request.MessageID = association.nextMessageId();
    // Named as the context's class, so that the toolkit sends it as asked.
    OFStandard::strlcpy(request.AffectedSOPClassUID, kVerificationSopClass,
                        sizeof request.AffectedSOPClassUID);
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, "1.2.826.0.1.3680043.10.1234.83.1.1",
                        sizeof request.AffectedSOPInstanceUID);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_StoreRSP response{};
    DcmDataset* detail = nullptr;
    const OFCondition sent =
        DIMSE_storeUser(association.handle(), verification, &request, nullptr, report.getDataset(), nullptr,
                        nullptr, DIMSE_NONBLOCKING, 30, &response, &detail);
    delete detail;
    // Depending on how far the sender gets before the abort, the call fails or returns a status.
    // Either is right as long as it is not a success.
    EXPECT_FALSE(sent.good() && response.DimseStatus == STATUS_Success) << sent.text();
    EXPECT_TRUE(waitUntil([&] { return log.contains("from STRANGER on presentation context"); }))
        << log.text();
    EXPECT_NE(log.text().find("refused, association aborted\n"), std::string::npos) << log.text();
    EXPECT_EQ(reportsHeld(session), 0);
    EXPECT_FALSE(m_manager->isModified());
}

// A data set kept under a class or UID its command did not name could not
// be found again: refused with 0xA900, on the context it came on.
TEST_F(StorageScpTest, ADataSetWhoseUidsDifferFromTheCommandsIsRefused) {
    startScp();
    const std::string series = "1.2.826.0.1.3680043.10.1234.84.1";
    CSessionWrapper* session = runSession({series});
    DcmFileFormat report;
    ASSERT_TRUE(report.loadFile(makeSr("named.dcm", "PAT-NAMED", series).c_str()).good());
    OFString ownUid;
    report.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, ownUid);

    // Only the last case is a proper store. It proves that the file itself is acceptable, so the
    // two refusals come from the UIDs alone.
    const struct {
        const char* what;
        const char* contextClass;
        std::string commandUid;
        DIC_US status;
    } cases[] = {
        {"a dose SR on a CT Image context", UID_CTImageStorage, ownUid.c_str(), 0xA900},
        {"another SOP Instance UID in the command", UID_XRayRadiationDoseSRStorage,
         std::string(ownUid.c_str()) + ".7", 0xA900},
        {"the data set as its command names it", UID_XRayRadiationDoseSRStorage, ownUid.c_str(),
         STATUS_Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Association association;
        ASSERT_TRUE(association.initializeNetwork(30).good());
        ASSERT_TRUE(association.createParameters().good());
        association.setPeer(kNodeTitle, kOwnTitle, "127.0.0.1", std::to_string(m_port));
        ASSERT_TRUE(association.addContext(1, c.contextClass, 1).good());
        ASSERT_TRUE(association.request().good());
        const T_ASC_PresentationContextID context = association.acceptedContextId(c.contextClass);
        // The SCP accepts the CT Image context too, so the first case is refused when the data set
        // is compared with the command and not during negotiation.
        ASSERT_NE(context, 0);
        T_DIMSE_C_StoreRQ request{};
        request.MessageID = association.nextMessageId();
        OFStandard::strlcpy(request.AffectedSOPClassUID, c.contextClass, sizeof request.AffectedSOPClassUID);
        OFStandard::strlcpy(request.AffectedSOPInstanceUID, c.commandUid.c_str(),
                            sizeof request.AffectedSOPInstanceUID);
        request.DataSetType = DIMSE_DATASET_PRESENT;
        request.Priority = DIMSE_PRIORITY_MEDIUM;
        T_DIMSE_C_StoreRSP response{};
        DcmDataset* detail = nullptr;
        const OFCondition sent =
            DIMSE_storeUser(association.handle(), context, &request, nullptr, report.getDataset(), nullptr,
                            nullptr, DIMSE_NONBLOCKING, 30, &response, &detail);
        delete detail;
        // A refusal is still a completed exchange: the call succeeds and the refusal stands in the
        // response status. A dropped association would fail here.
        ASSERT_TRUE(sent.good()) << sent.text();
        EXPECT_EQ(response.DimseStatus, c.status);
    }
    // One report after three stores: the refused ones must not have been filed.
    EXPECT_TRUE(waitUntil([&] { return reportsHeld(session) == 1; }));
}

TEST_F(StorageScpTest, ATakenPortIsReportedWithMessage111) {
    const PortHolder holder(m_port);
    ASSERT_TRUE(holder.listening());
    // Succeeds although the port is taken. The failure comes later, as a message from the SCP,
    // which is why the test has to wait for it.
    ASSERT_TRUE(m_manager->start(kOwnTitle, m_port, 5));
    std::optional<std::intptr_t> taken;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Each round waits only for what is left of the limit, so other messages arriving in between
    // do not prolong the test. They are popped and dropped until the right one comes.
    while (!taken && MsgCenter::instance()->semaphore().tryAcquireFor(
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now()))) {
        if (auto message = MsgCenter::instance()->pop(); message && message->is<event::PortInUse>())
            taken = message->as<event::PortInUse>()->port;
    }
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, m_port);
}

TEST_F(StorageScpTest, WithTheTraceSwitchOnEachReportIsCopiedUnderReceivedSR) {
    AppConfig::setFullTrace(1);
    startScp();
    const std::string series = "1.2.826.0.1.3680043.10.1234.80.1";
    CSessionWrapper* session = runSession({series});
    // The time is taken on both sides of the transfer, so that a run over midnight may find its
    // copies under either day.
    const std::tm before = localNow();
    const auto sent = store(kNodeTitle, {makeSr("a.dcm", "PAT-A", series), makeSr("b.dcm", "PAT-B", series)});
    const std::tm after = localNow();
    ASSERT_EQ(sent.exitStatus, 0) << sent.output;
    EXPECT_TRUE(waitUntil([&] { return reportsHeld(session) == 2; }));

    std::vector<fs::path> copies;
    for (const auto& day : fs::directory_iterator(receivedFolder())) {
        const std::string name = day.path().filename().string();
        EXPECT_TRUE(name == dayFolderName(before) || name == dayFolderName(after)) << name;
        for (const auto& file : fs::directory_iterator(day.path()))
            copies.push_back(file.path());
    }
    ASSERT_EQ(copies.size(), 2u);
    const auto first = parseCopyName(copies[0].filename().string());
    const auto second = parseCopyName(copies[1].filename().string());
    ASSERT_TRUE(first && second) << copies[0] << " " << copies[1];
    // Two copies can be made within the same second, so the counter has to tell them apart. Only
    // the difference is checked, because a directory is listed in no particular order.
    EXPECT_NE((*first)[3], (*second)[3]);
    // Seconds since midnight, to compare times as single numbers: 9:05:00 gives 9 x 3600 + 5 x 60
    // = 32,700.
    const int sentFrom = before.tm_hour * 3600 + before.tm_min * 60 + before.tm_sec;
    const int sentUntil = after.tm_hour * 3600 + after.tm_min * 60 + after.tm_sec;
    for (const auto& copy : {*first, *second}) {
        const int stamped = copy[0] * 3600 + copy[1] * 60 + copy[2];
        // Over midnight the first number is larger than the second, for example 86,399 against 1,
        // and the range test would make no sense, so it is left out.
        if (sentFrom <= sentUntil) { // not across midnight
            EXPECT_TRUE(stamped >= sentFrom && stamped <= sentUntil) << stamped;
        }
    }

    // The copy is a Part-10 file in Explicit VR Little Endian with our version name.
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(copies[0].c_str()).good());
    OFString version, transferSyntax, copiedSeries;
    file.getMetaInfo()->findAndGetOFString(DCM_ImplementationVersionName, version);
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, transferSyntax);
    file.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, copiedSeries);
    EXPECT_EQ(version, "VeloraV1");
    EXPECT_EQ(transferSyntax, UID_LittleEndianExplicitTransferSyntax);
    EXPECT_EQ(copiedSeries, series.c_str());
}

TEST_F(StorageScpTest, WithTheTraceSwitchOffNoFolderIsMadeAndTheReportIsStillKept) {
    startScp();
    const std::string series = "1.2.826.0.1.3680043.10.1234.81.1";
    CSessionWrapper* session = runSession({series});
    EXPECT_EQ(store(kNodeTitle, {makeSr("quiet.dcm", "PAT-Q", series)}).exitStatus, 0);
    // The folder is looked for only once the report is held. SetUp removed any older one, so a
    // folder found then would have been made by this transfer.
    EXPECT_TRUE(waitUntil([&] { return reportsHeld(session) == 1; }));
    EXPECT_FALSE(fs::exists(receivedFolder()));
}

} // namespace
