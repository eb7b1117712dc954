// velora-cli listen as a user runs it, with DCMTK's storescu as the sender:
// what -o keeps, what is refused and how the sender hears of it.
#include "PeerProcess.h"
#include "TestSupport.h"

#include "SrPresets.h"
#include "SrWriter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testsupport::PeerProcess;

namespace {

// The listener's own title, which the sender has to call.
constexpr const char* kOwnTitle = "VELORA_LISTEN";
// The one sender the configuration knows; any other calling title is a stranger.
constexpr const char* kNodeTitle = "PACS_NODE";
// Longer than each of storescu's own 10 s limits, so that it can normally report a timeout itself
// before it is stopped.
constexpr auto kPeerTimeout = std::chrono::seconds(30);

// Gives each test its own folder, port, configuration and listener. A test calls listen first,
// then sends reports with store, and stops the listener before it reads the final output.
class CliListenTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = testsupport::freeTcpPort();
        ASSERT_NE(m_port, 0);
        m_config = m_dir / "velora_conf.xml";
        // Only the parts the listener needs here: its title, its port, and one known node at the
        // local address.
        testsupport::writeFile(
            m_config, std::string("<root><Velora_param AE_Title=\"") + kOwnTitle + "\" IP_Port=\"" +
                          std::to_string(m_port) + "\" Time_out=\"5\"/><Remote_PACS><PACS AE_Title=\"" +
                          kNodeTitle + "\" IP_Addr=\"127.0.0.1\" IP_Port=\"104\"/></Remote_PACS></root>");
    }

    // Starts listen with the extra arguments; false when it does not come up.
    bool listen(const std::vector<std::string>& extra) {
        std::vector<std::string> argv{VELORA_CLI, "listen", "--type", "ct", "--config", m_config.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The port has to be open before a report is sent, or storescu would fail to connect and
        // look as if it had been refused.
        return m_listener.start(argv, m_dir.path(), m_dir / "listen.out") &&
               m_listener.waitForPort(m_port, std::chrono::seconds(10));
    }

    // Sends one file under the given calling title and waits for storescu to end. The -v makes it
    // print the answer it got, which the tests search for the reason of a refusal.
    PeerProcess::Completion store(const std::string& calling, const fs::path& file) {
        return PeerProcess::runToCompletion({"storescu", "-v", "-aet", calling, "-aec", kOwnTitle, "-to",
                                             "10", "-ta", "10", "-td", "10", "127.0.0.1",
                                             std::to_string(m_port), file.string()},
                                            kPeerTimeout);
    }

    // Writes a dose report into the scratch folder. The patient ID comes from the name, "ct"
    // giving "PAT-ct" in ct.dcm, so that a kept file can be traced to the report it came from even
    // when two share a UID.
    fs::path report(const std::string& name, const std::string& sopInstanceUid, bool projection = false) {
        SrHeader header;
        header.patientId = "PAT-" + name;
        header.sopInstanceUid = sopInstanceUid;
        fs::path path = m_dir / (name + ".dcm");
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed write is
        // reported and the test goes on.
        EXPECT_TRUE(
            writeDoseSr(path.string(), header, projection ? makeProjectionReport({}) : makeCtReport({})));
        return path;
    }

    // Members are destroyed in reverse order, so the listener goes before the folder it runs in.
    testsupport::ScratchDir m_dir;
    fs::path m_config;
    int m_port = 0;
    PeerProcess m_listener;
};

TEST_F(CliListenTest, KeptReportsAreWrittenByTheirUidAndRefusedOnesAreFailuresForTheSender) {
    const fs::path kept = m_dir / "kept";
    fs::create_directory(kept);
    ASSERT_TRUE(listen({"-o", kept.string()})) << m_listener.output();

    const std::string uid = "1.2.826.0.1.3680043.10.1234.90.1.1";
    const auto stored = store(kNodeTitle, report("ct", uid));
    EXPECT_EQ(stored.exitStatus, 0) << stored.output;
    const fs::path written = kept / (uid + ".dcm");
    // Looked for as soon as storescu has ended, without a wait: the listener has to have written
    // the report by the time the sender is done.
    ASSERT_TRUE(fs::exists(written)) << m_listener.output();
    DcmFileFormat file;
    // Loading it shows that a readable DICOM file was written, not just a name created.
    ASSERT_TRUE(file.loadFile(written.c_str()).good());
    OFString patient;
    file.getDataset()->findAndGetOFString(DCM_PatientID, patient);
    EXPECT_EQ(patient, "PAT-ct");

    // Not of the listened type, and a stranger that gets no storage at all.
    const auto refused = store(kNodeTitle, report("xray", "1.2.826.0.1.3680043.10.1234.90.1.2", true));
    EXPECT_NE(refused.exitStatus, 0) << refused.output;
    EXPECT_NE(refused.output.find("Refused: SOPClassNotSupported"), std::string::npos) << refused.output;
    const auto stranger = store("STRANGER", report("stranger", "1.2.826.0.1.3680043.10.1234.90.1.3"));
    EXPECT_NE(stranger.exitStatus, 0) << stranger.output;

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kept))
        files.push_back(entry.path());
    // Neither the refused report nor the stranger's may leave a file, not even a partial one.
    EXPECT_EQ(files, std::vector<fs::path>{written});
    EXPECT_EQ(m_listener.stop(), 0) << m_listener.output();
    // Taken after the stop, so that everything the listener said is in it.
    const std::string said = m_listener.output();
    EXPECT_NE(said.find("report written: " + written.string()), std::string::npos) << said;
}

// Two reports under one SOP Instance UID: the second is written beside the
// first, never over it; the same report again is already kept.
TEST_F(CliListenTest, ASecondReportOfTheSameUidIsKeptBesideTheFirst) {
    const fs::path kept = m_dir / "kept";
    fs::create_directory(kept);
    ASSERT_TRUE(listen({"-o", kept.string()})) << m_listener.output();
    const std::string uid = "1.2.826.0.1.3680043.10.1234.92.1.1";
    const fs::path first = report("first", uid);
    // The steps build on each other: each expects the files of the ones before it. The last sends
    // the first report again when "_2" exists already, and must not add a "_3".
    const struct {
        fs::path file;
        std::vector<std::string> files; // in kept afterwards
    } steps[] = {
        {first, {uid + ".dcm"}},
        {report("other-patient", uid), {uid + ".dcm", uid + "_2.dcm"}},
        {first, {uid + ".dcm", uid + "_2.dcm"}},
    };
    for (const auto& step : steps) {
        const auto stored = store(kNodeTitle, step.file);
        // The sender is told of success in all three steps, also when the report was already kept.
        EXPECT_EQ(stored.exitStatus, 0) << stored.output;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(kept))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order. Sorted, the plain name comes first, because '.'
        // is before '_' in ASCII.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, step.files) << m_listener.output();
    }
    // The names alone would not show an overwritten file; the patient IDs prove that the first
    // report kept its place and the second went beside it.
    for (const auto& [name, patientId] : {std::pair<std::string, std::string>{uid + ".dcm", "PAT-first"},
                                          {uid + "_2.dcm", "PAT-other-patient"}}) {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile((kept / name).c_str()).good()) << name;
        OFString patient;
        file.getDataset()->findAndGetOFString(DCM_PatientID, patient);
        EXPECT_EQ(patient, patientId.c_str()) << name;
    }
    EXPECT_EQ(m_listener.stop(), 0) << m_listener.output();
    EXPECT_NE(m_listener.output().find("another report with SOP Instance UID " + uid), std::string::npos)
        << m_listener.output();
}

TEST_F(CliListenTest, WithoutAFolderItSaysThatItKeepsNothingAndABadFolderEndsIt) {
    ASSERT_TRUE(listen({})) << m_listener.output();
    // Reports are still accepted without -o, so the sender sees a normal success.
    EXPECT_EQ(store(kNodeTitle, report("ct", "1.2.826.0.1.3680043.10.1234.91.1.1")).exitStatus, 0);
    EXPECT_EQ(m_listener.stop(), 0);
    EXPECT_NE(m_listener.output().find("received reports are not kept; give -o DIR to keep them"),
              std::string::npos)
        << m_listener.output();

    // Runs after the first listener has stopped, as both use the same port. The folder "missing"
    // is not created anywhere, and the program has to end by itself with status 1 instead of
    // listening until the timeout.
    const auto missing = PeerProcess::runToCompletion(
        {VELORA_CLI, "listen", "--config", m_config.string(), "-o", (m_dir / "missing").string()},
        kPeerTimeout);
    EXPECT_EQ(missing.exitStatus, 1) << missing.output;
    EXPECT_NE(missing.output.find("is not a writable folder"), std::string::npos) << missing.output;
}

} // namespace
