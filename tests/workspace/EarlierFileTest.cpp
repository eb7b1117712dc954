// Dose-report files written before the dictionaries had the size-specific
// dose, dose check, per-breast and patient age, weight and size columns, and
// before the criteria had weight and age ranges: they open with the
// values they had and save to the same bytes, and a file of today differs
// from them only by the new attributes, each at the end of its element.
#include "DoseFileTestSupport.h"
#include "extract/DoseReportReader.h"

#include "SrPresets.h"
#include "SrWriter.h"
#include "workspace/DoseReportFile.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

using EarlierFileTest = DoseFileTest;

// As the earlier version saved MG-RDSR-Hologic_2D.dcm.
const char* const kEarlierMammography =
    R"xml(<?xml version="1.0" encoding="UTF-8" ?><root><Query_Criteria Query_Date_To="2026-12-20")xml"
    R"xml( Query_Include_Topo="Y" Procedure_reported="Mammography" Version="2"><DoseInfo)xml"
    R"xml( PatientID="00112233" Gender="F" StudyDate="20150322" StudyTime="124745" SeriesDate="20150322")xml"
    R"xml( SeriesTime="125050" StudyDescription="Bilateral Mammography" SeriesDescription="Radiation Dose)xml"
    R"xml( Information" StudyInstanceUID="1.3.6.1.4.1.5962.99.1.84038123.1638714927.1486142755307.43.0")xml"
    R"xml( SeriesInstanceUID="1.3.6.1.4.1.5962.99.1.84038123.1638714927.1486142755307.50.0")xml"
    R"xml( Scope_of_Accumulation="Study"><Observer_Context Procedure_reported="Mammography")xml"
    R"xml( Device_Observer_UID="1.3.6.1.4.1.5962.99.1.84038123.1638714927.1486142755307.46.0"/><CT_Accumulated_Dose_Data)xml"
    R"xml( Acquisition_Plane_in_Accumulated_Dose_Data="Single Plane")xml"
    R"xml( Accumulated_Average_Glandular_Dose="1.30 mGy" Laterality="Left)xml"
    R"xml( breast"/><CT_Accumulated_Dose_Data Accumulated_Average_Glandular_Dose="1.28 mGy")xml"
    R"xml( Laterality="Right breast"/><CT_Acquisition Acquisition_Plane_in_Irradiation_Event="Single)xml"
    R"xml( Plane" DateTime_Started="20150322124745" Irradiation_Event_Type="Stationary Acquisition")xml"
    R"xml( Reference_Point_Definition="Entrance exposure to a 4.2 cm breast thickness")xml"
    R"xml( Irradiation_Event_UID="1.3.6.1.4.1.5962.99.1.84038123.1638714927.1486142755307.47.0")xml"
    R"xml( Average_Glandular_Dose="1.30 mGy" Entrance_Exposure_at_RP="3.65 mGy")xml"
    R"xml( Positioner_Primary_Angle="0.00 deg" KVP="28.00 kV" X-Ray_Tube_Current="100.00 mA")xml"
    R"xml( Exposure_Time="854.00 ms" Exposure="90200.00 uAs" Focal_Spot_Size="0.3 mm")xml"
    R"xml( Distance_Source_to_Detector="700.00 mm" Target_Region="Breast"><CT_Xray_Source_Parameters)xml"
    R"xml( X-Ray_Filter_Type="Strip filter" X-Ray_Filter_Material="Rhodium or Rhodium compound")xml"
    R"xml( X-Ray_Filter_Thickness_Minimum="0.05 mm" X-Ray_Filter_Thickness_Maximum="0.05)xml"
    R"xml( mm"/></CT_Acquisition><CT_Acquisition Acquisition_Plane_in_Irradiation_Event="Single Plane")xml"
    R"xml( DateTime_Started="20150322125015" Irradiation_Event_Type="Stationary Acquisition")xml"
    R"xml( Reference_Point_Definition="Entrance exposure to a 4.2 cm breast thickness")xml"
    R"xml( Irradiation_Event_UID="1.3.6.1.4.1.5962.99.1.84038123.1638714927.1486142755307.48.0")xml"
    R"xml( Average_Glandular_Dose="1.28 mGy" Entrance_Exposure_at_RP="3.60 mGy")xml"
    R"xml( Positioner_Primary_Angle="0.00 deg" KVP="28.00 kV" X-Ray_Tube_Current="100.00 mA")xml"
    R"xml( Exposure_Time="840.00 ms" Exposure="88800.00 uAs" Focal_Spot_Size="0.3 mm")xml"
    R"xml( Distance_Source_to_Detector="700.00 mm" Target_Region="Breast"><CT_Xray_Source_Parameters)xml"
    R"xml( X-Ray_Filter_Type="Strip filter" X-Ray_Filter_Material="Rhodium or Rhodium compound")xml"
    R"xml( X-Ray_Filter_Thickness_Minimum="0.05 mm" X-Ray_Filter_Thickness_Maximum="0.05)xml"
    R"xml( mm"/></CT_Acquisition></DoseInfo></Query_Criteria></root>)xml";

// As it saved DX-RDSR-Canon_CXDI.dcm.
const char* const kEarlierProjection =
    R"xml(<?xml version="1.0" encoding="UTF-8" ?><root><Query_Criteria Query_Date_To="2026-12-20")xml"
    R"xml( Query_Include_Topo="Y" Procedure_reported="Projection X-Ray" Version="2"><DoseInfo)xml"
    R"xml( PatientID="4018119567876617" Gender="M" StudyDate="20160818" StudyTime="192501.650000")xml"
    R"xml( StudyDescription="CR THORAX" Performing_Physician="Smith^Billy")xml"
    R"xml( StudyInstanceUID="1.3.6.1.4.1.5962.99.1.84038123.1638714927.1486142755307.30.0")xml"
    R"xml( SeriesInstanceUID="1.3.6.1.4.1.5962.99.1.84038123.1638714927.1486142755307.38.0")xml"
    R"xml( Scope_of_Accumulation="Performed Procedure Step"><Observer_Context)xml"
    R"xml( Procedure_reported="Projection X-Ray")xml"
    R"xml( Device_Observer_UID="1.3.6.1.4.1.5962.99.1.84038123.1638714927.1486142755307.34.0")xml"
    R"xml( Device_Observer_Name="PC" Device_Observer_Manufacturer="Canon Inc." System_Name="CXDI Control)xml"
    R"xml( Software NE" Serial_Number="cabd8dc7c6d6dab5db7"/><CT_Accumulated_Dose_Data)xml"
    R"xml( Acquisition_Plane_in_Accumulated_Dose_Data="Single Plane" Dose_Area_Product_Total="1.07E-05")xml"
    R"xml( Acquisition_Dose_Area_Product_Total="1.07E-05" Total_Acquisition_Time="0.005)xml"
    R"xml( s"/><CT_Acquisition Acquisition_Plane_in_Irradiation_Event="Single Plane")xml"
    R"xml( DateTime_Started="20160818192617.043" Irradiation_Event_Type="Stationary Acquisition")xml"
    R"xml( Acquisition_Protocol="THORAX AP 90kv-0,9mAs" Reference_Point_Definition="Unknown")xml"
    R"xml( Irradiation_Event_UID="1.3.6.1.4.1.5962.99.1.84038123.1638714927.1486142755307.36.0")xml"
    R"xml( Dose_Area_Product="1.07E-05" Number_of_Pulses="1" KVP="90 kV" X-Ray_Tube_Current="160 mA")xml"
    R"xml( Exposure_Time="5 ms" Exposure="800" Focal_Spot_Size="10 mm")xml"
    R"xml( Target_Region="Chest"/></DoseInfo></Query_Criteria></root>)xml";

// As it saved the first event of CT-RDSR-Toshiba_DoseCheck.dcm.
const char* const kEarlierCt =
    R"xml(<?xml version="1.0" encoding="UTF-8" ?><root><Query_Criteria Query_Date_To="2026-12-20")xml"
    R"xml( Query_Include_Topo="Y" Procedure_reported="Computed Tomography X-ray" Version="2"><DoseInfo)xml"
    R"xml( Gender="M" PatientID="4018119567876617" PatientsBirthDate="19230930" StudyDate="20171115")xml"
    R"xml( StudyTime="075127.000")xml"
    R"xml( StudyInstanceUID="1.3.6.1.4.1.5962.99.1.4226553877.745998417.1511760107541.3.0")xml"
    R"xml( SeriesInstanceUID="1.3.6.1.4.1.5962.99.1.4226553877.745998417.1511760107541.7.0")xml"
    R"xml( Procedure_reported="Computed Tomography X-Ray" Start_of_X-ray_Irradiation="20171115075319")xml"
    R"xml( End_of_X-ray_Irradiation="20171115075359" Scope_of_Accumulation="Study"><Observer_Context)xml"
    R"xml( Observer_Type="Device")xml"
    R"xml( Device_Observer_UID="1.3.6.1.4.1.5962.99.1.4226553877.745998417.1511760107541.2.0"/><CT_Accumulated_Dose_Data)xml"
    R"xml( Total_Number_of_Irradiation_Events="2 events")xml"
    R"xml( CT_Dose_Length_Product_Total="502.40"/><CT_Acquisition Acquisition_Protocol="Abdomen Routine ZC)xml"
    R"xml( (NR)" Target_Region="Abdomen" CT_Acquisition_Type="Spiral Acquisition" Procedure_Context="CT)xml"
    R"xml( without contrast")xml"
    R"xml( Irradiation_Event_UID="1.3.6.1.4.1.5962.99.1.4226553877.745998417.1511760107541.4.0")xml"
    R"xml( Exposure_Time="7.49 s" Scanning_Length="487.00 mm" Nominal_Single_Collimation_Width="5.00 mm")xml"
    R"xml( Nominal_Total_Collimation_Width="40.00 mm" Pitch_Factor="0.813000 ratio")xml"
    R"xml( Number_of_X-ray_Sources="1" Mean_CTDIvol="5.30 mGy" CTDIw_Phantom_Type="IEC Body Dosimetry)xml"
    R"xml( Phantom" DLP="251.20"><CT_Xray_Source_Parameters Identification_Number_of_the_X-ray_Source="1")xml"
    R"xml( KVP="120 kV" Maximum_X-ray_Tube_Current="150 mA" X-ray_Tube_Current="150 mA")xml"
    R"xml( Exposure_Time_per_Rotation="0.50 s"/></CT_Acquisition></DoseInfo></Query_Criteria></root>)xml";

// Holds three files in the earlier format as literal text and checks both directions of
// compatibility. Read and saved again, they must come back byte for byte; a vendor file saved
// today must equal its earlier text once the added attributes and units are cut out. Further tests
// save the new columns and the criteria ranges, look for the exact attribute text, then read the
// file back and save it a second time. The report type is selected before a file is loaded or
// read, because the dictionary in use depends on it.
struct EarlierFile {
    SrType type;
    const char* xml;
    // In the joined form each line is followed by "||", and a line without a value is a single
    // blank: two events without an image view give " || ||".
    NamedValues values;     // label, joined lines
    const char* sourceFile; // the vendor file it was saved from whole; nullptr when cut
};

// The expected values mix columns the earlier files have with columns they lack. A missing event
// column has one blank line for each event, hence two for mammography, while the age belongs to
// the report and has one. Laterality stands beside Laterality in Irradiation Event to show that
// the accumulated value does not slip into the new column.
const EarlierFile kEarlierFiles[] = {
    {SrType::Mammography,
     kEarlierMammography,
     {{"Laterality", "Left breast||Right breast||"},
      {"Average Glandular Dose", "1.30 mGy||1.28 mGy||"},
      {"Laterality in Irradiation Event", " || ||"},
      {"Image View", " || ||"},
      {"Half Value Layer", " || ||"},
      {"PatientsAge", " ||"}},
     "MG-RDSR-Hologic_2D.dcm"},
    {SrType::ProjectionXray,
     kEarlierProjection,
     {{"Dose Area Product", "1.07E-05||"}, {"Collimated Field Area", " ||"}, {"PatientsAge", " ||"}},
     "DX-RDSR-Canon_CXDI.dcm"},
    {SrType::Ct,
     kEarlierCt,
     {{"DLP", "251.20||"}, {"CTDIvol Alert Value", " ||"}, {"Size Specific Dose Estimate", " ||"}},
     nullptr},
};

std::string joinedOf(const DoseReport& report, const std::string& label) {
    // The label is looked up in the dictionary of the current type. An unknown label fails the
    // test and yields an empty string, so the caller's comparison can still run.
    const DoseAttribute* attribute = FindAttributeByName(label, AnyKind);
    EXPECT_NE(attribute, nullptr) << label;
    return attribute ? report.GetJoinedValues(attribute->GetKey()) : "";
}

// A report of the current type read from a dose SR.
std::unique_ptr<DoseReport> loaded(const std::string& path) {
    auto report = CreateDoseReport(GetCurrentSrType());
    std::string reason;
    // An EXPECT and not an ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. After a failed load the caller still gets the report object.
    EXPECT_TRUE(LoadDoseReportFile(path, *report, &reason)) << path << ": " << reason;
    return report;
}

TEST_F(EarlierFileTest, AnEarlierFileOpensWithItsValuesAndSavesToTheSameBytes) {
    for (const EarlierFile& file : kEarlierFiles) {
        SCOPED_TRACE(GetShortNameOf(file.type));
        // Must precede the read: the columns are looked up in the dictionary of the current type.
        SelectSrType(file.type);
        writeXml("earlier.xml", file.xml);
        SessionManager opened;
        DoseReportReadResult result;
        ASSERT_TRUE(ReadDoseReportFile(path("earlier.xml"), opened, &result));
        EXPECT_FALSE(result.invalidFile);
        ASSERT_EQ(opened.sessions().size(), 1u);
        const DoseReport& read = report(opened);
        for (const auto& [label, joined] : file.values)
            EXPECT_EQ(joinedOf(read, label), joined) << label;
        ASSERT_TRUE(SaveDoseReportFile(path("again.xml"), opened));
        // The comparison covers the attribute order as well. Gender stands before PatientID in the
        // CT text and after it in the other two, and each file must keep its own order.
        EXPECT_EQ(testsupport::readFile(path("again.xml")), file.xml);
    }
}

// The file text without the attributes the earlier dictionaries did not have,
// nor the device identity that earlier builds did not take from the header
// (absent from the earlier file).
std::string withoutAddedAttributes(std::string text, const std::string& earlier) {
    // These three are cut only if the earlier file lacks them. The Canon text has all three, so
    // they stay and are compared; the Hologic text has none of them, so they go.
    for (const char* name : {"Device_Observer_Name", "System_Name", "Serial_Number"}) {
        // The leading blank and the trailing equals sign and quote make the search match a whole
        // attribute name, not the tail of a longer one or a word inside a value.
        const std::string start = std::string(" ") + name + "=\"";
        if (earlier.find(start) != std::string::npos)
            continue;
        // Cuts from the blank before the name through the closing quote, so that <a Image_View="x"
        // b="1"> becomes <a b="1">. The search goes on from the same position because the rest of
        // the text has moved up to it.
        for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at))
            text.erase(at, text.find('"', at + start.size()) + 1 - at);
    }
    // These are cut without a look at the earlier file, which works because neither earlier text
    // with a source file contains one. PatientsBirthDate does stand in the CT text, but that entry
    // has no source file and is skipped. An earlier file added with one of these attributes would
    // need the conditional treatment of the loop above.
    static const char* const kAdded[] = {"Image_View",
                                         "Laterality_in_Irradiation_Event",
                                         "Compression_Thickness",
                                         "Anode_Target_Material",
                                         "Half_Value_Layer",
                                         "Patient_Equivalent_Thickness",
                                         "Collimated_Field_Area",
                                         "PatientsAge",
                                         "PatientsBirthDate",
                                         "PatientsWeight",
                                         "PatientsSize",
                                         "RequestedProcedureDescription"};
    for (const char* name : kAdded) {
        const std::string start = std::string(" ") + name + "=\"";
        for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at))
            text.erase(at, text.find('"', at + start.size()) + 1 - at);
    }
    return text;
}

// The file text with the units the earlier version did not append to a
// number: every unit with a character other than letters, digits and blanks.
std::string withoutAddedUnits(std::string text) {
    // Visits the attribute values one after the other by their opening equals sign and quote. For
    // example, "1.07E-05 Gy.m2" is cut to "1.07E-05", while "5 ms" and "0 m2" stay, as their units
    // consist of letters and digits.
    for (std::size_t open = text.find("=\""); open != std::string::npos; open = text.find("=\"", open + 2)) {
        const std::size_t start = open + 2;
        const std::size_t end = text.find('"', start);
        const std::size_t blank = text.find(' ', start);
        // The blank is searched from the start of the value without a limit, so for a value
        // without one it is found beyond the closing quote, in front of the next attribute. Such a
        // value has no unit to cut.
        if (end == std::string::npos || blank == std::string::npos || blank >= end)
            continue;
        // The first blank divides the value, so a unit may itself contain blanks. In "Single
        // Plane" the first part is "Single", which is no number, and the value stays whole.
        const std::string number = text.substr(start, blank - start);
        const std::string unit = text.substr(blank + 1, end - blank - 1);
        // A test of the characters, not a full number check. It is enough to tell a measured value
        // from words, and a value that starts with a blank is ruled out by the empty first part.
        const bool isNumber =
            !number.empty() && number.find_first_not_of("0123456789.-+eE") == std::string::npos;
        // The cast is needed because isalnum is undefined for negative values, which a byte above
        // 7F can give as a plain char.
        const bool plain = std::all_of(unit.begin(), unit.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == ' ';
        });
        // The closing quote stays. The erased part lies behind the opening quote, so the position
        // the loop continues from is still right.
        if (isNumber && !plain)
            text.erase(blank, end - blank);
    }
    return text;
}

TEST_F(EarlierFileTest, TodaysFileIsTheEarlierOnePlusTheNewAttributesAndUnits) {
    for (const EarlierFile& file : kEarlierFiles) {
        // The CT text holds just the first event of its vendor file, so saving the whole file
        // today could not be compared with it.
        if (!file.sourceFile)
            continue;
        SCOPED_TRACE(file.sourceFile);
        SelectSrType(file.type);
        // The criteria of the earlier file, so that only the reports can differ.
        writeXml("earlier.xml", file.xml);
        SessionManager earlier;
        ASSERT_TRUE(ReadDoseReportFile(path("earlier.xml"), earlier));
        auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
        session->setCriteria(earlier.sessions().front()->criteria());
        ASSERT_TRUE(session->addReport(loaded(testsupport::rdsrFile(file.sourceFile).string())));
        SessionManager today;
        today.addSession(std::move(session));
        ASSERT_TRUE(SaveDoseReportFile(path("today.xml"), today));
        const std::string text = testsupport::readFile(path("today.xml"));
        // Guards the next check: if nothing had been added, the two cutting functions would have
        // had nothing to do and would prove nothing.
        EXPECT_NE(text, file.xml);
        // Exact equality after the cuts means that any other change in the output fails here, be
        // it in the order, the number format or the spacing.
        EXPECT_EQ(withoutAddedUnits(withoutAddedAttributes(text, file.xml)), file.xml);
    }
}

struct TodaysFile {
    const char* what;
    SrType type;
    const char* sourceFile; // nullptr: the generated CT report
    // Pieces of the saved text that must occur exactly as written, blanks and quotes included.
    std::vector<const char*> written;
    // Labels with the joined lines expected after the file has been read back; may be empty.
    NamedValues values;
};

SrNode ctWithSizeAndAlert() {
    SrCtOptions options;
    // Fills the second scan and leaves the first without these values, so that the columns read "
    // ||281 mm||" and a value stored with the wrong event would show. The quotes in the reason
    // must be escaped in the file and restored on reading. The default options have to contain at
    // least two scans.
    SrCtAcquisition& scan = options.acquisitions[1];
    scan.ssde = "10.4";
    scan.waterEquivalentDiameter = "281";
    scan.dlpAlertValue = "1000";
    scan.ctdiVolAlertValue = "50";
    scan.alertReason = "Obese \"XL\" patient";
    return makeCtReport(options);
}

TEST_F(EarlierFileTest, TheNewAttributesAreWrittenInTableOrderAndReadBackToTheSameBytes) {
    // Most pieces run from an attribute the earlier format had already to the end of the element.
    // This fixes the order of the new attributes and shows that nothing follows them. The last
    // mammography piece closes right after Laterality, so the accumulated dose element has gained
    // nothing.
    const TodaysFile files[] = {
        {"mammography",
         SrType::Mammography,
         "MG-RDSR-Hologic_2D.dcm",
         {R"( Target_Region="Breast" Image_View="cranio-caudal" Laterality_in_Irradiation_Event="Left" )"
          R"(Compression_Thickness="43.00 mm" Anode_Target_Material="Tungsten or Tungsten compound" )"
          R"(Half_Value_Layer="0.535 mm">)",
          R"( Scope_of_Accumulation="Study" PatientsAge="061Y" PatientsBirthDate="19540322">)",
          R"(Accumulated_Average_Glandular_Dose="1.28 mGy" Laterality="Right breast"/>)"},
         {{"Laterality in Irradiation Event", "Left||Right||"},
          {"Laterality", "Left breast||Right breast||"}}},
        {"projection",
         SrType::ProjectionXray,
         "RF-RDSR-Philips_Azurion.dcm",
         {R"( Target_Region="Chest" Comment="X-Ray Radiation Dose Structured Report related to the Performed )"
          R"(Procedure Step" Patient_Equivalent_Thickness="264.793 mm" Collimated_Field_Area="0 m2">)"},
         {}},
        {"generated CT",
         SrType::Ct,
         nullptr,
         {R"( X-ray Modulation Type = XYZ_EC" Size_Specific_Dose_Estimate="10.4 mGy" )"
          R"(Water_Equivalent_Diameter="281 mm" )"
          R"(DLP_Alert_Value="1000 mGy.cm" CTDIvol_Alert_Value="50 mGy" )"
          R"(Reason_for_Proceeding="Obese &quot;XL&quot; patient">)"},
         {{"Reason for Proceeding", " ||Obese \"XL\" patient||"},
          {"Water Equivalent Diameter", " ||281 mm||"}}},
    };
    for (const TodaysFile& file : files) {
        SCOPED_TRACE(file.what);
        SelectSrType(file.type);
        std::string source;
        if (file.sourceFile) {
            source = testsupport::rdsrFile(file.sourceFile).string();
        } else {
            // The generated report is written as a file first, so that it is loaded in the same
            // way as a vendor file.
            source = path("ct.dcm");
            ASSERT_TRUE(writeDoseSr(source, {}, ctWithSizeAndAlert()));
        }
        auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
        QueryCriteria criteria;
        criteria.setDicomNode("NODE");
        session->setCriteria(criteria);
        ASSERT_TRUE(session->addReport(loaded(source)));
        SessionManager saved;
        saved.addSession(std::move(session));
        ASSERT_TRUE(SaveDoseReportFile(path("first.xml"), saved));
        const std::string first = testsupport::readFile(path("first.xml"));
        for (const char* text : file.written)
            EXPECT_NE(first.find(text), std::string::npos) << text << "\nin " << first.substr(0, 4000);

        SessionManager opened;
        ASSERT_TRUE(ReadDoseReportFile(path("first.xml"), opened));
        for (const auto& [label, joined] : file.values)
            EXPECT_EQ(joinedOf(report(opened), label), joined) << label;
        // Goes through the whole dictionary, so a column that is lost or changed on the way
        // through the file is found even when the table above does not name it.
        for (const DoseAttribute& attribute : CurrentDictionary())
            EXPECT_EQ(report(opened).GetJoinedValues(attribute.GetKey()),
                      report(saved).GetJoinedValues(attribute.GetKey()))
                << attribute.GetLabel();
        // Equal values could still be written differently, for example in another order, so the
        // bytes of a second save are compared too.
        ASSERT_TRUE(SaveDoseReportFile(path("second.xml"), opened));
        EXPECT_EQ(testsupport::readFile(path("second.xml")), first);
    }
}

// The weight and age bounds go into Query_Criteria only when set, in their
// own attributes before the topogram switch, and come back as they were.
TEST_F(EarlierFileTest, CriteriaRangesAreWrittenOnlyWhenSetAndReadBack) {
    using Limit = QueryCriteria::Limit;
    // The pieces end with the topogram switch, which pins the place of the ranges directly before
    // it. The numbers are written without padding, 50 as "50" and 90.5 as "90.5". In the last case
    // a lone upper age must appear without a lower one.
    const struct {
        const char* what;
        std::vector<std::pair<Limit, double>> limits;
        const char* written; // nullptr: no range attribute at all
    } cases[] = {
        {"none", {}, nullptr},
        {"both ranges",
         {{Limit::WeightFrom, 50}, {Limit::WeightTo, 90.5}, {Limit::AgeFrom, 0.5}, {Limit::AgeTo, 70}},
         R"( Query_Weight_From="50" Query_Weight_To="90.5" Query_Age_From="0.5" Query_Age_To="70")"
         R"( Query_Include_Topo="Y")"},
        {"one bound", {{Limit::AgeTo, 70}}, R"( Query_Age_To="70" Query_Include_Topo="Y")"},
    };
    // 87 kg, 67 years: inside every range above.
    const std::string source = testsupport::rdsrFile("CT-RDSR-Siemens_Flash-TAP-SS.dcm").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QueryCriteria criteria;
        criteria.setDicomNode("NODE");
        criteria.setStudyDateTo(CalendarDate{2026, 12, 20});
        // setLimit reports whether it took the value. The limits have to be in the criteria before
        // these are handed to the session.
        for (auto [which, value] : c.limits)
            ASSERT_TRUE(criteria.setLimit(which, value));
        auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
        session->setCriteria(criteria);
        // The report fits the criteria in each case: 87 lies between 50 and 90.5, and 67 between
        // 0.5 and 70. Another sample file would have to fit as well.
        ASSERT_TRUE(session->addReport(loaded(source)));
        SessionManager saved;
        saved.addSession(std::move(session));
        ASSERT_TRUE(SaveDoseReportFile(path("first.xml"), saved));
        const std::string first = testsupport::readFile(path("first.xml"));
        // Cuts the text off before the first report, so that the searches below see just the
        // declaration and the criteria.
        const std::string opening = first.substr(0, first.find("<DoseInfo"));
        if (c.written) {
            EXPECT_NE(opening.find(c.written), std::string::npos) << opening;
        } else {
            // The name without its ending covers the lower and the upper bound at once.
            EXPECT_EQ(opening.find("Query_Weight"), std::string::npos) << opening;
            EXPECT_EQ(opening.find("Query_Age"), std::string::npos) << opening;
        }

        SessionManager opened;
        ASSERT_TRUE(ReadDoseReportFile(path("first.xml"), opened));
        ASSERT_EQ(opened.sessions().size(), 1u);
        EXPECT_EQ(opened.sessions().front()->reportCount(), 1);
        const QueryCriteria& read = opened.sessions().front()->criteria();
        // The limits are compared as optionals, so a bound that was not set must come back unset.
        // With the upper age alone, the other three are checked for that.
        for (Limit which : {Limit::WeightFrom, Limit::WeightTo, Limit::AgeFrom, Limit::AgeTo})
            EXPECT_EQ(read.limit(which), criteria.limit(which));
        ASSERT_TRUE(SaveDoseReportFile(path("second.xml"), opened));
        EXPECT_EQ(testsupport::readFile(path("second.xml")), first);
    }
}

TEST_F(EarlierFileTest, UnreadableRangeAttributesAreIgnored) {
    // Three forms that are not accepted: a minus sign, an exponent and a decimal comma. The fourth
    // value is valid, and the blanks around 18 are skipped. The bad attributes do not keep the
    // file from opening, and the good one beside them is still taken.
    writeXml("ranges.xml",
             R"(<?xml version="1.0" encoding="UTF-8" ?><root><Query_Criteria Query_Weight_From="-1")"
             R"( Query_Weight_To="1e2" Query_Age_From="12,5" Query_Age_To=" 18 "><DoseInfo PatientID="P1"/>)"
             R"(</Query_Criteria></root>)");
    SessionManager opened;
    ASSERT_TRUE(ReadDoseReportFile(path("ranges.xml"), opened));
    ASSERT_EQ(opened.sessions().size(), 1u);
    const QueryCriteria& read = opened.sessions().front()->criteria();
    EXPECT_FALSE(read.hasWeightRange());
    EXPECT_FALSE(read.limit(QueryCriteria::Limit::AgeFrom).has_value());
    // An empty optional is unequal to any number, so this also fails if the bound was dropped.
    EXPECT_EQ(read.limit(QueryCriteria::Limit::AgeTo), 18.0);
}

} // namespace
