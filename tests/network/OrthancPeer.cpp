/*
 * Runs an Orthanc server as a DICOM peer and fills it over the network. start() picks two free
 * ports, writes them with the titles into a JSON configuration, launches the server and waits for
 * its DICOM port. store() then sends files to that port with storescu, so it needs a start() that
 * returned true, and so does node(), which hands the same port to the client. Storage, index,
 * configuration and log all live in the scratch directory.
 */
#include "OrthancPeer.h"

#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::PeerProcess;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStoreLimit = std::chrono::seconds(60);
constexpr int kStartAttempts = 3;

} // namespace

// Orthanc is looked for at one fixed path, the same one start() launches, while storescu is
// searched for by name.
bool OrthancPeer::installed() {
    return ::access(kProgram, X_OK) == 0 && !PeerProcess::findProgram("storescu").empty();
}

OrthancPeer::OrthancPeer(std::string aeTitle, std::string clientAeTitle, int clientPort)
    : m_aeTitle(std::move(aeTitle)), m_clientAeTitle(std::move(clientAeTitle)), m_clientPort(clientPort) {}

// Reads both port members, so start() must have chosen them before the call. The titles and the
// storage path go into the JSON text unescaped and must hold no quote or backslash.
void OrthancPeer::writeConfiguration() const {
    const std::string storage = (m_dir / "storage").string();
    // No plugins and no remote access: the server answers this test alone. The client's port
    // is where a C-MOVE to its title goes.
    testsupport::writeFile(m_dir / "orthanc.json", "{\n"
                                                   "  \"Name\": \"VeloraTestPeer\",\n"
                                                   "  \"StorageDirectory\": \"" +
                                                       storage +
                                                       "\",\n"
                                                       "  \"IndexDirectory\": \"" +
                                                       storage +
                                                       "\",\n"
                                                       "  \"DicomAet\": \"" +
                                                       m_aeTitle +
                                                       "\",\n"
                                                       "  \"DicomPort\": " +
                                                       std::to_string(m_dicomPort) +
                                                       ",\n"
                                                       "  \"HttpPort\": " +
                                                       std::to_string(m_httpPort) +
                                                       ",\n"
                                                       "  \"RemoteAccessAllowed\": false,\n"
                                                       "  \"AuthenticationEnabled\": false,\n"
                                                       "  \"DicomCheckCalledAet\": true,\n"
                                                       "  \"DicomAlwaysAllowStore\": true,\n"
                                                       "  \"DicomModalities\": { \"velora\": [ \"" +
                                                       m_clientAeTitle + "\", \"127.0.0.1\", " +
                                                       std::to_string(m_clientPort) +
                                                       " ] },\n"
                                                       "  \"Plugins\": []\n"
                                                       "}\n");
}

bool OrthancPeer::start(std::string& error) {
    fs::create_directories(m_dir / "storage");
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_dicomPort = testsupport::freeTcpPort();
        m_httpPort = testsupport::freeTcpPort();
        // The two ports are asked for separately and could come out equal, which the server could
        // not bind twice. A 0 means no port was found; either case uses up one attempt.
        if (m_dicomPort == 0 || m_httpPort == 0 || m_dicomPort == m_httpPort)
            continue;
        // Written again in every attempt that has its ports, since the file has to name the ports
        // just picked.
        writeConfiguration();
        if (!m_process.start({kProgram, (m_dir / "orthanc.json").string()}, m_dir.path(),
                             m_dir / "orthanc.log")) {
            error = m_process.error();
            return false;
        }
        // Only the DICOM port is waited for; the HTTP port has to be distinct, but no method here
        // talks to it.
        if (m_process.waitForPort(m_dicomPort, kStartLimit))
            return true;
        m_process.stop();
    }
    error = "Orthanc did not start:\n" + m_process.output();
    return false;
}

// The calling title STORESCU is not the configured modality; the server takes its files because
// DicomAlwaysAllowStore is true. The called title must be the server's own, as DicomCheckCalledAet
// is on. All files go in one storescu run, which has to finish within kStoreLimit.
bool OrthancPeer::store(const std::vector<fs::path>& files, std::string& error) {
    std::vector<std::string> argv{
        "storescu", "-aet", "STORESCU", "-aec", m_aeTitle, "127.0.0.1", std::to_string(m_dicomPort)};
    for (const fs::path& file : files)
        argv.push_back(file.string());
    const PeerProcess::Completion sent = PeerProcess::runToCompletion(argv, kStoreLimit);
    // storescu ends with 0 even when single stores fail; those print error lines.
    if (sent.exitStatus == 0 && sent.output.find("E: ") == std::string::npos)
        return true;
    error = "storescu failed:\n" + sent.output;
    return false;
}

void OrthancPeer::stop() {
    m_process.stop();
}

DicomNode OrthancPeer::node(const std::string& name) const {
    DicomNode node;
    node.setName(name);
    node.setAeTitle(m_aeTitle);
    node.setPort(std::to_string(m_dicomPort));
    node.setIpAddress("127.0.0.1");
    return node;
}
