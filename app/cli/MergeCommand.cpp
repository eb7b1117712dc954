// velora-cli merge: dose-report files read into one workspace, saved as one.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

#include "dicom/SessionManager.h"
#include "dose/SrType.h"
#include "shell/StringTable.h"
#include "workspace/DoseReportFile.h"

#include <cstdio>

namespace {

const char* kMergeHelp =
    "usage: velora-cli merge -o OUT.xml IN.xml...\n"
    "\n"
    "Reads every dose-report file into one workspace, merging result sets of\n"
    "the same node and removing repeated irradiation events, and saves it as\n"
    "OUT.xml. The first file sets the report type; a file of another type is\n"
    "refused.\n"
    "\n"
    "Exit status: 0 when every file was merged and the result saved, 1\n"
    "otherwise, 2 for a usage error.\n";

// The type a file names; a file that names none holds CT reports.
std::string reportTypeOf(const std::string& path) {
    const std::string type = ProbeReportType(path);
    return type.empty() ? "Computed Tomography X-ray" : type;
}

} // namespace

int runMerge(const std::vector<std::string>& args) {
    const CliArguments parsed = parseCliArguments(args, {"-o"}, {"--help"});
    auto usage = [](const std::string& message) {
        std::fprintf(stderr, "velora-cli merge: %s\n\n%s", message.c_str(), kMergeHelp);
        return kExitUsage;
    };
    if (parsed.has("--help")) {
        std::fputs(kMergeHelp, stdout);
        return kExitOk;
    }
    if (!parsed.error.empty())
        return usage(parsed.error);
    const std::string output = parsed.option("-o");
    if (output.empty())
        return usage("no output file given (-o OUT.xml)");
    if (parsed.files.empty())
        return usage("no file given");

    SessionManager workspace;
    int status = kExitOk;
    SrType workspaceType = SrType::None;
    for (const std::string& file : parsed.files) {
        const SrType type = FindSrTypeByReportedName(reportTypeOf(file));
        if (workspaceType == SrType::None && type != SrType::None) {
            workspaceType = type;
            SelectSrType(type);
        }
        if (type != workspaceType) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), GetString(57368));
            status = kExitFailure;
            continue;
        }
        const std::string encoding = ProbeEncoding(file);
        if (!encoding.empty())
            workspace.setFileEncoding(encoding);
        DoseReportReadResult result;
        if (!ReadDoseReportFile(file, workspace, &result) || result.invalidFile) {
            std::fprintf(stderr, "%s: Invalid xml file!\n", file.c_str());
            status = kExitFailure;
        }
        discardMessages();
    }
    const bool saved = SaveDoseReportFile(output, workspace);
    discardMessages();
    if (!saved) {
        std::fprintf(stderr, "velora-cli merge: %s could not be saved\n", output.c_str());
        return kExitFailure;
    }
    return status;
}
