// velora-cli echo and find as a user runs them against a configured Orthanc node: what they
// print and their exit status.
#include "PeerEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CliRun = testsupport::CommandRun;

// Runs the built binary; standard error (usage texts) is dropped, the exit
// status tells them apart.
CliRun run(const char* command, const std::vector<std::string>& args) {
    // Each argument is put in single quotes, so the shell passes GEN-* and empty strings on
    // unchanged. The quotes are not escaped, so an argument must not contain a single quote
    // itself.
    std::string line = std::string(VELORA_CLI) + " " + command;
    for (const std::string& arg : args)
        line += " '" + arg + "'";
    return testsupport::runCommand(line);
}

// Standard error as well, where search prints the texts of the window.
CliRun runWithErrors(const char* command, const std::vector<std::string>& args) {
    std::string line = std::string(VELORA_CLI) + " " + command;
    for (const std::string& arg : args)
        line += " '" + arg + "'";
    // The parentheses make the redirection cover the whole command before runCommand deals with
    // the output, so both streams end up in out, in the order they were written.
    return testsupport::runCommand("(" + line + " 2>&1)");
}

// The fixture object is made anew for each test, so every test has its own directory and
// configuration, while the peers behind PeerEnvironment are shared.
class CliCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEERS();
        const DicomNode orthanc = PeerEnvironment::instance().orthanc().node("PACS");
        // Nothing is started on this port, so the node DOWN stands for a host that refuses the
        // connection.
        const std::string down = std::to_string(testsupport::freeTcpPort());
        // PACS is the right node. WRONG reaches the same Orthanc port under an AE title that is
        // not Orthanc's, and DOWN has no listener. The order of the three matters: the last test
        // expects them listed as PACS, WRONG, DOWN.
        testsupport::writeFile(m_dir / "velora_conf.xml",
                               std::string("<root><Velora_param AE_Title=\"") + PeerEnvironment::kOwnAeTitle +
                                   "\" IP_Port=\"" + std::to_string(PeerEnvironment::instance().ownPort()) +
                                   "\" Time_out=\"5\"/><Remote_PACS>"
                                   "<PACS AE_Title=\"" +
                                   orthanc.aeTitle() + "\" IP_Addr=\"127.0.0.1\" IP_Port=\"" +
                                   orthanc.port() +
                                   "\"/>"
                                   "<WRONG AE_Title=\"NOT_ORTHANC\" IP_Addr=\"127.0.0.1\" IP_Port=\"" +
                                   orthanc.port() +
                                   "\"/>"
                                   "<DOWN AE_Title=\"ANYONE\" IP_Addr=\"127.0.0.1\" IP_Port=\"" +
                                   down +
                                   "\"/>"
                                   "</Remote_PACS></root>");
        m_config = (m_dir / "velora_conf.xml").string();
    }

    testsupport::ScratchDir m_dir;
    std::string m_config;
};

// The exit status has three values here: 0 for a node that answers, 1 for one that does not, and 2
// for a command line that is refused before anything is printed to standard output.
TEST_F(CliCommandTest, EchoPrintsTheStatusTextsAndExitsByTheAnswer) {
    const CliRun answered = run("echo", {"PACS", "--config", m_config});
    EXPECT_EQ(answered.status, 0);
    EXPECT_EQ(answered.out, "Checking for Server ( PACS )...\nServer ( PACS ) is responding.\n");

    // The options come before the node name this time; the position must not matter.
    const CliRun silent = run("echo", {"--config", m_config, "DOWN"});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.out, "Checking for Server ( DOWN )...\nServer ( DOWN ) does not respond.\n");

    // In turn: a node that is not configured, no node at all, two nodes, and an option echo does
    // not know.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"NOSUCH", "--config", m_config},
                                               {"--config", m_config},
                                               {"PACS", "DOWN", "--config", m_config},
                                               {"PACS", "--frobnicate"}}) {
        const CliRun refused = run("echo", args);
        EXPECT_EQ(refused.status, 2) << args.front();
        EXPECT_EQ(refused.out, "") << args.front();
    }
    EXPECT_EQ(run("echo", {"--help"}).status, 0);
}

TEST_F(CliCommandTest, FindPrintsTheSeriesOrTheTextTheWindowWouldShow) {
    // The UIDs come from the generated series' key, so the expected row follows the test data
    // instead of repeating it.
    const nettest::SeriesKey b = PeerEnvironment::instance().generatedKeys({"B"}).front();
    const CliRun one = run("find", {"PACS", "--config", m_config, "--patient-id", "GEN-B"});
    EXPECT_EQ(one.status, 0);
    // A row has eight columns, and an empty one still takes its tab. The double tabs here are the
    // empty patient name, study description and series description.
    EXPECT_EQ(one.out, b.patientId + "\t\t20220615\t\tSR\t\t" + b.seriesUid + "\t" + b.studyUid + "\n");

    // GEN-* alone is wider than series B; the June range around 20220615 and the gender must
    // narrow it to the same single row. Dates are given with dashes but printed without.
    const CliRun dated =
        run("find", {"PACS", "--config", m_config, "--patient-id", "GEN-*", "--study-date-from", "2022-06-01",
                     "--study-date-to", "2022-06-30", "--gender", "Female"});
    EXPECT_EQ(dated.status, 0);
    EXPECT_EQ(dated.out, one.out);

    const CliRun headed = run("find", {"PACS", "--config", m_config, "--header", "--patient-id", "GEN-B"});
    EXPECT_EQ(headed.status, 0);
    EXPECT_EQ(headed.out, "PatientID\tPatientName\tStudyDate\tStudyDescription\tModality\tSeriesDescription\t"
                          "SeriesInstanceUID\tStudyInstanceUID\n" +
                              one.out);

    // For find, an empty result is a success without output; search, tested below, exits with 1
    // when nothing matches.
    const CliRun none = run("find", {"PACS", "--config", m_config, "--patient-id", "NOBODY"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");

    // A node that turns the caller away counts as a failure just as an unreachable one does, and
    // neither leaves a partial listing.
    const CliRun rejected = run("find", {"WRONG", "--config", m_config});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.out, "");

    const CliRun down = run("find", {"DOWN", "--config", m_config});
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.out, "");

    EXPECT_EQ(run("find", {"PACS", "--config", m_config, "--gender", "Nobody"}).status, 2);
    EXPECT_EQ(run("find", {"NOSUCH", "--config", m_config}).status, 2);
    EXPECT_EQ(run("find", {"--help"}).status, 0);
}

TEST_F(CliCommandTest, SearchRetrievesTheReportsAndSavesTheWorkspace) {
    const nettest::SeriesKey b = PeerEnvironment::instance().generatedKeys({"B"}).front();
    const std::string out = (m_dir / "found.xml").string();
    // The closing counts go to standard error, so the variant that merges both streams is needed.
    const CliRun found =
        runWithErrors("search", {"PACS", "--config", m_config, "--patient-id", "GEN-B", "-o", out});
    EXPECT_EQ(found.status, 0) << found.out;
    EXPECT_NE(found.out.find("Search completed.   [ 1 ] retrieved, [ 0 ] filtered out."), std::string::npos)
        << found.out;
    const std::string saved = testsupport::readFile(out);
    EXPECT_NE(saved.find("SeriesInstanceUID=\"" + b.seriesUid + "\""), std::string::npos)
        << saved.substr(0, 400);

    // The output path still holds the first search's file, so only the status and the text can be
    // checked here.
    const CliRun none =
        runWithErrors("search", {"PACS", "--config", m_config, "--patient-id", "NOBODY", "-o", out});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("Report not found on server ( PACS )."), std::string::npos) << none.out;
    EXPECT_EQ(run("search", {"PACS", "-o", out}).status, 2);
}

} // namespace

namespace {

TEST_F(CliCommandTest, AnUnknownNodeIsNamedWithTheConfiguredOnes) {
    const std::string out = (m_dir / "unknown.xml").string();
    for (const char* command : {"echo", "find", "search"}) {
        SCOPED_TRACE(command);
        std::string line = std::string(VELORA_CLI) + " " + command + " NOSUCH --config '" + m_config + "'";
        // Only search takes an output file. The check after the loop shows that the refusal came
        // before anything was written.
        if (std::string(command) == "search")
            line += " -o '" + out + "'";
        // Standard error is what names them; runCommand keeps standard output only.
        const CliRun refused = testsupport::runCommand("(" + line + " 2>&1)");
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.out.find("no DICOM node 'NOSUCH'; configured: PACS, WRONG, DOWN"),
                  std::string::npos)
            << refused.out;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
