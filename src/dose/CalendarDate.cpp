/*
 * Checks, prints and parses calendar days. Parsing only splits the text into three numbers and
 * leaves the question whether the day exists to isValid, which also turns away the -1 that
 * readNumber gives for missing digits.
 */
#include "dose/CalendarDate.h"

#include <cstdio>
#include <ctime>

namespace {

// 2000 and 2024 are leap years, 1900 is not.
bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month indexes the table and must be 1 to 12; isValid tests it first and relies on && to stop
// before this call.
int daysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads between minDigits and maxDigits decimal digits at pos; -1 when there are fewer.
int readNumber(std::string_view text, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits) {
    int value = 0;
    std::size_t count = 0;
    while (pos < text.size() && count < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++count;
    }
    return count >= minDigits ? value : -1;
}

} // namespace

bool CalendarDate::isValid() const {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month);
}

std::string CalendarDate::text() const {
    // Large enough for any three int values, so a date that is not valid can be printed too.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", year, month, day);
    return buffer;
}

std::string CalendarDate::dicomText() const {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%d%02d%02d", year, month, day);
    return buffer;
}

std::optional<CalendarDate> CalendarDate::parse(std::string_view text) {
    CalendarDate date;
    std::size_t pos = 0;
    // The digit test is needed beside the length: "2024-1-5" also has eight characters but belongs
    // to the other branch, while "20240229" splits into 2024, 02 and 29.
    if (text.size() == 8 && text.find_first_not_of("0123456789") == std::string_view::npos) {
        date.year = readNumber(text, pos, 4, 4);
        date.month = readNumber(text, pos, 2, 2);
        date.day = readNumber(text, pos, 2, 2);
    } else {
        // At most four digits are taken, so "20240-1-5" stops at the second 0, which is no
        // separator, and is refused.
        date.year = readNumber(text, pos, 1, 4);
        if (date.year < 0 || pos >= text.size())
            return std::nullopt;
        const char separator = text[pos];
        if (separator != '-' && separator != '/' && separator != '.')
            return std::nullopt;
        ++pos;
        date.month = readNumber(text, pos, 1, 2);
        // Both separators must be the same: "2024-03/01" is refused.
        if (date.month < 0 || pos >= text.size() || text[pos] != separator)
            return std::nullopt;
        ++pos;
        date.day = readNumber(text, pos, 1, 2);
        // Trailing characters are refused here; a missing day, as in "2024-03-", gets past this
        // test as -1 and fails in isValid.
        if (pos != text.size())
            return std::nullopt;
    }
    if (!date.isValid())
        return std::nullopt;
    return date;
}

CalendarDate CalendarDate::today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The tm structure counts years from 1900 and months from 0.
    return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}
