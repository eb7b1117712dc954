/*
 * Decides whether a report is kept out of a result. CheckCommonCriteria first makes sure that the
 * report is of its own type, then goes through the criteria that are set and returns at the first
 * one not met. Header fields are read straight from the stored values, where a missing one gives
 * nullptr, while dictionary columns go through GetValues. What a missing value means differs
 * between criteria. The two checks answer in opposite senses: HoldsItsSrType gives true for a
 * fitting report, CheckCommonCriteria gives true for a rejected one.
 */
#include "model/ReportFilter.h"

#include "dose/AsciiText.h"
#include "dose/DicomTags.h"
#include "dose/DoseDictionary.h"
#include "dose/QueryCriteria.h"
#include "model/DoseReport.h"
#include "model/PatientAge.h"
#include "shell/Log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// A report without a procedure reported value is taken for a CT report.
constexpr const char* kDefaultProcedure = "Computed Tomography X-ray";

// The first line of the column; " " for a header attribute without value.
std::string valueOf(const DoseReport& report, AttributeKey key) {
    std::vector<std::string> lines;
    if (!report.GetValues(key, lines) || lines.empty())
        return {};
    return lines.front();
}

// The stored header value, or nullptr when the report does not hold it.
const char* heldValue(const DoseReport& report, AttributeKey key) {
    return report.HeaderValues().Find(key);
}

void logPatient(const DoseReport& report) {
    writeLog(1, "Filtered PatientID = %s\n", report.GetPatientId().c_str());
}

// Eight characters read as YYYYMMDD; nothing for any other length.
OptionalDate dicomDate(const char* text) {
    // A null text becomes the empty string and ends as no date, so the result of heldValue can be
    // passed in unchecked. "20240115" gives 2024, 1, 15.
    const std::string value = text ? text : "";
    if (value.size() != 8)
        return std::nullopt;
    return CalendarDate{std::atoi(value.substr(0, 4).c_str()), std::atoi(value.substr(4, 2).c_str()),
                        std::atoi(value.substr(6, 2).c_str())};
}

bool outside(const CalendarDate& date, const OptionalDate& from, const OptionalDate& to) {
    // Both bounds belong to the range, and a bound that is not set leaves its side open.
    return (from && date < *from) || (to && date > *to);
}

// A bound that is set and not met; an unknown value meets no set bound.
bool outsideLimits(const std::optional<double>& value, const std::optional<double>& from,
                   const std::optional<double>& to) {
    if (!from && !to)
        return false;
    // The test for an unknown value comes first, so the dereferences after it are reached only
    // with a value present. With the bounds 18 and 65, 65.0 passes and 65.1 is outside.
    return !value || (from && *value < *from) || (to && *value > *to);
}

// Without a "*" the criterion matches anywhere in the value.
std::string containsPattern(const std::string& criterion) {
    // "chest" becomes "*chest*", while "chest*" stays as it is and matches only at the start of
    // the value.
    return criterion.find('*') == std::string::npos ? "*" + criterion + "*" : criterion;
}

} // namespace

bool MatchPattern(const char* value, const char* pattern) {
    if (!value || !pattern)
        return false;
    // Without this test an empty pattern would match nothing but an empty value.
    if (!*pattern)
        return true;
    // Matching runs in one pass and goes back to the last star on a mismatch. For "abcbd" and
    // "a*bd" the star first takes nothing; "b" fits, but "c" is not "d", so the star takes "b",
    // then "c", after which "bd" fits to the end.
    const char* starValue = nullptr; // where the last "*" started matching
    const char* starPattern = nullptr;
    while (*value) {
        if (*pattern == '*') {
            while (*pattern == '*')
                ++pattern;
            // A star at the end of the pattern takes whatever is left of the value.
            if (!*pattern)
                return true;
            // Saving only the latest star is enough: everything before it has matched already, and
            // this star can take up any extra characters an earlier one could have taken.
            starPattern = pattern;
            starValue = value;
        } else if (*pattern && (*pattern == '?' || asciiLower(*pattern) == asciiLower(*value))) {
            ++pattern;
            ++value;
        } else if (starPattern) {
            pattern = starPattern;
            // The star takes one more character, and the part of the pattern after it is tried
            // again from there.
            value = ++starValue;
        } else {
            return false;
        }
    }
    // The value is used up, so the rest of the pattern may hold nothing but stars: "ab*" matches
    // "ab", "ab?" does not.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool HoldsItsSrType(const DoseReport& report) {
    const std::string reportedName = GetReportedNameOf(report.KnownType());
    // With no reported name for the type there is nothing to compare, so the report passes; the
    // same goes for a dictionary without the procedure attribute.
    if (reportedName.empty())
        return true;
    const DoseAttribute* procedure = report.FindOwnAttribute("Procedure reported");
    if (!procedure)
        return true;
    // Trimming matters for the default below: a header attribute without value reads as a blank,
    // which has to count as empty.
    std::string value(trim(valueOf(report, procedure->GetKey())));
    if (value.empty())
        value = kDefaultProcedure;
    if (equalsIgnoringAsciiCase(value, reportedName))
        return true;
    writeLog(1, "Filtered(Reason:SR type mismatch) %s\n", value.c_str());
    return false;
}

bool CheckCommonCriteria(const DoseReport& report, const QueryCriteria& criteria) {
    if (!HoldsItsSrType(report))
        return true;

    const std::string& gender = criteria.gender();
    if (!gender.empty()) {
        // A report that does not hold the patient's sex passes this criterion.
        if (const char* sex = heldValue(report, tags::PatientSex)) {
            const char* expected = nullptr;
            if (gender == "Male")
                expected = "M";
            else if (gender == "Female")
                expected = "F";
            else if (gender == "Other")
                expected = "O";
            else if (gender == "Male & Female")
                expected = equalsIgnoringAsciiCase(sex, "M") ? "M" : "F";
            // For "Male & Female" the expected letter follows the report's own, so M and F both
            // pass, while "O" is compared with "F" and rejected. A gender text other than the four
            // leaves expected null and rejects nothing.
            if (expected && !equalsIgnoringAsciiCase(sex, expected)) {
                writeLog(1, "Filtered(Reason:Gender mismatch) %s\n", sex);
                return true;
            }
        }
    }

    if (!criteria.patientId().empty()) {
        // The pattern is used as given, without added stars: "12" does not accept the ID "123",
        // but "12*" does. A report without a stored ID passes.
        if (const char* id = heldValue(report, tags::PatientID);
            id && !MatchPattern(id, criteria.patientId().c_str())) {
            writeLog(1, "Filtered(Reason:Patient ID mismatch) %s\n", id);
            return true;
        }
    }

    if (criteria.studyDateFrom() || criteria.studyDateTo()) {
        // A study date that is missing or not eight characters long passes, whatever the bounds;
        // the birth date below is treated alike.
        if (const OptionalDate date = dicomDate(heldValue(report, tags::StudyDate));
            date && outside(*date, criteria.studyDateFrom(), criteria.studyDateTo())) {
            writeLog(1, "Filtered(Reason:Date range) %d %d %d\n", date->year, date->month, date->day);
            return true;
        }
    }

    if (criteria.birthDateFrom() || criteria.birthDateTo()) {
        if (const OptionalDate date = dicomDate(heldValue(report, tags::PatientBirthDate));
            date && outside(*date, criteria.birthDateFrom(), criteria.birthDateTo())) {
            writeLog(1, "Filtered(Reason:Birth range) %d %d %d\n", date->year, date->month, date->day);
            return true;
        }
    }

    struct TextCriterion {
        const std::string& criterion;
        AttributeKey key;
        const char* logLine;
    };
    const TextCriterion textCriteria[] = {
        {criteria.studyDescription(), tags::StudyDescription, "Filtered(Reason:Study desc) %s\n"},
        {criteria.performingPhysician(), tags::PerformingPhysicianName,
         "Filtered(Reason:performing physician name) %s\n"},
    };
    for (const TextCriterion& text : textCriteria) {
        if (text.criterion.empty())
            continue;
        // Unlike the header criteria above, a set text criterion rejects a report that lacks the
        // value.
        const char* value = heldValue(report, text.key);
        if (!value)
            return true;
        if (!MatchPattern(value, containsPattern(text.criterion).c_str())) {
            writeLog(1, text.logLine, value);
            return true;
        }
    }

    if (!criteria.serialNumber().empty()) {
        // A report type whose dictionary has no serial number attribute is not judged by it. Where
        // the attribute exists, an empty result is matched and logged as the missing-value text.
        if (const DoseAttribute* serial = report.FindOwnAttribute("Device Observer Serial Number")) {
            std::string value = valueOf(report, serial->GetKey());
            if (value.empty())
                value = kMissingValue;
            if (!MatchPattern(value.c_str(), criteria.serialNumber().c_str())) {
                writeLog(1, "Filtered(Reason:Serial number mismatch) %s\n", value.c_str());
                logPatient(report);
                return true;
            }
        }
    }

    if (!criteria.systemNames().empty()) {
        if (const DoseAttribute* model = report.FindOwnAttribute("Device Observer Model Name")) {
            const std::string value = valueOf(report, model->GetKey());
            bool matched = false;
            // One matching name is enough, and after the first match the remaining patterns are no
            // longer tried.
            for (const std::string& name : criteria.systemNames())
                matched = matched || MatchPattern(value.c_str(), name.c_str());
            if (!matched) {
                writeLog(1, "Filtered(Reason:Station Name mismatch) %s\n", value.c_str());
                logPatient(report);
                return true;
            }
        }
    }

    using Limit = QueryCriteria::Limit;
    // A stored weight of 0 counts as unknown and so fails any set bound. The log line shows the
    // stored text, which tells such a case from a weight that is out of range.
    if (outsideLimits(PatientWeightInKg(report), criteria.limit(Limit::WeightFrom),
                      criteria.limit(Limit::WeightTo))) {
        const char* weight = heldValue(report, tags::PatientWeight);
        writeLog(1, "Filtered(Reason:Weight range) %s\n", weight && *weight ? weight : kMissingValue);
        return true;
    }
    // Kept in a variable because both the test and the log line need it; an unknown age is logged
    // as a blank.
    const std::optional<double> age = PatientAgeInYears(report);
    if (outsideLimits(age, criteria.limit(Limit::AgeFrom), criteria.limit(Limit::AgeTo))) {
        // Cut, not rounded: 17.997 years is not yet 18.
        char years[32] = " ";
        if (age)
            std::snprintf(years, sizeof years, "%.2f", std::floor(*age * 100) / 100);
        writeLog(1, "Filtered(Reason:Age range) %s\n", years);
        return true;
    }
    return false;
}
