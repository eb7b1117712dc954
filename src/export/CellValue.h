// How a dose value becomes a spreadsheet cell: a DICOM date (DA), time (TM)
// or date-time (DT) and the texts of numbers (numbers and their units are
// read by the unit table).
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct CalendarTime {
    int year = 0; // 0 for a time of day only
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class CellValue {
public:
    // DA "YYYYMMDD" (the older "YYYY.MM.DD" too), a real calendar day.
    static std::optional<CalendarTime> parseDate(std::string_view text);
    // TM "HH[MM[SS[.F]]]"; fractions of a second are dropped.
    static std::optional<CalendarTime> parseTime(std::string_view text);
    // DT "YYYYMMDD[HH[MM[SS[.F]]]][&ZZXX]"; the offset is dropped: the
    // modality's local time is what a reviewer compares.
    static std::optional<CalendarTime> parseDateTime(std::string_view text);

    // The spreadsheet's serial day number (1900 date system); a time of day
    // only is the fraction of a day.
    static double excelSerial(const CalendarTime& time);
    // "yyyy-mm-dd", "hh:mm:ss" or "yyyy-mm-dd hh:mm:ss", as the cells show them.
    static std::string isoDate(const CalendarTime& time);
    static std::string isoTime(const CalendarTime& time);
    static std::string isoDateTime(const CalendarTime& time);
    // The shortest text that reads back as the same double.
    static std::string numberText(double number);
    // Its length, without making it.
    static std::size_t numberTextLength(double number);
};
