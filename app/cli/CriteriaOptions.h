// The criteria options of velora-cli, filling a QueryCriteria as the query
// dialog would.
#pragma once

#include "cli/CliArguments.h"
#include "dose/CalendarDate.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

class QueryCriteria;

// A date given as YYYY-MM-DD or YYYYMMDD; false for anything else or a day
// the calendar lacks.
bool parseCliDate(const std::string& text, OptionalDate& date);

// Options that take a value, and the flags.
const std::set<std::string>& criteriaValueOptions();
const std::set<std::string>& criteriaFlagOptions();
// The help text lines of the options.
const char* criteriaOptionsHelp();

// False with a usage error for a bad date, gender, number or range; lists
// take comma-separated values.
bool fillCriteria(const CliArguments& arguments, QueryCriteria& criteria, std::string& error);

// Prints "velora-cli COMMAND: message", the help and the criteria options to
// standard error; returns the usage exit status.
int criteriaUsageError(const char* command, const char* help, const std::string& message);

// Parses a command that takes the criteria options besides its own options
// and the common ones (handleStandardOptions). Returns the exit status when
// the command ends here (help or version printed: 0; usage error printed:
// 2), nothing when it goes on.
std::optional<int> parseCriteriaCommand(const char* command, const char* help,
                                        const std::vector<std::string>& args,
                                        const std::set<std::string>& ownValueOptions, CliArguments& arguments,
                                        QueryCriteria& criteria);
std::optional<int> parseCriteriaCommand(const char* command, const char* help,
                                        const std::vector<std::string>& args,
                                        const std::set<std::string>& ownValueOptions,
                                        const std::set<std::string>& ownFlagOptions, CliArguments& arguments,
                                        QueryCriteria& criteria);
