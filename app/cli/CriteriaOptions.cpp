/*
 * Declares the criteria options, parses them together with a command's own options, and carries
 * their values into a QueryCriteria. A command calls parseCriteriaCommand, which merges the option
 * sets, lets help, version and parse errors end the run, and only then has fillCriteria check and
 * store the values. Each failed check returns a message naming the option, which is printed with
 * the command's help and the criteria help. An option's name stands in the option set, the help
 * text and fillCriteria, and the three have to agree.
 */
#include "cli/CriteriaOptions.h"

#include "dose/QueryCriteria.h"
#include "model/AcquisitionComment.h"

#include <array>
#include <cstdio>
#include <utility>

namespace {

// The gender choices of the query dialog.
constexpr std::array<const char*, 5> kGenders{"All", "Male & Female", "Male", "Female", "Other"};

} // namespace

// Only fixed digit forms: scripts should not depend on a locale.
bool parseCliDate(const std::string& text, OptionalDate& date) {
    // Brings both forms to the dashed one before checking: "20240229" becomes "2024-02-29". Text
    // of 8 characters is cut up blindly, so "2024-2-9" turns into "2024--2--9", which has the
    // right length and dashes but fails the digit check below.
    std::string iso = text;
    if (text.size() == 8)
        iso = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
    if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-')
        return false;
    // The positions left out, 4 and 7, are the dashes tested above.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (iso[i] < '0' || iso[i] > '9')
            return false;
    // Reached only with the right shape; parse decides whether the day exists. For a day it
    // refuses, date is left empty, while the earlier returns do not touch it.
    date = CalendarDate::parse(iso);
    return date.has_value();
}

// Built on the first call and kept for the whole run, so the returned reference stays valid. A
// command copies the set before adding its own options.
const std::set<std::string>& criteriaValueOptions() {
    static const std::set<std::string> options{
        "--patient-id", "--study-date-from", "--study-date-to", "--birth-date-from", "--birth-date-to",
        "--gender",     "--study-desc",      "--physician",     "--serial",          "--system-name",
        "--body-part",  "--weight-from",     "--weight-to",     "--age-from",        "--age-to"};
    return options;
}

const std::set<std::string>& criteriaFlagOptions() {
    static const std::set<std::string> flags{"--no-topogram"};
    return flags;
}

const char* criteriaOptionsHelp() {
    return "criteria (a report failing one is filtered out; the reason goes to the log):\n"
           "  --patient-id PATTERN       patient ID, '*' and '?' wildcards\n"
           "  --study-date-from DATE     first study date, YYYY-MM-DD or YYYYMMDD\n"
           "  --study-date-to DATE       last study date, YYYY-MM-DD or YYYYMMDD\n"
           "  --birth-date-from DATE     earliest birth date, YYYY-MM-DD or YYYYMMDD\n"
           "  --birth-date-to DATE       latest birth date, YYYY-MM-DD or YYYYMMDD\n"
           "  --gender CHOICE            All, \"Male & Female\", Male, Female or Other\n"
           "  --study-desc TEXT          study description (a substring unless it has '*')\n"
           "  --physician TEXT           performing physician (a substring unless it has '*')\n"
           "  --serial PATTERN           device serial number\n"
           "  --system-name LIST         device model names, comma-separated patterns\n"
           "  --body-part LIST           organ characteristics (CT), comma-separated\n"
           "  --weight-from KG           lightest patient's weight in kg, e.g. 50 or 62.5\n"
           "  --weight-to KG             heaviest patient's weight in kg\n"
           "  --age-from YEARS           youngest patient's age in years, e.g. 0.5 (from\n"
           "                             Patient's Age, else from birth and study dates)\n"
           "  --age-to YEARS             oldest patient's age in years (a set bound\n"
           "                             filters out reports that do not tell the value)\n"
           "  --no-topogram              remove CT topogram events\n";
}

// Stops at the first bad value, with the criteria before it already set, so criteria should not be
// used after a false return. An option that is absent or empty leaves its text, gender, date or
// limit as it was in criteria.
bool fillCriteria(const CliArguments& arguments, QueryCriteria& criteria, std::string& error) {
    struct TextOption {
        const char* name;
        bool (QueryCriteria::*set)(std::string_view);
    };
    // These options differ only in name and setter, so a table of member pointers serves them all;
    // a further text option needs just a row here, besides its entry in the option set and the
    // help.
    const TextOption texts[] = {
        {"--patient-id", &QueryCriteria::setPatientId},
        {"--study-desc", &QueryCriteria::setStudyDescription},
        {"--physician", &QueryCriteria::setPerformingPhysician},
        {"--serial", &QueryCriteria::setSerialNumber},
    };
    for (const TextOption& option : texts) {
        const std::string value = arguments.option(option.name);
        // The setter reports by its result whether it took the value; a refusal is passed on as a
        // usage error.
        if (!value.empty() && !(criteria.*option.set)(value)) {
            error = std::string(option.name) + " is too long";
            return false;
        }
    }

    // Compared as a whole and by case: "Male" is accepted, "male" is a usage error.
    const std::string gender = arguments.option("--gender");
    if (!gender.empty()) {
        bool known = false;
        for (const char* choice : kGenders)
            known = known || gender == choice;
        if (!known) {
            error = "--gender must be one of All, \"Male & Female\", Male, Female, Other";
            return false;
        }
        criteria.setGender(gender);
    }

    struct DateOption {
        const char* name;
        QueryCriteria::Date which;
    };
    const DateOption dates[] = {
        {"--study-date-from", QueryCriteria::Date::StudyFrom},
        {"--study-date-to", QueryCriteria::Date::StudyTo},
        {"--birth-date-from", QueryCriteria::Date::BirthFrom},
        {"--birth-date-to", QueryCriteria::Date::BirthTo},
    };
    for (const DateOption& option : dates) {
        const std::string value = arguments.option(option.name);
        if (value.empty())
            continue;
        OptionalDate date;
        if (!parseCliDate(value, date)) {
            error = std::string(option.name) + " needs a date YYYY-MM-DD or YYYYMMDD, not '" + value + "'";
            return false;
        }
        // The setters take different types, so they do not fit a table like the one above: study
        // dates go in as the date itself, birth dates as its text. The date holds a value here,
        // since parseCliDate returned true.
        switch (option.which) {
        case QueryCriteria::Date::StudyFrom:
            criteria.setStudyDateFrom(date);
            break;
        case QueryCriteria::Date::StudyTo:
            criteria.setStudyDateTo(date);
            break;
        case QueryCriteria::Date::BirthFrom:
            criteria.setBirthDateFrom(date->text());
            break;
        case QueryCriteria::Date::BirthTo:
            criteria.setBirthDateTo(date->text());
            break;
        }
    }

    using Limit = QueryCriteria::Limit;
    const struct {
        const char* from;
        const char* to;
        Limit fromLimit;
        Limit toLimit;
    } ranges[] = {{"--weight-from", "--weight-to", Limit::WeightFrom, Limit::WeightTo},
                  {"--age-from", "--age-to", Limit::AgeFrom, Limit::AgeTo}};
    // Both ends of a range are stored before they are compared, so the order of the options on the
    // command line does not matter.
    for (const auto& range : ranges) {
        for (auto [name, which] :
             {std::pair{range.from, range.fromLimit}, std::pair{range.to, range.toLimit}}) {
            const std::string value = arguments.option(name);
            if (value.empty())
                continue;
            if (!criteria.setLimitText(which, value)) {
                error = std::string(name) + " needs a number from 0 to 1000 (digits and '.'), not '" + value +
                        "'";
                return false;
            }
        }
        // Read back from criteria as numbers, since comparing the option texts would put "100"
        // before "62.5". With a single bound there is nothing to compare, and equal bounds pass:
        // 50 to 50 is accepted, 70 to 50 is reported as "--weight-from is above --weight-to".
        const auto& from = criteria.limit(range.fromLimit);
        const auto& to = criteria.limit(range.toLimit);
        if (from && to && *from > *to) {
            error = std::string(range.from) + " is above " + range.to;
            return false;
        }
    }

    SplitList(arguments.option("--system-name"), criteria.systemNames());
    SplitList(arguments.option("--body-part"), criteria.bodyParts());
    // Set on every call, unlike the values above: without the flag, topograms are switched on
    // whatever criteria held before.
    criteria.setIncludeTopogram(!arguments.has("--no-topogram"));
    return true;
}

// Appends the criteria lines itself, so help must hold only the command's own text or they would
// be printed twice.
int criteriaUsageError(const char* command, const char* help, const std::string& message) {
    return cliUsageError(command, std::string(help) + criteriaOptionsHelp(), message);
}

std::optional<int> parseCriteriaCommand(const char* command, const char* help,
                                        const std::vector<std::string>& args,
                                        const std::set<std::string>& ownValueOptions, CliArguments& arguments,
                                        QueryCriteria& criteria) {
    std::set<std::string> valueOptions = criteriaValueOptions();
    valueOptions.insert(ownValueOptions.begin(), ownValueOptions.end());
    // For commands without flags of their own; the overload below does the work with an empty flag
    // set.
    return parseCriteriaCommand(command, help, args, ownValueOptions, {}, arguments, criteria);
}

std::optional<int> parseCriteriaCommand(const char* command, const char* help,
                                        const std::vector<std::string>& args,
                                        const std::set<std::string>& ownValueOptions,
                                        const std::set<std::string>& ownFlagOptions, CliArguments& arguments,
                                        QueryCriteria& criteria) {
    // Works on copies, because the criteria sets are shared by all callers. A command's option
    // that repeats a criteria option merges into one entry.
    std::set<std::string> valueOptions = criteriaValueOptions();
    valueOptions.insert(ownValueOptions.begin(), ownValueOptions.end());
    std::set<std::string> flagOptions = criteriaFlagOptions();
    flagOptions.insert(ownFlagOptions.begin(), ownFlagOptions.end());
    // Filled even when the command ends here, so the caller can pass arguments on only after
    // checking for an empty result.
    arguments = parseCliArguments(args, valueOptions, flagOptions);
    // Comes before the criteria are checked: "--help --gender x" prints the help and returns 0
    // instead of complaining about the gender.
    if (const auto ended =
            handleStandardOptions(arguments, command, std::string(help) + criteriaOptionsHelp()))
        return ended;
    std::string error;
    if (!fillCriteria(arguments, criteria, error))
        return criteriaUsageError(command, help, error);
    return std::nullopt;
}
