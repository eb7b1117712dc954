// Option parsing every velora-cli command shares.
#include "cli/CliArguments.h"

#include <cstdio>

namespace {

// Short spellings of the options every command takes.
std::string longName(const std::string& arg) {
    // Only a whole argument matches, so "-qh" or a file name comes back unchanged.
    if (arg == "-h")
        return "--help";
    if (arg == "-q")
        return "--quiet";
    return arg;
}

// Lets the parser accept these three without every command listing them in its flagOptions.
bool isCommonFlag(const std::string& name) {
    return name == "--help" || name == "--version" || name == "--quiet";
}

} // namespace

// With the default fallback an absent option reads as "", the same as one given an empty argument,
// so callers test empty() for both.
std::string CliArguments::option(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

// Goes through the arguments once, left to right, and returns at the first error with what was
// collected until then. A repeated option keeps its last value.
CliArguments parseCliArguments(const std::vector<std::string>& args,
                               const std::set<std::string>& valueOptions,
                               const std::set<std::string>& flagOptions) {
    CliArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& raw = args[i];
        if (optionsEnded) {
            parsed.files.push_back(raw);
            continue;
        }
        if (raw == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = longName(raw);
        std::optional<std::string> inlineValue;
        // "--type=ct" has its '=' at index 6, which gives the name "--type" and the value "ct".
        // The first '=' splits, so a value may hold more of them. An argument without the leading
        // "--" stays whole, such as the file name "a=b.dcm".
        const std::size_t equals = name.find('=');
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.erase(equals);
        }
        const bool isFlag = flagOptions.count(name) != 0 || isCommonFlag(name);
        const bool isValue = valueOptions.count(name) != 0;
        if (!isFlag && !isValue) {
            // A lone "-" is standard input, not an option.
            if (name.size() >= 2 && name.compare(0, 2, "--") == 0) {
                parsed.error = "unknown option " + name;
                return parsed;
            }
            parsed.files.push_back(raw);
        } else if (isFlag) {
            if (inlineValue) {
                parsed.error = "option " + name + " takes no value";
                return parsed;
            }
            parsed.flags.insert(name);
        } else if (inlineValue) {
            if (inlineValue->empty()) {
                parsed.error = "option " + name + " needs a value";
                return parsed;
            }
            parsed.options[name] = *inlineValue;
        } else {
            if (i + 1 >= args.size()) {
                parsed.error = "option " + name + " needs a value";
                return parsed;
            }
            // Consumes the value so that the loop does not look at it again: "--type --quiet"
            // stores "--quiet" as the type.
            parsed.options[name] = args[++i];
        }
    }
    return parsed;
}

int cliUsageError(const char* command, const std::string& help, const std::string& message) {
    std::fprintf(stderr, "velora-cli %s: %s\n\n%s", command, message.c_str(), help.c_str());
    return kExitUsage;
}

std::optional<int> handleStandardOptions(const CliArguments& arguments, const char* command,
                                         const std::string& help) {
    // Checked before the error, so a flag stored before parsing stopped still counts: "--help
    // --bogus" prints the help and returns 0, while "--bogus --help" stops at the unknown option
    // and returns 2.
    if (arguments.has("--help")) {
        std::fputs(help.c_str(), stdout);
        return kExitOk;
    }
    if (arguments.has("--version")) {
        std::printf("%s\n", kCliVersion);
        return kExitOk;
    }
    if (!arguments.error.empty())
        return cliUsageError(command, help, arguments.error);
    return std::nullopt;
}
