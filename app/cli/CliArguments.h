// Command-line parsing shared by the velora-cli commands: options may stand
// before or after the file names, and take their value as "--opt value" or
// "--opt=value".
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct CliArguments {
    std::map<std::string, std::string> options; // "--type" -> "ct"
    std::set<std::string> flags;                // "--help"
    std::vector<std::string> files;
    std::string error; // non-empty: usage error, naming the option

    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
    std::string option(const std::string& name, const std::string& fallback = {}) const;
};

// valueOptions take the next argument (or the text after '='); flagOptions
// stand alone (both may be short, like "-o"). Every command also takes
// --help (or -h), --version and --quiet (or -q), which are stored under
// their long names. Anything else starting with "--" is a usage error; "--"
// ends the options.
CliArguments parseCliArguments(const std::vector<std::string>& args,
                               const std::set<std::string>& valueOptions,
                               const std::set<std::string>& flagOptions);

enum CliExit { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

inline constexpr const char* kCliVersion = "velora-cli 2";

// Prints "velora-cli COMMAND: message" and the help to standard error;
// returns kExitUsage.
int cliUsageError(const char* command, const std::string& help, const std::string& message);

// The end of a command at --help (help on standard output, 0), --version (0)
// or a parse error (2); nothing when the command goes on.
std::optional<int> handleStandardOptions(const CliArguments& arguments, const char* command,
                                         const std::string& help);
