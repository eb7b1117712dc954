/*
 * Drives XmlDocument against real files in a scratch folder: load and loadXML fill the tree, save
 * writes it out, and a second document or the raw bytes show what landed on disk. Failures are
 * checked from two sides, the returned false and the state left behind: the earlier tree after
 * malformed input, the earlier file after a failed write. Folder listings after a save also reveal
 * a temporary file that was not removed.
 */
#include "config/XmlDocument.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/resource.h>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// Lists the names directly inside the folder, without descending. As a set they compare equal
// whatever order the directory iterator yields.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(XmlDocumentTest, SavedFileLoadsBackToTheSameTree) {
    ScratchDir dir;
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<root><a x=\"1\" y=\"M\xC3\xBCller &amp; &lt;S\xC3\xB6hne&gt;\"><b>text</b></a>"
                            "<!--note--><c/></root>"));
    const std::string path = (dir / "doc.xml").string();
    ASSERT_TRUE(doc.save(path));

    const std::string saved = readFile(path);
    // With start position 0, rfind can match only at the very beginning, so the XML declaration
    // must be the first thing in the file.
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("\n  <a "), std::string::npos) << "not indented: " << saved;
    EXPECT_NE(saved.find("M\xC3\xBCller"), std::string::npos) << "not UTF-8: " << saved;

    XmlDocument back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.toXml(), doc.toXml());
    const XmlNode root = back.documentElement();
    // The indentation written between elements must not come back as text nodes, or the count
    // would exceed 3.
    EXPECT_EQ(root.childCount(), 3); // a, the comment, c
    EXPECT_EQ(root.select("a").attribute("y"), "M\xC3\xBCller & <S\xC3\xB6hne>");
    EXPECT_EQ(root.select("a/b").text(), "text");
}

// Saved through a link, the file it points to is replaced and the link stays.
TEST(XmlDocumentTest, SaveThroughALinkReplacesItsTarget) {
    ScratchDir dir;
    fs::create_directories(dir / "real");
    writeFile(dir / "real" / "conf.xml", "<old/>");
    fs::create_symlink(dir / "real" / "conf.xml", dir / "conf.xml");
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<root><new/></root>"));
    ASSERT_TRUE(doc.save((dir / "conf.xml").string()));
    EXPECT_TRUE(fs::is_symlink(dir / "conf.xml"));
    EXPECT_NE(readFile(dir / "real" / "conf.xml").find("<new/>"), std::string::npos);
    // Both folders are listed, since a leftover temporary file could lie beside the link or beside
    // its target.
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"conf.xml", "real"}));
    EXPECT_EQ(entriesOf(dir / "real"), (std::set<std::string>{"conf.xml"}));
}

TEST(XmlDocumentTest, EmptySavePathMeansTheLoadedFile) {
    ScratchDir dir;
    const fs::path path = dir / "conf.xml";
    writeFile(path, "<r>\n  <a/>\n  <b/>\n</r>\n");
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a save that
    // lost the old permissions would show up.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    XmlDocument doc;
    ASSERT_TRUE(doc.load(path.string()));
    EXPECT_EQ(doc.documentElement().childCount(), 2) << "blank text between elements is not kept";
    ASSERT_TRUE(doc.documentElement().setAttribute("k", "v"));
    ASSERT_TRUE(doc.save());

    XmlDocument back;
    ASSERT_TRUE(back.load(path.string()));
    EXPECT_EQ(back.documentElement().attribute("k"), "v");
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"conf.xml"});

    // Parsing text makes the document forget conf.xml, so a later save() without a path has no
    // target and leaves that file alone.
    ASSERT_TRUE(doc.loadXML("<r/>"));
    EXPECT_FALSE(doc.save()) << "a parsed text has no file of its own";
}

TEST(XmlDocumentTest, MalformedInputFailsQuietlyAndKeepsTheDocument) {
    // In order: empty input, an unclosed element, mismatched tags, no markup, a repeated
    // attribute, an undeclared entity and two root elements.
    const char* const kMalformed[] = {
        "", "<r>", "<r></s>", "plain text", "<r a='1' a='2'/>", "<r>&undeclared;</r>", "<a/><b/>",
    };
    ScratchDir dir;
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<kept a=\"1\"/>"));
    const std::string before = doc.toXml();
    const std::string path = (dir / "bad.xml").string();

    for (const char* text : kMalformed) {
        SCOPED_TRACE(text);
        writeFile(path, text);
        // The capture spans both loads, so a parser message printed to stderr by either one fails
        // the test.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(doc.load(path));
        EXPECT_FALSE(doc.loadXML(text));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(doc.toXml(), before);
    }
    EXPECT_FALSE(doc.load((dir / "missing.xml").string()));
    EXPECT_FALSE(doc.load(dir.path().string())) << "a folder";
    EXPECT_EQ(doc.toXml(), before);
}

// Each input refers to a secret file, directly or through a DTD; its text
// must never reach the tree.
TEST(XmlDocumentTest, ExternalEntitiesAndDtdsAreNeverRead) {
    ScratchDir dir;
    const std::string kSecret = "TOP-SECRET-4711";
    const fs::path secret = dir / "secret.txt";
    const fs::path dtd = dir / "external.dtd";
    writeFile(secret, kSecret);
    writeFile(dtd, "<!ENTITY y \"" + kSecret + "\">\n<!ATTLIST r d CDATA \"" + kSecret + "\">\n");
    const std::string secretUrl = "file://" + secret.string();
    const std::string dtdUrl = "file://" + dtd.string();

    // An external entity reference in element content is well-formed and can stay unexpanded,
    // while XML forbids one inside an attribute value, so the second case must not load. The last
    // case has no reference at all; it probes the DTD's default for attribute d.
    const struct {
        std::string text;
        bool loads;
    } kCases[] = {
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secretUrl + "\">]><r>&x;</r>", true},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secretUrl + "\">]><r a=\"&x;\">&x;</r>", false},
        {"<!DOCTYPE r SYSTEM \"" + dtdUrl + "\"><r>&y;</r>", true},
        {"<!DOCTYPE r SYSTEM \"" + dtdUrl + "\"><r/>", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const fs::path file = dir / "doc.xml";
        writeFile(file, c.text);
        XmlDocument doc;
        // Gives the document a known tree, so that where a load is refused the checks below still
        // have a root to read.
        ASSERT_TRUE(doc.loadXML("<empty/>"));
        for (const bool fromFile : {true, false}) {
            EXPECT_EQ(fromFile ? doc.load(file.string()) : doc.loadXML(c.text), c.loads);
            const XmlNode root = doc.documentElement();
            EXPECT_EQ(doc.toXml().find(kSecret), std::string::npos) << doc.toXml();
            EXPECT_EQ(root.text().find(kSecret), std::string::npos);
            EXPECT_FALSE(root.hasAttribute("d")) << "DTD defaults applied";
            for (int i = 0; i < root.attributeCount(); ++i)
                EXPECT_EQ(root.attributeValue(i).find(kSecret), std::string::npos);
        }
    }
}

TEST(XmlDocumentTest, SaveToAnUnusableTargetFailsAndChangesNothing) {
    ScratchDir dir;
    writeFile(dir / "plain", "not a folder");
    fs::create_directory(dir / "folder");
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<r a=\"1\"/>"));

    // A parent that is a plain file, a parent that does not exist, and a target that is itself a
    // folder.
    const char* const kTargets[] = {"plain/doc.xml", "missing/doc.xml", "folder"};
    for (const char* target : kTargets) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(doc.save((dir / target).string()));
        EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"folder", "plain"}));
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
        EXPECT_EQ(readFile(dir / "plain"), "not a folder");
    }
}

// A file-size limit makes the write itself fail, which no permission can
// do for root.
TEST(XmlDocumentTest, FailedWriteKeepsTheOldFileByteIdentical) {
    ScratchDir dir;
    const fs::path path = dir / "conf.xml";
    const std::string old = "<old>unchanged</old>\n";
    writeFile(path, old);
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<r a=\"" + std::string(4096, 'x') + "\"/>"));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit drops, so it can be raised again without privileges. The 4096-character
    // attribute takes the output well past 1024 bytes.
    small.rlim_cur = 1024;
    // By default SIGXFSZ ends the process; ignored, it lets the write return an error that save
    // can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is judged only after limit and handler are restored, because both act on the
    // whole process, including test output sent to a file.
    const bool written = doc.save(path.string());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"conf.xml"}) << "temporary file left behind";
}

} // namespace
