// Dose-report files at the edges: a workspace without sessions still makes
// a file Velora reads, values are kept whole up to 1 MB and a longer one
// refuses the file, and the buffer reader reads as the file reader does.
#include "DoseFileTestSupport.h"
#include "LogTail.h"

#include "extract/EncodedDataSetCheck.h"
#include "workspace/DoseReportFile.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <sys/stat.h>

namespace {

using HostileInputTest = DoseFileTest;

std::string doseFile(const std::string& patientId) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria Query_Dicom_Node=\"A\">"
           "<DoseInfo PatientID=\"" +
           patientId +
           "\"><CT_Acquisition Irradiation_Event_UID=\"1.2.3\"/></DoseInfo></Query_Criteria></root>";
}

TEST_F(HostileInputTest, AWorkspaceWithoutSessionsSavesAFileThatReadsBackEmpty) {
    writeXml("out.xml", "earlier");
    const SessionManager empty;
    ASSERT_TRUE(SaveDoseReportFile(path("out.xml"), empty));
    const std::string saved = testsupport::readFile(path("out.xml"));
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root>", 0), 0u) << saved;
    EXPECT_EQ(saved.substr(saved.size() - 7), "</root>");

    SessionManager workspace;
    DoseReportReadResult result;
    EXPECT_TRUE(ReadDoseReportFile(path("out.xml"), workspace, &result));
    EXPECT_FALSE(result.invalidFile);
    EXPECT_TRUE(workspace.sessions().empty());
}

TEST_F(HostileInputTest, ValuesUpTo1MBAreKeptWholeALongerOneRefusesTheFile) {
    const std::size_t limit = std::size_t{1024} * 1024;
    const struct {
        const char* what;
        std::size_t length;
        bool read;
    } cases[] = {
        {"2 kB", 2048, true},
        {"exactly 1 MB", limit, true},
        {"one byte over 1 MB", limit + 1, false},
        // Past the parser's own limit: refused before the value is whole in memory.
        {"12 MB", 12 * limit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id(c.length, 'p');
        writeXml("long.xml", doseFile(id));
        SessionManager workspace;
        DoseReportReadResult result;
        LogTail log;
        EXPECT_EQ(ReadDoseReportFile(path("long.xml"), workspace, &result), c.read);
        EXPECT_EQ(result.invalidFile, !c.read);
        if (c.read) {
            ASSERT_EQ(workspace.rowCount(), 1);
            EXPECT_EQ(report(workspace).GetPatientId(), id);
        } else {
            EXPECT_EQ(workspace.rowCount(), 0);
            if (c.length < 10 * limit) {
                EXPECT_TRUE(log.contains("an attribute value longer than 1 MB")) << log.text();
            }
        }
    }
}

// The writer measures a value as the reader will (UTF-8, "&" as "&#38;"):
// what the reader would refuse is refused before the earlier file is touched,
// with the reader's reason.
TEST_F(HostileInputTest, AValueTheReaderWouldRefuseRefusesTheSave) {
    const std::size_t limit = std::size_t{1024} * 1024;
    const struct {
        const char* what;
        std::string value;
        const char* characterSet;
        bool saved;
    } cases[] = {
        {"exactly 1 MB", std::string(limit, 'p'), "ISO_IR 100", true},
        {"1 MB + 1", std::string(limit + 1, 'p'), "ISO_IR 100", false},
        {"Latin-1 letters twice as long in UTF-8", std::string(limit / 2 + 1, '\xE9'), "ISO_IR 100", false},
        {"ampersands the reader sees five times", std::string(limit / 5 + 1, '&'), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeXml("out.xml", "earlier");
        std::vector<std::unique_ptr<DoseReport>> reports;
        reports.push_back(smallCtReport(1));
        reports.push_back(
            makeReport({{"PatientID", c.value}, {"Irradiation Event UID", "1.2.3"}}, c.characterSet));
        SessionManager workspace;
        workspace.addSession(makeSession("N", std::move(reports)));
        std::string error;
        LogTail log;
        EXPECT_EQ(SaveDoseReportFile(path("out.xml"), workspace, &error), c.saved);
        if (c.saved) {
            SessionManager opened;
            EXPECT_TRUE(ReadDoseReportFile(path("out.xml"), opened));
            EXPECT_EQ(opened.rowCount(), 2);
        } else {
            EXPECT_EQ(error, "an attribute value longer than 1 MB");
            EXPECT_TRUE(log.contains("an attribute value longer than 1 MB")) << log.text();
            EXPECT_EQ(testsupport::readFile(path("out.xml")), "earlier");
        }
    }
}

// libxml2's check for repeated attributes grows with the square of their
// number: an element with too many is refused before libxml2 sees it.
TEST_F(HostileInputTest, AnElementWithTooManyAttributesRefusesTheFile) {
    for (const int count : {4096, 4097, 200000}) {
        SCOPED_TRACE(count);
        std::string element = "<DoseInfo PatientID=\"P1\"";
        for (int i = 1; i < count; ++i)
            element += " a" + std::to_string(i) + "='x>=y'";
        writeXml("many.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria Query_Dicom_Node=\"A\">" +
                     element + "/></Query_Criteria></root>");
        const bool refused = count > 4096;
        SessionManager workspace;
        DoseReportReadResult result;
        LogTail log;
        EXPECT_EQ(ReadDoseReportFile(path("many.xml"), workspace, &result), !refused);
        EXPECT_EQ(result.invalidFile, refused);
        EXPECT_EQ(workspace.rowCount(), refused ? 0 : 1);
        if (refused) {
            EXPECT_TRUE(log.contains("an element with more than 4096 attributes")) << log.text();
        }
    }
}

// Opening a named pipe for reading waits for a writer: the readers refuse
// what is not a regular file before they open it.
TEST_F(HostileInputTest, ANamedPipeIsRefusedUnopened) {
    const std::string fifo = path("pipe.xml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SessionManager workspace;
    DoseReportReadResult result;
    LogTail log;
    EXPECT_FALSE(ReadDoseReportFile(fifo, workspace, &result));
    EXPECT_TRUE(result.invalidFile);
    EXPECT_TRUE(log.contains("not a regular file")) << log.text();
    EXPECT_EQ(ProbeEncoding(fifo), "");
    EXPECT_EQ(ProbeReportType(fifo), "");
    DcmFileFormat file;
    std::string reason;
    EXPECT_FALSE(LoadCheckedDicomFile(fifo, file, &reason));
    EXPECT_EQ(reason, "not a regular file");
}

TEST_F(HostileInputTest, TheBufferReaderReadsAsTheFileReader) {
    const std::string text = doseFile(std::string(3000, 'q')) + "\n";
    writeXml("same.xml", text);
    SessionManager fromFile;
    SessionManager fromBuffer;
    ASSERT_TRUE(ReadDoseReportFile(path("same.xml"), fromFile, nullptr, 1));
    ASSERT_TRUE(ReadDoseReportBuffer(text.data(), text.size(), fromBuffer, nullptr, 1));
    ASSERT_EQ(fromBuffer.rowCount(), 1);
    EXPECT_EQ(report(fromBuffer).ToXml(), report(fromFile).ToXml());

    // A cut-off file is as invalid in memory as on disk.
    DoseReportReadResult result;
    SessionManager cut;
    EXPECT_FALSE(ReadDoseReportBuffer(text.data(), text.size() / 2, cut, &result, 1));
    EXPECT_TRUE(result.invalidFile);
}

} // namespace
