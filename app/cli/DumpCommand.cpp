// velora-cli dump: each dose SR file loaded into a report, or each report of
// a dose-report file, printed column by column in dictionary order.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CriteriaOptions.h"
#include "cli/ReportPrinter.h"

#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "extract/CreateDoseReport.h"
#include "workspace/DoseReportFile.h"

#include <cstdio>

namespace {

const char* kDumpHelp =
    "usage: velora-cli dump [--type ct|xray|mammo] [--config FILE] [criteria] FILE...\n"
    "\n"
    "Loads each dose SR file into a report of the given type (default ct, or\n"
    "the last report type of the configuration file given with --config),\n"
    "applies the criteria and prints '# FILE', then one line per attribute of\n"
    "the type's dictionary: the label, a tab and the column's lines, each\n"
    "followed by '||' (texts in UTF-8). A file that does not load prints\n"
    "'# FILE: not loaded' (the reason goes to standard error); a report the\n"
    "criteria reject prints '# FILE: filtered out'.\n"
    "\n"
    "A dose-report XML file is read whole (of its own report type unless\n"
    "--type is given) and each of its reports printed after '# FILE report N'.\n"
    "\n"
    "Exit status: 0 when every file loaded, 1 otherwise, 2 for a usage error.\n"
    "\n";

int dumpSrFile(const std::string& file, QueryCriteria& criteria) {
    std::unique_ptr<DoseReport> report = CreateDoseReport();
    std::string reason;
    if (!report || !report->LoadFile(file, &reason)) {
        std::printf("# %s: not loaded\n", file.c_str());
        std::fprintf(stderr, "%s: %s\n", file.c_str(), reason.empty() ? "not loaded" : reason.c_str());
        return kExitFailure;
    }
    if (report->IsFilteredOut(&criteria)) {
        std::printf("# %s: filtered out\n", file.c_str());
        return kExitOk;
    }
    std::printf("# %s\n", file.c_str());
    printReport(*report);
    return kExitOk;
}

int dumpReportFile(const std::string& file, QueryCriteria& criteria, bool typeGiven) {
    const SrType previous = GetCurrentSrType();
    if (!typeGiven) {
        const std::string named = ProbeReportType(file);
        SelectSrTypeByReportedName(named.empty() ? "Computed Tomography X-ray" : named);
    }
    SessionManager workspace;
    DoseReportReadResult result;
    const bool read = ReadDoseReportFile(file, workspace, &result);
    discardMessages();
    int status = kExitOk;
    if (!read || result.invalidFile) {
        std::printf("# %s: not loaded\n", file.c_str());
        std::fprintf(stderr, "%s: Invalid xml file!\n", file.c_str());
        status = kExitFailure;
    } else {
        int number = 0;
        for (const auto& session : workspace.sessions()) {
            for (const auto& report : session->reports()) {
                ++number;
                if (report->IsFilteredOut(&criteria)) {
                    std::printf("# %s report %d: filtered out\n", file.c_str(), number);
                    continue;
                }
                std::printf("# %s report %d\n", file.c_str(), number);
                printReport(*report);
            }
        }
    }
    SelectSrType(previous);
    return status;
}

} // namespace

int runDump(const std::vector<std::string>& args) {
    CliArguments parsed;
    QueryCriteria criteria;
    if (const auto ended = parseCriteriaCommand("dump", kDumpHelp, args, {"--type", "--config"}, parsed, criteria))
        return *ended;
    auto usage = [](const std::string& message) { return criteriaUsageError("dump", kDumpHelp, message); };
    std::string error;
    if (parsed.files.empty())
        return usage("no file given");
    if (!applyConfigAndType(parsed, "dump", error))
        return usage(error);

    const bool typeGiven = !parsed.option("--type").empty();
    int status = kExitOk;
    for (const std::string& file : parsed.files) {
        const int fileStatus =
            looksLikeXml(file) ? dumpReportFile(file, criteria, typeGiven) : dumpSrFile(file, criteria);
        if (fileStatus != kExitOk)
            status = fileStatus;
    }
    return status;
}
