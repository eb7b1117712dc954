// velora-cli: batch use of Velora without a display.
#include "cli/CliArguments.h"
#include "cli/Commands.h"
#include "shell/Log.h"
#include "workspace/TemporaryFiles.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The caller picks the stream: standard output when help was asked for, standard error when the
// command is missing or unknown, so that a script reading the output of a failed call does not
// take the usage for data.
void printUsage(std::FILE* out) {
    std::fputs("usage: velora-cli COMMAND [OPTIONS] FILE...\n"
               "\n"
               "commands:\n"
               "  dump     print the dose values of dose SR files or dose-report files\n"
               "  import   import dose SR files and save them as a dose-report file\n"
               "  merge    merge dose-report files into one\n"
               "  export   write dose reports as a workbook (xlsx) or CSV file\n"
               "  echo     verify a configured DICOM node with C-ECHO\n"
               "  find     query a configured DICOM node for dose report series\n"
               "  search   search a configured DICOM node and retrieve its dose reports\n"
               "  listen   receive dose reports with the storage SCP until interrupted\n"
               "  registry add reports to the dose registry, export or survey them from it\n"
               "\n"
               "Run 'velora-cli COMMAND --help' for the options of a command. Every command\n"
               "takes -h/--help, --version and --opt=value as well as --opt value.\n"
               "Exit status: 0 success, 1 the work failed or produced nothing, 2 usage error,\n"
               "130 interrupted (SIGINT, SIGTERM).\n",
               out);
}

} // namespace

int main(int argc, char** argv) {
    // The program name is left out, so an empty vector means that nothing was typed after it. That
    // must be settled before front() below, which needs an element.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printUsage(stderr);
        return kExitUsage;
    }
    const std::string command = args.front();
    // The commands get their own arguments without the command name; each run function below
    // relies on that.
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        printUsage(stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("%s\n", kCliVersion);
        return kExitOk;
    }
    // Every command answers --version, whether or not it parses it itself.
    for (const std::string& arg : args) {
        // What follows a lone -- is a file name even when it looks like an option: 'dump --
        // --version' goes on to runDump instead of printing the version.
        if (arg == "--")
            break;
        if (arg == "--version") {
            std::printf("%s\n", kCliVersion);
            return kExitOk;
        }
    }
    // Opening the log first sends the toolkit's own warnings there too.
    writeLog(1, "velora-cli %s\n", command.c_str());
    // Interrupted, a command leaves none of its temporary files and ends
    // with 130; search and listen wait for their signals themselves.
    TemporaryFiles::RemoveOnInterrupt();
    // Reached only when neither help nor a version was asked for, so those leave no log entry and
    // install no interrupt handling. The command's return value becomes the exit status unchanged.
    if (command == "dump")
        return runDump(args);
    if (command == "import")
        return runImport(args);
    if (command == "merge")
        return runMerge(args);
    if (command == "export")
        return runExport(args);
    if (command == "listen")
        return runListen(args);
    if (command == "echo")
        return runEcho(args);
    if (command == "find")
        return runFind(args);
    if (command == "search")
        return runSearch(args);
    if (command == "registry")
        return runRegistry(args);
    // The name is echoed as typed, before the usage, and the status is that of a usage error, the
    // same as for a call without a command.
    std::fprintf(stderr, "velora-cli: unknown command '%s'\n", command.c_str());
    printUsage(stderr);
    return kExitUsage;
}
