// velora-cli search without a PACS: its options, the output folder checked before any
// association, -q, and SIGINT while the node does not answer. The nodes are sockets of the
// test on 127.0.0.1: one nobody listens on, one that listens and never answers.
#include "PeerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testsupport::contains;

struct CliOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test gets its own folder, listener and configuration with two nodes: DOWN refuses the
// connection, while SILENT takes it but sends nothing. This shows the behaviour of the command
// without a real node.
class CliSearchOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 means the listener has no port, and every check that relies on SILENT would be
        // meaningless.
        ASSERT_NE(m_silent.port(), 0);
        const int down = testsupport::freeTcpPort();
        m_config = (m_dir / "velora_conf.xml").string();
        testsupport::writeFile(m_config,
                               "<root><Velora_param AE_Title=\"VELORA\" IP_Port=\"" +
                                   std::to_string(testsupport::freeTcpPort()) +
                                   "\" Time_out=\"5\"/><Remote_PACS>"
                                   "<DOWN AE_Title=\"ANYONE\" IP_Addr=\"127.0.0.1\" IP_Port=\"" +
                                   std::to_string(down) +
                                   "\"/><SILENT AE_Title=\"SILENT\" IP_Addr=\"127.0.0.1\" IP_Port=\"" +
                                   std::to_string(m_silent.port()) + "\"/></Remote_PACS></root>");
        // The one output folder that exists. Tests that need a missing folder use another name.
        fs::create_directories(m_dir / "out");
    }

    // The caller's arguments come last and unquoted, so they may hold several options. Shell
    // characters in them take effect.
    std::string commandLine(const std::string& arguments) const {
        return std::string(VELORA_CLI) + " search --config '" + m_config + "' " + arguments;
    }

    CliOutcome run(const std::string& arguments) const {
        const std::string errFile = (m_dir / "stderr.txt").string();
        // Grouped, so that the runner's own redirection of standard error does not win.
        const testsupport::CommandRun done =
            testsupport::runCommand("{ " + commandLine(arguments) + " 2>'" + errFile + "'; }");
        return {done.status, done.out, testsupport::readFile(errFile)};
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    testsupport::ScratchDir m_dir;
    // Doubles as a probe: its acceptPending tells whether the command has tried to connect.
    testsupport::LoopbackListener m_silent;
    std::string m_config;
};

TEST_F(CliSearchOptionsTest, BadOptionsAndUnusableOutputsEndBeforeAnyAssociation) {
    // Used as if it were a folder in plain/found.xml, to reach the message for a parent that is a
    // file.
    testsupport::writeFile(m_dir / "plain", "a file, not a folder");
    testsupport::writeFile(m_dir / "in.xml", "<?xml version=\"1.0\"?><root></root>");
    const std::string out = path("out/found.xml");
    // Status 2 covers errors in the command line, including an unknown node, and status 1 an
    // output that cannot be used. Nearly all cases name SILENT, a node that could be reached, so
    // that a connection made too early would be seen.
    struct Case {
        std::string arguments;
        int status;
        std::string errPart;
    } cases[] = {
        {"SILENT --type pet -o " + out, 2, "--type: unknown type 'pet'"},
        {"SILENT --type= -o " + out, 2, "--type needs a value"},
        {"SILENT --type", 2, "--type needs a value"},
        {"SILENT --keep-partial=yes -o " + out, 2, "--keep-partial takes no value"},
        {"SILENT", 2, "-o"},
        {"--update " + path("in.xml") + " SILENT -o " + out, 2, "--update takes no node name"},
        {"NOSUCH -o " + out, 2, "no DICOM node 'NOSUCH'"},
        {"SILENT --type ct -o " + path("missing/found.xml"), 1,
         "the output folder " + path("missing") + " does not exist"},
        {"SILENT -o " + path("plain/found.xml"), 1, path("plain") + " is not a folder"},
        {"SILENT -o " + path("out"), 1, path("out") + " is a folder"},
        {"--update " + path("in.xml") + " -o " + path("missing/found.xml"), 1, path("missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Needs this-> because the new variable has the same name and already hides the method in
        // its own initializer.
        const CliOutcome run = this->run(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, c.errPart)) << run.err;
        // No connection may be waiting at the listener, which shows that the command ended before
        // it contacted the node.
        EXPECT_EQ(m_silent.acceptPending(), 0);
    }
    EXPECT_FALSE(fs::exists(out));
    // The refusal must not create the missing folder either.
    EXPECT_FALSE(fs::exists(m_dir / "missing"));

    // Root may write in spite of the permission bits, so the refusal cannot be provoked under that
    // user.
    if (::geteuid() != 0) {
        fs::create_directories(m_dir / "locked");
        // Readable and searchable but not writable, so the folder is found and only the write
        // check can fail.
        fs::permissions(m_dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        const CliOutcome locked = run("SILENT -o " + path("locked/found.xml"));
        EXPECT_EQ(locked.status, 1);
        EXPECT_TRUE(contains(locked.err, path("locked") + " is not writable")) << locked.err;
        EXPECT_EQ(m_silent.acceptPending(), 0);
        fs::permissions(m_dir / "locked", fs::perms::owner_all);
    }

    const CliOutcome help = run("--help");
    EXPECT_EQ(help.status, 0);
    // The help has to name the types, the option for partial results and the exit status after an
    // interrupt.
    for (const char* part : {"--type ct|xray|mammo", "--keep-partial", "130"})
        EXPECT_TRUE(contains(help.out, part)) << part;
}

TEST_F(CliSearchOptionsTest, StatusTextsGoToStandardErrorAndQuietKeepsTheFailures) {
    const std::string out = path("out/found.xml");
    // The quiet option is tried in its short and long form, after and before the node name, and
    // --type with a space and with an equals sign.
    struct Case {
        std::string arguments;
        bool connectingShown;
    } cases[] = {
        {"DOWN --type xray -o " + out, true},
        {"DOWN -o " + out + " -q", false},
        {"--quiet DOWN --type=mammo -o " + out, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliOutcome run = this->run(c.arguments);
        // A type accepted: the search ran and failed on the network.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(contains(run.err, "Connecting to server ( DOWN )...\n"), c.connectingShown) << run.err;
        // Expected in every case: -q drops the announcement of the connection but not its failure.
        EXPECT_TRUE(contains(run.err, "Connecting to server ( DOWN ) failed.")) << run.err;
        EXPECT_TRUE(contains(run.err, out + " not written")) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(CliSearchOptionsTest, SigintWhileTheNodeIsSilentExits130AndWritesNothingEvenWithKeepPartial) {
    // Both rounds expect the same exit status and no file. Only the wording of the message
    // differs.
    for (const bool keepPartial : {false, true}) {
        SCOPED_TRACE(keepPartial ? "--keep-partial" : "without --keep-partial");
        const std::string out = path("out/stopped.xml");
        const fs::path errFile = m_dir / "stopped-stderr.txt";
        // Both rounds use this name, so the text of the first must not be taken for that of the
        // second.
        fs::remove(errFile);
        testsupport::PeerProcess search;
        // The shell is needed for the redirection. With exec the command takes its place and keeps
        // its process number, so SIGINT reaches velora-cli and the status is its own.
        ASSERT_TRUE(search.start(
            {"/bin/sh", "-c",
             "exec " + commandLine("SILENT -o '" + out + "'" + (keepPartial ? " --keep-partial" : "")) +
                 " 2>'" + errFile.string() + "'"},
            m_dir.path(), m_dir / "stopped-stdout.txt"))
            << search.error();
        // The association request is on its way and waits for an answer that never comes.
        for (auto limit = std::chrono::steady_clock::now() + 30s;
             search.running() && std::chrono::steady_clock::now() < limit && m_silent.acceptPending() == 0;)
            std::this_thread::sleep_for(20ms);
        ::kill(search.pid(), SIGINT);
        // The silent node will not end the wait by answering, so the command must end because of
        // the signal, well within this minute.
        search.waitForExit(60s);
        const int status = search.stop();
        const std::string err = testsupport::readFile(errFile);
        EXPECT_EQ(status, 130) << err;
        EXPECT_EQ(search.output(), "");
        EXPECT_TRUE(contains(err, "cancelling after the series in progress")) << err;
        // Nothing was retrieved: a partial file would hold no report.
        EXPECT_FALSE(fs::exists(out)) << err;
        // The longer text ends with the shorter one, so both rounds check that the output is
        // reported as not written. With --keep-partial the reason must be given as well.
        EXPECT_TRUE(contains(err, keepPartial
                                      ? "stopped before any report was retrieved, " + out + " not written"
                                      : out + " not written"))
            << err;
    }
}

} // namespace
