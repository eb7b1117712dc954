/*
 * Pins down how dose texts become numbers with units and how those are converted. A text is parsed
 * into a number and a unit found by its spelling, and the result can then be converted to another
 * unit of the same dimension. Failure shows in two ways: there is no result when the text is not
 * one number or the conversion is impossible, and the unit is null when the number is fine but its
 * unit is unknown or absent. A choice of units starts from the defaults and can be changed per
 * dimension, and the last test ties the dictionaries' codes to dimensions.
 */
#include "dose/DoseUnit.h"
#include "dose/DoseDictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The spellings real files and vendors use, each with the unit it must be.
TEST(DoseUnitTest, VendorSpellingsFindTheirUnit) {
    // Several spellings share one symbol: "mGycm", "mGy*cm" and "mGy cm" all lead to "mGy.cm". The
    // dimension is checked too, as symbols that look alike may measure different things: "mA" is a
    // current, "mA.s" a charge.
    struct Case {
        const char* spelling;
        const char* symbol;
        UnitDimension dimension;
    } cases[] = {
        {"mGy.cm", "mGy.cm", UnitDimension::DoseLength},
        {"mGycm", "mGy.cm", UnitDimension::DoseLength},
        {"mGy*cm", "mGy.cm", UnitDimension::DoseLength},
        {"mGy cm", "mGy.cm", UnitDimension::DoseLength},
        {"mGy\xC2\xB7"
         "cm",
         "mGy.cm", UnitDimension::DoseLength},
        {"Gy.m2", "Gy.m2", UnitDimension::DoseArea},
        {"Gym2", "Gy.m2", UnitDimension::DoseArea},
        {"Gy*m2", "Gy.m2", UnitDimension::DoseArea},
        {"Gy.m^2", "Gy.m2", UnitDimension::DoseArea},
        {"uGy.m2", "uGy.m2", UnitDimension::DoseArea},
        {"\xC2\xB5Gy.m2", "uGy.m2", UnitDimension::DoseArea},
        {"cGy.cm2", "cGy.cm2", UnitDimension::DoseArea},
        {"dGy.cm2", "dGy.cm2", UnitDimension::DoseArea},
        {"mGy.cm2", "mGy.cm2", UnitDimension::DoseArea},
        {"Gy.cm2", "Gy.cm2", UnitDimension::DoseArea},
        {"Gy\xC2\xB7"
         "cm\xC2\xB2",
         "Gy.cm2", UnitDimension::DoseArea},
        {"mGy", "mGy", UnitDimension::Dose},
        {"Gy", "Gy", UnitDimension::Dose},
        {"uGy", "uGy", UnitDimension::Dose},
        {"\xB5Gy", "uGy", UnitDimension::Dose}, // ISO 8859-1 micro sign
        {"ms", "ms", UnitDimension::Time},
        {"s", "s", UnitDimension::Time},
        {"min", "min", UnitDimension::Time},
        {"mA.s", "mA.s", UnitDimension::Charge},
        {"mAs", "mA.s", UnitDimension::Charge},
        {"uA.s", "uA.s", UnitDimension::Charge},
        {"uAs", "uA.s", UnitDimension::Charge},
        {"mA", "mA", UnitDimension::Current},
        {"mm", "mm", UnitDimension::Length},
        {"cm", "cm", UnitDimension::Length},
        {"m", "m", UnitDimension::Length},
        {"m2", "m2", UnitDimension::Area},
        {"m^2", "m2", UnitDimension::Area},
        {"kV", "kV", UnitDimension::Voltage},
        {"kg", "kg", UnitDimension::Mass},
        {"%", "%", UnitDimension::Percent},
        {"Percent", "%", UnitDimension::Percent},
        {"deg", "deg", UnitDimension::Angle},
        {"\xC2\xB0", "deg", UnitDimension::Angle},
        {"ratio", "ratio", UnitDimension::Ratio},
        {"events", "{count}", UnitDimension::Count},
        {"X-Ray sources", "{count}", UnitDimension::Count},
        {"pulse/s", "/s", UnitDimension::Rate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spelling);
        const DoseUnit* unit = UnitTable::Find(c.spelling);
        // Ends the test on a missing unit, since the next lines dereference the pointer. The
        // spellings after it are then not tried.
        ASSERT_NE(unit, nullptr);
        EXPECT_STREQ(unit->symbol, c.symbol);
        EXPECT_EQ(unit->dimension, c.dimension);
    }
    // Lookup respects case, so "MGY" is not "mGy". Known parts in an unlisted combination, such as
    // "mGy.s" or "Gy.m3", make no unit either.
    for (const char* unknown : {"", "furlongs", "Standard Deviation", "MGY", "mGy.s", "Gy.m3", "no units"})
        EXPECT_EQ(UnitTable::Find(unknown), nullptr) << unknown;
}

// Values converted exactly as a physicist would: the power of ten moves the
// decimal point, so the double is the one nearest to the true value.
TEST(DoseUnitTest, ConversionsWithinADimension) {
    // Most factors are powers of ten: 1 m2 is 10000 cm2, so 0.0015 Gy.m2 becomes 15 Gy.cm2, and
    // 126.596 dGy.cm2 becomes 12.6596 Gy.cm2. Minutes need a factor of 60 instead, so 2.5 min is
    // 150 s and 90 s is 1.5 min.
    struct Case {
        const char* text;
        const char* to;
        double expected;
    } cases[] = {
        {"0.0015 Gy.m2", "Gy.cm2", 15},
        {"126.596 dGy.cm2", "Gy.cm2", 12.6596},
        {"1.07E-05 Gy.m2", "Gy.cm2", 0.107},
        {"0.00000580999970 Gy.m2", "Gy.cm2", 0.0580999970},
        {"6.4e-07 Gym2", "Gy.cm2", 0.0064},
        {"2500 mGy.cm2", "Gy.cm2", 2.5},
        {"12 uGy.m2", "Gy.cm2", 0.12},
        {"1590 mGycm", "mGy.cm", 1590},
        {"15.9 Gy.cm", "mGy.cm", 15900},
        {"0.00019 Gy", "mGy", 0.19},
        {"2.2034578E-4 Gy", "mGy", 0.22034578},
        {"4500 uA.s", "mA.s", 4.5},
        {"88800.00 uAs", "mA.s", 88.8},
        {"854 ms", "s", 0.854},
        {"2.5 min", "s", 150},
        {"90 s", "min", 1.5},
        {"43 mm", "cm", 4.3},
        {"-0.1 deg", "deg", -0.1},
        {"+7.5 mGy", "mGy", 7.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = UnitTable::Parse(c.text);
        ASSERT_TRUE(value.has_value());
        ASSERT_NE(value->unit, nullptr);
        const DoseUnit* to = UnitTable::Find(c.to);
        ASSERT_NE(to, nullptr);
        const auto converted = UnitTable::Convert(*value, *to);
        ASSERT_TRUE(converted.has_value());
        // Compares the doubles without tolerance. Multiplying by a factor that binary cannot hold
        // exactly, such as 0.0001, may land on a neighbouring double and fail here.
        EXPECT_EQ(*converted, c.expected);
    }
}

TEST(DoseUnitTest, UnknownUnitsAndOtherDimensionsAreNeverConverted) {
    const DoseUnit& gycm2 = *UnitTable::Find("Gy.cm2");
    // A number with an unknown unit keeps that unit's text and converts to nothing.
    auto value = UnitTable::Parse("3 furlongs");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->unit, nullptr);
    // A null unit alone does not tell an unknown unit from a missing one. The unit text does: it
    // is "furlongs" here and empty for the bare number below.
    EXPECT_EQ(value->unitText, "furlongs");
    EXPECT_EQ(value->value, 3);
    EXPECT_FALSE(UnitTable::Convert(*value, gycm2).has_value());
    // A bare number has no unit: it is not taken for any.
    value = UnitTable::Parse("586.34");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->unit, nullptr);
    EXPECT_TRUE(value->unitText.empty());
    EXPECT_FALSE(UnitTable::Convert(*value, gycm2).has_value());
    // Dose is not dose-area product.
    value = UnitTable::Parse("12 mGy");
    ASSERT_TRUE(value.has_value());
    // Both units are known here, so it is the differing dimension alone that prevents the
    // conversion.
    EXPECT_FALSE(UnitTable::Convert(*value, gycm2).has_value());
    // A unit with blanks is one unit.
    value = UnitTable::Parse("475.04 mGy cm");
    ASSERT_TRUE(value.has_value());
    EXPECT_STREQ(value->unit->symbol, "mGy.cm");
}

TEST(DoseUnitTest, TextsThatAreNoSingleNumber) {
    // Only one decimal number with an optional unit after it counts. Forms that C's strtod would
    // take, such as "inf", "nan" and "0x10", are refused, as are an exponent without digits
    // ("1e"), two numbers ("1 2") and quotients ("2 / 3").
    for (const char* text : {"", " ", "060Y", "inf", "nan", "-", ".", "1e", "1.2.3", "0x10", "15cm below",
                             "2 mA / 30.48 mA", "2 / 3", "1 2", "e5", "Left"})
        EXPECT_FALSE(UnitTable::Parse(text).has_value()) << '"' << text << '"';
    // Digits on one side of the decimal point are enough, and blanks around the whole text do not
    // matter.
    for (const char* text : {"1", "-3", ".5", "5.", "1e5", "2.5E-01", "  12.5 mGy  "})
        EXPECT_TRUE(UnitTable::Parse(text).has_value()) << '"' << text << '"';
}

TEST(DoseUnitTest, DefaultsAreThoseOfReferenceLevelTablesAndMayBeChosen) {
    // The symbol is the plain form, as in "Gy.cm2"; the display form is for showing and may differ
    // from it, with a middle dot and a superscript or, for charge, as "mAs" instead of "mA.s".
    EXPECT_STREQ(UnitTable::Default(UnitDimension::Dose).symbol, "mGy");
    EXPECT_STREQ(UnitTable::Default(UnitDimension::DoseLength).display, "mGy\xC2\xB7"
                                                                        "cm");
    EXPECT_STREQ(UnitTable::Default(UnitDimension::DoseArea).display, "Gy\xC2\xB7"
                                                                      "cm\xC2\xB2");
    EXPECT_STREQ(UnitTable::Default(UnitDimension::Time).symbol, "s");
    EXPECT_STREQ(UnitTable::Default(UnitDimension::Charge).display, "mAs");
    EXPECT_STREQ(UnitTable::Default(UnitDimension::Length).symbol, "mm");

    UnitChoice choice;
    // Before anything is set, a choice answers with the default of the dimension.
    EXPECT_STREQ(choice.of(UnitDimension::DoseArea).symbol, "Gy.cm2");
    EXPECT_TRUE(choice.set(UnitDimension::DoseArea, "uGy.m2"));
    EXPECT_STREQ(choice.of(UnitDimension::DoseArea).symbol, "uGy.m2");
    // A refused unit must leave the earlier choice in place, so the dose area product still
    // answers "uGy.m2" below. Setting one dimension does not touch the others either: dose stays
    // at "mGy".
    EXPECT_FALSE(choice.set(UnitDimension::DoseArea, "mGy")) << "another dimension";
    EXPECT_FALSE(choice.set(UnitDimension::Dose, "parsecs"));
    EXPECT_STREQ(choice.of(UnitDimension::DoseArea).symbol, "uGy.m2");
    EXPECT_STREQ(choice.of(UnitDimension::Dose).symbol, "mGy");
}

// The dose quantities of the dictionaries have the dimension their definition fixes.
TEST(DoseUnitTest, DoseQuantitiesOfTheDictionariesHaveTheirDimension) {
    // The type picks the dictionary in which the name is looked up. Attributes without a dose
    // quantity's dimension, such as "KVP", are expected to give None rather than a guess from the
    // name.
    struct Case {
        SrType type;
        const char* name;
        UnitDimension dimension;
    } cases[] = {
        {SrType::Ct, "Mean CTDIvol", UnitDimension::Dose},
        {SrType::Ct, "DLP", UnitDimension::DoseLength},
        {SrType::Ct, "CT Dose Length Product Total", UnitDimension::DoseLength},
        {SrType::Ct, "Exposure Time", UnitDimension::Time},
        {SrType::ProjectionXray, "Dose Area Product", UnitDimension::DoseArea},
        {SrType::ProjectionXray, "Dose Area Product Total", UnitDimension::DoseArea},
        {SrType::ProjectionXray, "Dose RP", UnitDimension::Dose},
        {SrType::ProjectionXray, "Total Fluoro Time", UnitDimension::Time},
        {SrType::ProjectionXray, "Exposure", UnitDimension::Charge},
        {SrType::Mammography, "Average Glandular Dose", UnitDimension::Dose},
        {SrType::Mammography, "Accumulated Average Glandular Dose", UnitDimension::Dose},
        {SrType::ProjectionXray, "KVP", UnitDimension::None},
        {SrType::Ct, "Acquisition Protocol", UnitDimension::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Searches the dictionary of the case's type directly, so the current type plays no part.
        // Without a match the pointer stays null and the assertion below stops the test before it
        // is dereferenced.
        const DoseAttribute* found = nullptr;
        for (const DoseAttribute& attribute : DictionaryOf(c.type))
            if (std::strcmp(attribute.name, c.name) == 0)
                found = &attribute;
        ASSERT_NE(found, nullptr);
        // The dimension is derived from the code value and its coding scheme; the name serves only
        // to find the attribute.
        EXPECT_EQ(UnitTable::ExpectedDimension(found->codeValue, found->codingScheme), c.dimension);
    }
}

} // namespace
