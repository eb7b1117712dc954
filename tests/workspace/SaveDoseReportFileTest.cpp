// Saving the workspace: the declared encoding, texts of several character
// sets in one file, progress, and saves that must leave the earlier file.
#include "DoseFileTestSupport.h"
#include "extract/DoseReportReader.h"

#include "SrPresets.h"
#include "SrWriter.h"
#include "dose/CharacterSet.h"
#include "workspace/DoseReportFile.h"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Adds two helpers to the common fixture: one takes a report through a real SR file, the other
// lists the scratch folder, so that tests can see whether a save left extra files.
class SaveDoseReportFileTest : public DoseFileTest {
protected:
    // A CT SR written by the generator, with a study description in the
    // given character set, loaded as the import loads it.
    std::unique_ptr<DoseReport> loadGenerated(const std::string& name, const std::string& characterSet,
                                              const std::string& studyDescription, int number) {
        SrCtOptions options;
        // The number goes into both the UID prefix and the patient ID, so files generated with
        // different numbers differ in both.
        options.uidPrefix = std::string(kSrUidRoot) + "8." + std::to_string(number);
        SrHeader header;
        header.patientId = "P" + std::to_string(number);
        header.specificCharacterSet = characterSet;
        // The text is passed on as raw bytes, so the caller has to encode it to match
        // characterSet.
        header.studyDescription = studyDescription;
        const std::string file = path(name);
        std::string error;
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(writeDoseSr(file, header, makeCtReport(options), &error)) << error;
        // The object is created for the current type, so CT must be selected when this helper is
        // called.
        auto loaded = CreateDoseReport(GetCurrentSrType());
        EXPECT_TRUE(LoadDoseReportFile(file, *loaded));
        return loaded;
    }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.path()))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives entries in no defined order; sorting makes the result
        // comparable with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Each row builds one session per character set, saves, and checks both the declared encoding and
// that the file can be read again.
TEST_F(SaveDoseReportFileTest, DeclaresTheEncodingOfTheReports) {
    const struct {
        std::vector<std::string> characterSets; // of the first report of each session
        // Set as the workspace's file encoding before the save. A report's own encoding wins over
        // it: ISO_IR 192 gives UTF-8 although ISO-8859-1 is remembered. For ISO_IR 100 combined
        // with ISO 2022 IR 87 the remembered ISO-8859-7 is used.
        const char* remembered;
        const char* declared;
    } cases[] = {
        {{"ISO_IR 100"}, "", "ISO-8859-1"},
        {{"ISO 2022 IR 58"}, "", "GB2312"},
        {{"ISO_IR 192"}, "ISO-8859-1", "UTF-8"},
        {{"ISO_IR 100\\ISO 2022 IR 87"}, "", "UTF-8"},
        {{"ISO_IR 100\\ISO 2022 IR 87"}, "ISO-8859-7", "ISO-8859-7"},
        {{""}, "ISO-8859-2", "ISO-8859-2"},
        {{"ISO_IR 100", "ISO 2022 IR 100"}, "", "ISO-8859-1"},
        // The last session counts; a report without a set has the file's encoding.
        {{"", "ISO_IR 100"}, "", "ISO-8859-1"},
        // Reports of different encodings share the file as UTF-8.
        {{"ISO_IR 100", ""}, "", "UTF-8"},
        {{"ISO_IR 100", "ISO_IR 101"}, "ISO-8859-1", "UTF-8"},
    };
    for (const auto& c : cases) {
        SessionManager workspace;
        workspace.setFileEncoding(c.remembered);
        for (std::size_t i = 0; i < c.characterSets.size(); ++i) {
            std::vector<std::unique_ptr<DoseReport>> reports;
            reports.push_back(smallCtReport(int(i), c.characterSets[i]));
            workspace.addSession(makeSession("N" + std::to_string(i), std::move(reports)));
        }
        // All rows write to the same path. The test stops at a failed save, since the checks below
        // would otherwise read the file of the row before.
        ASSERT_TRUE(SaveDoseReportFile(path("declared.xml"), workspace)) << c.declared;
        EXPECT_EQ(ProbeEncoding(path("declared.xml")), c.declared) << c.characterSets.back();
        SessionManager opened;
        EXPECT_TRUE(ReadDoseReportFile(path("declared.xml"), opened)) << c.declared;
        // Each session holds one report, so the row count equals the number of character sets.
        EXPECT_EQ(opened.rowCount(), int(c.characterSets.size()));
    }
}

TEST_F(SaveDoseReportFileTest, Latin1ReportsRoundTripToTheSameBytes) {
    // FC and F8 are u with diaeresis and o with stroke in Latin-1. A hex escape runs on over any
    // hex digits after it; the l and n end it here, while a letter from a to f would need a split
    // literal.
    const std::string latin1 = "M\xFCller & <S\xF8n>";
    SessionManager workspace;
    std::vector<std::unique_ptr<DoseReport>> reports;
    reports.push_back(makeReport(
        {{"PatientID", "P1"}, {"StudyDescription", latin1}, {"Irradiation Event UID", "1.2"}}, "ISO_IR 100"));
    auto session = makeSession("NODE", std::move(reports));
    // The criteria are copied, changed and set back, because changing the copy alone leaves the
    // session as it was. This has to happen before the session is moved into the workspace.
    QueryCriteria criteria = session->criteria();
    criteria.setPerformingPhysician("Dr. M\xFCller");
    session->setCriteria(criteria);
    workspace.addSession(std::move(session));
    ASSERT_TRUE(SaveDoseReportFile(path("latin1.xml"), workspace));
    const std::string saved = testsupport::readFile(path("latin1.xml"));
    // Searching backwards from position 0 can match only at the start of the file, so 0 means that
    // the file begins with this text. The prefix stops before the date, whose value is not fixed
    // by the test.
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?><root><Query_Criteria "
                          "Query_Dicom_Node=\"NODE\" Query_Perform_Phy=\"Dr. M\xFCller\" Query_Date_To=\"",
                          0),
              0u);
    // The Latin-1 bytes stand in the file as they are; only the characters special to XML are
    // escaped.
    EXPECT_NE(saved.find("StudyDescription=\"M\xFCller &amp; &lt;S\xF8n&gt;\""), std::string::npos);

    SessionManager opened;
    ASSERT_TRUE(ReadDoseReportFile(path("latin1.xml"), opened));
    ASSERT_EQ(opened.rowCount(), 1);
    EXPECT_EQ(value(report(opened, 0, 0), "StudyDescription"), latin1);
    EXPECT_EQ(report(opened, 0, 0).GetCharacterSet(), "ISO_IR 100");
    EXPECT_EQ(opened.sessions().front()->criteria().performingPhysician(), "Dr. M\xFCller");
    // Saving what was read must give the same bytes again, which also covers the dates and
    // attributes not checked by name.
    ASSERT_TRUE(SaveDoseReportFile(path("again.xml"), opened));
    EXPECT_EQ(testsupport::readFile(path("again.xml")), saved);
}

TEST_F(SaveDoseReportFileTest, ReportsOfDifferentCharacterSetsAreSavedAsUtf8) {
    // The same three letters in both encodings. Latin-1 E6 has the bits 11 100110, which UTF-8
    // splits into C3 (110 00011) and A6 (10 100110); F8 and E5 become C3 B8 and C3 A5 in the same
    // way.
    const std::string latin1 = "test\xE6\xF8\xE5";
    const std::string utf8 = "test\xC3\xA6\xC3\xB8\xC3\xA5";
    const std::string japanese = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";
    std::vector<std::unique_ptr<DoseReport>> reports;
    reports.push_back(loadGenerated("latin1.dcm", "ISO_IR 100", latin1, 1));
    reports.push_back(loadGenerated("utf8.dcm", "ISO_IR 192", japanese, 2));
    // Loading keeps the Latin-1 bytes, so the conversion seen further down belongs to saving and
    // reading the XML, not to the import.
    ASSERT_EQ(value(*reports[0], "StudyDescription"), latin1);
    SessionManager workspace;
    workspace.addSession(makeSession("NODE", std::move(reports)));
    ASSERT_TRUE(SaveDoseReportFile(path("mixed.xml"), workspace));
    const std::string saved = testsupport::readFile(path("mixed.xml"));
    EXPECT_EQ(ProbeEncoding(path("mixed.xml")), "UTF-8");
    EXPECT_TRUE(IsValidUtf8(saved));

    SessionManager opened;
    ASSERT_TRUE(ReadDoseReportFile(path("mixed.xml"), opened));
    ASSERT_EQ(opened.rowCount(), 2);
    EXPECT_EQ(value(report(opened, 0, 0), "StudyDescription"), utf8);
    EXPECT_EQ(value(report(opened, 0, 1), "StudyDescription"), japanese);
    // The first report was ISO_IR 100 before the save. Its label has to change along with its
    // text, or the UTF-8 bytes would be taken for Latin-1 later.
    EXPECT_EQ(report(opened, 0, 0).GetCharacterSet(), "ISO_IR 192");
    EXPECT_EQ(report(opened, 0, 1).GetCharacterSet(), "ISO_IR 192");
    // Read back, the texts are all UTF-8 and are written unchanged.
    ASSERT_TRUE(SaveDoseReportFile(path("again.xml"), opened));
    EXPECT_EQ(testsupport::readFile(path("again.xml")), saved);
}

// In UTF-8 the byte E9 announces two more bytes, but here the text ends after it. Copied
// unchanged, it would make the whole file invalid.
TEST_F(SaveDoseReportFileTest, AUtf8FileStaysWellFormedWhenATextIsNotUtf8) {
    std::vector<std::unique_ptr<DoseReport>> reports;
    // Labelled UTF-8 by its SR, but written in Latin-1.
    reports.push_back(makeReport({{"PatientID", "P1"}, {"StudyDescription", "caf\xE9"}}, "ISO_IR 192"));
    SessionManager workspace;
    workspace.addSession(makeSession("NODE", std::move(reports)));
    ASSERT_TRUE(SaveDoseReportFile(path("mislabelled.xml"), workspace));
    EXPECT_TRUE(IsValidUtf8(testsupport::readFile(path("mislabelled.xml"))));
    SessionManager opened;
    ASSERT_TRUE(ReadDoseReportFile(path("mislabelled.xml"), opened));
    ASSERT_EQ(opened.rowCount(), 1);
    // The stray byte is read as Latin-1 and not dropped: E9 comes back as C3 A9.
    EXPECT_EQ(value(report(opened, 0, 0), "StudyDescription"), "caf\xC3\xA9");
}

// The count runs on across sessions: the 21st report is the first of B, and 42 is its 22nd. With
// 45 reports there is no third message, as the next would be due at 63.
TEST_F(SaveDoseReportFileTest, PostsProgressEvery21Reports) {
    SessionManager workspace;
    workspace.addSession(makeSession("A", smallCtReports(0, 20)));
    workspace.addSession(makeSession("B", smallCtReports(100, 25)));
    // Discards what is already queued, so that only messages of the save are compared.
    drainMessages();
    ASSERT_TRUE(SaveDoseReportFile(path("progress.xml"), workspace));
    EXPECT_EQ(valuesOf(drainMessages(), 11), (std::vector<intptr_t>{21, 42}));
}

TEST_F(SaveDoseReportFileTest, ReplacesTheEarlierFileAndKeepsItsPermissions) {
    // The earlier content is not XML, so the save must not depend on being able to read the file
    // it replaces.
    writeXml("saved.xml", "earlier");
    // Read and write for the owner, read for the group, nothing for others. The same set must be
    // found on the file after the save.
    fs::permissions(path("saved.xml"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    SessionManager workspace;
    workspace.addSession(makeSession("A", smallCtReports(0, 3)));
    ASSERT_TRUE(SaveDoseReportFile(path("saved.xml"), workspace));
    // The target alone may remain; a working file left beside it would show up here.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"saved.xml"});
    EXPECT_EQ(fs::status(path("saved.xml")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    SessionManager opened;
    ASSERT_TRUE(ReadDoseReportFile(path("saved.xml"), opened));
    EXPECT_EQ(opened.rowCount(), 3);
}

// Lets the process write files of at most limit bytes while it lives.
class FileSizeLimit {
public:
    // The limit holds for the whole process, so nothing else should write large files while an
    // object of this class lives.
    explicit FileSizeLimit(rlim_t limit) {
        // By default SIGXFSZ ends the process. When it is ignored, a write beyond the limit fails
        // with an error that the save can report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a short write, not a signal
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        // Only the soft limit is lowered. An unprivileged process cannot raise a lowered hard
        // limit again, so the destructor could not restore it.
        limited.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit is lifted before the signal handler comes back; in the other order a large write
    // in between could end the process.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// Tries several ways for a save to fail on one workspace and compares the file with the bytes of
// the first, successful save.
TEST_F(SaveDoseReportFileTest, AFailedSaveLeavesTheEarlierFileAsItWas) {
    SessionManager workspace;
    workspace.addSession(makeSession("A", smallCtReports(0, 30)));
    ASSERT_TRUE(SaveDoseReportFile(path("saved.xml"), workspace));
    const std::string earlier = testsupport::readFile(path("saved.xml"));
    // With 3030 reports in place of 30, the next full save is far larger than the earlier file,
    // which the size limit below relies on.
    workspace.addSession(makeSession("B", smallCtReports(100, 3000)));

    EXPECT_FALSE(SaveDoseReportFile("", workspace));
    // The parent folder does not exist, and the save must neither succeed nor create it.
    EXPECT_FALSE(SaveDoseReportFile(path("missing/saved.xml"), workspace));
    EXPECT_FALSE(fs::exists(path("missing")));
    fs::create_directory(path("folder.xml"));
    EXPECT_FALSE(SaveDoseReportFile(path("folder.xml"), workspace));
    // The folder is removed again so that the final listing can expect saved.xml alone.
    fs::remove(path("folder.xml"));
    {
        // The limit lies 4096 bytes above the earlier size, so writing can begin and fails on the
        // way. The braces end the limit before the next save.
        FileSizeLimit limit(earlier.size() + 4096);
        EXPECT_FALSE(SaveDoseReportFile(path("saved.xml"), workspace)) << "short write";
    }
    EXPECT_EQ(testsupport::readFile(path("saved.xml")), earlier);

    // Only B is cancelled. The message at 21 still falls in A with its 30 reports; the one at 42
    // comes at B's 12th report and is the last.
    workspace.sessions().back()->cancel();
    // The failed saves above may have posted progress too, which must not count for the cancelled
    // one.
    drainMessages();
    EXPECT_FALSE(SaveDoseReportFile(path("saved.xml"), workspace)) << "cancelled";
    // Cancel is noticed at the first progress message within the session.
    EXPECT_EQ(valuesOf(drainMessages(), 11), (std::vector<intptr_t>{21, 42}));
    EXPECT_EQ(testsupport::readFile(path("saved.xml")), earlier);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"saved.xml"});
}

} // namespace
