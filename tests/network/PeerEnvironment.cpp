/*
 * Sets up the three peers once for the whole test program and removes them at the end. The
 * environment registers itself during static initialization; SetUp() then writes the generated SR
 * files, starts the peers and fills two of them. The keys of the generated files are kept, so that
 * tests can compare them with what a query returns. A failure is not reported here but stored in
 * m_error, which REQUIRE_PEERS checks in each fixture that uses it.
 */
#include "PeerEnvironment.h"

#include "SrPresets.h"
#include "SrWriter.h"

namespace fs = std::filesystem;

namespace {

// Set by the initializer below and not owned here; instance() dereferences it, so it is valid from
// that point until GoogleTest deletes the environment.
PeerEnvironment* g_instance = nullptr;

// GoogleTest owns and deletes it.
[[maybe_unused]] ::testing::Environment* const g_registered = [] {
    g_instance = new PeerEnvironment;
    return ::testing::AddGlobalTestEnvironment(g_instance);
}();

// One row per SR file. Rows that share a study UID are series of one study: A1 and A2 make the
// five rows below four studies.
struct GeneratedStudy {
    const char* label;
    const char* patientId;
    const char* sex;
    const char* studyDate;
    const char* studyUid;
    const char* seriesUid;
};

// Patients no vendor file uses, so that "GEN-*" selects exactly these. The lower-case "o" is
// what some modalities send for Other.
const GeneratedStudy kGenerated[] = {
    {"A1", "GEN-A", "M", "20220301", "1.2.826.0.1.3680043.10.1234.77.1",
     "1.2.826.0.1.3680043.10.1234.77.1.1"},
    {"A2", "GEN-A", "M", "20220301", "1.2.826.0.1.3680043.10.1234.77.1",
     "1.2.826.0.1.3680043.10.1234.77.1.2"},
    {"B", "GEN-B", "F", "20220615", "1.2.826.0.1.3680043.10.1234.77.2", "1.2.826.0.1.3680043.10.1234.77.2.1"},
    {"C", "GEN-C", "o", "20220620", "1.2.826.0.1.3680043.10.1234.77.3", "1.2.826.0.1.3680043.10.1234.77.3.1"},
    {"D", "GEN-D", "", "20221201", "1.2.826.0.1.3680043.10.1234.77.4", "1.2.826.0.1.3680043.10.1234.77.4.1"},
};

} // namespace

PeerEnvironment& PeerEnvironment::instance() {
    return *g_instance;
}

std::string PeerEnvironment::missingPrograms() {
    std::string missing;
    if (!OrthancPeer::installed())
        missing += std::string(OrthancPeer::kProgram) + " (with storescu) ";
    if (!DcmqrscpPeer::installed())
        missing += "dcmqrscp/dcmqridx ";
    return missing;
}

// Appends to two lists: files gets the paths to send, m_generated the label and keys of the same
// series. It stops at the first file that cannot be written, with the reason in m_error.
bool PeerEnvironment::writeGenerated(std::vector<fs::path>& files) {
    for (const GeneratedStudy& study : kGenerated) {
        SrHeader header;
        header.patientId = study.patientId;
        header.patientSex = study.sex;
        header.studyDate = study.studyDate;
        header.studyInstanceUid = study.studyUid;
        header.seriesInstanceUid = study.seriesUid;
        const fs::path file = *m_dir / (std::string(study.label) + ".dcm");
        std::string reason;
        if (!writeDoseSr(file.string(), header, makeCtReport({}), &reason)) {
            m_error = "cannot write " + file.string() + ": " + reason;
            return false;
        }
        files.push_back(file);
        m_generated.push_back({study.label, {study.patientId, study.studyUid, study.seriesUid}});
    }
    return true;
}

// Returns without an error when programs are missing, so that tests skip instead of failing. The
// peer pointers stay empty then, and the accessors that dereference them must not be used.
void PeerEnvironment::SetUp() {
    if (!missingPrograms().empty())
        return;
    m_dir = std::make_unique<testsupport::ScratchDir>();
    m_corpus = testsupport::allRdsrFiles();
    // A copy, because writeGenerated() appends to it while m_corpus must keep just the corpus for
    // the Implicit VR archive.
    std::vector<fs::path> everything = m_corpus;
    if (!writeGenerated(everything))
        return;

    // One port for all three peers, so a C-MOVE to kOwnAeTitle ends at the same place whichever
    // peer it is asked of.
    m_ownPort = testsupport::freeTcpPort();
    m_orthanc = std::make_unique<OrthancPeer>("ORTHANC_QR", kOwnAeTitle, m_ownPort);
    m_archive = std::make_unique<DcmqrscpPeer>("QR_ARCHIVE", std::vector<std::string>{"-d"});
    // +xi: Implicit VR Little Endian is the only transfer syntax it accepts, for every context.
    m_implicitOnly = std::make_unique<DcmqrscpPeer>("QR_IMPLICIT", std::vector<std::string>{"+xi"});
    m_archive->setMoveDestination(kOwnAeTitle, m_ownPort);
    m_implicitOnly->setMoveDestination(kOwnAeTitle, m_ownPort);
    std::string error;
    // The chain stops at the first failure, which leaves its reason in error. Orthanc must be
    // running before it can store; the logging archive starts empty.
    if (!m_orthanc->start(error) || !m_orthanc->store(everything, error) || !m_archive->start({}, error) ||
        !m_implicitOnly->start(m_corpus, error))
        m_error = error.empty() ? "a peer did not start" : error;
}

// Resetting an empty pointer does nothing, so this also works when SetUp() returned early.
void PeerEnvironment::TearDown() {
    // Peers first, while their folders still exist.
    m_orthanc.reset();
    m_archive.reset();
    m_implicitOnly.reset();
    m_dir.reset();
}

// Keys come in the order of the labels asked for, and a label that matches no series adds nothing.
std::vector<nettest::SeriesKey> PeerEnvironment::generatedKeys(const std::vector<std::string>& labels) const {
    std::vector<nettest::SeriesKey> keys;
    for (const std::string& label : labels)
        for (const GeneratedSeries& series : m_generated)
            if (series.label == label)
                keys.push_back(series.key);
    return keys;
}
