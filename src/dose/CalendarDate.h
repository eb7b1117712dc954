// A calendar day without time of day, as query criteria and report filters
// compare them.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;

    friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;

    // True for a day that exists in the Gregorian calendar.
    bool isValid() const;
    // "%d-%02d-%02d" (the year not padded).
    std::string text() const;
    // "%d%02d%02d", the DICOM DA form.
    std::string dicomText() const;
    // Year-month-day with '-', '/' or '.' between, or eight digits; nothing
    // for any other text or a day that does not exist.
    static std::optional<CalendarDate> parse(std::string_view text);
    // Today in local time.
    static CalendarDate today();
};

using OptionalDate = std::optional<CalendarDate>;
