/*
 * Checks how the configuration object reads, corrects, changes and writes its XML file, mostly by
 * loading a small file, saving it and parsing the result again. The fixture writes each
 * configuration into a scratch folder and reads it back from there. Column lists hold pointers
 * into the attribute dictionary of their SR type, so tests compare labels or the pointers
 * themselves. The selected SR type, the trace level and the association limits are shared by the
 * whole process, and a test that changes them must leave them at their defaults.
 */
#include "config/AppConfig.h"
#include "XmlNodeLists.h"

#include "dose/DoseDictionary.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// The order matters: the saved column sets are expected in this order, and a test below pairs them
// with these types by index.
const SrType kTypes[] = {SrType::Ct, SrType::ProjectionXray, SrType::Mammography};

// Turns the attribute pointers into labels, so a failed comparison prints readable names. Order
// and duplicates are kept.
std::vector<std::string> labelsOf(const AttributeList& columns) {
    std::vector<std::string> labels;
    for (const DoseAttribute* attribute : columns.Entries())
        labels.push_back(attribute->GetLabel());
    return labels;
}

// The labels of a whole dictionary in its own order, which is also what a default column list must
// show.
std::vector<std::string> dictionaryLabels(SrType type) {
    std::vector<std::string> labels;
    for (const DoseAttribute& attribute : DictionaryOf(type))
        labels.push_back(attribute.GetLabel());
    return labels;
}

// Default columns are the complete dictionary of the type. The type of the list is checked as
// well, since equal labels alone would not tell which type it belongs to.
void expectDefaultColumns(const AppConfig& config) {
    for (const SrType type : kTypes) {
        SCOPED_TRACE(GetReportedNameOf(type));
        EXPECT_EQ(config.columnsOf(type).GetSrType(), type);
        EXPECT_EQ(labelsOf(config.columnsOf(type)), dictionaryLabels(type));
    }
}

// The selected type and the trace level outlive any AppConfig object. They are reset before a
// test, so that it does not depend on earlier ones, and after it, so that other tests in the
// process find the defaults.
class AppConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectSrType(SrType::Ct);
        AppConfig::setFullTrace(0);
    }
    void TearDown() override {
        SelectSrType(SrType::Ct);
        AppConfig::setFullTrace(0);
    }

    // A configuration file with these Velora_param attributes and body.
    std::string writeConfig(const std::string& parameters, const std::string& body = "") {
        // The name is fixed, so a second call in the same test replaces the first file and a path
        // obtained earlier stays valid.
        const fs::path path = m_dir / "velora_conf.xml";
        writeFile(path, "<root><Velora_param " + parameters + "/>" + body + "</root>");
        return path.string();
    }

    // Parses the file again at each call. The document is a member so that it outlives the
    // returned node; the next call loads over it, so nodes from an earlier call should not be used
    // after that. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    XmlNode savedRoot() {
        EXPECT_TRUE(m_saved.load((m_dir / "velora_conf.xml").string()));
        return m_saved.documentElement();
    }

    ScratchDir m_dir;
    XmlDocument m_saved;
};

TEST_F(AppConfigTest, NoFileGivesDefaultsAndTheFirstSaveWritesThem) {
    const std::string path = (m_dir / "velora_conf.xml").string();
    AppConfig config;
    // Loading fails without a file, but the path is remembered, and the save further down writes
    // to it.
    EXPECT_FALSE(config.load(path));
    EXPECT_EQ(config.path(), path);
    EXPECT_EQ(config.ownAeTitle(), "Velora");
    EXPECT_EQ(config.ownPort(), 5104);
    EXPECT_EQ(config.timeoutSeconds(), 5);
    EXPECT_EQ(AppConfig::fullTrace(), 0);
    // Empty only because no file was read. Once a file is loaded without this attribute, the value
    // is ISO_IR 100, as a later test shows.
    EXPECT_EQ(config.characterSet(), "");
    EXPECT_EQ(config.lastSrType(), "");
    EXPECT_EQ(config.nodeCount(), 0);
    EXPECT_TRUE(config.systemNames().empty());
    expectDefaultColumns(config);
    EXPECT_EQ(config.currentColumns().GetSrType(), SrType::Ct);

    ASSERT_TRUE(config.save());
    const XmlNode root = savedRoot();
    // Only two elements are written: empty lists of nodes and system names leave no element
    // behind.
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"Velora_param", "Display_Volumn"}));
    const XmlNode parameters = root.select("Velora_param");
    // The character set and the last type are still empty and are therefore not written as
    // attributes.
    EXPECT_EQ(attributeNames(parameters),
              (std::vector<std::string>{"AE_Title", "IP_Port", "Time_out", "Full_Trace"}));
    EXPECT_EQ(attributeValues(parameters), (std::vector<std::string>{"Velora", "5104", "5", "0"}));
    const XmlNode display = root.select("Display_Volumn");
    EXPECT_EQ(childNames(display),
              (std::vector<std::string>{"Computed_Tomography_X-ray", "Projection_X-Ray", "Mammography"}));
    for (int t = 0; t < 3; ++t) {
        const XmlNode set = display.child(t);
        SCOPED_TRACE(set.elementName());
        // A default column list is written out in full, one attribute per column.
        EXPECT_EQ(attributeValues(set), dictionaryLabels(kTypes[t]));
        ASSERT_GT(set.attributeCount(), 1);
        EXPECT_EQ(set.attributeName(0), "Display0");
        // Numbering starts at 0, so with n attributes the last one is named Display followed by n
        // - 1.
        EXPECT_EQ(set.attributeName(set.attributeCount() - 1),
                  "Display" + std::to_string(set.attributeCount() - 1));
    }
}

TEST_F(AppConfigTest, PortAndTimeOutFallBackWithoutChangingTheFile) {
    // ownPort and seconds are the values in use, savedPort is the text after a save. A port such
    // as 70000 is replaced by 5104 in both places, " 104 " loses its blanks, and "11112abc" works
    // as 11112 while its text is kept.
    const struct {
        const char* port;
        const char* timeout;
        int ownPort;
        const char* savedPort;
        int seconds;
    } kCases[] = {
        {"70000", "0", 5104, "5104", 5},     {"abc", "601", 5104, "5104", 5},
        {"0", "x", 5104, "5104", 5},         {" 104 ", "600", 104, "104", 600},
        {"65535", "30", 65535, "65535", 30}, {"11112abc", "-3", 11112, "11112abc", 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.port) + " / " + c.timeout);
        const std::string path =
            writeConfig(std::string("IP_Port=\"") + c.port + "\" Time_out=\"" + c.timeout + "\"");
        AppConfig config;
        ASSERT_TRUE(config.load(path));
        EXPECT_EQ(config.ownPort(), c.ownPort);
        // Time-outs from 1 to 600 count. 0, 601, -3 and "x" all give 5 seconds, while 600 itself
        // is accepted.
        EXPECT_EQ(config.timeoutSeconds(), c.seconds);
        ASSERT_TRUE(config.save());
        const XmlNode parameters = savedRoot().select("Velora_param");
        EXPECT_EQ(parameters.attribute("IP_Port"), c.savedPort);
        // Unlike a port that is out of range, a time-out that was not usable is written back
        // exactly as it was read.
        EXPECT_EQ(parameters.attribute("Time_out"), c.timeout);
    }
}

TEST_F(AppConfigTest, NodesWithOverlongFieldsAreDroppedAndMissingFieldsStayEmpty) {
    // The entries lie around the length limits: an address of 16 characters is kept and one of 17
    // is dropped, as is the node whose element name has 17 letters. The comment must not become a
    // node, and the name Dup is used twice.
    const std::string path = writeConfig("AE_Title=\"ME\"", R"(<Remote_PACS>
        <PACS1 AE_Title="PACS_AE" IP_Addr="10.0.0.1" IP_Port="104"/>
        <NoAe IP_Addr="10.0.0.2" IP_Port="105"/>
        <LongIp AE_Title="X" IP_Addr="100.100.100.1001" IP_Port="1"/>
        <LongerIp AE_Title="X" IP_Addr="100.100.100.10011" IP_Port="1"/>
        <ABCDEFGHIJKLMNOPQ AE_Title="X" IP_Addr="1.1.1.1" IP_Port="1"/>
        <!-- comment -->
        <Dup AE_Title="FIRST" IP_Addr="10.0.0.3" IP_Port="106"/>
        <Dup AE_Title="SECOND" IP_Addr="10.0.0.4" IP_Port="107"/>
    </Remote_PACS>)");
    AppConfig config;
    ASSERT_TRUE(config.load(path));
    std::vector<std::string> names;
    for (const DicomNode& node : config.nodes())
        names.push_back(node.name());
    // Order and duplicates are kept. Only the two entries with a field of 17 characters are gone.
    EXPECT_EQ(names, (std::vector<std::string>{"PACS1", "NoAe", "LongIp", "Dup", "Dup"}));

    const DicomNode* pacs = config.findNode("PACS1");
    ASSERT_NE(pacs, nullptr);
    EXPECT_EQ(pacs->aeTitle(), "PACS_AE");
    EXPECT_EQ(pacs->ipAddress(), "10.0.0.1");
    EXPECT_EQ(pacs->port(), "104");
    ASSERT_NE(config.findNode("NoAe"), nullptr);
    // A missing attribute does not drop the node; the field is simply empty.
    EXPECT_EQ(config.findNode("NoAe")->aeTitle(), "");
    ASSERT_NE(config.findNode("Dup"), nullptr);
    // The search returns the first node of that name, so the second Dup can be reached only
    // through the list.
    EXPECT_EQ(config.findNode("Dup")->aeTitle(), "FIRST");
    // Node names are compared with case, and an empty name finds nothing.
    EXPECT_EQ(config.findNode("pacs1"), nullptr);
    EXPECT_EQ(config.findNode(""), nullptr);

    ASSERT_TRUE(config.save());
    const XmlNode remotes = savedRoot().select("Remote_PACS");
    EXPECT_EQ(childNames(remotes), (std::vector<std::string>{"PACS1", "NoAe", "LongIp", "Dup", "Dup"}));
    EXPECT_EQ(attributeNames(remotes.child(0)), (std::vector<std::string>{"AE_Title", "IP_Addr", "IP_Port"}));
    // Index 4 is the second Dup. Its own values show that saving goes through the list and does
    // not look nodes up by name, which would write the first one twice.
    EXPECT_EQ(attributeValues(remotes.child(4)), (std::vector<std::string>{"SECOND", "10.0.0.4", "107"}));

    config.clearNodes();
    EXPECT_EQ(config.nodeCount(), 0);
    // A null pointer is refused and the list stays empty.
    EXPECT_FALSE(config.addNode(nullptr));
    ASSERT_TRUE(config.save());
    // An empty list removes the element from the file, where the nodes had been saved before.
    EXPECT_TRUE(savedRoot().select("Remote_PACS").isNull());
}

TEST_F(AppConfigTest, ColumnLabelsResolveIgnoringCaseAndUnknownOnesAreSkipped) {
    // Selected before loading and different from the CT default of the fixture, so an unwanted
    // reset by the unknown type name would show.
    SelectSrType(SrType::ProjectionXray);
    // The CT set contains only unknown labels. The projection set mixes cases, an empty label, an
    // unknown one, a second name for the same attribute, and an attribute that is not called
    // DisplayN.
    const std::string path = writeConfig("Last_SRType=\"Ultrasound\"", R"(<Display_Volumn>
        <Computed_Tomography_X-ray Display0="no such label" Display1="nor this"/>
        <Projection_X-Ray Display0="gender" Display1="" Display2="nonsense" Display3="PATIENTSSEX" Other="PatientID"/>
    </Display_Volumn>)");
    AppConfig config;
    ASSERT_TRUE(config.load(path));
    EXPECT_EQ(GetCurrentSrType(), SrType::ProjectionXray) << "a name that names no type changes nothing";
    // The unknown name is kept as text although it selected nothing.
    EXPECT_EQ(config.lastSrType(), "Ultrasound");

    // A set in which no label resolves gives the full default list, not an empty one.
    EXPECT_EQ(labelsOf(config.columnsOf(SrType::Ct)), dictionaryLabels(SrType::Ct));
    // "gender" and "PATIENTSSEX" both lead to the attribute labelled Gender, and the duplicate is
    // kept. The empty and the unknown label are skipped without leaving a gap, and "Other" is read
    // like the rest.
    EXPECT_EQ(labelsOf(config.columnsOf(SrType::ProjectionXray)),
              (std::vector<std::string>{"Gender", "Gender", "PatientID"}));
    // Gender also exists in the CT dictionary, so the label alone would prove nothing. The address
    // shows which dictionary the entry belongs to.
    const DoseAttribute* gender = config.columnsOf(SrType::ProjectionXray).GetAt(0);
    const auto projection = DictionaryOf(SrType::ProjectionXray);
    EXPECT_TRUE(std::any_of(projection.begin(), projection.end(), [&](const DoseAttribute& a) {
        return &a == gender;
    })) << "resolved in another type's dictionary";
    EXPECT_EQ(labelsOf(config.columnsOf(SrType::Mammography)), dictionaryLabels(SrType::Mammography));
    // The current columns are those of the selected type, here projection X-ray.
    EXPECT_EQ(labelsOf(config.currentColumns()), labelsOf(config.columnsOf(SrType::ProjectionXray)));
    EXPECT_EQ(config.characterSet(), "ISO_IR 100") << "defaulted when the attribute is missing";
}

TEST_F(AppConfigTest, LastSrTypeSelectsTheTypeAfterTheColumnsAreRead) {
    const std::string path = writeConfig("Last_SRType=\"Projection X-Ray\"");
    AppConfig config;
    ASSERT_TRUE(config.load(path));
    EXPECT_EQ(GetCurrentSrType(), SrType::ProjectionXray);
    EXPECT_EQ(config.currentColumns().GetSrType(), SrType::ProjectionXray);

    // Overwrites the same file, so the path from above loads the new text.
    writeConfig("Last_SRType=\"projection x-ray\"");
    // Goes back to CT first. Otherwise the type chosen by the previous load would hide whether the
    // lower-case name had any effect.
    SelectSrType(SrType::Ct);
    ASSERT_TRUE(config.load(path));
    EXPECT_EQ(GetCurrentSrType(), SrType::Ct) << "type names are compared with case";
}

TEST_F(AppConfigTest, OwnAeTitleAndPortAreSavedWithoutSpaces) {
    // Blanks are removed inside the number too: " 11 112" becomes 11112.
    const std::string path = writeConfig("IP_Port=\" 11 112\"");
    AppConfig config;
    ASSERT_TRUE(config.load(path));
    // A title that is empty once its blanks are removed is refused, so the title cannot be blanked
    // this way.
    EXPECT_FALSE(config.setOwnAeTitle(""));
    EXPECT_FALSE(config.setOwnAeTitle("   "));
    ASSERT_TRUE(config.setOwnAeTitle("  MY AE  TITLE "));
    ASSERT_TRUE(config.save());
    // All blanks go, not only those at the ends: "  MY AE  TITLE " becomes MYAETITLE.
    EXPECT_EQ(config.ownAeTitle(), "MYAETITLE");
    EXPECT_EQ(config.ownPort(), 11112);
    const XmlNode parameters = savedRoot().select("Velora_param");
    EXPECT_EQ(parameters.attribute("AE_Title"), "MYAETITLE");
    EXPECT_EQ(parameters.attribute("IP_Port"), "11112");

    // These lie just outside the valid range of 1 to 65535. A refused port leaves the earlier one
    // in force.
    for (const int refused : {0, -1, 65536})
        EXPECT_FALSE(config.setOwnPort(refused)) << refused;
    EXPECT_EQ(config.ownPort(), 11112);
    ASSERT_TRUE(config.setOwnPort(1));
    EXPECT_EQ(config.ownPort(), 1);
}

TEST_F(AppConfigTest, ReadOnlyFileIsSavedAndBecomesWritable) {
    const std::string path = writeConfig("AE_Title=\"OLD\"");
    // Takes the write permission from everyone, the owner included.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    AppConfig config;
    ASSERT_TRUE(config.load(path));
    ASSERT_TRUE(config.setOwnAeTitle("NEW"));
    ASSERT_TRUE(config.save());
    // Saving gives the owner the write permission, and it stays set afterwards.
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(savedRoot().select("Velora_param").attribute("AE_Title"), "NEW");
}

// The storage SCP's pool and per-peer limit: read with their ranges, and
// written back only when they differ from the defaults.
TEST_F(AppConfigTest, AssociationLimitsAreReadInRangeAndSavedWhenSet) {
    const struct {
        // With only a total of 2, the default of 6 per peer is cut to 2. In the last row 65 is out
        // of range and falls back to 8, and the 12 per peer is cut to that 8. Since 8 differs from
        // the default of 6, something is written.
        const char* attributes;
        int total;
        int perPeer;
        bool written;
    } cases[] = {
        {"", 8, 6, false},
        {"Max_Associations=\"16\" Max_Peer_Associations=\"3\"", 16, 3, true},
        {"Max_Associations=\"2\"", 2, 2, true},
        {"Max_Associations=\"0\" Max_Peer_Associations=\"-4\"", 8, 6, false},
        {"Max_Associations=\"65\" Max_Peer_Associations=\"12\"", 8, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        AppConfig config;
        ASSERT_TRUE(config.load(writeConfig(c.attributes)));
        EXPECT_EQ(AppConfig::maxAssociations(), c.total);
        EXPECT_EQ(AppConfig::maxPeerAssociations(), c.perPeer);
        ASSERT_TRUE(config.save());
        const XmlNode parameters = savedRoot().select("Velora_param");
        // True when at least one of the two attributes was written; a missing attribute reads as
        // empty.
        EXPECT_EQ(!parameters.attribute("Max_Associations").empty() ||
                      !parameters.attribute("Max_Peer_Associations").empty(),
                  c.written);
        // Loads the saved file into a second object, to show that the limits in use survive the
        // round trip, including those that were cut or defaulted.
        AppConfig again;
        ASSERT_TRUE(again.load(config.path()));
        EXPECT_EQ(AppConfig::maxAssociations(), c.total);
        EXPECT_EQ(AppConfig::maxPeerAssociations(), c.perPeer);
    }
    // The limits are shared by the process and the fixture does not reset them, so the test has to
    // do it itself.
    AppConfig::setAssociationLimits(AppConfig::kDefaultMaxAssociations,
                                    AppConfig::kDefaultMaxPeerAssociations);
}

TEST_F(AppConfigTest, SaveThenLoadGivesTheSameConfiguration) {
    const std::string path =
        writeConfig("AE_Title=\"STATION\" IP_Port=\"4006\" Time_out=\"42\" Full_Trace=\"1\" "
                    "Last_SRType=\"Mammography\" Spec_Char_Set=\"ISO_IR 192\"",
                    R"(<Remote_PACS><PACS1 AE_Title="PACS_AE" IP_Addr="10.0.0.1" IP_Port="104"/></Remote_PACS>
           <Display_Volumn><Mammography Display0="Gender" Display1="PatientID" Display2="gender"/></Display_Volumn>
           <System_Name Name0="Discovery" Name1="" Name2="Revolution"/>)");
    AppConfig first;
    ASSERT_TRUE(first.load(path));
    EXPECT_EQ(AppConfig::fullTrace(), 1);
    // The empty Name1 is dropped and the names after it move up.
    EXPECT_EQ(first.systemNames(), (std::vector<std::string>{"Discovery", "Revolution"}));
    DicomNode modality;
    modality.setName("CT2");
    modality.setAeTitle("CT2_AE");
    modality.setPort("11112");
    modality.setIpAddress("192.168.1.20");
    ASSERT_TRUE(first.addNode(&modality));
    AttributeList columns;
    // Added in the opposite of dictionary order, entry 2 before entry 0, so that a save or load
    // that sorted the columns would show up below.
    columns.Add(&DictionaryOf(SrType::Ct)[2]);
    columns.Add(&DictionaryOf(SrType::Ct)[0]);
    ASSERT_TRUE(first.setColumns(SrType::Ct, columns));
    // The type None has no column list, so there is nothing to set.
    EXPECT_FALSE(first.setColumns(SrType::None, columns));
    // Replaces the Mammography read from the file. The second load must therefore select
    // projection X-ray.
    ASSERT_TRUE(first.setLastSrType("Projection X-Ray"));
    EXPECT_FALSE(first.setLastSrType(""));
    ASSERT_TRUE(first.save());
    const std::string saved = readFile(path);

    // The trace level is shared between objects. Without this reset the value 1 checked below
    // could be left over from the first load.
    AppConfig::setFullTrace(0);
    AppConfig second;
    ASSERT_TRUE(second.load(path));
    EXPECT_EQ(AppConfig::fullTrace(), 1);
    EXPECT_EQ(second.ownAeTitle(), first.ownAeTitle());
    EXPECT_EQ(second.ownPort(), 4006);
    EXPECT_EQ(second.timeoutSeconds(), 42);
    EXPECT_EQ(second.characterSet(), "ISO_IR 192");
    EXPECT_EQ(second.lastSrType(), "Projection X-Ray");
    EXPECT_EQ(GetCurrentSrType(), SrType::ProjectionXray);
    EXPECT_EQ(second.nodes(), first.nodes());
    EXPECT_EQ(second.nodeCount(), 2);
    EXPECT_EQ(second.systemNames(), first.systemNames());
    // The entries are pointers, so equality means the very same dictionary entries in the same
    // order, not just equal labels.
    for (const SrType type : kTypes)
        EXPECT_EQ(second.columnsOf(type).Entries(), first.columnsOf(type).Entries())
            << GetReportedNameOf(type);
    EXPECT_EQ(labelsOf(second.columnsOf(SrType::Ct)), (std::vector<std::string>{"PatientID", "Gender"}));
    EXPECT_EQ(labelsOf(second.columnsOf(SrType::Mammography)),
              (std::vector<std::string>{"Gender", "PatientID", "Gender"}));
    // Saving numbers the names afresh, so Revolution moves from Name2 to Name1.
    EXPECT_EQ(attributeNames(savedRoot().select("System_Name")),
              (std::vector<std::string>{"Name0", "Name1"}));

    ASSERT_TRUE(second.save());
    // Saving what was just loaded gives the same bytes, so repeated runs do not make the file
    // drift.
    EXPECT_EQ(readFile(path), saved);
}

TEST_F(AppConfigTest, FileThatDoesNotLoadResetsOnlyTheColumns) {
    // Folder and file names stay below 255 characters each, the usual limit for a single name, so
    // the file can be created. Together they come to 200 + 1 + 74 = 275 characters, which takes
    // the path past 260 even before the scratch folder is counted.
    const fs::path longFolder = m_dir / std::string(200, 'd');
    fs::create_directory(longFolder);
    const fs::path longPath = longFolder / (std::string(70, 'f') + ".xml");
    // The content is well-formed, so only the length of the path can make this load fail.
    writeFile(longPath, "<root/>");
    // The Velora_param element is never closed. Its title BROKEN must not replace the one loaded
    // before.
    writeFile(m_dir / "malformed.xml", "<root><Velora_param AE_Title=\"BROKEN\"></root>");
    writeFile(m_dir / "empty.xml", "");
    const std::string good =
        writeConfig("AE_Title=\"GOOD\"", "<Display_Volumn><Computed_Tomography_X-ray Display0=\"Gender\"/>"
                                         "</Display_Volumn>");
    // A missing file, a malformed one, an empty one, a folder in place of a file, and a path that
    // is too long.
    const std::string kPaths[] = {(m_dir / "missing.xml").string(), (m_dir / "malformed.xml").string(),
                                  (m_dir / "empty.xml").string(), m_dir.path().string(), longPath.string()};
    ASSERT_GT(longPath.string().size(), 260u);
    for (const std::string& path : kPaths) {
        SCOPED_TRACE(path);
        AppConfig config;
        // A good file is loaded first, so there are values that the failed load can keep or reset.
        // Its single CT column differs from the default list.
        ASSERT_TRUE(config.load(good));
        ASSERT_EQ(config.columnsOf(SrType::Ct).GetCount(), 1);
        EXPECT_FALSE(config.load(path));
        // The path changes even though the load failed, so a later save would go to the new place.
        EXPECT_EQ(config.path(), path);
        EXPECT_EQ(config.ownAeTitle(), "GOOD");
        EXPECT_EQ(config.characterSet(), "ISO_IR 100");
        // The columns are back at their defaults, while the title and the character set above
        // still come from the good file.
        expectDefaultColumns(config);
    }
}

TEST_F(AppConfigTest, SaveThatCannotBeBuiltOrWrittenFailsAndKeepsTheFile) {
    const std::string path = writeConfig("AE_Title=\"KEPT\"");
    const std::string before = readFile(path);
    AppConfig config;
    ASSERT_TRUE(config.load(path));
    DicomNode node;
    node.setName("1st floor"); // not an XML name
    // The list accepts the name. The error appears only when saving tries to make an XML element
    // of it.
    ASSERT_TRUE(config.addNode(&node));
    EXPECT_FALSE(config.save());
    // The failed save must not have emptied or shortened the existing file.
    EXPECT_EQ(readFile(path), before);

    // Without the bad node the configuration can be built again, so the next failure can come only
    // from the path.
    config.clearNodes();
    // A plain file stands where the path needs a folder, so nothing can be created beneath it.
    writeFile(m_dir / "plain", "");
    // This load is meant to fail; it serves to set the path that the following save uses.
    ASSERT_FALSE(config.load((m_dir / "plain" / "velora_conf.xml").string()));
    EXPECT_FALSE(config.save());
    EXPECT_EQ(readFile(m_dir / "plain"), "");
}

TEST(AppConfigPathTest, DefaultFileLiesBesideTheExecutable) {
    const fs::path path = AppConfig::defaultPath();
    EXPECT_EQ(path.filename(), "velora_conf.xml");
    // On Linux, /proc/self/exe is a link to the running program, here the test itself. This gives
    // the folder without relying on the working directory.
    EXPECT_EQ(path.parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

} // namespace
