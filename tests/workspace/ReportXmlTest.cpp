// The DoseInfo element of each report variant: one line, attributes in the
// dictionary's table order, children only where the report has them.
#include "DoseFileTestSupport.h"

#include "dose/DoseXml.h"
#include "model/CtDoseReport.h"
#include "model/ProjectionDoseReport.h"
#include "workspace/DoseReportFile.h"

namespace {

using ReportXmlTest = DoseFileTest;

// One row of the CT table. The order of values matters: in the two-part case each KVP lands in the
// part opened by the Identification Number before it, so A gets 120 and B gets 140.
struct XmlCase {
    const char* what;
    NamedValues values;
    // The whole text ToXml must return, compared character by character, so attribute order and
    // escapes count as well.
    const char* xml;
};

// Procedure reported is stored before PatientID but expected after it, so the order of the output
// cannot come from the order of storing.
TEST_F(ReportXmlTest, CtReportsWriteTheirElementsInTableOrder) {
    const XmlCase cases[] = {
        {"nothing", {}, ""},
        {"header only: one closed DoseInfo",
         {{"Procedure reported", "Computed Tomography X-ray"}, {"PatientID", "P1"}},
         "<DoseInfo PatientID=\"P1\" Procedure_reported=\"Computed Tomography X-ray\"/>"},
        {"observer without header: DoseInfo opened bare",
         {{"Device Observer Model Name", "SOMATOM"}},
         "<DoseInfo><Observer_Context System_Name=\"SOMATOM\"/></DoseInfo>"},
        {"a row without parts is closed",
         {{"PatientID", "P1"}, {"Irradiation Event UID", "1.2.3"}, {"Acquisition Protocol", "Thorax"}},
         "<DoseInfo PatientID=\"P1\"><CT_Acquisition Acquisition_Protocol=\"Thorax\" "
         "Irradiation_Event_UID=\"1.2.3\"/></DoseInfo>"},
        {"observer, accumulated, one row with two parts",
         {{"PatientID", "P1"},
          {"Device Observer Model Name", "SOMATOM"},
          {"CT Dose Length Product Total", "297.6"},
          {"Acquisition Protocol", "Thorax"},
          {"Irradiation Event UID", "1.2.3"},
          {"Identification Number of the X-ray Source", "A"},
          {"KVP", "120"},
          {"Identification Number of the X-ray Source", "B"},
          {"KVP", "140"}},
         "<DoseInfo PatientID=\"P1\"><Observer_Context System_Name=\"SOMATOM\"/>"
         "<CT_Accumulated_Dose_Data CT_Dose_Length_Product_Total=\"297.6\"/>"
         "<CT_Acquisition Acquisition_Protocol=\"Thorax\" Irradiation_Event_UID=\"1.2.3\">"
         "<CT_Xray_Source_Parameters Identification_Number_of_the_X-ray_Source=\"A\" KVP=\"120\"/>"
         "<CT_Xray_Source_Parameters Identification_Number_of_the_X-ray_Source=\"B\" KVP=\"140\"/>"
         "</CT_Acquisition></DoseInfo>"},
        {"escaped values",
         {{"StudyDescription", "a&b<c>\"d'e"}, {"SeriesDescription", "line\none\ttab\r"}},
         "<DoseInfo StudyDescription=\"a&amp;b&lt;c&gt;&quot;d&apos;e\" "
         "SeriesDescription=\"line&#10;one&#9;tab&#13;\"/>"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the printed name tells which case
    // failed.
    for (const XmlCase& c : cases)
        EXPECT_EQ(makeReport(c.values)->ToXml(), c.xml) << c.what;
}

// Uses a plain DoseReport instead of a derived class, so nothing but the common part of the
// element can appear.
TEST_F(ReportXmlTest, TheBaseWritesHeaderAndObserverOnly) {
    DoseReport report(GetCurrentSrType());
    report.StoreValue(FindAttributeByName("PatientID", AnyKind), "P1");
    // The leading zeros must survive, which holds only while the value is kept as text and not
    // turned into a number.
    report.StoreValue(FindAttributeByName("Serial Number", AnyKind), "00001");
    EXPECT_EQ(report.ToXml(),
              "<DoseInfo PatientID=\"P1\"><Observer_Context Serial_Number=\"00001\"/></DoseInfo>");
}

// The projection type is selected before makeReport runs, because makeReport is given no type of
// its own.
TEST_F(ReportXmlTest, ProjectionReportsWriteOneAccumulatedElementPerRecord) {
    SelectSrType(SrType::ProjectionXray);
    // The second Acquisition Plane opens a second record: Plane A keeps 1.5e-05 and Plane B gets
    // 2.5e-05. The two filter values have different names and share one part.
    const auto report = makeReport({{"PatientID", "P2"},
                                    {"Acquisition Plane in Accumulated Dose Data", "Plane A"},
                                    {"Dose Area Product Total", "1.5e-05"},
                                    {"Acquisition Plane in Accumulated Dose Data", "Plane B"},
                                    {"Dose Area Product Total", "2.5e-05"},
                                    {"Irradiation Event UID", "1.2.4"},
                                    {"X-Ray Filter Type", "Strip filter"},
                                    {"X-Ray Filter Material", "Copper"}});
    // Projection reports use the same CT_ element names as CT reports; only the attributes differ.
    EXPECT_EQ(
        report->ToXml(),
        "<DoseInfo PatientID=\"P2\">"
        "<CT_Accumulated_Dose_Data Acquisition_Plane_in_Accumulated_Dose_Data=\"Plane A\" "
        "Dose_Area_Product_Total=\"1.5e-05\"/>"
        "<CT_Accumulated_Dose_Data Acquisition_Plane_in_Accumulated_Dose_Data=\"Plane B\" "
        "Dose_Area_Product_Total=\"2.5e-05\"/>"
        "<CT_Acquisition Irradiation_Event_UID=\"1.2.4\"><CT_Xray_Source_Parameters "
        "X-Ray_Filter_Type=\"Strip filter\" X-Ray_Filter_Material=\"Copper\"/></CT_Acquisition></DoseInfo>");
}

// A report writes the keys of its own type's dictionary, whatever type is current.
TEST_F(ReportXmlTest, OnlyKeysOfTheReportsDictionaryAreWritten) {
    // Built while CT is still current, then written after the switch. If ToXml asked for the
    // current type, the irradiation start would be missing here.
    const auto ct = makeReport({{"PatientID", "P1"}, {"Start of X-ray Irradiation", "20200101"}});
    SelectSrType(SrType::ProjectionXray);
    EXPECT_EQ(ct->ToXml(), "<DoseInfo PatientID=\"P1\" Start_of_X-ray_Irradiation=\"20200101\"/>");

    // The projection dictionary has no Start of X-ray Irradiation.
    SelectSrType(SrType::Ct);
    // The reverse case: CT is current, and the report is given the projection type directly.
    ProjectionDoseReport projection(SrType::ProjectionXray);
    projection.StoreValue(FindAttributeByName("PatientID", AnyKind, SrType::ProjectionXray), "P1");
    // The key comes from the CT dictionary, so the report is handed a value its own dictionary
    // does not know. It must not reach the XML.
    projection.StoreValue(FindAttributeByName("Start of X-ray Irradiation", AnyKind, SrType::Ct), "20200101");
    EXPECT_EQ(projection.ToXml(), "<DoseInfo PatientID=\"P1\"/>");
}

// Saves a report and reads it back. Were the parts split over rows, or the second merged into the
// first, the counts of one row and two parts would not hold.
TEST_F(ReportXmlTest, ARowWithTwoPartsIsReadBackAsOneRowWithTwoParts) {
    std::vector<std::unique_ptr<DoseReport>> reports;
    reports.push_back(makeReport({{"PatientID", "P1"},
                                  {"Device Observer Model Name", "SOMATOM"},
                                  {"CT Dose Length Product Total", "297.6"},
                                  {"Acquisition Protocol", "Thorax"},
                                  {"Irradiation Event UID", "1.2.3"},
                                  {"Identification Number of the X-ray Source", "A"},
                                  {"KVP", "120"},
                                  {"Identification Number of the X-ray Source", "B"},
                                  {"KVP", "140"}}));
    SessionManager saved;
    // The reports are moved into the session, so from here on they can be reached only through
    // saved, as the last comparison does.
    saved.addSession(makeSession("NODE", std::move(reports)));
    ASSERT_TRUE(SaveDoseReportFile(path("two-parts.xml"), saved));

    SessionManager opened;
    ASSERT_TRUE(ReadDoseReportFile(path("two-parts.xml"), opened));
    // This and the following ASSERT checks guard the front() and parts[1] accesses, which are
    // undefined on an empty or shorter list.
    ASSERT_EQ(opened.rowCount(), 1);
    // Rows() is reached through CtDoseReport. The cast gives null if the reader built another
    // type, so the result is checked before use.
    const auto* report =
        dynamic_cast<const CtDoseReport*>(opened.sessions().front()->reports().front().get());
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->Rows().size(), 1u);
    ASSERT_EQ(report->Rows().front().parts.size(), 2u);
    // The second part must hold 140. A 120 here would mean that the first source's value was
    // repeated.
    EXPECT_EQ(report->Rows().front().parts[1].Get(FindAttributeByName("KVP", AnyKind)->GetKey()), "140");
    // Comparing the complete elements also covers the attributes that are not checked one by one
    // above.
    EXPECT_EQ(report->ToXml(), saved.sessions().front()->reports().front()->ToXml());
}

} // namespace
