// Configuration files made to hurt: many thousand nodes, system names and
// columns are read in one walk each, and an own AE title no peer accepts is
// refused with a log line.
#include "config/AppConfig.h"

#include "LogTail.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

class ConfigHostileInputTest : public ::testing::Test {
protected:
    void SetUp() override { SelectSrType(SrType::Ct); }
    void TearDown() override { SelectSrType(SrType::Ct); }

    std::string write(const std::string& body) {
        std::string path = (m_dir / "velora_conf.xml").string();
        testsupport::writeFile(path, "<root>" + body + "</root>");
        return path;
    }

    testsupport::ScratchDir m_dir;
};

TEST_F(ConfigHostileInputTest, TwentyThousandNodesAreAllRead) {
    constexpr int kNodes = 20000;
    std::string nodes = "<Remote_PACS>";
    std::string systems = "<System_Name";
    for (int i = 0; i < kNodes; ++i) {
        const std::string n = std::to_string(i);
        nodes.append("<N").append(n).append(" AE_Title=\"AE").append(n);
        nodes.append("\" IP_Addr=\"127.0.0.1\" IP_Port=\"").append(std::to_string(1 + i)).append("\"/>");
        systems.append(" Name").append(n).append("=\"S").append(n).append("\"");
    }
    nodes += "</Remote_PACS>";
    systems += "/>";
    const std::string path = write(nodes + systems);

    const auto start = std::chrono::steady_clock::now();
    AppConfig config;
    ASSERT_TRUE(config.load(path));
    // A bound that catches a walk from the first child per node (many
    // seconds), not a speed goal.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_EQ(config.nodeCount(), kNodes);
    EXPECT_EQ(config.nodes().front().name(), "N0");
    EXPECT_EQ(config.nodes().back().name(), "N19999");
    EXPECT_EQ(config.nodes().back().aeTitle(), "AE19999");
    EXPECT_EQ(config.nodes().back().port(), "20000");
    ASSERT_EQ(config.systemNames().size(), static_cast<std::size_t>(kNodes));
    EXPECT_EQ(config.systemNames().back(), "S19999");
}

// Blanks around the title are no part of it; a blank or over-long one is refused.
TEST_F(ConfigHostileInputTest, AnOwnAeTitleOver16CharactersOrBlankIsRefused) {
    const struct {
        const char* title;
        const char* kept;
        const char* logged; // nullptr: nothing
    } cases[] = {
        {"SIXTEEN_CHARS_AE", "SIXTEEN_CHARS_AE", nullptr},
        {"  PADDED_TITLE  ", "PADDED_TITLE", nullptr},
        {"SEVENTEEN_CHARS_A", "Velora", "longer than 16 characters"},
        {"A_TITLE_FAR_TOO_LONG_FOR_ANY_PEER", "Velora", "longer than 16 characters"},
        {"    ", "Velora", "own AE title is blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path =
            write("<Velora_param AE_Title=\"" + std::string(c.title) + "\" IP_Port=\"5104\"/>");
        LogTail log;
        AppConfig config;
        EXPECT_TRUE(config.load(path));
        EXPECT_EQ(config.ownAeTitle(), c.kept);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("own AE title")) << log.text();
        }
        // The rest of the parameters is still read.
        EXPECT_EQ(config.ownPort(), 5104);
    }
}

TEST_F(ConfigHostileInputTest, TextLoadsAsAFileLoads) {
    const std::string body =
        "<Velora_param AE_Title=\"TEXT\" IP_Port=\"4242\"/><Remote_PACS><P AE_Title=\"PAE\" "
        "IP_Addr=\"10.0.0.1\" IP_Port=\"104\"/></Remote_PACS>";
    AppConfig fromFile;
    AppConfig fromText;
    ASSERT_TRUE(fromFile.load(write(body)));
    ASSERT_TRUE(fromText.loadText("<root>" + body + "</root>"));
    EXPECT_EQ(fromText.ownAeTitle(), fromFile.ownAeTitle());
    EXPECT_EQ(fromText.ownPort(), 4242);
    ASSERT_EQ(fromText.nodeCount(), 1);
    EXPECT_EQ(fromText.nodes().front().aeTitle(), "PAE");
    EXPECT_FALSE(fromText.loadText("<root><unclosed></root>"));
}

} // namespace
