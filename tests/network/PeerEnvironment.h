// The peers of the network tests, started once per test program: Orthanc with the corpus and
// generated studies, a logging dcmqrscp, and an Implicit-VR-only dcmqrscp with the corpus.
#pragma once

#include "DcmqrscpPeer.h"
#include "NetworkTestSupport.h"
#include "OrthancPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class PeerEnvironment : public ::testing::Environment {
public:
    // Velora's AE title: the modality Orthanc knows and the move destination of the dcmqrscp
    // archives, at 127.0.0.1:ownPort().
    static constexpr const char* kOwnAeTitle = "VELORA";

    struct GeneratedSeries {
        std::string label; // "A1", "A2" (one study), "B", "C", "D"
        nettest::SeriesKey key;
    };

    // Registered with GoogleTest before main runs.
    static PeerEnvironment& instance();
    // Empty when Orthanc and the DCMTK tools are installed, else what is missing.
    static std::string missingPrograms();

    void SetUp() override;
    void TearDown() override;

    // Empty when every peer started and was filled.
    const std::string& error() const { return m_error; }
    OrthancPeer& orthanc() { return *m_orthanc; }
    DcmqrscpPeer& archive() { return *m_archive; }
    DcmqrscpPeer& implicitOnly() { return *m_implicitOnly; }
    // A port free when the peers started, where they send what is moved to kOwnAeTitle.
    int ownPort() const { return m_ownPort; }
    const std::vector<std::filesystem::path>& corpus() const { return m_corpus; }
    const std::vector<GeneratedSeries>& generated() const { return m_generated; }
    // The keys of the generated series with those labels.
    std::vector<nettest::SeriesKey> generatedKeys(const std::vector<std::string>& labels) const;

private:
    bool writeGenerated(std::vector<std::filesystem::path>& files);

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<OrthancPeer> m_orthanc;
    std::unique_ptr<DcmqrscpPeer> m_archive;
    std::unique_ptr<DcmqrscpPeer> m_implicitOnly;
    std::vector<std::filesystem::path> m_corpus;
    std::vector<GeneratedSeries> m_generated;
    std::string m_error;
    int m_ownPort = 0;
};

// In a fixture's SetUp: skips without the programs, fails when the peers did not start.
#define REQUIRE_PEERS()                                                                                      \
    do {                                                                                                     \
        if (const std::string missing = PeerEnvironment::missingPrograms(); !missing.empty())                \
            GTEST_SKIP() << "network peers not installed: " << missing;                                      \
        ASSERT_TRUE(PeerEnvironment::instance().error().empty()) << PeerEnvironment::instance().error();     \
    } while (false)
