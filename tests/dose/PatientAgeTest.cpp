/*
 * Checks, table by table, how a patient's age and weight become numbers: from age strings with a
 * unit letter, from a birth and a study date, from decimal strings, and last from a report that
 * holds such values. A row whose expected result is nullopt holds input that must be refused.
 * Results are compared through one shared helper. The report test selects a report type first,
 * because the report is built for whatever type is current.
 */
#include "model/PatientAge.h"
#include "dose/DoseDictionary.h"
#include "model/DoseReport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Weeks and days are measured against an average year, so 010W is 70 / 365.25, about 0.19 years.
// Ages from two dates divide by the real length of the year of age instead.
constexpr double kDay = 1 / 365.25;

struct TextCase {
    const char* text;
    std::optional<double> years;
};

// Presence is asserted first because reading an empty optional is undefined. The assertion returns
// from this helper only, so the caller's loop goes on to its next row.
void expectYears(const std::optional<double>& actual, const std::optional<double>& expected) {
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (expected) {
        EXPECT_NEAR(*actual, *expected, 1e-9);
    }
}

TEST(PatientAgeTest, AgeStringsInYears) {
    // Months count as twelfths, so 018M is 18 / 12 = 1.5. Outer blanks are accepted, but an inner
    // blank, a sign, a fourth digit, a fraction or a lower-case unit makes the whole text
    // unreadable.
    const TextCase cases[] = {
        {"061Y", 61},
        {"006M", 0.5},
        {"018M", 1.5},
        {"010W", 70 * kDay},
        {"003D", 3 * kDay},
        {"000D", 0},
        {"37Y", 37},    // shorter than the standard form, as one vendor writes it
        {" 061Y ", 61}, // padding
        {"061y", std::nullopt},
        {"061", std::nullopt},
        {"Y", std::nullopt},
        {"", std::nullopt},
        {"0061Y", std::nullopt},
        {"-61Y", std::nullopt},
        {"6 1Y", std::nullopt},
        {"061A", std::nullopt},
        {"61.5Y", std::nullopt},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        expectYears(AgeStringInYears(c.text), c.years);
    }
}

struct DatesCase {
    CalendarDate birth;
    CalendarDate study;
    std::optional<double> years;
};

TEST(PatientAgeTest, YearsBetweenBirthAndStudyCountCompletedYearsAndTheDaysSince) {
    // The fraction is the days since the last birthday over the days from that birthday to the
    // next. From 1986-03-28 to 2016-03-15, 29 years end on 2015-03-28; 353 days follow, in a year
    // of 366 because it contains 29 February 2016.
    const DatesCase cases[] = {
        {{1958, 4, 21}, {2016, 8, 18}, 58 + 119 / 365.0}, // 2016-04-21 to 2016-08-18: 119 of 365 days
        {{1986, 3, 28}, {2016, 3, 15}, 29 + 353 / 366.0}, // the birthday of 2016 not yet reached
        {{2000, 5, 1}, {2000, 5, 1}, 0},
        {{2000, 5, 1}, {2001, 5, 1}, 1},
        {{2018, 1, 1}, {2018, 1, 10}, 9 / 365.0},
        // Born on a leap day: the birthday of a common year is 1 March.
        {{2000, 2, 29}, {2001, 2, 28}, 365 / 366.0},
        {{2000, 2, 29}, {2001, 3, 1}, 1},
        {{2000, 2, 29}, {2004, 2, 29}, 4},
        {{2000, 2, 29}, {2004, 2, 28}, 3 + 364 / 365.0},
        // A leap day inside the year of age makes it 366 days long.
        {{2023, 6, 1}, {2024, 3, 1}, 274 / 366.0},
        {{2024, 5, 1}, {2024, 4, 30}, std::nullopt}, // study before birth
        {{2023, 2, 29}, {2024, 1, 1}, std::nullopt}, // no such day
    };
    for (const DatesCase& c : cases) {
        SCOPED_TRACE(c.birth.text() + " to " + c.study.text());
        expectYears(YearsBetween(c.birth, c.study), c.years);
    }
}

TEST(PatientAgeTest, DecimalStrings) {
    // The refused rows include a backslash, which separates multiple values in DICOM, and a text
    // of 17 characters, one more than a DICOM decimal string may have. A negative number is
    // accepted here; the weight taken from a report has a stricter rule.
    const TextCase cases[] = {
        {"73", 73},
        {"73.000000", 73},
        {" 86.2 ", 86.2},
        {"+75", 75},
        {"7.3E1", 73},
        {"1.86", 1.86},
        {"-3", -3},
        {"", std::nullopt},
        {"73 kg", std::nullopt},
        {"73\\74", std::nullopt},
        {"73,5", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"12345678901234567", std::nullopt},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        expectYears(DecimalStringValue(c.text), c.years);
    }
}

struct ReportCase {
    const char* what;
    const char* age; // nullptr: not held
    const char* birthDate;
    const char* studyDate;
    const char* weight;
    std::optional<double> years;
    // Empty for a weight that is missing, unreadable, zero or negative.
    std::optional<double> kilograms;
};

TEST(PatientAgeTest, ReportAgeFromTheAgeElseTheDatesAndWeightInKilograms) {
    // In the first row the dates alone would give 115 years, so a result of 61 proves that the age
    // string was used. The dates count only in the compact form of eight digits: 1923-09-30 yields
    // no age.
    const ReportCase cases[] = {
        {"age wins over the dates", "061Y", "19000101", "20150322", "75", 61, 75},
        {"months", "006M", nullptr, nullptr, "7.5", 0.5, 7.5},
        {"unreadable age falls back to the dates", "abc", "20180101", "20180110", nullptr, 9 / 365.0,
         std::nullopt},
        {"dates only", nullptr, "19230930", "20171115", "0", 94 + 46 / 365.0, std::nullopt},
        {"birth date in another form", nullptr, "1923-09-30", "20171115", "-5", std::nullopt, std::nullopt},
        {"no study date", nullptr, "19230930", nullptr, "abc", std::nullopt, std::nullopt},
        {"nothing", nullptr, nullptr, nullptr, "73.000000", std::nullopt, 73},
    };
    for (const ReportCase& c : cases) {
        for (SrType type : {SrType::Ct, SrType::ProjectionXray, SrType::Mammography}) {
            SelectSrType(type);
            SCOPED_TRACE(std::string(c.what) + " / " + GetShortNameOf(type));
            DoseReport report(GetCurrentSrType());
            const std::pair<const char*, const char*> values[] = {{"PatientsAge", c.age},
                                                                  {"PatientsBirthDate", c.birthDate},
                                                                  {"StudyDate", c.studyDate},
                                                                  {"PatientsWeight", c.weight}};
            for (const auto& [label, value] : values) {
                // A null entry is skipped rather than stored as empty text, so the report really
                // lacks that attribute.
                if (value) {
                    ASSERT_TRUE(report.StoreValue(FindAttributeByName(label, AnyKind), value)) << label;
                }
            }
            expectYears(PatientAgeInYears(report), c.years);
            expectYears(PatientWeightInKg(report), c.kilograms);
        }
    }
}

} // namespace
