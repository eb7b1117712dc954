// Command-line parsing shared by the velora-cli commands: options may stand
// before or after the file names.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

struct CliArguments {
    std::map<std::string, std::string> options; // "--type" -> "ct"
    std::set<std::string> flags;                 // "--help"
    std::vector<std::string> files;
    std::string error; // non-empty: usage error

    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
    std::string option(const std::string& name, const std::string& fallback = {}) const;
};

// valueOptions take the next argument; flagOptions stand alone (both may be
// short, like "-o"). Anything else starting with "--" is a usage error; "--"
// ends the options.
CliArguments parseCliArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                               const std::set<std::string>& flagOptions);

enum CliExit { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

