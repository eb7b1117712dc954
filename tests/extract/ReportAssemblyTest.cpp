// Row, part and accumulated-record assembly of both report variants, fed
// value by value as the content walk and the dose-report file reader do.
#include "dose/DoseDictionary.h"
#include "model/CreateDoseReport.h"
#include "model/CtDoseReport.h"
#include "model/ProjectionDoseReport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Values = std::vector<std::pair<const char*, const char*>>;

// Tests select a report type, feed a report through feed() and compare whole columns through
// lines(). The order of the fed pairs matters, because it decides which row, part or accumulated
// record a value ends up in.
class ReportAssemblyTest : public ::testing::Test {
protected:
    // The selected type is shared by all tests of the process, so a later test would otherwise
    // start with the type chosen here.
    void TearDown() override { SelectSrType(SrType::Ct); }

    // Stores (label, text) pairs in order and finishes the document.
    static void feed(DoseReport& report, const Values& values, bool finish = true) {
        for (auto [label, text] : values) {
            const DoseAttribute* attribute = FindAttributeByName(label, AnyKind);
            // A fatal assertion leaves only this helper: an unknown label ends the feeding without
            // FinishDocument, and the calling test goes on. It also requires the helper to return
            // void.
            ASSERT_NE(attribute, nullptr) << label;
            // True is expected for values that the report then drops as well, such as a free CT
            // comment, so success does not mean that the value is kept.
            EXPECT_TRUE(report.StoreValue(attribute, text)) << label;
        }
        if (finish) {
            EXPECT_TRUE(report.FinishDocument());
        }
    }
    static Lines lines(const DoseReport& report, const char* label) {
        // The leftover entry shows that GetValues replaces the content of the vector. If it only
        // appended, every expected column would have one line too many, even those expected to be
        // empty.
        Lines out{"stale"};
        EXPECT_TRUE(report.GetValues(FindAttributeByName(label, AnyKind)->GetKey(), out)) << label;
        return out;
    }
};

// The second Acquisition Protocol starts a second row, and the second source number starts a
// second part within the first row. DLP arrives after the parts but still belongs to the row.
TEST_F(ReportAssemblyTest, CtAcquisitionsBecomeRowsAndSourcesBecomeParts) {
    SelectSrType(SrType::Ct);
    CtDoseReport report(GetCurrentSrType());
    feed(report, {
                     {"Total Number of Irradiation Events", "2"},
                     {"Acquisition Protocol", "Thorax"},
                     {"Irradiation Event UID", "1.1"},
                     {"Identification Number of the X-ray Source", "A"},
                     {"KVP", "120 kV"},
                     {"Identification Number of the X-ray Source", "B"},
                     {"KVP", "140 kV"},
                     {"DLP", "100 mGy.cm"},
                     {"Acquisition Protocol", "Abdomen"},
                     {"Irradiation Event UID", "1.2"},
                     {"DLP", "200 mGy.cm"},
                 });
    // Fatal, because the next lines index both rows.
    ASSERT_EQ(report.Rows().size(), 2u);
    EXPECT_EQ(report.Rows()[0].parts.size(), 2u);
    EXPECT_TRUE(report.Rows()[1].parts.empty());
    // The row without parts still has its line in the part-level column.
    EXPECT_EQ(lines(report, "KVP"), (Lines{"120 kV", "140 kV", " "}));
    // A row takes as many lines as it has parts, and at least one. Two parts plus a row without
    // parts make three lines, and fake_line fills the second line of the first row so that event
    // and part columns stay aligned.
    EXPECT_EQ(lines(report, "DLP"), (Lines{"100 mGy.cm", "fake_line", "200 mGy.cm"}));
    EXPECT_EQ(lines(report, "Acquisition Protocol"), (Lines{"Thorax", "fake_line", "Abdomen"}));
    // A value that was never stored shows as a blank on the first line of its row, while the
    // padding line is still fake_line. This keeps "not set" apart from "belongs to the line
    // above".
    EXPECT_EQ(lines(report, "Target Region"), (Lines{" ", "fake_line", " "}));
    // Each line is followed by "||", the last one too, so three lines give three separators.
    EXPECT_EQ(report.GetJoinedValues(FindAttributeByName("KVP", AnyKind)->GetKey()), "120 kV||140 kV|| ||");
    EXPECT_EQ(lines(report, "Total Number of Irradiation Events"), Lines{"2"});
    // Without an accumulated record its columns have no lines at all, whereas a missing header
    // value such as PatientID still gives one blank line.
    EXPECT_EQ(lines(report, "CT Dose Length Product Total"), Lines{});
    EXPECT_EQ(lines(report, "PatientID"), Lines{" "});
}

TEST_F(ReportAssemblyTest, CtRowWithThreePartsPadsEventColumns) {
    SelectSrType(SrType::Ct);
    CtDoseReport report(GetCurrentSrType());
    // Each repeated KVP opens another part. Three parts make three lines, so the single DLP is
    // followed by two padding lines, and a part value that is missing everywhere gives three
    // blanks.
    feed(report, {{"DLP", "5"}, {"KVP", "80"}, {"KVP", "100"}, {"KVP", "120"}});
    EXPECT_EQ(lines(report, "DLP"), (Lines{"5", "fake_line", "fake_line"}));
    EXPECT_EQ(lines(report, "KVP"), (Lines{"80", "100", "120"}));
    EXPECT_EQ(lines(report, "X-ray Tube Current"), (Lines{" ", " ", " "}));
}

TEST_F(ReportAssemblyTest, CtPartValuesBeforeTheFirstEventValueBelongToTheFirstRow) {
    SelectSrType(SrType::Ct);
    CtDoseReport report(GetCurrentSrType());
    // The KVP comes before any row exists. It is held back and joins the row that Acquisition
    // Protocol starts, instead of making a row of its own.
    feed(report, {{"KVP", "120 kV"}, {"Acquisition Protocol", "Head"}, {"DLP", "1"}});
    ASSERT_EQ(report.Rows().size(), 1u);
    EXPECT_EQ(lines(report, "KVP"), Lines{"120 kV"});

    // Parts without any event value make no row.
    CtDoseReport partsOnly(GetCurrentSrType());
    // With no event value to start a row, the held part is gone once the document is finished, and
    // the report counts as empty.
    feed(partsOnly, {{"KVP", "120 kV"}});
    EXPECT_TRUE(partsOnly.HasNoRows());
    EXPECT_TRUE(partsOnly.IsEmpty());
}

// For CT a comment is kept only if it is marked as technical parameters, and the marker is
// case-sensitive: the lower-case "internal" of row C is enough to drop it. The settings of a kept
// comment go to the row it was fed in, so rows B and C stay blank.
TEST_F(ReportAssemblyTest, CtKeepsOnlyTechnicalCommentsAndParsesThem) {
    SelectSrType(SrType::Ct);
    CtDoseReport report(GetCurrentSrType());
    feed(report, {
                     {"Acquisition Protocol", "A"},
                     {"Comment", "Internal technical scan parameters: Organ Characteristic = \"Thorax\", "
                                 "Body Size = Adult, X-ray Modulation Type = XYZ_EC"},
                     {"Acquisition Protocol", "B"},
                     {"Comment", "a free comment"},
                     {"Acquisition Protocol", "C"},
                     {"Comment", "internal technical scan parameters: Body Size = Child"},
                 });
    ASSERT_EQ(report.Rows().size(), 3u);
    EXPECT_EQ(lines(report, "Organ Characteristic"), (Lines{"Thorax", " ", " "}));
    EXPECT_EQ(lines(report, "Body Size"), (Lines{"Adult", " ", " "}));
    EXPECT_EQ(lines(report, "X-ray Modulation Type"), (Lines{"XYZ_EC", " ", " "}));
    EXPECT_EQ(lines(report, "Pulsing"), (Lines{"OFF", " ", " "}));
    EXPECT_EQ(lines(report, "Modudose"), (Lines{"ON", " ", " "}));
    EXPECT_EQ(lines(report, "Comment")[1], " ");
}

TEST_F(ReportAssemblyTest, CtEmptinessAndNestedContent) {
    SelectSrType(SrType::Ct);
    CtDoseReport observerOnly(GetCurrentSrType());
    // Nested content does not need rows: a device observer alone is enough, and so is an
    // accumulated total further down. A plain header value such as PatientID is not.
    feed(observerOnly, {{"Device Observer UID", "1.2.3"}});
    EXPECT_FALSE(observerOnly.IsEmpty());
    EXPECT_TRUE(observerOnly.HasNestedContent());
    EXPECT_TRUE(observerOnly.HasNoRows());

    CtDoseReport headerOnly(GetCurrentSrType());
    feed(headerOnly, {{"PatientID", "P"}});
    EXPECT_FALSE(headerOnly.HasNestedContent());

    CtDoseReport accumulated(GetCurrentSrType());
    feed(accumulated, {{"CT Dose Length Product Total", "300 mGy.cm"}});
    EXPECT_FALSE(accumulated.IsEmpty());
    EXPECT_TRUE(accumulated.HasNestedContent());
    // Clear must also drop the accumulated record, or the report would not be empty and the total
    // would still have a line.
    accumulated.Clear();
    EXPECT_TRUE(accumulated.IsEmpty());
    EXPECT_EQ(lines(accumulated, "CT Dose Length Product Total"), Lines{});
}

TEST_F(ReportAssemblyTest, CtTopogramsAndRemovalByEventUid) {
    SelectSrType(SrType::Ct);
    CtDoseReport report(GetCurrentSrType());
    feed(report, {
                     {"Acquisition Protocol", "Thorax"},
                     {"Irradiation Event UID", "1.1"},
                     {"Acquisition Protocol", "TOPOGRAM"},
                     {"Irradiation Event UID", "1.2"},
                     {"KVP", "120 kV"},
                 });
    // There is a topogram among the rows, but the Thorax row next to it makes the answer false.
    EXPECT_FALSE(report.IsSingleTopogram());
    // The caller gets its own copy, parts included. The report keeps its topogram row, which is
    // why IsSingleTopogram becomes true once row 1.1 is removed below.
    std::unique_ptr<DoseRow> topogram = report.FindTopogramRow();
    ASSERT_NE(topogram, nullptr);
    EXPECT_EQ(topogram->values.Get(FindAttributeByName("Irradiation Event UID", AnyKind)->GetKey()), "1.2");
    EXPECT_EQ(topogram->parts.size(), 1u);

    // The UID is compared exactly, so a trailing blank finds nothing, and false means that no row
    // was removed.
    EXPECT_FALSE(report.RemoveRowByEventUid("1.1 "));
    EXPECT_FALSE(report.RemoveRowByEventUid("1.3"));
    EXPECT_TRUE(report.RemoveRowByEventUid("1.1"));
    EXPECT_TRUE(report.IsSingleTopogram());

    CtDoseReport target(GetCurrentSrType());
    feed(target, {{"Acquisition Protocol", "Head"}});
    EXPECT_EQ(target.FindTopogramRow(), nullptr);
    // The row goes in front of the existing ones. With two rows the target is no longer a single
    // topogram, although its first row is one.
    EXPECT_TRUE(target.InsertRowFirst(*topogram));
    EXPECT_EQ(lines(target, "Acquisition Protocol"), (Lines{"TOPOGRAM", "Head"}));
    EXPECT_FALSE(target.IsSingleTopogram());
}

TEST_F(ReportAssemblyTest, ProjectionBiplaneGivesTwoAccumulatedRecords) {
    SelectSrType(SrType::ProjectionXray);
    ProjectionDoseReport report(GetCurrentSrType());
    // The second plane starts a new accumulated record, so the two dose area products do not
    // overwrite each other.
    feed(report, {
                     {"Acquisition Plane in Accumulated Dose Data", "Plane A"},
                     {"Dose Area Product Total", "0.001 Gy.m2"},
                     {"Dose RP Total", "0.2 Gy"},
                     {"Acquisition Plane in Accumulated Dose Data", "Plane B"},
                     {"Dose Area Product Total", "0.002 Gy.m2"},
                 });
    EXPECT_EQ(report.AccumulatedRecords().size(), 2u);
    EXPECT_EQ(lines(report, "Dose Area Product Total"), (Lines{"0.001 Gy.m2", "0.002 Gy.m2"}));
    // Each record has its own line, and Plane B, which has no such dose, gets a blank. Accumulated
    // records are not rows, so HasNoRows stays true.
    EXPECT_EQ(lines(report, "Dose RP Total"), (Lines{"0.2 Gy", " "}));
    EXPECT_FALSE(report.IsEmpty());
    EXPECT_TRUE(report.HasNestedContent());
    EXPECT_TRUE(report.HasNoRows());
}

TEST_F(ReportAssemblyTest, MammographyLeftAndRightDosesSplitTheRecord) {
    SelectSrType(SrType::Mammography);
    ProjectionDoseReport report(GetCurrentSrType());
    // Only one plane is given, so here the second glandular dose has to start the new record. Each
    // Laterality follows its dose and lands in the same record, while the plane of the second
    // record stays blank.
    feed(report, {
                     {"Acquisition Plane in Accumulated Dose Data", "Single Plane"},
                     {"Accumulated Average Glandular Dose", "1.5 mGy"},
                     {"Laterality", "Left breast"},
                     {"Accumulated Average Glandular Dose", "1.7 mGy"},
                     {"Laterality", "Right breast"},
                 });
    ASSERT_EQ(report.AccumulatedRecords().size(), 2u);
    EXPECT_EQ(lines(report, "Acquisition Plane in Accumulated Dose Data"), (Lines{"Single Plane", " "}));
    EXPECT_EQ(lines(report, "Laterality"), (Lines{"Left breast", "Right breast"}));
    EXPECT_EQ(lines(report, "Accumulated Average Glandular Dose"), (Lines{"1.5 mGy", "1.7 mGy"}));
}

TEST_F(ReportAssemblyTest, ProjectionEventsWithFilterPartsAndComments) {
    SelectSrType(SrType::ProjectionXray);
    ProjectionDoseReport report(GetCurrentSrType());
    // Filter materials are the parts here: two for event 2.1 and none for 2.2 make 2 + 1 = 3
    // lines. Unlike CT, the comment is kept whatever its text.
    feed(report, {
                     {"Irradiation Event UID", "2.1"},
                     {"Dose RP", "0.1 mGy"},
                     {"X-Ray Filter Material", "Copper or Copper compound"},
                     {"X-Ray Filter Material", "Aluminum or Aluminum compound"},
                     {"Comment", "any text at all"},
                     {"Irradiation Event UID", "2.2"},
                 });
    ASSERT_EQ(report.Rows().size(), 2u);
    EXPECT_EQ(lines(report, "X-Ray Filter Material"),
              (Lines{"Copper or Copper compound", "Aluminum or Aluminum compound", " "}));
    EXPECT_EQ(lines(report, "Dose RP"), (Lines{"0.1 mGy", "fake_line", " "}));
    EXPECT_EQ(lines(report, "Comment"), (Lines{"any text at all", "fake_line", " "}));
    EXPECT_FALSE(report.IsSingleTopogram());
    // The topogram operations have no effect on this variant: the insertion is refused, the row
    // count stays 2 and no topogram is found. Removing a row by its event UID works as for CT.
    EXPECT_FALSE(report.InsertRowFirst(report.Rows()[0]));
    EXPECT_EQ(report.Rows().size(), 2u);
    EXPECT_EQ(report.FindTopogramRow(), nullptr);
    EXPECT_TRUE(report.RemoveRowByEventUid("2.1"));
    EXPECT_EQ(lines(report, "Irradiation Event UID"), Lines{"2.2"});
}

TEST_F(ReportAssemblyTest, FactoryMakesTheVariantOfTheCurrentType) {
    SelectSrType(SrType::Mammography);
    auto report = CreateDoseReport(GetCurrentSrType());
    ASSERT_NE(report, nullptr);
    // Mammography shares the class of projection X-ray, so the class alone does not tell these two
    // types apart.
    EXPECT_NE(dynamic_cast<ProjectionDoseReport*>(report.get()), nullptr);
    EXPECT_EQ(report->KnownAttributes().size(), 68u);
    // A refused selection keeps the previous type and its variant.
    EXPECT_FALSE(SelectSrType(SrType::None));
    // The report is a temporary that dies at the end of the statement, so the cast pointer is only
    // compared with null and not kept.
    EXPECT_NE(dynamic_cast<ProjectionDoseReport*>(CreateDoseReport(GetCurrentSrType()).get()), nullptr);
    SelectSrType(SrType::Ct);
    EXPECT_NE(dynamic_cast<CtDoseReport*>(CreateDoseReport(GetCurrentSrType()).get()), nullptr);
}

} // namespace
