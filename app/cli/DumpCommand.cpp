// velora-cli dump: each dose SR file loaded into a report, or each report of
// a dose-report file, printed column by column in dictionary order.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CriteriaOptions.h"
#include "cli/InputFiles.h"
#include "cli/ProgressLine.h"
#include "cli/ReportPrinter.h"
#include "cli/ReportTypeProbe.h"
#include "extract/DoseReportReader.h"

#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "model/CreateDoseReport.h"
#include "workspace/DoseReportFile.h"

#include <unistd.h>

#include <cstdio>

namespace {

// The criteria options are missing from this text on purpose: parseCriteriaCommand and
// criteriaUsageError append them.
const std::string kDumpHelp =
    std::string("usage: velora-cli dump [--type ct|xray|mammo] [--config FILE] [--files-from LIST] "
                "[criteria] FILE|FOLDER...\n"
                "\n"
                "Loads each dose SR file into a report of its own type (the Procedure\n"
                "reported of the file; with --type only files of that type, the others\n"
                "are skipped), applies the criteria and prints '# FILE', then one line per\n"
                "attribute of the type's dictionary: the label, a tab and the column's\n"
                "lines, each followed by '||' (texts in UTF-8). A backslash, tab, CR or\n"
                "LF in a value or file name is shown as \\\\, \\t, \\r or \\n. A file that\n"
                "does not load prints '# FILE: not loaded', one of another type\n"
                "'# FILE: skipped' (the reason goes to standard error); a report the\n"
                "criteria reject prints '# FILE: filtered out', a dose-report file without\n"
                "reports '# FILE: no reports'. A file whose sequences\n"
                "nest more than 64 deep or whose Specific Character Set holds more than\n"
                "8 values is not loaded. A folder is searched for DICOM and dose-report\n"
                "files, its subfolders too.\n"
                "\n"
                "A dose-report XML file is read whole (of its own report type) and each of\n"
                "its reports printed after '# FILE report N'.\n"
                "\n"
                "Exit status: 0 when every file loaded, 1 when one did not or no report was\n"
                "dumped (all filtered out, none in the files), 2 for a usage error.\n"
                "\n") +
    kFilesFromHelp;

// Filtered: every report of the file filtered out; Empty: a dose-report file without reports.
enum class Outcome { Printed, Skipped, Failed, Filtered, Empty };

// File names and reasons (which may quote values) go out escaped, so that
// neither can start a line of its own.
std::string shown(const std::string& text) {
    // The temporary string returned here lives until the end of the printf statement it is used
    // in, so calling c_str() on it there is valid.
    return escapedForLine(text);
}

// Standard output gets only the marker line, so that every file still shows up there, and the
// reason goes to standard error. Returning Failed lets callers report and leave in one statement.
Outcome notLoaded(const std::string& file, const std::string& reason) {
    std::printf("# %s: not loaded\n", shown(file).c_str());
    std::fprintf(stderr, "%s: %s\n", shown(file).c_str(),
                 reason.empty() ? "not loaded" : shown(reason).c_str());
    return Outcome::Failed;
}

// False (and the file named) when it holds another type than --type.
bool typeWanted(const std::string& file, SrType found, SrType wanted) {
    // Without --type, wanted is None and every type passes.
    if (wanted == SrType::None || found == wanted)
        return true;
    std::printf("# %s: skipped\n", shown(file).c_str());
    std::fprintf(stderr, "%s: skipped: a %s report, not %s\n", shown(file).c_str(),
                 reportTypeName(found).c_str(), reportTypeName(wanted).c_str());
    return false;
}

// Creates the report from the current type, so dumpFile has to select the file's type first. If no
// report can be created, reason stays empty and notLoaded prints its general text.
Outcome dumpSrFile(const std::string& file, QueryCriteria& criteria) {
    std::unique_ptr<DoseReport> report = CreateDoseReport(GetCurrentSrType());
    std::string reason;
    if (!report || !LoadDoseReportFile(file, *report, &reason))
        return notLoaded(file, reason);
    if (report->IsFilteredOut(&criteria)) {
        std::printf("# %s: filtered out\n", shown(file).c_str());
        return Outcome::Filtered;
    }
    std::printf("# %s\n", shown(file).c_str());
    printReport(*report);
    return Outcome::Printed;
}

// The workspace is local to the call, so the reports of one file are gone before the next file is
// read.
Outcome dumpReportFile(const std::string& file, QueryCriteria& criteria) {
    SessionManager workspace;
    if (!readReportFile(file, workspace))
        return notLoaded(file, "Invalid xml file!");
    int number = 0;
    int printed = 0;
    for (const auto& session : workspace.sessions()) {
        for (const auto& report : session->reports()) {
            // Counts across all sessions and before the filter, so a report keeps its number
            // whatever the criteria are. With three reports and the second rejected, the output
            // names report 1, report 2 as filtered out, and report 3, and printed ends at 2.
            ++number;
            if (report->IsFilteredOut(&criteria)) {
                std::printf("# %s report %d: filtered out\n", shown(file).c_str(), number);
                continue;
            }
            std::printf("# %s report %d\n", shown(file).c_str(), number);
            printReport(*report);
            ++printed;
        }
    }
    if (number == 0) {
        std::printf("# %s: no reports\n", shown(file).c_str());
        return Outcome::Empty;
    }
    // One printed report is enough for Printed; Filtered means that there were reports and the
    // criteria rejected each of them.
    return printed > 0 ? Outcome::Printed : Outcome::Filtered;
}

Outcome dumpFile(const std::string& file, QueryCriteria& criteria, SrType wanted) {
    std::string reason;
    // The type comes from the file itself, not from the options. Both returns below happen before
    // the current type is changed, so they have nothing to restore.
    const SrType type = probeReportTypeOf(file, reason);
    if (type == SrType::None)
        return notLoaded(file, reason);
    if (!typeWanted(file, type, wanted))
        return Outcome::Skipped;
    // Each file with its own type's dictionary: one run may mix types.
    const SrType previous = GetCurrentSrType();
    // The current type is shared by the whole program and decides which report dumpSrFile creates.
    // It has to be selected before the file is loaded and stay so until the report is printed.
    SelectSrType(type);
    const Outcome outcome = looksLikeXml(file) ? dumpReportFile(file, criteria) : dumpSrFile(file, criteria);
    // Puts back the type the run started with, so that one file's type does not carry over to the
    // next.
    SelectSrType(previous);
    return outcome;
}

} // namespace

// Usage errors end the run before the first file is dumped; after that, a bad file only affects
// the exit status and the remaining files are still dumped.
int runDump(const std::vector<std::string>& args) {
    CliArguments parsed;
    QueryCriteria criteria;
    if (const auto ended = parseCriteriaCommand("dump", kDumpHelp.c_str(), args,
                                                {"--type", "--config", "--files-from"}, parsed, criteria))
        return *ended;
    auto usage = [](const std::string& message) {
        return criteriaUsageError("dump", kDumpHelp.c_str(), message);
    };
    std::string error;
    std::vector<std::string> files;
    if (!collectInputFiles(parsed, files, error))
        return usage(error);
    // Tells apart two reasons for an empty list: nothing was named at all, or what was named, such
    // as a folder, held no usable file. Past this check the loop runs at least once.
    if (files.empty())
        return usage(parsed.files.empty() && parsed.option("--files-from").empty()
                         ? "no file given"
                         : "no DICOM or dose-report file found");
    if (!applyConfigAndType(parsed, "dump", error))
        return usage(error);

    // Reads the option rather than the current type, because a configuration may have set that one
    // too, and only --type may cause files to be skipped.
    const SrType wanted = typeOption(parsed);
    // Report lines on a terminal would be overwritten by the progress line.
    ProgressLine progress("dump", files.size(), parsed.has("--quiet") || ::isatty(1) == 1);
    bool failed = false;
    bool printed = false;
    bool filtered = false;
    bool empty = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        progress.update(i);
        const Outcome outcome = dumpFile(files[i], criteria, wanted);
        // The results are collected with "or", so a later success does not hide an earlier
        // failure.
        failed = failed || outcome == Outcome::Failed;
        printed = printed || outcome == Outcome::Printed;
        filtered = filtered || outcome == Outcome::Filtered;
        empty = empty || outcome == Outcome::Empty;
    }
    // Ends the progress line before the closing messages go out.
    progress.finish();
    // After a failure nothing is added, since notLoaded has already given the reason. Filtered
    // goes before empty when both occurred. The last branch is left for runs in which every file
    // was skipped, which takes a --type, so wanted is a real type there.
    if (!printed && !failed) {
        if (filtered)
            std::fprintf(stderr, "velora-cli dump: no report dumped, all filtered out\n");
        else if (empty)
            std::fprintf(stderr, "velora-cli dump: no report dumped, no reports in the files\n");
        else
            std::fprintf(stderr, "velora-cli dump: no file of type %s\n", reportTypeName(wanted).c_str());
    }
    // Skipped or filtered files do no harm as long as something was printed: one printed and one
    // skipped give 0, one printed and one failed give 1.
    return failed || !printed ? kExitFailure : kExitOk;
}
