// C-ECHO of real peers on 127.0.0.1: who answers, how a refusal reads in the status line, and
// the association parameters every request carries.
#include "LogTail.h"
#include "PeerEnvironment.h"
#include "PeerProcess.h"

#include "dicom/Association.h"
#include "dicom/Verification.h"

#include <dcmtk/dcmnet/dul.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::contains;

using Clock = std::chrono::steady_clock;
constexpr const char* kOwnTitle = PeerEnvironment::kOwnAeTitle;
// Handed to VerifyNode by each verify() call. SilentPeerTest has to sit through it, so a larger
// value makes that test slower.
constexpr int kTimeoutSeconds = 2;

// What one VerifyNode call leaves behind: its return value, the status texts in the order they
// came, the log text and the time spent.
struct EchoRun {
    bool answered = false;
    std::vector<std::string> statuses;
    std::string log;
    Clock::duration took{};
};

// Runs one verification and gathers its traces. The LogTail is made before the call and read after
// it, so the log text belongs to this run. The callback writes into the local run by reference,
// which holds only while VerifyNode calls it before returning.
EchoRun verify(const std::string& name, const std::string& aeTitle, const std::string& port,
               const std::string& ipAddress = "127.0.0.1") {
    LogTail tail;
    EchoRun run;
    const auto start = Clock::now();
    run.answered = VerifyNode(name, aeTitle, port, ipAddress, kOwnTitle, kTimeoutSeconds,
                              [&run](const std::string& text) { run.statuses.push_back(text); });
    run.took = Clock::now() - start;
    run.log = tail.text();
    return run;
}

// Tests that need real peers use this fixture. SilentPeerTest and AssociationTest are plain TESTs,
// so they run without REQUIRE_PEERS().
class VerificationTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PEERS(); }
    PeerEnvironment& peers() { return PeerEnvironment::instance(); }
};

TEST_F(VerificationTest, AnsweringPeersAreReportedRespondingByNodeName) {
    struct Case {
        const char* name;
        DicomNode node;
    } cases[] = {
        {"ORTHANC_NODE", peers().orthanc().node("ORTHANC_NODE")},
        {"ARCHIVE_NODE", peers().archive().node("ARCHIVE_NODE")},
    };
    for (const Case& c : cases) {
        const EchoRun run = verify(c.name, c.node.aeTitle(), c.node.port());
        EXPECT_TRUE(run.answered) << c.name << "\n" << run.log;
        // The whole list is compared, so a missing, extra or reordered status text fails as well
        // as a wrong one.
        EXPECT_EQ(run.statuses,
                  (std::vector<std::string>{std::string("Checking for Server ( ") + c.name + " )...",
                                            std::string("Server ( ") + c.name + " ) is responding."}))
            << c.name;
        EXPECT_TRUE(contains(run.log, "Echo requestint association...")) << run.log;
        EXPECT_TRUE(contains(run.log, "Echo session success!\n")) << run.log;
    }
    // Verification keeps its own connect time-out for whatever runs next.
    EXPECT_EQ(dcmConnectionTimeout.get(), 10);
    // The archive logs each request as it arrives (-d).
    const std::string seen = peers().archive().output();
    // Looked up after the loop, because the archive is only contacted by the second case.
    EXPECT_TRUE(contains(seen, "Their Implementation Version Name: VeloraV1")) << seen;
    EXPECT_TRUE(contains(seen, std::string("Calling Application Name:    ") + kOwnTitle)) << seen;
}

TEST_F(VerificationTest, PeersThatCannotBeReachedOrRefuseAreReportedNotResponding) {
    const DicomNode orthanc = peers().orthanc().node("ORTHANC_NODE");
    // The test opens no listener on this port, so DOWN_NODE has nobody to connect to.
    const std::string nobody = std::to_string(testsupport::freeTcpPort());
    struct Case {
        const char* name;
        std::string aeTitle;
        std::string port;
    } cases[] = {
        {"DOWN_NODE", "ANYONE", nobody},
        // No digits: addressed at port 0, which nobody can listen on.
        {"NO_PORT_NODE", "ANYONE", "abc"},
        {"WRONG_TITLE_NODE", "NOT_ORTHANC", orthanc.port()},
    };
    // The three cases fail at different points, yet must read the same in the status line. Only
    // WRONG_TITLE_NODE reaches a live server: it uses Orthanc's real port with a title that is not
    // Orthanc's.
    for (const Case& c : cases) {
        const EchoRun run = verify(c.name, c.aeTitle, c.port);
        EXPECT_FALSE(run.answered) << c.name;
        EXPECT_EQ(run.statuses,
                  (std::vector<std::string>{std::string("Checking for Server ( ") + c.name + " )...",
                                            std::string("Server ( ") + c.name + " ) does not respond."}))
            << c.name;
        EXPECT_TRUE(contains(run.log, "Echo requestint association...")) << c.name << "\n" << run.log;
        // A successful run logs "Echo session success!", so the absence of this prefix shows that
        // the run ended before an echo had a result to report.
        EXPECT_FALSE(contains(run.log, "Echo session")) << c.name << "\n" << run.log;
        // Five times the configured time-out: wide enough for a slow machine, narrow enough to
        // catch a run that hangs.
        EXPECT_LT(run.took, std::chrono::seconds(10)) << c.name;
    }
}

// The peer is up and its title is right, so the failure comes from the negotiation alone: with no
// presentation context accepted there is nothing to send an echo on, and the node counts as not
// responding.
TEST_F(VerificationTest, PeerAcceptingOnlyImplicitLittleEndianAcceptsNoContext) {
    const DicomNode node = peers().implicitOnly().node("IMPLICIT_NODE");
    const EchoRun run = verify("IMPLICIT_NODE", node.aeTitle(), node.port());
    EXPECT_FALSE(run.answered);
    // Named by the AE title here, not by the node name.
    ASSERT_EQ(run.statuses.size(), 2u);
    // The ASSERT on the size ends the test first if fewer than two texts arrived, so index 1
    // exists here.
    EXPECT_EQ(run.statuses[1], "Server ( QR_IMPLICIT ) does not respond.");
    EXPECT_TRUE(contains(run.log, "Accepted Presentation Contexts count is empty!\n")) << run.log;
    EXPECT_FALSE(contains(run.log, "Echo session")) << run.log;
}

TEST_F(VerificationTest, MissingFieldsEndAtOnceWithoutNetworkActivity) {
    // A listener the verification would reach if it tried.
    const testsupport::LoopbackListener silent;
    ASSERT_TRUE(silent.listening());
    const int listener = silent.socket();
    const std::string port = silent.portText();

    // Each case blanks one of title, port and address and keeps the other two usable, so the blank
    // field alone must stop the run.
    struct Case {
        const char* aeTitle;
        std::string port;
        const char* ipAddress;
    } cases[] = {{"", port, "127.0.0.1"}, {"LISTENER", "", "127.0.0.1"}, {"LISTENER", port, ""}};
    for (const Case& c : cases) {
        const EchoRun run = verify("LISTENER_NODE", c.aeTitle, c.port, c.ipAddress);
        EXPECT_FALSE(run.answered);
        // The message after << is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(run.statuses.empty()) << run.statuses.front();
        EXPECT_FALSE(contains(run.log, "Echo")) << run.log;
    }
    // A connection made by any of the three cases would still wait in the backlog and be accepted
    // here, so accept has to fail. This relies on the listener being non-blocking; a blocking one
    // would hang the test.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    // Tells an empty backlog from a socket that is broken for some other reason.
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
}

// The kernel completes the connection from the listen backlog; nobody ever
// answers the association request.
TEST(SilentPeerTest, APeerThatConnectsAndSaysNothingIsGivenUpAfterTheTimeOut) {
    const testsupport::LoopbackListener silent;
    ASSERT_TRUE(silent.listening());
    const EchoRun run = verify("SILENT_NODE", "SILENT", silent.portText());
    EXPECT_FALSE(run.answered);
    EXPECT_EQ(run.statuses, (std::vector<std::string>{"Checking for Server ( SILENT_NODE )...",
                                                      "Server ( SILENT_NODE ) does not respond."}));
    // Two seconds configured; the bound only catches the endless wait.
    EXPECT_LT(run.took, std::chrono::seconds(60));
}

TEST(AssociationTest, CalledAddressTakesTheLeadingDigitsOfThePortText) {
    // Zero-filled and offered one byte short, so the name stays terminated even if gethostname
    // cuts it off.
    char host[128] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    struct Case {
        const char* port;
        const char* called;
    } cases[] = {
        {"104abc", "127.0.0.1:104"},
        {"abc", "127.0.0.1:0"},
        {"11112", "127.0.0.1:11112"},
    };
    for (const Case& c : cases) {
        // A fresh Association for each case, so no address is left over from the one before.
        // Network and parameters come first, since setPeer fills in the parameters.
        Association association;
        ASSERT_TRUE(association.initializeNetwork(1000).good());
        ASSERT_TRUE(association.createParameters().good());
        association.setPeer(kOwnTitle, "PEER", "127.0.0.1", c.port);
        EXPECT_EQ(association.calledAddress(), c.called) << c.port;
        // The calling address is this machine's host name, not the AE title given as the first
        // argument of setPeer.
        EXPECT_EQ(association.callingAddress(), host);
    }
}

} // namespace
