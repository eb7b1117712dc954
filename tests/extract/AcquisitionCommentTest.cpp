/*
 * Feeds acquisition comment texts to ParseAcquisitionComment, reads the resulting values back from
 * a DoseRow, and checks SplitList separately on comma lists. The parser is handed the type that
 * GetCurrentSrType returns, so each parsing test calls SelectSrType first. That selection outlives
 * a test and no fixture here undoes it, so the test that leaves CT selects it again at its end.
 */
#include "model/AcquisitionComment.h"
#include "dose/DoseDictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pulsing and modudose never stand in the comment itself but are derived from the modulation type:
// XYZ_EC gives OFF and ON, NEW_MODE gives neither.
struct CommentCase {
    const char* comment;
    const char* organ; // expected values; "" means not set
    const char* bodySize;
    const char* modulation;
    const char* pulsing;
    const char* modudose;
};

// The name must be a label the dictionary knows, because the attribute found is dereferenced
// directly. An attribute that was not set reads as empty text.
std::string valueOf(const DoseRow& row, const char* name) {
    return std::string(row.values.Get(FindAttributeByName(name, AnyKind)->GetKey()));
}

TEST(AcquisitionCommentTest, ExtractsTheSettingsOfTheComment) {
    SelectSrType(SrType::Ct);
    // Keys need their exact case, so "organ characteristic" sets nothing, while puls_ec and
    // PULS_MINDOSE_EC both count as pulsing. Quotes and blanks around a value are cut off, and a
    // key without "=" sets nothing.
    const CommentCase cases[] = {
        {"Internal technical scan parameters: Organ Characteristic = \"Thorax\", Body Size = Adult, "
         "X-ray Modulation Type = XYZ_EC",
         "Thorax", "Adult", "XYZ_EC", "OFF", "ON"},
        // Two keys in one piece: only the first in table order, value after its first "=".
        {"Body Size = Child Organ Characteristic = Head", "Head", "", "", "", ""},
        {"X-ray Modulation Type = Big, Body Size = Small", "", "Small", "Big", "", ""},
        {"organ characteristic = Head, body size = Adult", "", "", "", "", ""},
        {"X-ray Modulation Type = puls_ec", "", "", "puls_ec", "ON", "no conclusion possible"},
        {"X-ray Modulation Type = PULS_MINDOSE_EC", "", "", "PULS_MINDOSE_EC", "ON",
         "no conclusion possible"},
        {"X-ray Modulation Type = Z_EC", "", "", "Z_EC", "OFF", "ON"},
        {"X-ray Modulation Type = FIX_EC", "", "", "FIX_EC", "OFF", "ON"},
        {"X-ray Modulation Type = OFF", "", "", "OFF", "OFF", "OFF"},
        {"X-ray Modulation Type = XY_EC", "", "", "XY_EC", "OFF", "OFF"},
        {"X-ray Modulation Type = EC", "", "", "EC", "OFF", "OFF"},
        {"X-ray Modulation Type = NEW_MODE", "", "", "NEW_MODE", "", ""},
        {"Organ Characteristic = \" \" \", Body Size", "", "", "", "", ""},
        {"Organ Characteristic =  Abdomen  ,,, Body Size=Adult,", "Abdomen", "Adult", "", "", ""},
        {"no settings here", "", "", "", "", ""},
    };
    for (const CommentCase& c : cases) {
        SCOPED_TRACE(c.comment);
        // A new row for each case, since parsing keeps the values it does not replace.
        DoseRow row;
        // True even for text without settings, so the result does not tell whether anything was
        // found.
        EXPECT_TRUE(ParseAcquisitionComment(row, c.comment, GetCurrentSrType()));
        EXPECT_EQ(valueOf(row, "Organ Characteristic"), c.organ);
        EXPECT_EQ(valueOf(row, "Body Size"), c.bodySize);
        EXPECT_EQ(valueOf(row, "X-ray Modulation Type"), c.modulation);
        EXPECT_EQ(valueOf(row, "Pulsing"), c.pulsing);
        EXPECT_EQ(valueOf(row, "Modudose"), c.modudose);
    }
}

TEST(AcquisitionCommentTest, ParsingAgainGivesTheSameValuesAndUnknownModesKeepEarlierOnes) {
    SelectSrType(SrType::Ct);
    DoseRow row;
    EXPECT_FALSE(ParseAcquisitionComment(row, "", GetCurrentSrType()));
    EXPECT_TRUE(row.values.IsEmpty());
    const char* comment = "Organ Characteristic = Thorax, X-ray Modulation Type = XYZ_EC";
    ParseAcquisitionComment(row, comment, GetCurrentSrType());
    const ValueMap first = row.values;
    ParseAcquisitionComment(row, comment, GetCurrentSrType());
    EXPECT_TRUE(row.values == first);
    // The new mode replaces XYZ_EC, but nothing is derived from it, so the OFF that came from
    // XYZ_EC stays.
    ParseAcquisitionComment(row, "X-ray Modulation Type = SOMETHING_NEW", GetCurrentSrType());
    EXPECT_EQ(valueOf(row, "X-ray Modulation Type"), "SOMETHING_NEW");
    EXPECT_EQ(valueOf(row, "Pulsing"), "OFF");
}

TEST(AcquisitionCommentTest, AddsNothingForOtherReportTypes) {
    SelectSrType(SrType::ProjectionXray);
    DoseRow row;
    // The call succeeds, yet neither the organ nor the values derived from the mode are stored.
    EXPECT_TRUE(ParseAcquisitionComment(row, "Organ Characteristic = Thorax, X-ray Modulation Type = OFF",
                                        GetCurrentSrType()));
    EXPECT_TRUE(row.values.IsEmpty());
    SelectSrType(SrType::Ct);
}

TEST(AcquisitionCommentTest, SplitListDropsEmptyPieces) {
    struct Case {
        const char* text;
        bool result;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", false, {}},           {"a", true, {"a"}},
        {"a,b", true, {"a", "b"}}, {",,a,,,b,", true, {"a", "b"}},
        {",", true, {}},           {" a , b ", true, {" a ", " b "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> pieces;
        // Only empty text gives false: "," gives true with no pieces. Blanks around a piece are
        // kept.
        EXPECT_EQ(SplitList(c.text, pieces), c.result);
        EXPECT_EQ(pieces, c.pieces);
    }
}

} // namespace
