// velora-cli merge: dose-report files read into one workspace, saved as one.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/InputFiles.h"
#include "cli/OutputGuard.h"
#include "cli/ReportPrinter.h"
#include "cli/ReportTypeProbe.h"

#include "dicom/SessionManager.h"
#include "dose/SrType.h"
#include "workspace/DoseReportFile.h"

#include <cstdio>

namespace {

const std::string kMergeHelp =
    std::string("usage: velora-cli merge [--files-from LIST] -o OUT.xml IN.xml|FOLDER...\n"
                "\n"
                "Reads every dose-report file into one workspace, merging result sets of\n"
                "the same node and removing repeated irradiation events, and saves it as\n"
                "OUT.xml. All files must hold one report type; the types are checked\n"
                "before anything is read.\n"
                "\n"
                "Exit status: 0 when every file was merged and the result saved, 1\n"
                "otherwise (nothing is written then), 2 for a usage error.\n"
                "\n") +
    kFilesFromHelp;

} // namespace

// Works in two passes over the files: the first finds the report type of each, the second reads
// them into one workspace. Nothing is written until both have gone through without a refusal, so
// an existing output file stays as it was on the failures before the save.
int runMerge(const std::vector<std::string>& args) {
    const CliArguments parsed = parseCliArguments(args, {"-o", "--files-from"}, {});
    // A value here is an exit status: the standard options have dealt with the call and no merge
    // follows.
    if (const auto ended = handleStandardOptions(parsed, "merge", kMergeHelp))
        return *ended;
    auto usage = [](const std::string& message) { return cliUsageError("merge", kMergeHelp, message); };
    const std::string output = parsed.option("-o");
    if (output.empty())
        return usage("no output file given (-o OUT.xml)");
    std::vector<std::string> files;
    std::string error;
    if (!collectInputFiles(parsed, files, error))
        return usage(error);
    if (files.empty())
        return usage("no file given");
    // The list named by --files-from counts as an input too, so that the output cannot replace it.
    if (!checkOutputFile(output, inputsAndLists(parsed, files), OutputKind::DoseReport, error)) {
        std::fprintf(stderr, "velora-cli merge: %s\n", error.c_str());
        return kExitFailure;
    }

    // All or nothing: a file of another type found after reading others would leave OUT half made.
    SrType workspaceType = SrType::None;
    // Collects the failures of a whole pass instead of ending at the first, so that one run names
    // each bad file.
    bool refused = false;
    for (const std::string& file : files) {
        std::string reason;
        const SrType type = probeReportTypeOf(file, reason);
        if (type == SrType::None) {
            std::fprintf(stderr, "%s: %s\n", escapedForLine(file).c_str(), escapedForLine(reason).c_str());
            refused = true;
            continue;
        }
        // The first file whose type can be read sets the type for the rest. With files of type ct,
        // xray, ct the second is refused and the third still passes; a file without a readable
        // type has been skipped before this and sets nothing.
        if (workspaceType == SrType::None)
            workspaceType = type;
        if (type != workspaceType) {
            std::fprintf(stderr, "%s: a %s report file, not %s\n", escapedForLine(file).c_str(),
                         reportTypeName(type).c_str(), reportTypeName(workspaceType).c_str());
            refused = true;
        }
    }
    if (refused) {
        std::fprintf(stderr, "velora-cli merge: %s not written\n", output.c_str());
        return kExitFailure;
    }
    // The type is selected before the workspace is made and filled, and only once the files are
    // known to agree on it.
    SelectSrType(workspaceType);

    SessionManager workspace;
    for (const std::string& file : files) {
        // A file can pass the type probe and still fail here. The loop goes on to name further
        // such files, but the partly filled workspace is then dropped unsaved.
        if (!readReportFile(file, workspace)) {
            std::fprintf(stderr, "%s: Invalid xml file!\n", escapedForLine(file).c_str());
            refused = true;
        }
    }
    if (refused) {
        std::fprintf(stderr, "velora-cli merge: %s not written\n", output.c_str());
        return kExitFailure;
    }
    // Readable files may still hold no report; that counts as a failure, so that no empty result
    // is saved.
    if (workspace.rowCount() == 0) {
        std::fprintf(stderr, "velora-cli merge: no dose report in the files, %s not written\n",
                     output.c_str());
        return kExitFailure;
    }
    std::string why;
    // The result is kept in a variable so that discardMessages runs after a failed save as well as
    // after a good one.
    const bool saved = SaveDoseReportFile(output, workspace, &why);
    discardMessages();
    if (!saved) {
        std::fprintf(stderr, "velora-cli merge: %s could not be saved%s%s\n", output.c_str(),
                     why.empty() ? "" : ": ", why.c_str());
        return kExitFailure;
    }
    return kExitOk;
}
