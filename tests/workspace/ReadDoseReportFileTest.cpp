// Opening dose-report files: structure and parser errors, the criteria and
// dose-value rules, the texts' encoding, progress messages and cancel.
#include "DoseFileTestSupport.h"
#include "FdCapture.h"
#include "LogTail.h"

#include "model/CtDoseReport.h"
#include "shell/MessagePump.h"
#include "workspace/DoseReportFile.h"

#include <unistd.h>

namespace {

// Checks what ReadDoseReportFile makes of dose-report XML, and what the two probe functions find
// in it without a workspace. Small helpers nest strings into a whole file; a test writes it to
// disk, reads it into a fresh SessionManager and compares sessions, result, log or posted
// messages. The current report type, the message queue and the message pump are shared by the
// whole process, so tests that depend on them drain or set them before the read and put back the
// pump and the type they changed.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// The number alone fixes both the patient and the event: 7 gives PatientID P7 and event UID
// 1.2.9.7. Two sessions that share a number therefore hold duplicate reports, and tests that want
// none must keep their ranges apart.
std::string doseInfo(int number) {
    const std::string n = std::to_string(number);
    return "<DoseInfo PatientID=\"P" + n + "\"><CT_Acquisition Irradiation_Event_UID=\"1.2.9." + n +
           "\"/></DoseInfo>";
}

// Holds the reports first to first + count - 1, so session("B", 2, 4) has 2, 3, 4 and 5. The node
// name goes in unescaped and must not contain XML special characters.
std::string session(const std::string& node, int first, int count) {
    std::string xml = "<Query_Criteria Query_Dicom_Node=\"" + node + "\">";
    for (int i = first; i < first + count; ++i)
        xml += doseInfo(i);
    return xml + "</Query_Criteria>";
}

std::string file(const std::string& body) {
    return std::string(kDeclaration) + "<root>" + body + "</root>";
}

// Every column of every report, session by session.
std::string dump(const SessionManager& workspace) {
    // Session headings and character sets go in beside the values, so a report that lands in
    // another session or in another order makes two dumps differ even if its values are right.
    std::string text;
    for (const auto& kept : workspace.sessions()) {
        text += "session " + kept->criteria().dicomNode() + "\n";
        for (const auto& report : kept->reports()) {
            text += report->GetCharacterSet() + "\n";
            for (const DoseAttribute& attribute : CurrentDictionary())
                text += report->GetJoinedValues(attribute.GetKey()) + "\n";
        }
    }
    return text;
}

using ReadDoseReportFileTest = DoseFileTest;

// A session reaches the workspace only once it is complete. In the cut-off case session A is
// closed and stays, while the open second session is lost together with its report 3.
TEST_F(ReadDoseReportFileTest, RefusesBrokenFilesAndKeepsTheSessionsReadBefore) {
    writeXml("secret.txt", "SECRET");
    const std::string secret = path("secret.txt");
    const struct {
        const char* what;
        std::string text;
        int sessionsKept;
    } cases[] = {
        {"first child of the root is DoseInfo", file(doseInfo(1)), 0},
        {"second child of the root is DoseInfo", file(session("A", 1, 1) + doseInfo(2)), 1},
        {"cut off inside a session",
         std::string(kDeclaration) + "<root>" + session("A", 1, 2) + "<Query_Criteria>" + doseInfo(3), 1},
        {"an entity from outside the file",
         "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY secret SYSTEM \"file://" + secret +
             "\">]><root><Query_Criteria><DoseInfo PatientID=\"&secret;\"/></Query_Criteria></root>",
         0},
        {"empty file", "", 0},
    };
    for (const auto& c : cases) {
        writeXml("broken.xml", c.text);
        SessionManager workspace;
        DoseReportReadResult result;
        LogTail log;
        // The parser's complaints belong in the log, so nothing may reach stderr while the file is
        // read.
        FdCapture stderrCapture(STDERR_FILENO);
        EXPECT_FALSE(ReadDoseReportFile(path("broken.xml"), workspace, &result)) << c.what;
        EXPECT_EQ(stderrCapture.finish(), "") << c.what;
        EXPECT_TRUE(result.invalidFile) << c.what;
        EXPECT_EQ(workspace.sessions().size(), std::size_t(c.sessionsKept)) << c.what;
        // The search is case-sensitive: a log line that names secret.txt passes, while the content
        // of that file, SECRET, does not.
        EXPECT_EQ(log.text().find("SECRET"), std::string::npos) << c.what;
        for (const auto& kept : workspace.sessions())
            for (const auto& report : kept->reports())
                EXPECT_EQ(report->GetPatientId().find("SECRET"), std::string::npos) << c.what;
    }
}

TEST_F(ReadDoseReportFileTest, NeverLoadsADocumentTypeDefinition) {
    // Loaded, this would be a broken DTD.
    writeXml("broken.dtd", "SECRET");
    const std::string dtd = "file://" + path("broken.dtd");
    const std::string body = "<root><Query_Criteria>" + doseInfo(1) + "</Query_Criteria></root>";

    // An external subset that is merely named does no harm: it is skipped and the report is read.
    // Had the reader fetched it, the text in broken.dtd would have failed as a DTD.
    writeXml("subset.xml", std::string(kDeclaration) + "<!DOCTYPE root SYSTEM \"" + dtd + "\">" + body);
    SessionManager workspace;
    DoseReportReadResult result;
    EXPECT_TRUE(ReadDoseReportFile(path("subset.xml"), workspace, &result));
    EXPECT_FALSE(result.invalidFile);
    EXPECT_EQ(workspace.rowCount(), 1);

    // Here the internal subset itself refers to the outside entity. The reference stays unresolved
    // and that fails the file, with the parser's message as proof that nothing was loaded. The
    // result object is used again, so invalidFile has to change from false to true.
    writeXml("entity.xml", std::string(kDeclaration) + "<!DOCTYPE root [<!ENTITY % outside SYSTEM \"" + dtd +
                               "\"> %outside;]>" + body);
    LogTail log;
    EXPECT_FALSE(ReadDoseReportFile(path("entity.xml"), workspace, &result));
    EXPECT_TRUE(result.invalidFile);
    EXPECT_TRUE(log.contains("PEReference: %outside; not found")) << log.text();
}

TEST_F(ReadDoseReportFileTest, LogsTheParserMessageOfAMalformedFile) {
    // DoseInfo is never closed, so the parser meets the end tag of Query_Criteria while DoseInfo
    // is still open.
    writeXml("malformed.xml", file("<Query_Criteria><DoseInfo PatientID=\"P1\"></Query_Criteria>"));
    SessionManager workspace;
    LogTail log;
    EXPECT_FALSE(ReadDoseReportFile(path("malformed.xml"), workspace));
    EXPECT_TRUE(log.contains("Invalid dose report file " + path("malformed.xml") + ", line 1: "));
    EXPECT_TRUE(log.contains("mismatch")) << log.text();
}

// A value that breaks its rule is dropped or trimmed and does not fail the file; an unknown
// attribute is passed over in the same way. The first session holds one case for nearly every
// criterion, the second the two that must not take effect.
TEST_F(ReadDoseReportFileTest, AppliesTheCriteriaRules) {
    writeXml(
        "criteria.xml",
        file("<Query_Criteria Query_Dicom_Node=\"NODE_15_CHARSXX\" Query_Perform_Phy=\"Dr. Who\" "
             "Query_Study_Desc=\"Thorax\" Query_Date_From=\"2024-03-01\" Query_Date_To=\"2024-03-05 "
             "10:20:30\" "
             "Query_Patient_Sex=\"Female\" Query_Patient_Birth_From=\"1950-02-03\" "
             "Query_Patient_Birth_To=\"1\" "
             "Query_System_Name=\"A,,B\" Query_Serial_Number=\"00001\" Query_Patient_ID=\"P*\" "
             "Query_Body_Part=\"Cardio,Respiratory\" Query_Include_Topo=\"N\" Unknown=\"x\" Version=\"2\">" +
             doseInfo(1) +
             "</Query_Criteria>"
             "<Query_Criteria Query_Dicom_Node=\"NODE_OF_16_CHARS\" Query_Include_Topo=\"n\">" +
             doseInfo(2) + "</Query_Criteria>"));
    SessionManager workspace;
    ASSERT_TRUE(ReadDoseReportFile(path("criteria.xml"), workspace));
    // The 16-character node name is ignored, so the second session has none.
    ASSERT_EQ(workspace.sessions().size(), 2u);
    const QueryCriteria& first = workspace.sessions()[0]->criteria();
    EXPECT_EQ(first.dicomNode(), "NODE_15_CHARSXX");
    EXPECT_EQ(first.performingPhysician(), "Dr. Who");
    EXPECT_EQ(first.studyDescription(), "Thorax");
    EXPECT_EQ(first.dateText(QueryCriteria::Date::StudyFrom), "2024-03-01");
    // The time of day is cut off: "2024-03-05 10:20:30" is held as the date alone.
    EXPECT_EQ(first.dateText(QueryCriteria::Date::StudyTo), "2024-03-05");
    EXPECT_EQ(first.gender(), "Female");
    EXPECT_EQ(first.dateText(QueryCriteria::Date::BirthFrom), "1950-02-03");
    // "1" is not a date, so the criterion stays empty.
    EXPECT_EQ(first.dateText(QueryCriteria::Date::BirthTo), "");
    // The list is split at commas and empty pieces are left out, so "A,,B" gives two names, not
    // three.
    EXPECT_EQ(first.systemNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(first.serialNumber(), "00001");
    EXPECT_EQ(first.patientId(), "P*");
    EXPECT_EQ(first.bodyParts(), (std::vector<std::string>{"Cardio", "Respiratory"}));
    EXPECT_FALSE(first.includeTopogram());

    const QueryCriteria& second = workspace.sessions()[1]->criteria();
    EXPECT_EQ(second.dicomNode(), "");
    // Only a capital N switches the topograms off; the lower-case n leaves them included.
    EXPECT_TRUE(second.includeTopogram());
}

// Names match regardless of case (patientid), and an underscore stands for a blank (System_Name).
// A name that is not in the dictionary is ignored.
TEST_F(ReadDoseReportFileTest, MapsAttributeNamesToTheDictionaryAsFindAttributeByNameDoes) {
    writeXml(
        "names.xml",
        file("<Query_Criteria><DoseInfo patientid=\"P1\" Gender=\"F\" PatientsSex=\"M\" System_Name=\"X\" "
             "Not_A_Column=\"ignored\" Performing_Physician=\"Dr\"><CT_Acquisition "
             "Irradiation_Event_UID=\"1.2\">"
             "<CT_Xray_Source_Parameters Mean_X-ray_Tube_Current=\"350\" KVP=\"\"/></CT_Acquisition>"
             "</DoseInfo></Query_Criteria>"));
    SessionManager workspace;
    ASSERT_TRUE(ReadDoseReportFile(path("names.xml"), workspace));
    ASSERT_EQ(workspace.rowCount(), 1);
    const DoseReport& read = report(workspace);
    EXPECT_EQ(read.GetPatientId(), "P1");
    EXPECT_EQ(value(read, "Gender"), "M"); // both names are the same entry; the later value wins
    EXPECT_EQ(value(read, "System Name"), "X");
    EXPECT_EQ(value(read, "Performing Physician"), "Dr");
    // The file's Mean_X-ray_Tube_Current lands in the entry called X-ray Tube Current. Joined
    // values end each row's value with "||", and an empty attribute is held as a single blank
    // instead of being left out.
    EXPECT_EQ(read.GetJoinedValues(FindAttributeByName("X-ray Tube Current", AnyKind)->GetKey()), "350||");
    EXPECT_EQ(read.GetJoinedValues(FindAttributeByName("KVP", AnyKind)->GetKey()), " ||");
}

TEST_F(ReadDoseReportFileTest, KeepsLongValuesWhole) {
    const std::string ascii(2000, 'a');
    // The two bytes of the é are the 1023rd and 1024th of the value, so a cut after 1023 bytes
    // would split the character as well as lose the rest.
    const std::string utf8 = std::string(1022, 'b') + "\xC3\xA9" + std::string(1000, 'c');
    writeXml("long.xml", file("<Query_Criteria><DoseInfo PatientID=\"" + ascii + "\" StudyDescription=\"" +
                              utf8 + "\"/></Query_Criteria>"));
    SessionManager workspace;
    ASSERT_TRUE(ReadDoseReportFile(path("long.xml"), workspace));
    ASSERT_EQ(workspace.rowCount(), 1);
    EXPECT_EQ(report(workspace).GetPatientId(), ascii);
    EXPECT_EQ(value(report(workspace), "StudyDescription"), utf8);
}

// libxml2 hands over text as UTF-8 whatever the file declares, so the reader has to convert it
// back: the byte FC of an ISO-8859-1 file arrives as C3 BC and must be held as FC again. For
// windows-1252 the bytes are restored too, but the character set stays empty.
TEST_F(ReadDoseReportFileTest, HoldsTheTextsInTheDeclaredEncodingAndSaysWhichItIs) {
    const struct {
        const char* declaration;
        std::string fileText; // "Müller" as the file holds it
        std::string heldText;
        const char* characterSet;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>", "M\xFCller", "M\xFCller", "ISO_IR 100"},
        {"<?xml version=\"1.0\" encoding=\"iso-8859-2\"?>", "M\xFCller", "M\xFCller", "ISO_IR 101"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "M\xC3\xBCller", "M\xC3\xBCller", "ISO_IR 192"},
        {"", "M\xC3\xBCller", "M\xC3\xBCller", "ISO_IR 192"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\" ?>", "M\xFCller", "M\xFCller", ""},
        // A character the declared encoding cannot hold, given as a reference.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>", "M&#x65E5;ller", "M?ller", "ISO_IR 100"},
    };
    for (const auto& c : cases) {
        // The text stands both in a criterion and in a report value, so both ways into the
        // workspace are checked for the same conversion.
        writeXml("encoded.xml", std::string(c.declaration) + "<root><Query_Criteria Query_Perform_Phy=\"" +
                                    c.fileText + "\"><DoseInfo StudyDescription=\"" + c.fileText +
                                    "\"/></Query_Criteria></root>");
        SessionManager workspace;
        ASSERT_TRUE(ReadDoseReportFile(path("encoded.xml"), workspace)) << c.declaration;
        ASSERT_EQ(workspace.rowCount(), 1) << c.declaration;
        EXPECT_EQ(value(report(workspace), "StudyDescription"), c.heldText) << c.declaration;
        EXPECT_EQ(workspace.sessions().front()->criteria().performingPhysician(), c.heldText)
            << c.declaration;
        EXPECT_EQ(report(workspace).GetCharacterSet(), c.characterSet) << c.declaration;
    }
}

TEST_F(ReadDoseReportFileTest, AReportStillEmptyAtItsEndCollectsTheNextDoseInfo) {
    // A CT row counts only once the report is finished, so the first
    // DoseInfo leaves an empty report behind.
    writeXml("empty.xml",
             file("<Query_Criteria><DoseInfo Unknown=\"x\"><CT_Acquisition Irradiation_Event_UID=\"1.2\"/>"
                  "</DoseInfo><DoseInfo PatientID=\"P1\"/></Query_Criteria>"));
    SessionManager workspace;
    DoseReportReadResult result;
    ASSERT_TRUE(ReadDoseReportFile(path("empty.xml"), workspace, &result));
    EXPECT_FALSE(result.invalidFile);
    // Both DoseInfo elements end up in one report: the event 1.2 comes from the first, the patient
    // ID from the second. The merge therefore counts one added report, not two.
    ASSERT_EQ(workspace.rowCount(), 1);
    EXPECT_EQ(report(workspace).GetPatientId(), "P1");
    EXPECT_EQ(value(report(workspace), "Irradiation Event UID"), "1.2");
    EXPECT_TRUE(workspace.isModified());
    EXPECT_EQ(result.lastMerge, (MergeCounts{1, 0}));
}

TEST_F(ReadDoseReportFileTest, MergeResultCountsTheLastSessionsAddedAndDuplicateReports) {
    // Session B repeats the events of two reports of A: they are dropped.
    writeXml("merge.xml", file(session("A", 1, 3) + session("B", 2, 4)));
    SessionManager workspace;
    DoseReportReadResult result;
    ASSERT_TRUE(ReadDoseReportFile(path("merge.xml"), workspace, &result));
    // A brings events 1 to 3 and B brings 2 to 5. Events 2 and 3 are already there, so B adds only
    // 4 and 5, which makes 5 rows. The counts are those of B alone; A's three added reports no
    // longer show in them.
    EXPECT_EQ(workspace.rowCount(), 5);
    EXPECT_EQ(result.lastMerge, (MergeCounts{4 - 2, 2}));
}

TEST_F(ReadDoseReportFileTest, PostsProgressEvery23ReportsOfASession) {
    writeXml("progress.xml", file(session("A", 1, 50) + session("B", 100, 23)));
    // Messages left from earlier work would spoil the checks on the first and last message.
    drainMessages();
    SessionManager workspace;
    ASSERT_TRUE(ReadDoseReportFile(path("progress.xml"), workspace));
    const auto messages = drainMessages();
    const auto size = static_cast<intptr_t>(testsupport::readFile(path("progress.xml")).size());
    // Message 109 comes first and carries the file size divided by 3000, rounded down.
    EXPECT_EQ(valuesOf(messages, 109), std::vector<intptr_t>{size / 3000});
    // The count starts again with each session: 50 reports give 23 and 46 with no message for the
    // last four, and the 23 reports of B give one more.
    EXPECT_EQ(valuesOf(messages, 10), (std::vector<intptr_t>{23, 46, 23}));
    EXPECT_EQ(valuesOf(messages, 13), std::vector<intptr_t>{0});
    EXPECT_EQ(messages.front().id, 109);
    EXPECT_EQ(messages.back().id, 13);
    EXPECT_EQ(workspace.rowCount(), 73);
}

TEST_F(ReadDoseReportFileTest, BuildersGiveWhatAOneByOneReadGives) {
    // More reports than the builders take at once, and reports left empty
    // (their row goes to the next one) at and across batch boundaries.
    std::string body = "<Query_Criteria Query_Dicom_Node=\"A\">";
    for (int i = 1; i <= 700; ++i) {
        // Each of these numbers gets an extra DoseInfo without patient data in front of its normal
        // one. Its row 1.2.8.i moves into the report that follows, so the five extras add no
        // reports and the total stays 700 + 40 = 740.
        if (i == 31 || i == 32 || i == 33 || i == 64 || i == 500)
            body += "<DoseInfo><CT_Acquisition Irradiation_Event_UID=\"1.2.8." + std::to_string(i) +
                    "\"/></DoseInfo>";
        body += doseInfo(i);
    }
    writeXml("many.xml", file(body + "</Query_Criteria>" + session("B", 1000, 40)));

    std::string dumps[2];
    std::vector<PostedMessage> messages[2];
    // The run with 1 is the reference. The run with 0 must give the same reports and the same
    // messages in the same order.
    const unsigned threads[2] = {1, 0};
    for (int run = 0; run < 2; ++run) {
        drainMessages();
        SessionManager workspace;
        ASSERT_TRUE(ReadDoseReportFile(path("many.xml"), workspace, nullptr, threads[run]));
        messages[run] = drainMessages();
        dumps[run] = dump(workspace);
        EXPECT_EQ(workspace.rowCount(), 740);
    }
    EXPECT_EQ(dumps[1], dumps[0]);
    EXPECT_EQ(messages[1], messages[0]);
    // Two equal dumps could both be wrong, so one joined report is looked for directly: number 33
    // holds the row left over from the empty report first, then its own.
    EXPECT_NE(dumps[0].find("1.2.8.33||1.2.9.33||"), std::string::npos);
}

// Stands in for the window while the column dialog previews other types: each turn of the
// event loop switches the current type.
class TypeSwitchingPump : public MessagePump {
public:
    // Turn 1 selects Mammography, turn 2 ProjectionXray, and so on. CT is never chosen, so from
    // the first turn on a report made from the current type would be of the wrong class.
    void pump() override {
        drainMessages();
        SelectSrType(++m_turns % 2 ? SrType::Mammography : SrType::ProjectionXray);
    }
    int turns() const { return m_turns; }

private:
    int m_turns = 0;
};

// The builders make the reports of the type current when the read started, not of the one
// current when they get to a report.
TEST_F(ReadDoseReportFileTest, ReportsAreOfTheTypeCurrentWhenTheReadStarted) {
    writeXml("typed.xml", file(session("A", 1, 700) + session("B", 1000, 300)));
    for (const unsigned threads : {1u, 0u}) {
        drainMessages();
        // Must come before the read, which takes its type from here. The pump leaves another type
        // selected, so each round sets CT again.
        SelectSrType(SrType::Ct);
        SessionManager workspace;
        TypeSwitchingPump pump;
        setMessagePump(&pump);
        const bool read = ReadDoseReportFile(path("typed.xml"), workspace, nullptr, threads);
        // Pump and type are put back before the first ASSERT. A failing ASSERT leaves the test at
        // once, and the global pump pointer would then refer to a destroyed local.
        setMessagePump(nullptr);
        SelectSrType(SrType::Ct);
        ASSERT_TRUE(read) << threads;
        // Shows that the type really was switched many times during the read; without any turns
        // the checks below would prove nothing.
        EXPECT_GT(pump.turns(), 20);
        EXPECT_EQ(workspace.rowCount(), 1000) << threads;
        for (const auto& kept : workspace.sessions()) {
            EXPECT_EQ(kept->type(), SrType::Ct);
            for (const auto& report : kept->reports())
                ASSERT_NE(dynamic_cast<const CtDoseReport*>(report.get()), nullptr)
                    << threads << " " << report->GetPatientId();
        }
    }
}

// Stands in for the window: it handles the queued messages and presses
// Cancel once it has seen the first progress message.
class CancellingPump : public MessagePump {
public:
    // Keeps a reference, so it has to be given the workspace that is being read into, and that
    // workspace must outlive the pump.
    explicit CancellingPump(SessionManager& workspace) : m_workspace(workspace) {}
    void pump() override {
        for (const PostedMessage& message : drainMessages())
            if (message.id == 10)
                m_workspace.cancelAll();
    }

private:
    SessionManager& m_workspace;
};

// A session is kept whole or not at all. The first progress message belongs to report 23 of A, yet
// A is there with all its 30 reports and nothing of B is.
TEST_F(ReadDoseReportFileTest, CancelStopsTheReadAndKeepsTheSessionsHandedOver) {
    writeXml("cancel.xml", file(session("A", 1, 30) + session("B", 100, 60)));
    {
        SessionManager workspace;
        CancellingPump pump(workspace);
        setMessagePump(&pump);
        DoseReportReadResult result;
        const bool read = ReadDoseReportFile(path("cancel.xml"), workspace, &result);
        setMessagePump(nullptr);
        EXPECT_FALSE(read);
        // A cancelled read returns false just as a broken file does; invalidFile is what tells a
        // caller the two apart.
        EXPECT_FALSE(result.invalidFile);
        ASSERT_EQ(workspace.sessions().size(), 1u);
        EXPECT_EQ(workspace.sessions().front()->criteria().dicomNode(), "A");
        EXPECT_EQ(workspace.rowCount(), 30);
    }
    {
        SessionManager workspace;
        // A cancel that came before the read still counts: the reader does not clear it, and no
        // session is read.
        workspace.cancelAll();
        DoseReportReadResult result;
        EXPECT_FALSE(ReadDoseReportFile(path("cancel.xml"), workspace, &result));
        EXPECT_FALSE(result.invalidFile);
        EXPECT_TRUE(workspace.sessions().empty());
        // Message 13, which closes a complete read, must be absent after a cancel. The queue is
        // not emptied between the two blocks, so this also covers whatever the first read left in
        // it.
        EXPECT_EQ(valuesOf(drainMessages(), 13), std::vector<intptr_t>{});
    }
}

// Both probes answer with an empty string when they find nothing, so a missing or empty file looks
// the same as one without the attribute. The type may stand on a later element, even a DoseInfo,
// but a DoseInfo that comes before any Query_Criteria yields none.
TEST_F(ReadDoseReportFileTest, ProbesTheReportTypeAndTheDeclaredEncoding) {
    const struct {
        const char* what;
        std::string text;
        const char* reportType;
        const char* encoding;
    } cases[] = {
        {"saved file",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?><root><Query_Criteria "
         "Procedure_reported=\"Mammography\" Version=\"2\"/></root>",
         "Mammography", "ISO-8859-1"},
        {"type on a later element, no declaration",
         "<root><Query_Criteria/><Query_Criteria><DoseInfo Procedure_reported=\"Projection X-Ray\"/>"
         "</Query_Criteria></root>",
         "Projection X-Ray", ""},
        {"DoseInfo before any criteria", "<root><DoseInfo Procedure_reported=\"Mammography\"/></root>", "",
         ""},
        {"encoding beyond the first 64 bytes",
         "<?xml version=\"1.0\"                                        encoding=\"UTF-8\"?><root/>", "", ""},
        {"unreadable", "", "", ""},
    };
    // In the case with many blanks, the encoding value ends beyond byte 64. ProbeEncoding does not
    // look that far and returns nothing, although the declaration is valid XML.
    for (const auto& c : cases) {
        writeXml("probe.xml", c.text);
        EXPECT_EQ(ProbeReportType(path("probe.xml")), c.reportType) << c.what;
        EXPECT_EQ(ProbeEncoding(path("probe.xml")), c.encoding) << c.what;
    }
    EXPECT_EQ(ProbeReportType(path("missing.xml")), "");
    EXPECT_EQ(ProbeEncoding(path("missing.xml")), "");
}

} // namespace
