/*
 * Turns header texts of a report into numbers that criteria can compare: an age in years and a
 * weight in kilograms. The age is first sought in the age text; when that is missing or
 * unreadable, it is worked out from the birth and study dates by way of day numbers. Failures
 * travel as an empty optional, so a caller can tell an unknown value from zero.
 */
#include "model/PatientAge.h"

#include "dose/AsciiText.h"
#include "dose/DicomTags.h"
#include "model/DoseReport.h"

#include <charconv>
#include <cmath>

namespace {

constexpr double kDaysPerYear = 365.25;

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days since 1970-01-01 of a valid date (proleptic Gregorian calendar).
long daysFromCivil(const CalendarDate& date) {
    // January and February are counted with the year before. That puts the leap day at the end of
    // the counted year, where it shifts no other month.
    const int y = date.year - (date.month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int monthFromMarch = date.month + (date.month > 2 ? -3 : 9);
    // With March as month 0 this gives the days before each month: April is month 1, and (153 + 2)
    // / 5 = 31. For 1 March 2000 the era is 5 and the day of the era 0, so the result is 5 *
    // 146097 - 719468 = 11017.
    const int dayOfYear = (153 * monthFromMarch + 2) / 5 + date.day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return long(era) * 146097 + dayOfEra - 719468;
}

// The birthday of the given year.
CalendarDate birthdayIn(const CalendarDate& birth, int year) {
    if (birth.month == 2 && birth.day == 29 && !isLeapYear(year))
        return CalendarDate{year, 3, 1};
    return CalendarDate{year, birth.month, birth.day};
}

std::optional<CalendarDate> headerDate(const DoseReport& report, AttributeKey key) {
    const char* text = report.HeaderValues().Find(key);
    if (!text)
        return std::nullopt;
    const std::string_view value = trim(text);
    // DA only: eight digits, no separators.
    if (value.size() != 8 || value.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return CalendarDate::parse(value);
}

} // namespace

std::optional<double> AgeStringInYears(std::string_view text) {
    text = trim(text);
    if (text.size() < 2 || text.size() > 4)
        return std::nullopt;
    const std::string_view digits = text.substr(0, text.size() - 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // One to three digits get here, so the number cannot overflow and the result of from_chars
    // needs no check.
    int number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    switch (text.back()) {
    case 'Y':
        return double(number);
    case 'M':
        return number / 12.0;
    case 'W':
        return number * 7 / kDaysPerYear;
    case 'D':
        return number / kDaysPerYear;
    default:
        return std::nullopt;
    }
}

std::optional<double> YearsBetween(const CalendarDate& birth, const CalendarDate& study) {
    if (!birth.isValid() || !study.isValid() || study < birth)
        return std::nullopt;
    int years = study.year - birth.year;
    if (study < birthdayIn(birth, study.year))
        --years;
    // The fraction is measured between two actual birthdays, so the divisor is 365 or 366 and the
    // result stays below the next whole year. Born on 29 February 2004 and seen on 28 February
    // 2023: the birthday is 1 March that year, so 18 years plus 364 / 365, about 18.997.
    const long last = daysFromCivil(birthdayIn(birth, birth.year + years));
    const long next = daysFromCivil(birthdayIn(birth, birth.year + years + 1));
    return years + double(daysFromCivil(study) - last) / double(next - last);
}

std::optional<double> DecimalStringValue(std::string_view text) {
    text = trim(text);
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    // from_chars takes no leading '+', which a DS may have.
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over after the number, as in "70 kg", makes the whole value unreadable. from_chars
    // also accepts "inf" and "nan", hence the test for a finite value.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> PatientAgeInYears(const DoseReport& report) {
    if (const char* age = report.HeaderValues().Find(tags::PatientAge))
        if (const auto years = AgeStringInYears(age))
            return years;
    const auto birth = headerDate(report, tags::PatientBirthDate);
    const auto study = headerDate(report, tags::StudyDate);
    if (!birth || !study)
        return std::nullopt;
    return YearsBetween(*birth, *study);
}

std::optional<double> PatientWeightInKg(const DoseReport& report) {
    const char* text = report.HeaderValues().Find(tags::PatientWeight);
    if (!text)
        return std::nullopt;
    const auto weight = DecimalStringValue(text);
    if (!weight || *weight <= 0)
        return std::nullopt;
    return weight;
}
