/*
 * Checks the table of report types, its lookups by index, code and name, and the current type that
 * is selected from it. The selection is state shared by these free functions and outlives a single
 * test, so the fixture puts it back to Ct before and after each one.
 */
#include "dose/SrType.h"

#include <gtest/gtest.h>

namespace {

class SrTypeTest : public ::testing::Test {
protected:
    void SetUp() override { SelectSrType(SrType::Ct); }
    void TearDown() override { SelectSrType(SrType::Ct); }
};

TEST_F(SrTypeTest, TableNamesByIndexAndCode) {
    EXPECT_EQ(GetSrTypeCount(), 3);
    EXPECT_EQ(GetSrTypeReportedName(0), "Computed Tomography X-ray");
    EXPECT_EQ(GetSrTypeShortName(0), "Computed Tomography");
    EXPECT_EQ(GetSrTypeReportedName(1), "Projection X-Ray");
    EXPECT_EQ(GetSrTypeShortName(2), "Mammography");
    // Valid indices run from 0 to 2; one outside them gives an empty name.
    EXPECT_EQ(GetSrTypeShortName(3), "");
    EXPECT_EQ(GetSrTypeShortName(-1), "");
    EXPECT_EQ(GetReportedNameOf(SrType::None), "");
    EXPECT_EQ(GetShortNameOf(static_cast<SrType>(0x500)), "");
    EXPECT_EQ(GetReportedNameOf(SrType::Mammography), "Mammography");
}

TEST_F(SrTypeTest, LookupsByNameAreExact) {
    EXPECT_EQ(FindSrTypeByReportedName("Computed Tomography X-ray"), SrType::Ct);
    // Differs from the reported name only in the capital R.
    EXPECT_EQ(FindSrTypeByReportedName("Computed Tomography X-Ray"), SrType::None);
    EXPECT_EQ(FindSrTypeByShortName("Computed Tomography"), SrType::Ct);
    EXPECT_EQ(FindSrTypeByShortName("mammography"), SrType::None);
    EXPECT_EQ(FindSrTypeByReportedName("Computed Tomography"), SrType::None);
}

TEST_F(SrTypeTest, SelectionRules) {
    EXPECT_EQ(GetCurrentReportedName(), "Computed Tomography X-ray");
    EXPECT_TRUE(SelectSrTypeByShortName("Projection X-Ray"));
    EXPECT_EQ(GetCurrentSrType(), SrType::ProjectionXray);
    // False here means that the type was already current, not that the name is unknown.
    EXPECT_FALSE(SelectSrTypeByShortName("Projection X-Ray"));
    // An unknown name yields None, which is never current: true, nothing changes.
    EXPECT_TRUE(SelectSrTypeByReportedName("Ultrasound"));
    EXPECT_EQ(GetCurrentSrType(), SrType::ProjectionXray);
    // Passing None directly is refused, unlike the unknown name above, which returns true.
    EXPECT_FALSE(SelectSrType(SrType::None));
    EXPECT_FALSE(SelectSrType(static_cast<SrType>(0x250)));
    EXPECT_EQ(GetCurrentSrType(), SrType::ProjectionXray);
    EXPECT_TRUE(SelectSrTypeByReportedName("Mammography"));
    EXPECT_EQ(GetCurrentSrType(), SrType::Mammography);
}

TEST_F(SrTypeTest, SaveAndRestoreTheCurrentType) {
    SelectSrType(SrType::Mammography);
    EXPECT_TRUE(SaveCurrentSrType());
    // Two selections follow the save, so restoring merely the previous type would give Ct instead
    // of the saved Mammography.
    SelectSrType(SrType::Ct);
    SelectSrType(SrType::ProjectionXray);
    EXPECT_TRUE(RestoreCurrentSrType());
    EXPECT_EQ(GetCurrentSrType(), SrType::Mammography);
}

} // namespace
