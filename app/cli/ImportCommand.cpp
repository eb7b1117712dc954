// velora-cli import: SR files into an empty workspace, saved as one
// dose-report file.
#include "cli/CliArguments.h"
#include "cli/Commands.h"
#include "cli/CriteriaOptions.h"
#include "cli/CliSupport.h"

#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "shell/StringTable.h"
#include "workspace/DoseReportFile.h"
#include "workspace/ImportSrFiles.h"

#include <cstdio>

namespace {

const char* kImportHelp =
    "usage: velora-cli import [--type ct|xray|mammo] [--config FILE] [criteria] -o OUT.xml FILE...\n"
    "\n"
    "Imports the dose SR files into an empty workspace as one result set\n"
    "(reports the criteria reject are filtered out, repeated irradiation\n"
    "events removed), saves it as the dose-report file OUT.xml and prints the\n"
    "counts of loaded, filtered out and invalid files.\n"
    "\n"
    "Exit status: 0 when the file was saved, 1 otherwise, 2 for a usage error.\n"
    "\n";

} // namespace

int runImport(const std::vector<std::string>& args) {
    CliArguments parsed;
    QueryCriteria criteria;
    if (const auto ended =
            parseCriteriaCommand("import", kImportHelp, args, {"--type", "--config", "-o"}, parsed, criteria))
        return *ended;
    auto usage = [](const std::string& message) { return criteriaUsageError("import", kImportHelp, message); };
    std::string error;
    const std::string output = parsed.option("-o");
    if (output.empty())
        return usage("no output file given (-o OUT.xml)");
    if (parsed.files.empty())
        return usage("no file given");
    if (!applyConfigAndType(parsed, "import", error))
        return usage(error);

    SessionManager workspace;
    ImportCounts counts;
    ImportSrFiles(parsed.files, criteria, workspace, &counts);
    // Nobody shows the progress here.
    discardMessages();
    std::printf(GetString(57370), counts.loaded, counts.filtered, counts.invalid);
    std::printf("\n");
    if (!SaveDoseReportFile(output, workspace)) {
        discardMessages();
        std::fprintf(stderr, "velora-cli import: %s could not be saved\n", output.c_str());
        return kExitFailure;
    }
    discardMessages();
    return kExitOk;
}
