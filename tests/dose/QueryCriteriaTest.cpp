/*
 * Checks the record of search criteria and the calendar date it uses. Text, date and numeric
 * setters report whether they accepted their input, and a refused input must leave the earlier
 * value in place. The copy and reset tests share a pair of helpers, one filling a record and the
 * other expecting exactly those contents. Numeric bounds are tested both as numbers and as text,
 * including the way back from a formatted text to the same number.
 */
#include "dose/QueryCriteria.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace {

using Date = QueryCriteria::Date;
using Limit = QueryCriteria::Limit;
// Loops over the bounds use this list, so a new bound is covered by them only once it is added
// here.
constexpr Limit kLimits[] = {Limit::WeightFrom, Limit::WeightTo, Limit::AgeFrom, Limit::AgeTo};

TEST(CalendarDateTest, ParsesTheAcceptedForms) {
    // The parts may be separated by dashes, slashes or dots, and then month and day may have a
    // single digit. Without separators the text needs all eight digits. The year 2000 is a leap
    // year because it is divisible by 400.
    const struct {
        const char* text;
        CalendarDate expected;
    } cases[] = {
        {"1950-02-03", {1950, 2, 3}}, {"1950/2/3", {1950, 2, 3}},    {"2024.12.31", {2024, 12, 31}},
        {"19500203", {1950, 2, 3}},   {"2024-02-29", {2024, 2, 29}}, {"2000-2-29", {2000, 2, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = CalendarDate::parse(c.text);
        // Fatal, because the next line reads the optional.
        ASSERT_TRUE(date.has_value());
        EXPECT_EQ(*date, c.expected);
    }
}

TEST(CalendarDateTest, RefusesTextsThatAreNoDay) {
    // Being made of digits is not enough: 1900 was no leap year, as it is divisible by 100 but not
    // by 400. Two different separators in one text, blanks at either end, a missing day, and seven
    // or nine digits are refused as well.
    for (const char* text : {"", "2023-02-29", "1900-02-29", "2023-04-31", "2023-13-01", "2023-00-10",
                             "2023-01-00", "20230229", "2023-01/05", "2023-01-05 ", " 2023-01-05", "2023-01",
                             "2023-01-05x", "1950020", "195002030", "05.02.1950", "abc", "2023--01-05"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(CalendarDate::parse(text).has_value());
    }
}

TEST(CalendarDateTest, FormatsAndOrders) {
    const CalendarDate date{1950, 2, 3};
    EXPECT_EQ(date.text(), "1950-02-03");
    EXPECT_EQ(date.dicomText(), "19500203");
    // Month and day are padded to two digits, but a year below 1000 is not padded to four.
    EXPECT_EQ((CalendarDate{987, 6, 5}).text(), "987-06-05");
    // In the first two pairs the earlier date has the larger day, and in the first also the larger
    // month, so the order must be decided by year, then month, then day.
    EXPECT_LT((CalendarDate{2012, 12, 31}), (CalendarDate{2013, 1, 1}));
    EXPECT_LT((CalendarDate{2012, 1, 31}), (CalendarDate{2012, 2, 1}));
    EXPECT_LT((CalendarDate{2012, 2, 1}), (CalendarDate{2012, 2, 2}));
    // The result depends on the clock, so only its validity can be checked.
    EXPECT_TRUE(CalendarDate::today().isValid());
}

TEST(QueryCriteriaTest, NewRecordIsEmptyAndKeepsTopograms) {
    const QueryCriteria criteria;
    for (Date which : {Date::StudyFrom, Date::StudyTo, Date::BirthFrom, Date::BirthTo})
        EXPECT_EQ(criteria.dateText(which), "");
    EXPECT_EQ(criteria.systemNamesText(), "");
    EXPECT_EQ(criteria.bodyPartsText(), "");
    EXPECT_TRUE(criteria.includeTopogram());
}

TEST(QueryCriteriaTest, TextSettersAcceptTheCapacityAndRefuseOneMore) {
    using Setter = std::function<bool(QueryCriteria&, std::string_view)>;
    using Getter = std::function<const std::string&(const QueryCriteria&)>;
    // Wrapping the member functions lets fields with different setters, getters and capacities run
    // through the same steps. A changed capacity has to be changed here too.
    const struct {
        const char* field;
        std::size_t capacity;
        Setter set;
        Getter get;
    } fields[] = {
        {"gender", 15, &QueryCriteria::setGender, &QueryCriteria::gender},
        {"dicomNode", 19, &QueryCriteria::setDicomNode, &QueryCriteria::dicomNode},
        {"patientId", 127, &QueryCriteria::setPatientId, &QueryCriteria::patientId},
        {"serialNumber", 127, &QueryCriteria::setSerialNumber, &QueryCriteria::serialNumber},
        {"performingPhysician", 63, &QueryCriteria::setPerformingPhysician,
         &QueryCriteria::performingPhysician},
        {"studyDescription", 127, &QueryCriteria::setStudyDescription, &QueryCriteria::studyDescription},
        {"specificCharacterSet", 31, &QueryCriteria::setSpecificCharacterSet,
         &QueryCriteria::specificCharacterSet},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        QueryCriteria criteria;
        const std::string longest(f.capacity, 'x');
        EXPECT_TRUE(f.set(criteria, longest));
        EXPECT_EQ(f.get(criteria), longest);
        // The refused text uses another letter, so that a setter which cut it to fit instead of
        // refusing it would show up in the getter.
        EXPECT_FALSE(f.set(criteria, std::string(f.capacity + 1, 'y')));
        EXPECT_EQ(f.get(criteria), longest);
        // Empty text is a valid value and clears the field, unlike the birth date setters, which
        // refuse it.
        EXPECT_TRUE(f.set(criteria, ""));
        EXPECT_EQ(f.get(criteria), "");
    }
}

TEST(QueryCriteriaTest, GenderChoicesFitTheirField) {
    QueryCriteria criteria;
    // This choice has 13 characters and fits the 15 of the field; the next text has 16, one too
    // many.
    EXPECT_TRUE(criteria.setGender("Male & Female"));
    EXPECT_FALSE(criteria.setGender("Male and Females"));
    EXPECT_EQ(criteria.gender(), "Male & Female");
}

TEST(QueryCriteriaTest, BirthDatesRoundTripAndKeepTheOldDateOnBadText) {
    QueryCriteria criteria;
    EXPECT_TRUE(criteria.setBirthDateFrom("1950-02-03"));
    EXPECT_EQ(criteria.dateText(Date::BirthFrom), "1950-02-03");
    // Feeds the formatted date back in, so the output of dateText must stay a form that the setter
    // accepts.
    EXPECT_TRUE(criteria.setBirthDateTo(criteria.dateText(Date::BirthFrom)));
    EXPECT_EQ(criteria.birthDateTo(), (CalendarDate{1950, 2, 3}));

    // Neither unreadable nor empty text clears a date that is already set.
    EXPECT_FALSE(criteria.setBirthDateFrom("no date"));
    EXPECT_FALSE(criteria.setBirthDateTo(""));
    EXPECT_EQ(criteria.dateText(Date::BirthFrom), "1950-02-03");
    EXPECT_EQ(criteria.dateText(Date::BirthTo), "1950-02-03");
    EXPECT_EQ(criteria.dateText(Date::StudyFrom), "");
}

TEST(QueryCriteriaTest, DateTextsFollowTheirOwnDate) {
    QueryCriteria criteria;
    // Four different dates, so that a getter returning its neighbour's date would be noticed.
    criteria.setStudyDateFrom(CalendarDate{2012, 1, 1});
    criteria.setStudyDateTo(CalendarDate{2012, 12, 31});
    criteria.setBirthDateFrom("1940-07-08");
    criteria.setBirthDateTo("1960-01-01");
    EXPECT_EQ(criteria.dateText(Date::StudyFrom), "2012-01-01");
    EXPECT_EQ(criteria.dateText(Date::StudyTo), "2012-12-31");
    EXPECT_EQ(criteria.dateText(Date::BirthFrom), "1940-07-08");
    EXPECT_EQ(criteria.dateText(Date::BirthTo), "1960-01-01");
    // A study date is cleared by passing no date, after which its text is empty again.
    criteria.setStudyDateTo(std::nullopt);
    EXPECT_EQ(criteria.dateText(Date::StudyTo), "");
}

TEST(QueryCriteriaTest, ListsAreJoinedByCommas) {
    // An empty item keeps its place, so three items always give two commas: A, nothing and C
    // become "A,,C".
    const struct {
        std::vector<std::string> items;
        const char* expected;
    } cases[] = {
        {{"A", "B"}, "A,B"},
        {{"Cardio"}, "Cardio"},
        {{"A", "", "C"}, "A,,C"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        QueryCriteria criteria;
        // The lists are filled through the references that the record hands out, so the joined
        // texts must follow the current contents.
        criteria.systemNames() = c.items;
        criteria.bodyParts() = c.items;
        EXPECT_EQ(criteria.systemNamesText(), c.expected);
        EXPECT_EQ(criteria.bodyPartsText(), c.expected);
    }
}

// Gives every field a value other than its default except the lower age bound, which stays unset
// so that copying an unset bound is covered too. expectFilled repeats these values and has to
// change together with them.
QueryCriteria filledCriteria() {
    QueryCriteria criteria;
    criteria.setGender("Female");
    criteria.setDicomNode("PACS");
    criteria.setPatientId("123");
    criteria.setSerialNumber("SN-1");
    criteria.setPerformingPhysician("Dr Who");
    criteria.setStudyDescription("Chest");
    criteria.setSpecificCharacterSet("ISO_IR 100");
    criteria.setStudyDateFrom(CalendarDate{2012, 1, 1});
    criteria.setStudyDateTo(CalendarDate{2012, 12, 31});
    criteria.setBirthDateFrom("1950-02-03");
    criteria.setBirthDateTo("1960-01-01");
    criteria.setIncludeTopogram(false);
    criteria.systemNames() = {"A", "B"};
    criteria.bodyParts() = {"Cardio"};
    criteria.setLimit(Limit::WeightFrom, 50);
    criteria.setLimit(Limit::WeightTo, 90.5);
    criteria.setLimit(Limit::AgeTo, 15);
    return criteria;
}

void expectFilled(const QueryCriteria& criteria) {
    EXPECT_EQ(criteria.gender(), "Female");
    EXPECT_EQ(criteria.dicomNode(), "PACS");
    EXPECT_EQ(criteria.patientId(), "123");
    EXPECT_EQ(criteria.serialNumber(), "SN-1");
    EXPECT_EQ(criteria.performingPhysician(), "Dr Who");
    EXPECT_EQ(criteria.studyDescription(), "Chest");
    EXPECT_EQ(criteria.specificCharacterSet(), "ISO_IR 100");
    EXPECT_EQ(criteria.dateText(Date::StudyFrom), "2012-01-01");
    EXPECT_EQ(criteria.dateText(Date::StudyTo), "2012-12-31");
    EXPECT_EQ(criteria.dateText(Date::BirthFrom), "1950-02-03");
    EXPECT_EQ(criteria.dateText(Date::BirthTo), "1960-01-01");
    EXPECT_FALSE(criteria.includeTopogram());
    EXPECT_EQ(criteria.systemNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(criteria.bodyParts(), (std::vector<std::string>{"Cardio"}));
    // Comparing an optional with a number fails when the optional is empty, so no separate check
    // for presence is needed.
    EXPECT_EQ(criteria.limit(Limit::WeightFrom), 50.0);
    EXPECT_EQ(criteria.limit(Limit::WeightTo), 90.5);
    EXPECT_FALSE(criteria.limit(Limit::AgeFrom).has_value());
    EXPECT_EQ(criteria.limit(Limit::AgeTo), 15.0);
}

TEST(QueryCriteriaTest, AssignToItselfChangesNothing) {
    QueryCriteria criteria = filledCriteria();
    const QueryCriteria& self = criteria;
    // assign returns the record it was called on. A copy that emptied its own lists before reading
    // the source would lose them here, which the next check would reveal.
    EXPECT_EQ(&criteria.assign(self), &criteria);
    expectFilled(criteria);
}

TEST(QueryCriteriaTest, AssignCopiesEveryFieldAndReplacesBothLists) {
    QueryCriteria target;
    target.setGender("Male");
    target.setIncludeTopogram(true);
    // The old lists are longer than the new ones. Copying item by item over X, Y, Z without
    // shortening the list would leave Z behind, and appending would keep all three.
    target.systemNames() = {"X", "Y", "Z"};
    target.bodyParts() = {"Respiratory", "Head"};
    target.assign(filledCriteria());
    expectFilled(target);

    // Unset dates and empty texts and lists are copied too.
    target.assign(QueryCriteria());
    EXPECT_EQ(target.gender(), "");
    EXPECT_FALSE(target.studyDateFrom().has_value());
    EXPECT_FALSE(target.birthDateTo().has_value());
    EXPECT_TRUE(target.systemNames().empty());
    EXPECT_TRUE(target.bodyParts().empty());
    EXPECT_TRUE(target.includeTopogram());
    for (Limit which : kLimits)
        EXPECT_FALSE(target.limit(which).has_value());
    // Whether a range exists follows from its two bounds, so it must be gone once both are unset.
    EXPECT_FALSE(target.hasWeightRange());
    EXPECT_FALSE(target.hasAgeRange());
}

TEST(QueryCriteriaTest, ResetRestoresTheDefaults) {
    QueryCriteria criteria = filledCriteria();
    criteria.reset();
    EXPECT_EQ(criteria.gender(), "");
    EXPECT_EQ(criteria.dicomNode(), "");
    EXPECT_EQ(criteria.patientId(), "");
    EXPECT_EQ(criteria.serialNumber(), "");
    EXPECT_EQ(criteria.performingPhysician(), "");
    EXPECT_EQ(criteria.studyDescription(), "");
    EXPECT_EQ(criteria.specificCharacterSet(), "");
    for (Date which : {Date::StudyFrom, Date::StudyTo, Date::BirthFrom, Date::BirthTo})
        EXPECT_EQ(criteria.dateText(which), "");
    EXPECT_TRUE(criteria.systemNames().empty());
    EXPECT_TRUE(criteria.bodyParts().empty());
    EXPECT_TRUE(criteria.includeTopogram());
    for (Limit which : kLimits)
        EXPECT_EQ(criteria.limitText(which), "");
}

TEST(QueryCriteriaTest, LimitTextsParseAndFormatPlainDecimals) {
    // A bound is a plain decimal from 0 to 1000, both included, so 1000.5 is refused for its size
    // although it is well formed. Signs, exponents, commas and units are refused for their form.
    // Formatting normalises what was typed: ".5" becomes "0.5" and "5." becomes "5".
    const struct {
        const char* text;
        std::optional<double> value;
        const char* formatted; // limitText after setting it
    } cases[] = {
        {"70", 70, "70"},
        {"12.5", 12.5, "12.5"},
        {" 3 ", 3, "3"},
        {"0", 0, "0"},
        {"0.25", 0.25, "0.25"},
        {".5", 0.5, "0.5"},
        {"5.", 5, "5"},
        {"1000", 1000, "1000"},
        {"0.0001", 0.0001, "0.0001"},
        {"1000.5", std::nullopt, ""},
        {"-1", std::nullopt, ""},
        {"+1", std::nullopt, ""},
        {"1e2", std::nullopt, ""},
        {"1,5", std::nullopt, ""},
        {"1.2.3", std::nullopt, ""},
        {".", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"70 kg", std::nullopt, ""},
        {"nan", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(QueryCriteria::parseLimit(c.text), c.value);
        for (Limit which : kLimits) {
            // A new record for each bound means that a refused text leaves the bound unset, so its
            // formatted text is empty.
            QueryCriteria criteria;
            EXPECT_EQ(criteria.setLimitText(which, c.text), c.value.has_value());
            EXPECT_EQ(criteria.limitText(which), c.formatted);
            // Formatting must not lose the value. For refused rows the text is empty, which parses
            // to no value as well, so the same check holds.
            EXPECT_EQ(QueryCriteria::parseLimit(criteria.limitText(which)), c.value);
        }
    }
}

TEST(QueryCriteriaTest, LimitsOutsideTheirRangeKeepTheOldBound) {
    QueryCriteria criteria;
    EXPECT_TRUE(criteria.setLimit(Limit::AgeFrom, 5));
    // NaN compares false with every number, so a test such as "below 0 or above 1000" would let it
    // through; the range check has to reject it as well.
    for (double bad :
         {-0.5, 1000.01, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(criteria.setLimit(Limit::AgeFrom, bad));
        EXPECT_EQ(criteria.limit(Limit::AgeFrom), 5.0);
    }
    EXPECT_FALSE(criteria.setLimitText(Limit::AgeFrom, "x"));
    EXPECT_EQ(criteria.limit(Limit::AgeFrom), 5.0);
    EXPECT_TRUE(criteria.hasAgeRange());
    EXPECT_FALSE(criteria.hasWeightRange());
    // Each bound is its own field.
    EXPECT_TRUE(criteria.setLimit(Limit::WeightTo, 80));
    // One bound is enough to make a range; the lower weight bound is still unset.
    EXPECT_TRUE(criteria.hasWeightRange());
    EXPECT_FALSE(criteria.limit(Limit::WeightFrom).has_value());
    EXPECT_FALSE(criteria.limit(Limit::AgeTo).has_value());
    // Passing no value clears the bound and counts as accepted. It was the only age bound set, so
    // the age range disappears with it.
    EXPECT_TRUE(criteria.setLimit(Limit::AgeFrom, std::nullopt));
    EXPECT_FALSE(criteria.hasAgeRange());
}

} // namespace
