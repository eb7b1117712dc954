// The criteria options of velora-cli, filling a QueryCriteria as the query
// dialog would.
#pragma once

#include "cli/CliArguments.h"

#include <set>
#include <string>

class QueryCriteria;

// Options that take a value, and the flags.
const std::set<std::string>& criteriaValueOptions();
const std::set<std::string>& criteriaFlagOptions();
// The help text lines of the options.
const char* criteriaOptionsHelp();

// False with a usage error for a bad date or gender; lists take
// comma-separated values.
bool fillCriteria(const CliArguments& arguments, QueryCriteria& criteria, std::string& error);
