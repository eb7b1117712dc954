/*
 * Runs a dcmqrscp process as the query and retrieve peer of a test. start() copies the given files
 * into a database folder inside the scratch directory, has dcmqridx index the copies, then writes
 * a configuration and launches the server on a free port. The options and the move destination are
 * read inside start(), so both must be set before it. The port chosen there is the one node() puts
 * into the client's node, so ask for the node once start() has returned true.
 */
#include "DcmqrscpPeer.h"

namespace fs = std::filesystem;
using testsupport::PeerProcess;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kIndexLimit = std::chrono::seconds(60);
constexpr int kStartAttempts = 3;

} // namespace

bool DcmqrscpPeer::installed() {
    return !PeerProcess::findProgram("dcmqrscp").empty() && !PeerProcess::findProgram("dcmqridx").empty();
}

DcmqrscpPeer::DcmqrscpPeer(std::string aeTitle, std::vector<std::string> options)
    : m_aeTitle(std::move(aeTitle)), m_options(std::move(options)) {}

void DcmqrscpPeer::setMoveDestination(std::string aeTitle, int port) {
    m_destinationAeTitle = std::move(aeTitle);
    m_destinationPort = port;
}

bool DcmqrscpPeer::start(const std::vector<fs::path>& files, std::string& error) {
    const fs::path database = m_dir / "db";
    fs::create_directories(database);
    std::vector<std::string> index{"dcmqridx", database.string()};
    int number = 0;
    for (const fs::path& file : files) {
        // Numbered names: the corpus and generated files may share a name.
        const fs::path copy = database / (std::to_string(++number) + ".dcm");
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        index.push_back(copy.string());
    }
    // Without files dcmqridx is not run and the server starts on an empty database folder, ready
    // to be filled by C-STORE or left empty.
    if (!files.empty()) {
        const PeerProcess::Completion indexed = PeerProcess::runToCompletion(index, kIndexLimit);
        if (indexed.exitStatus != 0) {
            error = "dcmqridx failed:\n" + indexed.output;
            return false;
        }
    }

    // A port that was free when asked for can be taken before dcmqrscp binds it, so a new attempt
    // picks a new port and rewrites the configuration to match.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = testsupport::freeTcpPort();
        if (m_port == 0)
            continue;
        // Read-only, any calling title: only the called title is checked. The host table only
        // names the move destination.
        const std::string hosts = m_destinationAeTitle.empty()
                                      ? std::string()
                                      : "destination = (" + m_destinationAeTitle + ", 127.0.0.1, " +
                                            std::to_string(m_destinationPort) + ")\n";
        testsupport::writeFile(m_dir / "dcmqrscp.cfg",
                               "NetworkTCPPort  = " + std::to_string(m_port) +
                                   "\nMaxPDUSize      = 16384\nMaxAssociations = 16\n\n"
                                   "HostTable BEGIN\n" +
                                   hosts +
                                   "HostTable END\n\n"
                                   "VendorTable BEGIN\nVendorTable END\n\n"
                                   "AETable BEGIN\n" +
                                   m_aeTitle + "  " + database.string() +
                                   "  R  (200, 1024mb)  ANY\nAETable END\n");
        // The default forking mode: --single-process of DCMTK 3.6.7 crashes after the first
        // association.
        std::vector<std::string> argv{"dcmqrscp", "-c", (m_dir / "dcmqrscp.cfg").string()};
        // The port is the positional argument of dcmqrscp and comes last, after the options.
        argv.insert(argv.end(), m_options.begin(), m_options.end());
        argv.push_back(std::to_string(m_port));
        // A program that cannot be launched fails at once: another port would not help.
        if (!m_process.start(argv, m_dir.path(), m_dir / "dcmqrscp.log")) {
            error = m_process.error();
            return false;
        }
        if (m_process.waitForPort(m_port, kStartLimit))
            return true;
        // The same process object and log path serve the next attempt, so this process has to end
        // first.
        m_process.stop();
    }
    error = "dcmqrscp did not start:\n" + m_process.output();
    return false;
}

void DcmqrscpPeer::stop() {
    m_process.stop();
}

DicomNode DcmqrscpPeer::node(const std::string& name) const {
    DicomNode node;
    node.setName(name);
    node.setAeTitle(m_aeTitle);
    node.setPort(std::to_string(m_port));
    node.setIpAddress("127.0.0.1");
    return node;
}
