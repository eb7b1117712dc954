/*
 * Checks how a dose report stores, returns, copies and clears its values, and that loading refuses
 * input it cannot read. The fixture makes CT the current type; the tests find attributes by name,
 * store text under them and read it back by key, as a list or as one joined string. A key the
 * dictionary lacks gives false or an empty string, whereas a known header attribute without a
 * value gives a blank one. The current type lives outside the report, so its order of selection
 * matters.
 */
#include "model/DoseReport.h"
#include "dose/DoseDictionary.h"
#include "extract/DoseReportReader.h"

#include <gtest/gtest.h>

namespace {

class DoseReportTest : public ::testing::Test {
protected:
    // Runs before each test, so a type that an earlier test selected does not leak into the
    // lookups of byName.
    void SetUp() override { SelectSrType(SrType::Ct); }
    const DoseAttribute* byName(const char* name) { return FindAttributeByName(name, AnyKind); }
};

TEST_F(DoseReportTest, StoresHeaderAndObserverValues) {
    DoseReport report(GetCurrentSrType());
    EXPECT_TRUE(report.IsEmpty());
    EXPECT_FALSE(report.StoreValue(nullptr, "x"));
    EXPECT_FALSE(report.StoreValue(byName("PatientID"), ""));
    EXPECT_TRUE(report.StoreValue(byName("PatientID"), "P1"));
    EXPECT_TRUE(report.StoreValue(byName("PatientID"), "P2"));
    EXPECT_TRUE(report.StoreValue(byName("Procedure reported"), "Computed Tomography X-ray"));
    EXPECT_TRUE(report.StoreValue(byName("System Name"), "SOMATOM"));
    // The base leaves row-level kinds to the variants.
    EXPECT_FALSE(report.StoreValue(byName("DLP"), "12 mGy.cm"));
    EXPECT_FALSE(report.IsEmpty());
    EXPECT_TRUE(report.HasNestedContent());
    EXPECT_EQ(report.GetPatientId(), "P2");

    std::vector<std::string> lines{"stale"};
    // A known key replaces the list: "stale" must be gone, and the second PatientID has
    // overwritten the first.
    ASSERT_TRUE(report.GetValues(byName("PatientID")->GetKey(), lines));
    EXPECT_EQ(lines, std::vector<std::string>{"P2"});
    // The value stored as System Name is read back through the key of Device Observer Model Name.
    // Each joined value ends in "||", also the blank that stands for a missing one.
    EXPECT_EQ(report.GetJoinedValues(byName("Device Observer Model Name")->GetKey()), "SOMATOM||");
    EXPECT_EQ(report.GetJoinedValues(byName("StudyDate")->GetKey()), " ||");
    EXPECT_EQ(report.GetJoinedValues(byName("Scope of Accumulation")->GetKey()), " ||");
    EXPECT_EQ(report.GetJoinedValues(byName("DLP")->GetKey()), "");
}

TEST_F(DoseReportTest, UnknownKeysLeaveTheListAlone) {
    DoseReport report(GetCurrentSrType());
    std::vector<std::string> lines{"kept"};
    EXPECT_FALSE(report.GetValues({0x0049, 0x0049}, lines));
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    EXPECT_EQ(report.GetJoinedValues({0x0049, 0x0049}), "");
    // A key of another dictionary is unknown while CT is current.
    EXPECT_EQ(report.GetJoinedValues({0x0027, 0x0017}), "");
}

TEST_F(DoseReportTest, CharacterSetCopyHeaderAndClear) {
    DoseReport report(GetCurrentSrType());
    EXPECT_FALSE(report.SetCharacterSet(""));
    EXPECT_TRUE(report.SetCharacterSet("ISO_IR 100"));
    EXPECT_FALSE(report.SetCharacterSet(""));
    EXPECT_EQ(report.GetCharacterSet(), "ISO_IR 100");
    report.StoreValue(byName("PatientID"), "P1");
    report.StoreValue(byName("Serial Number"), "42");

    DoseReport copy(GetCurrentSrType());
    copy.StoreValue(byName("StudyDescription"), "gone");
    // The copy replaces the header instead of merging into it, so the description stored before is
    // blank afterwards.
    copy.CopyHeader(report);
    EXPECT_EQ(copy.GetPatientId(), "P1");
    EXPECT_EQ(copy.GetJoinedValues(byName("StudyDescription")->GetKey()), " ||");
    EXPECT_EQ(copy.GetJoinedValues(byName("Serial Number")->GetKey()), "42||");
    // Copying a report onto itself must not wipe the values it is about to read.
    copy.CopyHeader(copy);
    EXPECT_EQ(copy.GetPatientId(), "P1");

    report.Clear();
    EXPECT_TRUE(report.IsEmpty());
    EXPECT_EQ(report.GetPatientId(), "");
}

// The type is the report's own: changing the current type changes nothing of it.
TEST_F(DoseReportTest, KeepsTheDictionaryOfItsType) {
    SelectSrType(SrType::Mammography);
    DoseReport report(SrType::Mammography);
    // CT is current again before the checks, so the 68 attributes can come only from the type
    // given to the constructor.
    SelectSrType(SrType::Ct);
    EXPECT_EQ(report.KnownType(), SrType::Mammography);
    EXPECT_EQ(report.KnownAttributes().size(), 68u);
    EXPECT_EQ(DoseReport(SrType::Ct).KnownAttributes().size(), 59u);
}

TEST_F(DoseReportTest, LoadFileRefusesAnEmptyPathAndAMissingFile) {
    DoseReport report(GetCurrentSrType());
    std::string reason;
    EXPECT_FALSE(LoadDoseReportFile("", report, &reason));
    EXPECT_FALSE(LoadDoseReportFile("/nonexistent/file.dcm", report, &reason));
    EXPECT_NE(reason.find("Load SR file error!"), std::string::npos) << reason;
    EXPECT_FALSE(ReadDoseReportDataset(nullptr, report));
}

} // namespace
