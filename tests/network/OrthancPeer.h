// An Orthanc server of the test's own on 127.0.0.1 (scratch folder, free ports, Velora's AE
// title its one modality, wrong called AE titles rejected), filled through DCMTK's storescu.
#pragma once

#include "PeerProcess.h"
#include "TestSupport.h"

#include "config/DicomNode.h"

#include <filesystem>
#include <string>
#include <vector>

class OrthancPeer {
public:
    static constexpr const char* kProgram = "/usr/sbin/Orthanc";
    static bool installed();

    // [in] aeTitle: the server's own title; [in] clientAeTitle: the modality allowed to query,
    // and the move destination it knows at 127.0.0.1:clientPort.
    OrthancPeer(std::string aeTitle, std::string clientAeTitle, int clientPort = 5104);
    ~OrthancPeer() { stop(); }
    OrthancPeer(const OrthancPeer&) = delete;
    OrthancPeer& operator=(const OrthancPeer&) = delete;

    // Writes the configuration and waits until the DICOM port accepts connections; a port
    // taken by someone else meanwhile is retried with fresh ones. False with the reason.
    bool start(std::string& error);
    // C-STOREs the files; false with storescu's output when it failed.
    bool store(const std::vector<std::filesystem::path>& files, std::string& error);
    void stop();

    int port() const { return m_dicomPort; }
    const std::string& aeTitle() const { return m_aeTitle; }
    // The server as a configured node of that name, addressed at 127.0.0.1.
    DicomNode node(const std::string& name) const;
    std::string output() const { return m_process.output(); }

private:
    void writeConfiguration() const;

    testsupport::ScratchDir m_dir;
    testsupport::PeerProcess m_process;
    std::string m_aeTitle;
    std::string m_clientAeTitle;
    int m_clientPort;
    int m_dicomPort = 0;
    int m_httpPort = 0;
};
