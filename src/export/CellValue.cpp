/*
 * Parses date, time and date-time texts into calendar fields and turns such fields into
 * spreadsheet serial numbers or ISO texts. The three parsers share the digit, day and clock checks
 * at the top and give no value when a check fails. Plain numbers are written in their shortest
 * form.
 */
#include "export/CellValue.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

bool allDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    // Refusing the empty text also refuses a clock that ends in a dot, such as "1230.".
    return !text.empty();
}

// Expects text that allDigits has accepted; callers pass at most four digits, so the int cannot
// overflow.
int number(std::string_view digits) {
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool validDay(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    // 2000-02-29 passes, while 1900-02-29 fails because 1900 is divisible by 100 but not by 400.
    return day <= kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
}

// Days from 1970-01-01 (Howard Hinnant's civil calendar algorithm).
long daysFromCivil(int year, int month, int day) {
    // Years are counted from March so that the leap day falls at the end: January 1970 belongs to
    // 1969 here.
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yoe = year - era * 400;
    const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// HH, HHMM or HHMMSS, then an optional fraction.
bool parseClock(std::string_view text, CalendarTime& out) {
    const std::size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    // The fraction must be digits but is then dropped: "101530.75" gives 10:15:30.
    if (dot != std::string_view::npos && !allDigits(text.substr(dot + 1)))
        return false;
    if (!allDigits(whole) || (whole.size() != 2 && whole.size() != 4 && whole.size() != 6))
        return false;
    out.hour = number(whole.substr(0, 2));
    out.minute = whole.size() >= 4 ? number(whole.substr(2, 2)) : 0;
    // 60 is a leap second in DICOM TM; the spreadsheet has none.
    out.second = whole.size() >= 6 ? std::min(number(whole.substr(4, 2)), 59) : 0;
    return out.hour < 24 && out.minute < 60 && out.second < 61;
}

} // namespace

std::optional<CalendarTime> CellValue::parseDate(std::string_view text) {
    char joined[8];
    std::string_view digits = text;
    // "2024.03.15" is squeezed to "20240315", so that both forms pass through the same checks.
    if (text.size() == 10 && text[4] == '.' && text[7] == '.') {
        text.copy(joined, 4, 0);
        text.copy(joined + 4, 2, 5);
        text.copy(joined + 6, 2, 8);
        digits = std::string_view(joined, sizeof joined);
    }
    if (digits.size() != 8 || !allDigits(digits))
        return std::nullopt;
    CalendarTime date;
    date.year = number(digits.substr(0, 4));
    date.month = number(digits.substr(4, 2));
    date.day = number(digits.substr(6, 2));
    // The spreadsheet's days start in 1900.
    if (date.year < 1900 || !validDay(date.year, date.month, date.day))
        return std::nullopt;
    return date;
}

std::optional<CalendarTime> CellValue::parseTime(std::string_view text) {
    // ACR-NEMA wrote "HH:MM:SS".
    std::string plain;
    if (text.find(':') != std::string_view::npos) {
        for (char c : text)
            if (c != ':')
                plain += c;
        // The view now points into plain, which is declared outside this block so that it outlives
        // the parse.
        text = plain;
    }
    CalendarTime time;
    if (!parseClock(text, time))
        return std::nullopt;
    return time;
}

std::optional<CalendarTime> CellValue::parseDateTime(std::string_view text) {
    // An offset from UTC is cut off and not applied: "20240315101530+0100" stays 10:15:30.
    const std::size_t offset = text.find_first_of("+-");
    const std::string_view local = text.substr(0, offset);
    if (local.size() < 8)
        return std::nullopt;
    std::optional<CalendarTime> date = parseDate(local.substr(0, 8));
    if (!date)
        return std::nullopt;
    if (local.size() > 8) {
        CalendarTime clock;
        if (!parseClock(local.substr(8), clock))
            return std::nullopt;
        date->hour = clock.hour;
        date->minute = clock.minute;
        date->second = clock.second;
    }
    return date;
}

double CellValue::excelSerial(const CalendarTime& time) {
    // The time of day as a part of one day: 18:00:00 gives 0.75.
    const double fraction = (time.hour * 3600.0 + time.minute * 60.0 + time.second) / 86400.0;
    // Year 0 means a time without a date, so no day count is added.
    if (time.year == 0)
        return fraction;
    // 1899-12-30 is day 0, which also absorbs the spreadsheet's fictitious 1900-02-29
    // for every day from 1900-03-01; earlier days of 1900 are one higher.
    long days = daysFromCivil(time.year, time.month, time.day) - daysFromCivil(1899, 12, 30);
    // 1900-03-01 counts 61 and stays, whereas 1900-02-28 counts 60 and becomes 59, leaving 60 to
    // the fictitious day.
    if (days < 61)
        --days;
    return static_cast<double>(days) + fraction;
}

std::string CellValue::isoDate(const CalendarTime& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", time.year, time.month, time.day);
    return text;
}

std::string CellValue::isoTime(const CalendarTime& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
    return text;
}

std::string CellValue::isoDateTime(const CalendarTime& time) {
    return isoDate(time) + " " + isoTime(time);
}

std::string CellValue::numberText(double value) {
    char text[32];
    // Without a format argument to_chars gives the shortest text that reads back to the same
    // double, with a point as decimal sign in every locale.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// Has to convert exactly as numberText does, so that the length matches the text; it only spares
// building the string.
std::size_t CellValue::numberTextLength(double value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? static_cast<std::size_t>(end - text) : 0;
}
