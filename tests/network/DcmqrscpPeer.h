// A dcmqrscp archive of the test's own on 127.0.0.1, its database filled by copying files and
// indexing them with dcmqridx; options such as "+xi" shape what it negotiates.
#pragma once

#include "PeerProcess.h"
#include "TestSupport.h"

#include "config/DicomNode.h"

#include <filesystem>
#include <string>
#include <vector>

class DcmqrscpPeer {
public:
    static bool installed();

    // [in] aeTitle: the archive's title, the only called title it accepts.
    // [in] options: given to dcmqrscp before the port.
    explicit DcmqrscpPeer(std::string aeTitle, std::vector<std::string> options = {});
    ~DcmqrscpPeer() { stop(); }
    DcmqrscpPeer(const DcmqrscpPeer&) = delete;
    DcmqrscpPeer& operator=(const DcmqrscpPeer&) = delete;

    // Before start: the one move destination the archive knows, at 127.0.0.1:port. A C-MOVE
    // to any other title ends with status 0xA801.
    void setMoveDestination(std::string aeTitle, int port);
    // Indexes the files, then starts the archive and waits until its port accepts
    // connections. False with the reason.
    bool start(const std::vector<std::filesystem::path>& files, std::string& error);
    void stop();

    int port() const { return m_port; }
    const std::string& aeTitle() const { return m_aeTitle; }
    DicomNode node(const std::string& name) const;
    // What the archive printed; "-d" among the options makes it log each association.
    std::string output() const { return m_process.output(); }

private:
    testsupport::ScratchDir m_dir;
    testsupport::PeerProcess m_process;
    std::string m_aeTitle;
    std::vector<std::string> m_options;
    std::string m_destinationAeTitle; // empty: no move destination
    int m_destinationPort = 0;
    int m_port = 0;
};
