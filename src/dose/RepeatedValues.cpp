/*
 * Marks the concepts that can repeat within one cell, and joins, splits or takes the first of such
 * values. Joining and splitting mirror each other through kRepeatedValueSeparator, so a value that
 * itself held the separator would come back as two.
 */
#include "dose/RepeatedValues.h"

#include <cstring>

bool IsPerPulseAttribute(const DoseAttribute& attribute) {
    if (std::strcmp(attribute.codingScheme, "DCM") != 0)
        return false;
    // KVP, X-Ray Tube Current, Pulse Width, Exposure.
    static const char* const kPerPulseCodes[] = {"113733", "113734", "113793", "113736"};
    for (const char* code : kPerPulseCodes)
        if (std::strcmp(attribute.codeValue, code) == 0)
            return true;
    return false;
}

std::string JoinRepeatedValue(std::string_view stored, std::string_view next) {
    std::string joined;
    joined.reserve(stored.size() + kRepeatedValueSeparator.size() + next.size());
    joined.append(stored);
    joined.append(kRepeatedValueSeparator);
    joined.append(next);
    return joined;
}

std::vector<std::string_view> SplitRepeatedValues(std::string_view text) {
    std::vector<std::string_view> values;
    for (;;) {
        const std::size_t at = text.find(kRepeatedValueSeparator);
        // Once no separator is left, at is npos and substr takes the whole rest, so an empty text
        // gives one empty piece.
        values.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return values;
        text.remove_prefix(at + kRepeatedValueSeparator.size());
    }
}

std::string_view FirstRepeatedValue(std::string_view text) {
    return text.substr(0, text.find(kRepeatedValueSeparator));
}
