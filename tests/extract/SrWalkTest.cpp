// The content walk on files written by the generator: value rules, matching
// rules and refusals, each shown by a small document.
#include "LogTail.h"
#include "TestSupport.h"
#include "ToolkitRead.h"
#include "extract/DoseReportReader.h"

#include "SrCorpus.h"
#include "SrPresets.h"
#include "SrWriter.h"
#include "dose/DoseDictionary.h"
#include "dose/QueryCriteria.h"
#include "dose/RepeatedValues.h"
#include "extract/DoseSrReader.h"
#include "extract/EncodedSrDocument.h"
#include "extract/SrContentItems.h"
#include "extract/SrItemRules.h"
#include "model/CreateDoseReport.h"
#include "model/PatientAge.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace {

// Root concept of the trees below. DoseReportsInGeneralSrClassesAreReadOthersRefused shows why it
// matters: an Enhanced or Comprehensive SR file is read with this title and refused with another
// one.
const SrCode kReportTitle{"113701", "DCM", "X-Ray Radiation Dose Report"};
const SrCode kCtAcquisition{"113819", "DCM", "CT Acquisition"};
const SrCode kEventData{"113706", "DCM", "Irradiation Event X-Ray Data"};
const SrCode kAccumulatedData{"113702", "DCM", "Accumulated X-Ray Dose Data"};

// Fixture for tests that go all the way from a tree to report values: load writes the tree as a
// file and reads it back, joined picks one column as text. The selected SR type is state outside
// the fixture, so load sets it before each report is created and TearDown puts it back.
class SrWalkTest : public ::testing::Test {
protected:
    // The selected type outlives the fixture object. Without this reset a test that ended on
    // mammography would hand that type to the next test, which may expect CT.
    void TearDown() override { SelectSrType(SrType::Ct); }

    // Writes the tree, loads it into a report of the given type.
    std::unique_ptr<DoseReport> load(SrType type, const SrNode& root, const SrHeader& header = {}) {
        // Each load takes the next number, so several loads in one test never overwrite each
        // other's file. The counter has moved on when load returns, so tests that need the path of
        // the last file rebuild it with m_count - 1.
        const std::string path = (m_dir / ("file" + std::to_string(m_count++) + ".dcm")).string();
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns the report. After a failure the function therefore runs on and
        // still hands back a report, perhaps an empty one.
        EXPECT_TRUE(writeDoseSr(path, header, root, &error)) << error;
        // Must come before the next line, which creates the report for whatever type is current.
        // The choice stays in force after load returns, until the next selection or TearDown.
        SelectSrType(type);
        auto report = CreateDoseReport(GetCurrentSrType());
        EXPECT_TRUE(LoadDoseReportFile(path, *report, &m_reason)) << m_reason;
        return report;
    }
    // Gives the whole column of one attribute as text, each value closed by "||". A row without a
    // value shows as " ||", while a column without any record gives "". An unknown label also
    // gives "", but fails the test here, so it cannot pass for an expected empty column.
    static std::string joined(const DoseReport& report, const char* label) {
        const DoseAttribute* attribute = FindAttributeByName(label, AnyKind);
        EXPECT_NE(attribute, nullptr) << label;
        return attribute ? report.GetJoinedValues(attribute->GetKey()) : "";
    }

    testsupport::ScratchDir m_dir;
    // Also numbers the files of tests that write without load, under other name prefixes. A test
    // that mixes both ways shares this one sequence.
    int m_count = 0;
    // Filled by the reading call when it refuses a file, and printed with the failed expectation.
    std::string m_reason;
};

// Shows that the text behind the number is the meaning of the unit and not its code: the code
// "mGy.cm" with the meaning "mGy cm" gives "475.04 mGy cm". The meaning "no units" adds nothing,
// while another dimensionless unit such as "ratio 2" is still shown. A lower-case exponent is
// written out, an upper-case one is left alone.
TEST_F(SrWalkTest, NumericValuesAreReformattedAndCarryTheirUnits) {
    struct Case {
        const char* number;
        SrCode unit;
        const char* expected;
    } cases[] = {
        {"12.5", {"mGy", "UCUM", "mGy"}, "12.5 mGy"},
        {"12.5", {"mGy.cm", "UCUM", "mGy.cm"}, "12.5 mGy.cm"},
        {"475.04", {"mGy.cm", "UCUM", "mGy cm"}, "475.04 mGy cm"},
        {"4500", {"uA.s", "UCUM", "uA.s"}, "4500 uA.s"},
        {"126.596", {"dGy.cm2", "UCUM", "dGy.cm2"}, "126.596 dGy.cm2"},
        {"12.5", {"1", "UCUM", "no units"}, "12.5"},
        {"12.5", {"{ratio}", "UCUM", "ratio 2"}, "12.5 ratio 2"},
        {"2.5e-01", {"s", "UCUM", "s"}, "0.250000 s"},
        {"2.5E-01", {"s", "UCUM", "s"}, "2.5E-01 s"},
        {"1.5e+02", {"Gy.m2", "UCUM", "Gy.m2"}, "150.000000 Gy.m2"},
        {"7", {"um", "UCUM", "\xB5m"}, "7 \xB5m"},
    };
    // The unit's meaning is part of the trace because several cases share the number 12.5 and
    // could not be told apart by it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number + std::string(" ") + c.unit.meaning);
        // Every case uses the DLP concept as its carrier, whatever its unit. The reader takes the
        // unit from the item, so a tube charge or an area product works here as well as a dose
        // length.
        SrNode root = SrNode::container(
            kReportTitle,
            {SrNode::container(kCtAcquisition, {SrNode::num({"113838", "DCM", "DLP"}, c.number, c.unit)})});
        auto report = load(SrType::Ct, root);
        EXPECT_EQ(joined(*report, "DLP"), std::string(c.expected) + "||");
    }
    // Called directly for the two edges no case above covers: an empty unit must not leave a blank
    // behind the number, and an empty number gives an empty text and not a lone unit.
    EXPECT_EQ(DoseSrReader::NumericText("12.5", ""), "12.5");
    EXPECT_EQ(DoseSrReader::NumericText("", "mGy"), "");
}

// The expected texts have at least six decimals, and more when the digits need them: decimals of
// the mantissa minus the exponent. 6.397675406e-07 has 9 + 7 = 16 decimals, where a fixed six
// would round it to 0.000001. 1.2345678e3 needs only 7 - 3 = 4 and is filled up to 1234.567800.
// Blanks around the number and a leading plus disappear in the conversion.
TEST(NumericTextTest, ExponentFormsKeepEverySignificantDigit) {
    const std::pair<std::string, std::string> cases[] = {
        {"1.5e+02", "150.000000"},
        {"2.5e-01", "0.250000"},
        // Dose-area products in Gy.m2.
        {"6.397675406e-07", "0.0000006397675406"},
        {"4e-007", "0.0000004"},
        {"-3.25e-04", "-0.000325"},
        {"-1.234567891e-05", "-0.00001234567891"},
        {"1e-300", "0." + std::string(299, '0') + "1"},
        {"1.2345678e3", "1234.567800"},
        {" 7.5e-1 ", "0.750000"},
        {"+2e0", "2.000000"},
        // Upper-case E and plain numbers stay exactly as stored.
        {"6.4E-07", "6.4E-07"},
        {"0.00000064", "0.00000064"},
        {"120", "120"},
        // Not a number as a whole, or beyond a double: nothing is lost.
        {"1e999", "1e999"},
        {"12e", "12e"},
        {"5e-3x", "5e-3x"},
    };
    // The unit "no units" adds no text, so the comparison sees the converted number alone.
    for (const auto& [number, expected] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(DoseSrReader::NumericText(number, "no units"), expected);
    }
    // The same conversion with a unit that is shown: the number is written out first and the unit
    // follows after one blank.
    EXPECT_EQ(DoseSrReader::NumericText("4e-007", "Gym2"), "0.0000004 Gym2");
}

// Shared by the CT and projection trees. Its values are distinct in each test, so the expected
// columns also prove the order of the events.
const SrCode kEventUid{"113769", "DCM", "Irradiation Event UID"};
const SrCode kPhantomType{"113835", "DCM", "CTDIw Phantom Type"};
// Head and body phantom are two different values of one concept, which lets a test see which of
// several occurrences the report kept.
const SrCode kHeadPhantom{"113690", "DCM", "IEC Head Dosimetry Phantom"};
const SrCode kBodyPhantom{"113691", "DCM", "IEC Body Dosimetry Phantom"};
const SrCode kMilliGyCm{"mGy.cm", "UCUM", "mGy.cm"};

// Builds one X-ray source of a CT event with its name and its voltage. An event with two such
// containers is what makes the report split the event into parts, so the number of calls per event
// decides the number of rows expected.
SrNode ctSource(const char* id, const char* kvp) {
    return SrNode::container({"113831", "DCM", "CT X-ray Source Parameters"},
                             {SrNode::textItem({"113832", "DCM", "Identification of the X-Ray Source"}, id),
                              SrNode::num({"113733", "DCM", "KVP"}, kvp, {"kV", "UCUM", "kV"})});
}

// Three rows come out of two events: the first event has two sources and takes two rows, the
// second has none and takes one. Values that belong to the event as a whole stand in its first
// row, and its second row is filled with "fake_line".
TEST_F(SrWalkTest, CtRowsAndPartsFollowTheTemplateContainers) {
    // The tree places the phantom type in four spots: under the total of the accumulated data, in
    // the dose container of both events, and once more at the end of the first event. Only the two
    // in the dose containers may reach the column.
    SrNode root = SrNode::container(
        kReportTitle,
        {SrNode::container(
             {"113811", "DCM", "CT Accumulated Dose Data"},
             {SrNode::num({"113813", "DCM", "CT Dose Length Product Total"}, "300", kMilliGyCm)
                  .add(SrNode::codeItem(kPhantomType, kBodyPhantom, SrRelation::HasProperties))}),
         // No acquisition protocol, so the first value of the row is its UID.
         SrNode::container(kCtAcquisition,
                           {SrNode::uid(kEventUid, "1.1"),
                            SrNode::container({"113822", "DCM", "CT Acquisition Parameters"},
                                              {ctSource("A", "100"), ctSource("B", "140")}),
                            SrNode::container({"113829", "DCM", "CT Dose"},
                                              {SrNode::codeItem(kPhantomType, kHeadPhantom),
                                               SrNode::num({"113838", "DCM", "DLP"}, "200", kMilliGyCm)}),
                            // A vendor repeating a value inside the same event.
                            SrNode::codeItem(kPhantomType, kBodyPhantom)}),
         SrNode::container(kCtAcquisition,
                           {SrNode::uid(kEventUid, "1.2"),
                            SrNode::container({"113829", "DCM", "CT Dose"},
                                              {SrNode::codeItem(kPhantomType, kHeadPhantom),
                                               SrNode::num({"113838", "DCM", "DLP"}, "100", kMilliGyCm)})})});
    auto report = load(SrType::Ct, root);
    // Two UIDs and one filler make the three rows. The filler keeps the columns aligned, so the
    // third entry here and the third voltage below belong to the same event.
    EXPECT_EQ(joined(*report, "Irradiation Event UID"), "1.1||fake_line||1.2||");
    EXPECT_EQ(joined(*report, "DLP"), "200 mGy.cm||fake_line||100 mGy.cm||");
    // The head phantom of each event is kept. The body phantom under the total belongs to no
    // event, and the one repeated inside the first event comes too late, since the first
    // occurrence holds.
    EXPECT_EQ(joined(*report, "CTDIw Phantom Type"),
              "IEC Head Dosimetry Phantom||fake_line||IEC Head Dosimetry Phantom||");
    // Here the parts themselves carry values, so no filler appears: 100 kV and 140 kV are the two
    // sources of the first event, and the blank is the row of the second event, which has no
    // source container.
    EXPECT_EQ(joined(*report, "KVP"), "100 kV||140 kV|| ||");
    EXPECT_EQ(joined(*report, "Identification Number of the X-ray Source"), "A||B|| ||");
    EXPECT_EQ(joined(*report, "CT Dose Length Product Total"), "300 mGy.cm||");
}

// Unlike CT sources, a repeated voltage in a projection event does not open another row. Events
// and accumulated records are counted apart: three events and two records come from one document.
TEST_F(SrWalkTest, ProjectionRowsAndRecordsFollowTheTemplateContainers) {
    const SrCode laterality{"G-C171", "SRT", "Laterality"};
    const SrCode agd{"111637", "DCM", "Accumulated Average Glandular Dose"};
    const SrCode mGy{"mGy", "UCUM", "mGy"};
    const SrCode kvp{"113733", "DCM", "KVP"};
    // Makes an event whose laterality is a modifier below the anatomical structure and not a
    // direct child of the event. The two voltages are the same concept twice, to be joined in one
    // cell.
    auto event = [&](const char* uid, const char* side) {
        return SrNode::container(
            kEventData,
            {SrNode::uid(kEventUid, uid),
             SrNode::codeItem({"T-D0005", "SRT", "Anatomical structure"}, {"T-04000", "SRT", "Breast"})
                 .add(SrNode::codeItem(laterality, {"", "SRT", side}, SrRelation::HasConceptMod)),
             // Pre-exposure, then the main exposure.
             SrNode::num(kvp, "26", {"kV", "UCUM", "kV"}), SrNode::num(kvp, "28", {"kV", "UCUM", "kV"})});
    };
    // Both accumulated doses have the same concept and differ only in the laterality below them,
    // so each record must take its side from its own item.
    SrNode root = SrNode::container(
        kReportTitle,
        {SrNode::container(kAccumulatedData,
                           {SrNode::num(agd, "1.30", mGy)
                                .add(SrNode::codeItem(laterality, {"T-04030", "SRT", "Left breast"},
                                                      SrRelation::HasConceptMod)),
                            SrNode::num(agd, "1.28", mGy)
                                .add(SrNode::codeItem(laterality, {"T-04020", "SRT", "Right breast"},
                                                      SrRelation::HasConceptMod))}),
         event("3.1", "Left"), event("3.2", "Right"), event("3.3", "Left")});
    auto report = load(SrType::Mammography, root);
    EXPECT_EQ(joined(*report, "Irradiation Event UID"), "3.1||3.2||3.3||");
    // Both voltages of an event share a cell, parted by " / ", and each of the three events has
    // its own cell. A new row per repeated value would give six.
    EXPECT_EQ(joined(*report, "KVP"), "26 kV / 28 kV||26 kV / 28 kV||26 kV / 28 kV||");
    EXPECT_EQ(joined(*report, "Accumulated Average Glandular Dose"), "1.30 mGy||1.28 mGy||");
    // Two entries, one per accumulated dose. The sides of the three events must not be added,
    // which would make it five.
    EXPECT_EQ(joined(*report, "Laterality"), "Left breast||Right breast||");
}

// With no container the template knows, nothing announces a new event from outside, so a further
// UID has to start the next row.
TEST_F(SrWalkTest, ADocumentWithoutTemplateContainersIsAssembledFromItsValues) {
    // A vendor container of its own in place of the event containers.
    const SrCode vendorEvent{"99001", "99VENDOR", "Irradiation Event X-Ray Data"};
    // The third UID lies directly under the root, with no container at all around it. It shows
    // that the rows do not depend on the vendor's container being recognised.
    SrNode root = SrNode::container(
        kReportTitle,
        {SrNode::num({"113722", "DCM", "Dose Area Product Total"}, "2", {"Gy.m2", "UCUM", "Gy.m2"}),
         SrNode::container(vendorEvent, {SrNode::uid(kEventUid, "4.1")}),
         SrNode::container(vendorEvent, {SrNode::uid(kEventUid, "4.2")}), SrNode::uid(kEventUid, "4.3")});
    auto report = load(SrType::ProjectionXray, root);
    EXPECT_EQ(joined(*report, "Irradiation Event UID"), "4.1||4.2||4.3||");
    EXPECT_EQ(joined(*report, "Dose Area Product Total"), "2 Gy.m2||");
}

// The blank protocol must neither reach the column as three blanks nor cost the event its row: the
// UID and the comment after it still land in that one row.
TEST_F(SrWalkTest, BlankTextsAreTrimmedAwayAndTrailingBlanksCut) {
    SrNode root = SrNode::container(
        kReportTitle,
        {SrNode::container(kCtAcquisition,
                           {SrNode::textItem({"125203", "DCM", "Acquisition Protocol"}, "   "),
                            SrNode::uid({"113769", "DCM", "Irradiation Event UID"}, "1.2.3"),
                            SrNode::textItem({"121106", "DCM", "Comment"}, "Internal technical scan  ")})});
    auto report = load(SrType::Ct, root);
    // One blank is how an empty cell is written, the same text as for an item that is absent. The
    // report does not tell a blank text from a missing one.
    EXPECT_EQ(joined(*report, "Acquisition Protocol"), " ||");
    EXPECT_EQ(joined(*report, "Irradiation Event UID"), "1.2.3||");
    EXPECT_EQ(joined(*report, "Comment"), "Internal technical scan||");
}

// One concept feeds two columns, chosen by the container around it. The third plane, inside the
// filters, comes after the event's own and must show in neither column.
TEST_F(SrWalkTest, AcquisitionPlaneLandsByItsEnclosingContainer) {
    const SrCode plane{"113764", "DCM", "Acquisition Plane"};
    const SrCode planeA{"113620", "DCM", "Plane A"};
    SrNode root = SrNode::container(
        kReportTitle,
        {SrNode::container(kAccumulatedData, {SrNode::codeItem(plane, planeA)}),
         SrNode::container(
             kEventData, {SrNode::codeItem(plane, {"113621", "DCM", "Plane B"}),
                          SrNode::uid({"113769", "DCM", "Irradiation Event UID"}, "9.9"),
                          SrNode::container({"113771", "DCM", "X-Ray Filters"},
                                            {SrNode::codeItem(plane, {"113622", "DCM", "Single Plane"})})})});
    // Both types are run because each must know the two columns; the same tree serves for both, as
    // it holds nothing that belongs to one of them alone.
    for (SrType type : {SrType::ProjectionXray, SrType::Mammography}) {
        SCOPED_TRACE(GetShortNameOf(type));
        auto report = load(type, root);
        EXPECT_EQ(joined(*report, "Acquisition Plane in Accumulated Dose Data"), "Plane A||");
        EXPECT_EQ(joined(*report, "Acquisition Plane in Irradiation Event"), "Plane B||");
    }
}

// The generated report has four events, two for each breast. Two columns hold a laterality, one
// for events and one for accumulated doses, and the test removes or moves items to show that
// neither column takes values of the other.
TEST_F(SrWalkTest, AnEventsLateralityIsNotTheLateralityOfAnAccumulatedDose) {
    struct Case {
        const char* what;
        bool accumulatedContainer;
        const char* accumulated;
    } cases[] = {
        {"with the accumulated container", true, "Left breast||Right breast||"},
        // Without it the events' breasts still make no accumulated records.
        {"without it", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SrNode root = makeMammoReport({});
        if (!c.accumulatedContainer)
            std::erase_if(root.children, [](const SrNode& node) {
                // The container is found by its meaning among the direct children of the root,
                // which is where the generator puts it.
                return node.conceptName.meaning == kAccumulatedData.meaning;
            });
        auto report = load(SrType::Mammography, root);
        EXPECT_EQ(joined(*report, "Laterality in Irradiation Event"), "Left||Left||Right||Right||");
        // Without the container the expected text is "" and not " ||": there is no record at all,
        // rather than records with an empty side.
        EXPECT_EQ(joined(*report, "Laterality"), c.accumulated);
        EXPECT_EQ(joined(*report, "Image View"),
                  "cranio-caudal||medio-lateral oblique||cranio-caudal||medio-lateral oblique||");
        EXPECT_EQ(joined(*report, "Compression Thickness"), "43 mm||47 mm||43 mm||47 mm||");
    }
    // A laterality under the event's Target Region is the event's too; the
    // first of the two that an event has holds.
    SrNode root = makeMammoReport({});
    // findAll gives pointers into the tree, so what is added here goes into the document that load
    // writes. Every event now has a second laterality that disagrees with its first.
    for (SrNode* region : root.findAll("Target Region"))
        region->add(SrNode::codeItem({"G-C171", "SRT", "Laterality"}, {"G-A102", "SRT", "Right and left"},
                                     SrRelation::HasConceptMod));
    // Takes the laterality away from the anatomical structure of the first event, so only that
    // event is left with the one on its Target Region. The other three still have both and keep
    // the first, hence "Right and left||Left||Right||Right||".
    root.findAll("Anatomical structure")[0]->children.clear();
    auto report = load(SrType::Mammography, root);
    EXPECT_EQ(joined(*report, "Laterality in Irradiation Event"), "Right and left||Left||Right||Right||");
    EXPECT_EQ(joined(*report, "Laterality"), "Left breast||Right breast||");
    // Under any other item of the event it is none.
    SrNode other = makeMammoReport({});
    // Only the name of the parent item changes, the laterality below it stays. The four blanks
    // show that the events are still there and that the side is refused because of its parent.
    for (SrNode* anatomy : other.findAll("Anatomical structure"))
        anatomy->conceptName = {"111031", "DCM", "Image View"};
    // One load and one column are enough here, so the report is used as a temporary that lives to
    // the end of the statement.
    EXPECT_EQ(joined(*load(SrType::Mammography, other), "Laterality in Irradiation Event"), " || || || ||");
}

// The same report is built with either place for the side, and all expected columns are equal. A
// change in one branch of the matching therefore shows up as a difference between two otherwise
// identical documents.
TEST_F(SrWalkTest, TomosynthesisLateralityUnderTheTargetRegionSeparatesTheBreasts) {
    // A Giotto DBT report: every event's breast on its Target Region.
    for (SrLateralityPlace place :
         {SrLateralityPlace::AnatomicalStructure, SrLateralityPlace::TargetRegion}) {
        SCOPED_TRACE(place == SrLateralityPlace::TargetRegion ? "on Target Region"
                                                              : "on Anatomical structure");
        SrMammoOptions options;
        // Every event is switched, since a single one left at the other place would hide a failure
        // of the rest from the check of the tree below.
        for (SrMammoEvent& event : options.events)
            event.lateralityPlace = place;
        SrNode root = makeMammoReport(options);
        // Checks the generator before the reader: with the side on the Target Region the tree must
        // have no anatomical structure. Otherwise the second pass would quietly test the first
        // layout again.
        EXPECT_EQ(root.findAll("Anatomical structure").empty(), place == SrLateralityPlace::TargetRegion);
        auto report = load(SrType::Mammography, root);
        EXPECT_EQ(joined(*report, "Laterality in Irradiation Event"), "Left||Left||Right||Right||");
        // The region's own value must survive having a laterality below it.
        EXPECT_EQ(joined(*report, "Target Region"), "Breast||Breast||Breast||Breast||");
        EXPECT_EQ(joined(*report, "Laterality"), "Left breast||Right breast||");
    }
}

TEST_F(SrWalkTest, EveryPulseOfAnEventIsKeptInDocumentOrder) {
    // The vectors are what the generator writes beyond the preset event. "28 kV" is the preset's
    // own first voltage, so the expected text has one entry more than furtherKvps; exposures is
    // the full list, and an empty one leaves the cell blank.
    struct Case {
        const char* what;
        std::vector<std::string> furtherKvps;
        std::vector<std::string> furtherCurrents;
        std::vector<std::string> exposures;
        const char* kvp;
        const char* current;
        const char* exposure;
    } cases[] = {
        // A GE Pristina event: pre-exposure and main exposure.
        {"two pulses", {"29"}, {"30.48"}, {}, "28 kV / 29 kV", "2 mA / 30.48 mA", " "},
        // A Giotto DBT sweep: the first projection, then ten more.
        {"eleven exposures",
         {},
         {},
         {"6220", "13370", "13370", "13370", "13370", "13370", "13370", "13370", "13370", "13370", "13371"},
         "28 kV",
         "2 mA",
         "6220 uA.s / 13370 uA.s / 13370 uA.s / 13370 uA.s / 13370 uA.s / 13370 uA.s / 13370 uA.s / "
         "13370 uA.s / 13370 uA.s / 13370 uA.s / 13371 uA.s"},
        {"one pulse", {}, {}, {"6220"}, "28 kV", "2 mA", "6220 uA.s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SrMammoOptions options;
        // One event only, so each column is a single cell and a joined cell cannot be confused
        // with several rows.
        options.events.resize(1);
        SrMammoEvent& event = options.events[0];
        event.tubeCurrent = "2";
        event.furtherKvps = c.furtherKvps;
        event.furtherTubeCurrents = c.furtherCurrents;
        event.exposures = c.exposures;
        auto report = load(SrType::Mammography, makeMammoReport(options));
        EXPECT_EQ(joined(*report, "KVP"), std::string(c.kvp) + "||");
        EXPECT_EQ(joined(*report, "X-Ray Tube Current"), std::string(c.current) + "||");
        EXPECT_EQ(joined(*report, "Exposure"), std::string(c.exposure) + "||");
        // Other repeated values of an event keep their first occurrence.
        EXPECT_EQ(joined(*report, "Exposure Time"), "854 ms||");

        // The dose-report file holds the joined text and gives it back.
        const std::string xml = report->ToXml();
        // In the XML the label becomes an attribute name with underscores for its blanks, while
        // the value keeps the same " / " text as the column.
        EXPECT_NE(xml.find("X-Ray_Tube_Current=\"" + std::string(c.current) + "\""), std::string::npos)
            << xml;
    }
    // The cell's first value is what number comparisons use.
    EXPECT_EQ(FirstRepeatedValue("2 mA / 30.48 mA"), "2 mA");
    // A text without the separator is its own first value, so callers need not check for repeats
    // beforehand.
    EXPECT_EQ(FirstRepeatedValue("2 mA"), "2 mA");
    // The parts are string_views and own no text. Whatever they were cut from has to outlive them,
    // which the literal here does.
    EXPECT_EQ(SplitRepeatedValues("2 mA / 30.48 mA"), (std::vector<std::string_view>{"2 mA", "30.48 mA"}));

    // CT source parameters: a second KVP within one source container too.
    SrCtOptions ct;
    ct.acquisitions.resize(1);
    SrNode root = makeCtReport(ct);
    // at throws if the preset ever stops writing a source container, so the test fails instead of
    // writing through a bad pointer.
    SrNode* source = root.findAll("CT X-Ray Source Parameters").at(0);
    source->add(SrNode::num({"113733", "DCM", "KVP"}, "140", {"kV", "UCUM", "kV"}));
    // A counterpart to the added voltage: the maximum current is not among the values that are
    // joined, so 35 mA stays and 999 mA must not appear.
    source->add(SrNode::num({"113833", "DCM", "Maximum X-Ray Tube Current"}, "999", {"mA", "UCUM", "mA"}));
    auto ctReport = load(SrType::Ct, root);
    EXPECT_EQ(joined(*ctReport, "KVP"), "120 kV / 140 kV||");
    EXPECT_EQ(joined(*ctReport, "Maximum X-ray Tube Current"), "35 mA||");
}

// Three values can come from the tree or from the header, and each is decided by itself. In the
// last case the model comes from the tree while name and serial number come from the header, so
// two log lines are expected.
TEST_F(SrWalkTest, DeviceIdentityFallsBackToTheDataSetHeader) {
    struct Case {
        const char* what;
        SrObserver observer;
        const char* name;
        const char* model;
        const char* serial;
        int headerLines;
    } cases[] = {
        // Hologic and Giotto: nothing in the tree.
        {"header only",
         {"1.2.3", "", "HOLOGIC, Inc.", "", "", ""},
         "DIMENSIONS-1",
         "Selenia Dimensions",
         "SN-0042",
         3},
        {"tree only",
         {"1.2.3", "MAMMO01", "HOLOGIC, Inc.", "Selenia", "765467656", ""},
         "MAMMO01",
         "Selenia",
         "765467656",
         0},
        {"both, the tree wins",
         {"1.2.3", "", "HOLOGIC, Inc.", "Selenia", "", ""},
         "DIMENSIONS-1",
         "Selenia",
         "SN-0042",
         2},
    };
    // One header serves for all cases. "tree only" has it as well, which shows that a filled
    // header does not replace what the tree states.
    SrHeader header;
    header.patientId = "P-DBT";
    header.manufacturerModelName = "Selenia Dimensions";
    // The trailing blank is deliberate: the expected serial number and the filter below are
    // without it, so the value must be trimmed on its way from the header.
    header.deviceSerialNumber = "SN-0042 ";
    header.stationName = "DIMENSIONS-1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SrMammoOptions options;
        options.observer = c.observer;
        // Created before load, because the lines looked for are written while the file is read.
        LogTail log;
        auto report = load(SrType::Mammography, makeMammoReport(options), header);
        EXPECT_EQ(joined(*report, "Device Observer Name"), std::string(c.name) + "||");
        EXPECT_EQ(joined(*report, "System Name"), std::string(c.model) + "||");
        EXPECT_EQ(joined(*report, "Serial Number"), std::string(c.serial) + "||");
        // load has already counted on, so the file just written has the number m_count - 1.
        const std::string path = (m_dir / ("file" + std::to_string(m_count - 1) + ".dcm")).string();
        const std::string modelLine =
            "System Name taken from Manufacturer's Model Name (0008,1090) of the data set header: " + path +
            "\n";
        const std::string serialLine =
            "Serial Number taken from Device Serial Number (0018,1000) of the data set header: " + path +
            "\n";
        const std::string nameLine =
            "Device Observer Name taken from Station Name (0008,1010) of the data set header: " + path + "\n";
        // Counts how many of the three known lines are present. Zero for "tree only" matters as
        // much as three: a value found in the tree must not be reported as taken from the header.
        int lines = 0;
        for (const std::string& line : {modelLine, serialLine, nameLine})
            lines += log.contains(line) ? 1 : 0;
        EXPECT_EQ(lines, c.headerLines) << log.text();

        // Filters and the file see the same device.
        QueryCriteria criteria;
        // The pattern fits both "Selenia" from the tree and "Selenia Dimensions" from the header,
        // so one criterion serves all three cases. The serial number is set to the exact value
        // expected.
        criteria.systemNames() = {"Selenia*"};
        criteria.setSerialNumber(c.serial);
        EXPECT_FALSE(report->IsFilteredOut(&criteria));
        EXPECT_NE(report->ToXml().find(std::string("System_Name=\"") + c.model + "\""), std::string::npos);
    }
    // A CT report too: a Toshiba tree without the device.
    SrCtOptions ct;
    // The observer has a manufacturer but neither name, model nor serial number, so what the
    // report shows for them must come from the header or stay blank.
    ct.observer = {"1.2.3", "", "TOSHIBA", "", "", ""};
    SrHeader ctHeader;
    ctHeader.manufacturerModelName = "Aquilion ONE";
    auto report = load(SrType::Ct, makeCtReport(ct), ctHeader);
    EXPECT_EQ(joined(*report, "System Name"), "Aquilion ONE||");
    // The header states no serial number either. A fallback that finds nothing leaves the usual
    // empty cell.
    EXPECT_EQ(joined(*report, "Serial Number"), " ||");
    QueryCriteria criteria;
    criteria.systemNames() = {"Selenia*"};
    // The other direction of the filter: "Aquilion ONE", known only from the header, does not fit
    // "Selenia*" and the report is rejected.
    EXPECT_TRUE(report->IsFilteredOut(&criteria));
}

// All values are set on the second of two scans. The blank at the start of each expected column is
// the first scan, and a value in its place would mean that it had slipped into the wrong event.
TEST_F(SrWalkTest, CtSizeSpecificDoseAndDoseCheckValuesLandInTheirEvent) {
    struct Case {
        const char* what;
        const char* alertReason;
        const char* notificationReason;
        const char* reason;
    } cases[] = {
        {"an alert raised", "Obese patient", "", " ||Obese patient||"},
        {"an alert and a notification raised", "Obese patient", "Repeat scan", " ||Obese patient||"},
        // The notification's reason is not the alert's.
        {"only a notification raised", "", "Repeat scan", " || ||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SrCtOptions options;
        // A reference into the options, so the settings below reach the tree built from them. It
        // relies on the preset having at least two scans.
        SrCtAcquisition& scan = options.acquisitions[1];
        scan.ssde = "10.4";
        scan.waterEquivalentDiameter = "281";
        scan.dlpAlertValue = "1000";
        scan.ctdiVolAlertValue = "50";
        scan.alertReason = c.alertReason;
        scan.notificationReason = c.notificationReason;
        auto report = load(SrType::Ct, makeCtReport(options));
        EXPECT_EQ(joined(*report, "Size Specific Dose Estimate"), " ||10.4 mGy||");
        EXPECT_EQ(joined(*report, "Water Equivalent Diameter"), " ||281 mm||");
        EXPECT_EQ(joined(*report, "DLP Alert Value"), " ||1000 mGy.cm||");
        EXPECT_EQ(joined(*report, "CTDIvol Alert Value"), " ||50 mGy||");
        EXPECT_EQ(joined(*report, "Reason for Proceeding"), c.reason);
        // A value both scans have. It proves that the columns above have two rows because there
        // are two events, and not because of the values added.
        EXPECT_EQ(joined(*report, "Mean CTDIvol"), "0.14 mGy||8.2 mGy||");
    }
}

// The items differ from the usual ones in scheme or code while their meaning is the usual one, and
// the value has to arrive nevertheless.
TEST_F(SrWalkTest, CodesOfOtherSchemesAndProcedureContextsAreMatchedByMeaning) {
    SrProjectionOptions projection;
    projection.protocolScheme = "DCM";
    projection.events.resize(1);
    projection.events[0].protocol = "Cardiac 15fps";
    auto report = load(SrType::ProjectionXray, makeProjectionReport(projection));
    EXPECT_EQ(joined(*report, "Acquisition Protocol"), "Cardiac 15fps||");

    SrCtOptions ct;
    ct.acquisitions.resize(1);
    // Two codes for one meaning, differing in a single character. Both must lead to the same
    // column.
    for (const char* code : {"G-C32C", "G-C232"}) {
        ct.acquisitions[0].procedureContextConcept = {code, "SRT", "Procedure Context"};
        auto ctReport = load(SrType::Ct, makeCtReport(ct));
        EXPECT_EQ(joined(*ctReport, "Procedure Context"), "CT without contrast||") << code;
    }
}

// "OVERWRITTEN" is a text no header attribute has, so it would be plain to see if the note were
// taken for the patient's sex or ID.
TEST_F(SrWalkTest, AnItemWithoutConceptCodeDoesNotTakeTheFirstUncodedEntry) {
    // DCMTK drops the whole concept name of an item whose code value is
    // missing; matching by an empty code would then hit the first entry
    // without one, a header attribute.
    SrHeader header;
    header.patientSex = "F";
    header.patientId = "PID-7";
    SrNode root = SrNode::container(kReportTitle, {SrNode::textItem({"", "", "Vendor Note"}, "OVERWRITTEN")});
    // Run for two types because each brings its own set of entries, and with it possibly another
    // first entry without a code.
    for (SrType type : {SrType::Ct, SrType::ProjectionXray}) {
        SCOPED_TRACE(GetShortNameOf(type));
        auto report = load(type, root, header);
        EXPECT_EQ(joined(*report, "Gender"), "F||");
        EXPECT_EQ(report->GetPatientId(), "PID-7");
    }
}

// Generated files of every type with weight, size and requested procedure and
// without Patient's Age: the columns hold the header's texts, and the age
// from the birth date is the one the plain files state.
TEST_F(SrWalkTest, GeneratedPatientAttributesReachTheColumns) {
    // Both corpora are made with the same arguments, so file i of one has its counterpart in file
    // i of the other. The age check below depends on this pairing; changing the numbers in one
    // call alone would break it.
    const auto plain = generateCorpus((m_dir / "plain").string(), 24, 4);
    SrCorpusPatients patients;
    patients.bodySize = true;
    patients.requestedProcedure = true;
    patients.withoutAge = true;
    const auto detailed = generateCorpus((m_dir / "detailed").string(), 24, 4, SrCorpusKind::Mixed, patients);
    std::set<SrType> types;
    for (std::size_t i = 0; i < detailed.size(); ++i) {
        SCOPED_TRACE(detailed[i]);
        const std::string& name = detailed[i];
        // The type is read from the generated file name: "-ct." or "-xray.", and otherwise
        // mammography. A further kind of file would be taken for mammography here.
        const SrType type = name.find("-ct.") != std::string::npos     ? SrType::Ct
                            : name.find("-xray.") != std::string::npos ? SrType::ProjectionXray
                                                                       : SrType::Mammography;
        types.insert(type);
        DcmFileFormat header;
        ASSERT_TRUE(header.loadFile(name.c_str()).good());
        DcmFileFormat plainHeader;
        ASSERT_TRUE(plainHeader.loadFile(plain[i].c_str()).good());
        // A tag that is absent leaves the string empty. The text is copied, so it does not depend
        // on the file object afterwards.
        const auto text = [](DcmFileFormat& file, const DcmTagKey& tag) {
            OFString value;
            file.getDataset()->findAndGetOFString(tag, value);
            return std::string(value.c_str());
        };
        SelectSrType(type);
        auto report = CreateDoseReport(GetCurrentSrType());
        ASSERT_TRUE(LoadDoseReportFile(name, *report));
        EXPECT_EQ(joined(*report, "PatientsWeight"), text(header, DCM_PatientWeight) + "||");
        EXPECT_EQ(joined(*report, "PatientsSize"), text(header, DCM_PatientSize) + "||");
        EXPECT_EQ(joined(*report, "RequestedProcedureDescription"),
                  text(header, DCM_RequestedProcedureDescription) + "||");
        // The column stays blank although an age can be calculated: the figure from the birth date
        // is given by PatientAgeInYears below and is not written into the report as if the header
        // had stated it.
        EXPECT_EQ(joined(*report, "PatientsAge"), " ||");
        const auto weight = PatientWeightInKg(*report);
        ASSERT_TRUE(weight.has_value());
        // Exact equality is fitting here, since both sides are parsed from the same header text
        // and nothing is calculated with it.
        EXPECT_EQ(*weight, std::stod(text(header, DCM_PatientWeight)));
        const auto age = PatientAgeInYears(*report);
        ASSERT_TRUE(age.has_value());
        EXPECT_EQ(*age, *AgeStringInYears(text(plainHeader, DCM_PatientAge)));
    }
    // Guards the loop itself: if the corpus lacked one of the three types, the checks above would
    // pass without having tried it.
    EXPECT_EQ(types.size(), 3u);
}

// The attributes are put inside a sequence item and missing at the top. A search that goes down
// into sequences would return "nested" and "Nested^Doctor".
TEST_F(SrWalkTest, HeaderComesFromTheTopLevelOnly) {
    SrHeader header;
    header.patientId = "PID-1";
    header.specificCharacterSet = "ISO_IR 100";
    header.studyDescription = "CT Thorax";
    const std::string path = (m_dir / "seq.dcm").string();
    ASSERT_TRUE(writeDoseSr(path, header, makeCtReport({})));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    DcmDataset* dataset = file.getDataset();
    // Removes the top-level description, so the nested one is the only one left in the data set.
    dataset->findAndDeleteElement(DCM_StudyDescription);
    DcmItem* item = nullptr;
    // For DCMTK the item number -2 means that a new item is appended, so no existing item is
    // changed.
    ASSERT_TRUE(dataset->findOrCreateSequenceItem(DCM_ReferencedStudySequence, item, -2).good());
    item->putAndInsertString(DCM_StudyDescription, "nested");
    item->putAndInsertString(DCM_PerformingPhysicianName, "Nested^Doctor");

    SelectSrType(SrType::Ct);
    auto report = CreateDoseReport(GetCurrentSrType());
    // Reads the data set in memory, because the changes above are never saved to the file. The
    // data set belongs to file, which has to live until this call is done.
    ASSERT_TRUE(ReadDoseReportDataset(dataset, *report));
    EXPECT_EQ(joined(*report, "StudyDescription"), " ||");
    EXPECT_EQ(joined(*report, "Performing Physician"), " ||");
    // The two values at the top level still arrive, so the blanks above do not come from a header
    // that was not read.
    EXPECT_EQ(report->GetPatientId(), "PID-1");
    EXPECT_EQ(report->GetCharacterSet(), "ISO_IR 100");
}

// Reading depends on the storage class and the title of the root together: the general classes are
// accepted with the dose report title only, the dose class needs no remark, and Basic Text SR is
// refused even with the right title.
TEST_F(SrWalkTest, DoseReportsInGeneralSrClassesAreReadOthersRefused) {
    const std::string doseReportSr = kSrDoseSopClassUid;
    const SrCode otherTitle{"18748-4", "LN", "Diagnostic Imaging Report"};
    struct Case {
        const char* sopClass;
        SrCode title;
        const char* logged; // empty: read without a line about its class
        bool read;
    } cases[] = {
        {kSrEnhancedSopClassUid, kReportTitle, "dose report in Enhanced SR Storage\n", true},
        {kSrComprehensiveSopClassUid, kReportTitle, "dose report in Comprehensive SR Storage\n", true},
        {kSrEnhancedSopClassUid, otherTitle, "This kind of SR not supported: 1.2.840.10008.5.1.4.1.1.88.22\n",
         false},
        {kSrComprehensiveSopClassUid, otherTitle,
         "This kind of SR not supported: 1.2.840.10008.5.1.4.1.1.88.33\n", false},
        // Basic Text SR: never a dose report, whatever its root.
        {"1.2.840.10008.5.1.4.1.1.88.11", kReportTitle,
         "This kind of SR not supported: 1.2.840.10008.5.1.4.1.1.88.11\n", false},
        {kSrDoseSopClassUid, kReportTitle, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sopClass) + " " + c.title.meaning);
        SrHeader header;
        header.sopClassUid = c.sopClass;
        SrNode root = makeCtReport({});
        // Only the title is exchanged, the content stays a complete CT report. A refusal can
        // therefore not be due to missing values.
        root.conceptName = c.title;
        const std::string path = (m_dir / ("class" + std::to_string(m_count++) + ".dcm")).string();
        ASSERT_TRUE(writeDoseSr(path, header, root));
        SelectSrType(SrType::Ct);
        LogTail log;
        auto report = CreateDoseReport(GetCurrentSrType());
        std::string reason;
        EXPECT_EQ(LoadDoseReportFile(path, *report, &reason), c.read) << reason;
        // An empty expected line stands for the dose class itself, which must be read without a
        // remark that it is a dose report in some other class.
        if (*c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        else
            EXPECT_FALSE(log.contains("dose report in")) << log.text();
        if (c.read) {
            EXPECT_EQ(joined(*report, "Acquisition Protocol"), "Topogram||Thorax Routine||");
            EXPECT_EQ(joined(*report, "KVP"), "120 kV||120 kV||");
        } else {
            // The reason handed to the caller is the logged text without the line end.
            EXPECT_EQ(reason, std::string("This kind of SR not supported: ") + c.sopClass);
        }
    }
}

// The declared set is overruled only when it is ISO_IR 100 or missing and a text is UTF-8 beyond
// plain ASCII. The report then holds everything as UTF-8 and says so with ISO_IR 192; in all other
// cases text and declaration stay as they are.
TEST_F(SrWalkTest, Utf8TextsOfADataSetDeclaredLatin1AreReadAsUtf8) {
    const std::string utf8Name = "M\xC3\xBCller^J\xC3\xBCrgen"; // Müller^Jürgen
    // The byte FC cannot occur in UTF-8, so this name can be told from the one above by its bytes
    // alone.
    const std::string latin1Name = "M\xFCller^J\xFCrgen";
    // The literals with "Sch" are split after the escaped byte because a hex escape takes every
    // hex digit that follows, and "de" would become part of it. In that case the byte E4 turns
    // into C3 A4 while the name, already UTF-8, is kept.
    struct Case {
        const char* what;
        const char* declared;
        std::string physician;
        std::string protocol;
        const char* characterSet; // of the report afterwards
        std::string physicianRead;
        std::string protocolRead;
        bool logged;
    } cases[] = {
        // A Siemens file: ISO_IR 100 declared, UTF-8 written.
        {"UTF-8 under ISO_IR 100", "ISO_IR 100", utf8Name, "Thorax", "ISO_IR 192", utf8Name, "Thorax", true},
        {"UTF-8 under no set", "", utf8Name, "Thorax", "ISO_IR 192", utf8Name, "Thorax", true},
        // The other texts of the report decode as declared, now held as UTF-8.
        {"UTF-8 beside Latin-1", "ISO_IR 100", utf8Name,
         "Sch\xE4"
         "del",
         "ISO_IR 192", utf8Name,
         "Sch\xC3\xA4"
         "del",
         true},
        {"Latin-1 as declared", "ISO_IR 100", latin1Name, "Thorax", "ISO_IR 100", latin1Name, "Thorax",
         false},
        {"ASCII only", "ISO_IR 100", "Muller^Jurgen", "Thorax", "ISO_IR 100", "Muller^Jurgen", "Thorax",
         false},
        // Any other declared set is taken at its word.
        {"Latin-2 declared", "ISO_IR 101", utf8Name, "Thorax", "ISO_IR 101", utf8Name, "Thorax", false},
        {"UTF-8 declared", "ISO_IR 192", utf8Name, "Thorax", "ISO_IR 192", utf8Name, "Thorax", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SrHeader header;
        header.specificCharacterSet = c.declared;
        header.performingPhysician = c.physician;
        SrCtOptions options;
        options.acquisitions.resize(1);
        options.acquisitions[0].protocol = c.protocol;
        LogTail log;
        // The physician comes from the header and the protocol from the content tree, so both ways
        // into the report are tried with the same declared set.
        auto report = load(SrType::Ct, makeCtReport(options), header);
        EXPECT_EQ(report->GetCharacterSet(), c.characterSet);
        EXPECT_EQ(joined(*report, "Performing Physician"), c.physicianRead + "||");
        EXPECT_EQ(joined(*report, "Acquisition Protocol"), c.protocolRead + "||");
        const std::string path = (m_dir / ("file" + std::to_string(m_count - 1) + ".dcm")).string();
        const std::string line = std::string("UTF-8 text in a data set that declares ") +
                                 (*c.declared ? c.declared : "no character set") +
                                 ", read as UTF-8: " + path + "\n";
        // Also checks the absence of the line: a file whose declaration is right must not be
        // reported.
        EXPECT_EQ(log.contains(line), c.logged) << log.text();
    }
}

TEST_F(SrWalkTest, AFaultyDocumentKeepsItsValidContentAndIsLogged) {
    // One scan only, so the columns checked have one entry each.
    SrCtOptions options;
    options.acquisitions = {SrCtAcquisition{}};
    SrNode root = makeCtReport(options);
    // A coded value without its code value makes strict reading fail.
    root.add(SrNode::codeItem({"113705", "DCM", "Scope of Accumulation"}, {"", "DCM", "Study"},
                              SrRelation::HasObsContext));
    LogTail log;
    auto report = load(SrType::Ct, root);
    // Both values lie outside the faulty item. They show that one bad item costs neither its
    // neighbours nor the whole document.
    EXPECT_EQ(joined(*report, "Acquisition Protocol"), "Thorax Routine||");
    EXPECT_EQ(joined(*report, "DLP"), "290.5 mGy.cm||");
    EXPECT_TRUE(
        log.contains("SR document has errors, its valid content is kept: " + (m_dir / "file0.dcm").string()))
        << log.text();

    // A document that reads cleanly (module warnings aside) logs no such line.
    LogTail clean;
    // The same options without the added item, so the faulty code is the only difference between
    // the two documents. The report itself is not needed.
    load(SrType::Ct, makeCtReport(options));
    EXPECT_FALSE(clean.contains("SR document has errors")) << clean.text();
}

// A projection document is read into a CT report. That the type does not fit is no reason for load
// to fail, which load itself checks.
TEST_F(SrWalkTest, AReportOfAnotherTypeStillLoads) {
    auto report = load(SrType::Ct, makeProjectionReport({}));
    // The type criterion of the filter rejects it later; here it loads with
    // the values the CT dictionary knows.
    EXPECT_EQ(joined(*report, "Device Observer Model Name"), "AXIOM-Artis||");
    EXPECT_EQ(joined(*report, "Procedure reported"), "Projection X-Ray||");
}

TEST_F(SrWalkTest, GeneratedDocumentsAreReadStraightFromTheirContentSequences) {
    // The generated corpus is well formed: every file is read without the
    // document tree, to the same items the tree holds.
    const auto files = generateCorpus((m_dir / "corpus").string(), 40, 7u, SrCorpusKind::Mixed);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.c_str()).good());
        // Two independent readings of one data set: fast takes the items directly, tree takes them
        // by way of the document tree.
        SrContentItems fast, tree;
        std::string sopClass;
        bool problems = false;
        ASSERT_TRUE(fast.ReadDataSet(*file.getDataset()));
        // This reading has to go through the document tree, or the comparison would set the direct
        // reading against itself. The last argument is given here, while the next test leaves it
        // at its default.
        ASSERT_TRUE(DoseSrReader::ReadContent(*file.getDataset(), tree, sopClass, problems, nullptr, false));
        EXPECT_FALSE(problems);
        // Compares the item lists as a whole, so an item missing from either side or holding
        // another value fails the test.
        EXPECT_TRUE(fast == tree) << fast.Size() << " items read directly, " << tree.Size() << " in the tree";
    }
}

// The direct reading takes a document completely or not at all. Each case adds a single item to a
// valid report, and that item alone has to send the whole document to the toolkit.
TEST_F(SrWalkTest, ItemsTheDirectReadDoesNotTakeLeaveTheDocumentToTheToolkit) {
    // repaired: the toolkit's reader counts the item as one it had to repair;
    // a second value it only warns about and drops.
    struct Case {
        const char* what;
        SrNode item;
        bool repaired;
    };
    const Case cases[] = {
        {"code without code value",
         SrNode::codeItem({"113705", "DCM", "Scope of Accumulation"}, {"", "DCM", "Study"},
                          SrRelation::HasObsContext),
         true},
        {"code without meaning",
         SrNode::codeItem({"113705", "DCM", ""}, {"113014", "DCM", "Study"}, SrRelation::HasObsContext),
         true},
        {"measurement without unit meaning",
         SrNode::num({"113838", "DCM", "DLP"}, "12.5", {"mGy.cm", "UCUM", ""}), true},
        {"date and time with two values",
         SrNode::dateTime({"113809", "DCM", "Start of X-Ray Irradiation"}, "20261221101500\\20261221101600"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SrCtOptions options;
        options.acquisitions = {SrCtAcquisition{}};
        SrNode root = makeCtReport(options);
        root.add(c.item);
        const std::string path = (m_dir / ("repair" + std::to_string(m_count++) + ".dcm")).string();
        std::string error;
        ASSERT_TRUE(writeDoseSr(path, {}, root, &error)) << error;
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.c_str()).good());
        SrContentItems fast, tree;
        EXPECT_FALSE(fast.ReadDataSet(*file.getDataset()));
        // The valid items before the added one have been passed by then, yet none may remain: a
        // half-filled list could be mistaken for the content of the document.
        EXPECT_TRUE(fast.IsEmpty());
        std::string sopClass;
        bool problems = false;
        EXPECT_TRUE(DoseSrReader::ReadContent(*file.getDataset(), tree, sopClass, problems));
        // Being refused by the direct reading does not mean that the document is faulty. The date
        // and time with two values, parted by a backslash, is refused there and still counts as no
        // problem here.
        EXPECT_EQ(problems, c.repaired);
        EXPECT_FALSE(tree.IsEmpty());
    }
}
TEST_F(SrWalkTest, TheBytesOfAFileGiveTheReportOfTheToolkitsDataSet) {
    // Each encoding and each quirk of a value either is read from the bytes
    // to the toolkit's report, or leaves the file to the toolkit.
    DoseSrReader::PrepareToolkit();
    SrCtOptions options;
    options.acquisitions = {SrCtAcquisition{}, SrCtAcquisition{}};
    SrNode root = makeCtReport(options);
    // The meaning ends in two blanks, so every case built on this tree also compares how trailing
    // blanks inside the content are treated.
    root.add(SrNode::codeItem({"113705", "DCM", "Scope of Accumulation  "}, {"113014", "DCM", "Study"},
                              SrRelation::HasObsContext));
    // Larger than the part of a file read at a time: values lie across its edges.
    SrCtOptions many;
    many.acquisitions.assign(120, SrCtAcquisition{});
    // Keeps the stated number of events in step with the 120 scans written.
    many.totalEvents = "120";
    const SrNode large = makeCtReport(many);
    SrNode withText = root;
    withText.add(SrNode::textItem({"121106", "DCM", "Comment"}, "first line\r\nsecond line"));
    SrHeader header;
    header.patientId = "P-77";
    header.patientName = "Doe^Jane";
    header.studyDescription = "CT HEAD";
    header.manufacturerModelName = "Model";
    // Passes the length along instead of relying on the end of the string. The value "CT\0HEAD "
    // has eight characters, and without the length it would end after "CT".
    const auto put = [](DcmDataset& data, const DcmTagKey& tag, const std::string& value) {
        EXPECT_TRUE(data.putAndInsertString(tag, value.c_str(), static_cast<Uint32>(value.size())).good());
    };
    // The tree is held as a pointer to one of the locals above, which outlive the table. fromBytes
    // states whether the bytes alone are enough; the resulting report must be the same either way.
    struct Case {
        const char* what;
        const SrNode* tree;
        E_TransferSyntax syntax;
        E_EncodingType lengths;
        std::function<void(DcmDataset&)> change;
        // True when the file can be read from its bytes, false when it has to be left to the
        // toolkit. Neither value stands for a refused file.
        bool fromBytes;
        // Replaced in the written bytes, for what the toolkit would not write.
        std::string from = {}, to = {};
    };
    const auto none = [](DcmDataset&) {};
    const Case cases[] = {
        {"explicit VR, undefined lengths", &root, EXS_LittleEndianExplicit, EET_UndefinedLength, none, true},
        {"explicit VR, defined lengths", &root, EXS_LittleEndianExplicit, EET_ExplicitLength, none, true},
        {"implicit VR, undefined lengths", &root, EXS_LittleEndianImplicit, EET_UndefinedLength, none, true},
        {"implicit VR, defined lengths", &root, EXS_LittleEndianImplicit, EET_ExplicitLength, none, true},
        {"big endian", &root, EXS_BigEndianExplicit, EET_UndefinedLength, none, false},
        {"many events, read a part at a time", &large, EXS_LittleEndianExplicit, EET_UndefinedLength, none,
         true},
        {"blanks around header values", &root, EXS_LittleEndianExplicit, EET_UndefinedLength,
         [&](DcmDataset& data) {
             put(data, DCM_PatientName, "Doe^Jane   ");
             put(data, DCM_PatientID, "  P-77");
             put(data, DCM_ManufacturerModelName, "");
         },
         true},
        {"a line break in a UID", &root, EXS_LittleEndianExplicit, EET_UndefinedLength,
         [&](DcmDataset& data) { put(data, DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.7.8"); }, false,
         "1143.7.8", "1143.7\n8"},
        {"header values of blanks only", &root, EXS_LittleEndianImplicit, EET_UndefinedLength,
         [&](DcmDataset& data) {
             put(data, DCM_PatientName, "    ");
             put(data, DCM_StudyDescription, " ");
         },
         true},
        {"a NUL inside a header value", &root, EXS_LittleEndianExplicit, EET_UndefinedLength,
         [&](DcmDataset& data) { put(data, DCM_StudyDescription, std::string("CT\0HEAD ", 8)); }, false},
        {"a text of two lines", &withText, EXS_LittleEndianExplicit, EET_UndefinedLength, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (m_dir / ("bytes" + std::to_string(m_count++) + ".dcm")).string();
        std::string error;
        ASSERT_TRUE(writeDoseSr(path, header, *c.tree, &error)) << error;
        {
            // The file is rewritten through the toolkit so that the syntax and the form of the
            // lengths are those of the case. The change is made first, since it belongs in the
            // bytes that are saved.
            DcmFileFormat file;
            ASSERT_TRUE(file.loadFile(path.c_str()).good());
            c.change(*file.getDataset());
            ASSERT_TRUE(file.saveFile(path.c_str(), c.syntax, c.lengths).good());
        }
        // The replacement has to be as long as the text it replaces, as "1143.7.8" and "1143.7\n8"
        // are with eight characters each. Another length would no longer agree with the lengths
        // stored in the file, and the case would test broken structure instead of the line break.
        if (!c.from.empty()) {
            std::string bytes;
            {
                std::ifstream in(path, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), {});
            }
            const std::size_t at = bytes.find(c.from);
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, c.from.size(), c.to);
            // The stream is a temporary, so the file is written out and closed at the end of this
            // statement, before it is read again. Binary mode keeps the line feed as a single
            // byte.
            std::ofstream(path, std::ios::binary) << bytes;
        }
        // Asked separately because the comparison below cannot show it: when the bytes are left to
        // the toolkit the reports agree as well, and a lost fast path would go unnoticed.
        EXPECT_EQ(EncodedSrDocument(path).Scan(), c.fromBytes);
        if (c.tree == &large) {
            std::error_code ignored;
            // Makes sure the large tree exceeds 512 KiB (512 << 10 = 524288 bytes). If the
            // generator came to write less, the case would pass without a value ever lying across
            // an edge.
            EXPECT_GT(std::filesystem::file_size(path, ignored), std::uintmax_t{512} << 10);
        }
        SelectSrType(SrType::Ct);
        std::string uid, toolkitUid;
        auto report = CreateDoseReport(GetCurrentSrType());
        ASSERT_TRUE(LoadDoseReportFile(path, *report, &m_reason, &uid)) << m_reason;
        // The reference: the same file read by the toolkit alone, with the UID it finds.
        const auto expected = readThroughToolkit(path, &toolkitUid);
        // The XML stands for the whole report, so a difference in any attribute written to it is
        // found without naming the columns.
        EXPECT_EQ(report->ToXml(), expected->ToXml());
        EXPECT_EQ(uid, toolkitUid);
        // Two empty reports would also be equal, so the comparison counts only if there are rows.
        EXPECT_FALSE(report->HasNoRows());
    }
}

TEST(SrItemRulesTest, AValueIsCheckedAsTheToolkitChecksIt) {
    // Decided without the toolkit's check once its per-character check is
    // off, by the limits learnt from it: the same verdict for every length
    // around each limit and for what the rule leaves to the toolkit.
    DoseSrReader::PrepareToolkit();
    // Value representations with different length limits and different rules for characters and
    // for several values, so that each kind of rule is met by some of the values below.
    const DcmEVR vrs[] = {EVR_CS, EVR_SH, EVR_LO, EVR_DS, EVR_DA, EVR_TM, EVR_DT, EVR_UI, EVR_PN, EVR_UT};
    // Short values that try the rules apart from length: the empty value, a backslash between
    // values and alone, a blank, a tab, and letters outside ASCII.
    std::vector<std::string> values = {"",         "A\\B",    "\\",          "1.2\\3.4", "Doe^Jane",
                                       "20240305", "12.5e-3", "caf\xC3\xA9", "a b",      "x\ty"};
    // Lengths just below, at and just above 16, 26 and 64, where an error by one would show, and
    // two far beyond. Digits are used so that for most of the types the length alone decides.
    for (std::size_t length : {15, 16, 17, 25, 26, 27, 63, 64, 65, 200, 1100})
        values.emplace_back(length, '7');
    // Every type meets every value, 10 by 21 pairs, including senseless ones such as a name in a
    // date. What counts is not whether a value passes but that both checks agree on it.
    for (const DcmEVR vr : vrs)
        for (const std::string& value : values)
            EXPECT_EQ(passesSrVr(vr, value), passesSrVrByToolkit(vr, value))
                << DcmVR(vr).getVRName() << " \"" << value << "\"";
}

} // namespace
