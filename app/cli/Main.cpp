// velora-cli: batch use of Velora without a display.
#include "cli/CliArguments.h"
#include "cli/Commands.h"
#include "shell/Log.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void printUsage(std::FILE* out) {
    std::fputs("usage: velora-cli COMMAND [OPTIONS] FILE...\n"
               "\n"
               "commands:\n"
               "  dump     print the dose values extracted from dose SR files\n"
               "\n"
               "Run 'velora-cli COMMAND --help' for the options of a command.\n",
               out);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printUsage(stderr);
        return kExitUsage;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "help") {
        printUsage(stdout);
        return kExitOk;
    }
    // Opening the log first sends the toolkit's own warnings there too.
    writeLog(1, "velora-cli %s\n", command.c_str());
    if (command == "dump")
        return runDump(args);
    std::fprintf(stderr, "velora-cli: unknown command '%s'\n", command.c_str());
    printUsage(stderr);
    return kExitUsage;
}
