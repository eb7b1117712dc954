// velora-cli export: dose-report files (or SR files, imported first) turned
// into a workbook or CSV file. The window runs this as a child process, so
// its command line and exit statuses are what the window relies on.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CriteriaOptions.h"
#include "cli/InputFiles.h"
#include "cli/OutputGuard.h"
#include "cli/ReportPrinter.h"
#include "cli/ReportTypeProbe.h"

#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "export/SpreadsheetExport.h"
#include "shell/AppFolders.h"
#include "shell/StringTable.h"
#include "workspace/DoseReportFile.h"
#include "workspace/ImportSrFiles.h"
#include "workspace/TemporaryFiles.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// A sheet was cut at the row limit; the file was written.
constexpr int kExitTruncated = 3;

// The row limit in this text is typed in, not computed from kMaxSheetRows, and the status 3
// likewise repeats kExitTruncated: a change to either constant needs the text changed too.
const char* kExportHelp =
    "usage: velora-cli export [--template summary|details|survey] [--format xlsx|csv] [--config FILE]\n"
    "                         [--reference-levels FILE] [--group-by age,scanner] [--type ct|xray|mammo]\n"
    "                         [--files-from LIST] [--source-name NAME]\n"
    "                         [criteria] -o OUT IN|FOLDER...\n"
    "\n"
    "Writes the reports of IN as a workbook (xlsx, the default) or a CSV file.\n"
    "IN are dose-report XML files (each of its own report type) or dose SR\n"
    "files, which are imported first with the criteria, as 'velora-cli import'\n"
    "does. Several inputs are merged. The criteria apply to the reports of\n"
    "dose-report files too.\n"
    "The format follows OUT's extension (.xlsx or .csv) unless --format names\n"
    "it; OUT must not be an input nor an existing file of another kind.\n"
    "The report type is --type or that of the first input; inputs of another\n"
    "type are skipped and named on standard error.\n"
    "\n"
    "CT: --template summary (the default) gives a row per report, details a\n"
    "row per irradiation event line with the configured columns. Projection\n"
    "and mammography always give the details and the accumulated records.\n"
    "Every workbook also has the Statistics and Criteria sheets; --template\n"
    "survey (any type, xlsx only) writes only those two. CSV holds the\n"
    "Summary or Details rows. The columns are those --config FILE displays\n"
    "(default: the usual configuration file). The Criteria sheet names the\n"
    "inputs as their source, or NAME of --source-name.\n"
    "--reference-levels FILE: a CSV file of examination,quantity,unit,value\n"
    "lines the statistics are compared with, in place of the configured one.\n"
    "--group-by age,scanner: every statistics group split by the patient's age\n"
    "band (0-1, 1-5, 5-10, 10-15, 15+ years, or the configured bands), by\n"
    "scanner, or both.\n"
    "\n"
    "A sheet holds at most 1048575 rows; beyond that the rows are cut there.\n"
    "\n"
    "Exit status: 0 when the output was written, 1 when it was not (also when\n"
    "no report is left to export), 2 for a usage error, 3 when it was written\n"
    "with a sheet cut at the row limit.\n"
    "\n";

// Every input in one dose-report file of the private temporary folder,
// removed when copy goes. Empty with the reason on failure.
std::string mergeInputs(const std::vector<std::string>& files, const QueryCriteria& criteria,
                        std::unique_ptr<TemporaryFiles::Scoped>& copy, std::string& reason) {
    // The inputs are split by content, not by name: XML goes through readReportFile, anything else
    // is taken for an SR file. The XML reports enter the workspace first, whatever their place on
    // the command line.
    std::vector<std::string> srFiles, reportFiles;
    for (const std::string& file : files)
        (looksLikeXml(file) ? reportFiles : srFiles).push_back(file);
    SessionManager workspace;
    // One unreadable report file ends the whole merge, while an SR file that does not load is
    // counted and warned about further down. The criteria are not applied here: reports read from
    // XML are filtered later through request.criteria.
    for (const std::string& file : reportFiles) {
        if (!readReportFile(file, workspace)) {
            reason = file + ": Invalid xml file!";
            return {};
        }
    }
    ImportCounts counts;
    if (!srFiles.empty()) {
        ImportSrFiles(srFiles, criteria, workspace, &counts);
        discardMessages();
        if (counts.invalid > 0)
            std::fprintf(stderr, "velora-cli export: %d of %zu SR files did not load\n", counts.invalid,
                         srFiles.size());
    }
    // Reached also when the SR import loaded nothing. "All filtered out" is said only if SR files
    // were the sole inputs and none loaded: with 4 of them rejected by the criteria the reason
    // ends in "all 4 filtered out".
    if (workspace.rowCount() == 0) {
        reason = counts.filtered > 0 && counts.loaded == 0 && reportFiles.empty()
                     ? "no dose report to export: all " + std::to_string(counts.filtered) + " filtered out"
                     : "no dose report to export: no reports in the inputs";
        return {};
    }
    // The folder name is joined to the file name as it stands, so it has to end with a separator.
    const std::string folder = privateTempFolder();
    if (folder.empty()) {
        reason = "no private temporary folder";
        return {};
    }
    // The process ID keeps two exports running at once from writing the same copy: process 4711
    // uses export-4711.xml.
    std::string path = folder + "export-" + std::to_string(::getpid()) + ".xml";
    // Patients' data: gone when the export ends, however it ends.
    copy = std::make_unique<TemporaryFiles::Scoped>(path);
    // The caller's guard already holds the path here, so a partly written file of a failed save is
    // removed as well.
    std::string why;
    const bool saved = SaveDoseReportFile(path, workspace, &why);
    discardMessages();
    if (!saved) {
        reason = path + " could not be saved" + (why.empty() ? "" : ": " + why);
        return {};
    }
    // The file stays until the caller resets or drops copy, so the export has to finish reading
    // before that.
    return path;
}

// "xlsx" or "csv" for those extensions (any case), else empty.
std::string formatOfExtension(const std::string& output) {
    // Only the last extension counts: "dose.XLSX" gives "xlsx", "dose.csv.bak" gives nothing. A
    // name that is just ".csv" has no extension for std::filesystem and gives nothing either.
    std::string extension = std::filesystem::path(output).extension().string();
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes of a UTF-8 name can be.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".xlsx")
        return "xlsx";
    if (extension == ".csv")
        return "csv";
    return {};
}

// Tells whether the user gave a criterion, by asking for each value option and then each flag. An
// option with an empty value counts as not given.
bool criteriaGiven(const CliArguments& parsed) {
    for (const std::string& option : criteriaValueOptions())
        if (!parsed.option(option).empty())
            return true;
    for (const std::string& flag : criteriaFlagOptions())
        if (parsed.has(flag))
            return true;
    return false;
}

} // namespace

namespace {

// The body of both runExport overloads; a null source means that the reports come from files. It
// settles the options and the output name first, then the report type, then the one report file to
// read, and runs the export last, so that a bad command line costs no import.
int exportCommand(const std::vector<std::string>& args, const ExportSource* source) {
    CliArguments parsed;
    QueryCriteria criteria;
    // A value here means that the command is already over, and it is the exit status to return.
    if (const auto ended =
            parseCriteriaCommand("export", kExportHelp, args,
                                 {"--template", "--format", "--config", "--type", "-o", "--files-from",
                                  "--reference-levels", "--group-by", "--source-name"},
                                 parsed, criteria))
        return *ended;
    auto usage = [](const std::string& message) {
        return criteriaUsageError("export", kExportHelp, message);
    };
    ExportRequest request;
    // The default is filled in for the layout only. The check for non-CT reports below asks for
    // the option without a default, so leaving --template out is no error for them.
    const std::string layout = parsed.option("--template", "summary");
    if (layout != "summary" && layout != "details" && layout != "survey")
        return usage("unknown template '" + layout + "'");
    request.layout = layout == "details"  ? ExportTemplate::Details
                     : layout == "survey" ? ExportTemplate::Survey
                                          : ExportTemplate::Summary;
    request.referenceLevels = parsed.option("--reference-levels");
    if (const std::string grouping = parsed.option("--group-by"); !grouping.empty()) {
        if (std::string error; !applyGrouping(grouping, request, error))
            return usage(error);
    }
    request.outputFile = parsed.option("-o");
    if (request.outputFile.empty())
        return usage("no output file given (-o OUT)");
    // The two ways in exclude each other: with a source, file arguments and --files-from are
    // refused; without one, at least one of them is required.
    if (source && (!parsed.files.empty() || !parsed.option("--files-from").empty()))
        return usage("no input file is read here: the reports come from the registry");
    if (!source && parsed.files.empty() && parsed.option("--files-from").empty())
        return usage("no input file given");
    std::string error;
    std::vector<std::string> inputs;
    // Folders and lists are expanded here, so the output name is compared with the files really
    // read and not just with the arguments.
    if (!source && !collectInputFiles(parsed, inputs, error))
        return usage(error);
    // Named first, whatever else is wrong: the one mistake that would cost the input.
    if (!outputIsNoInput(request.outputFile, inputsAndLists(parsed, inputs), error)) {
        std::fprintf(stderr, "velora-cli export: %s\n", error.c_str());
        return kExitFailure;
    }
    std::string format = parsed.option("--format");
    if (!format.empty() && format != "xlsx" && format != "csv")
        return usage("unknown format '" + format + "'");
    // The extension and --format have to agree if both say something: out.csv with --format xlsx
    // is refused, out.dat with --format csv is accepted, and out.dat alone is refused because
    // nothing names the format.
    const std::string implied = formatOfExtension(request.outputFile);
    if (format.empty() && implied.empty())
        return usage("cannot tell the format from the name " + request.outputFile +
                     ": end it in .xlsx or .csv, or give --format xlsx|csv");
    if (!format.empty() && !implied.empty() && format != implied)
        return usage("--format " + format + " does not match the name " + request.outputFile);
    if (format.empty())
        format = implied;
    request.format = format == "csv" ? ExportFormat::Csv : ExportFormat::Xlsx;
    if (request.layout == ExportTemplate::Survey && request.format == ExportFormat::Csv)
        return usage("the survey template is a workbook: use --format xlsx");
    // This second check of the output needs to know the kind of file, so it has to wait until the
    // format is settled.
    if (!checkOutputFile(request.outputFile, inputsAndLists(parsed, inputs),
                         request.format == ExportFormat::Csv ? OutputKind::Csv : OutputKind::Xlsx, error)) {
        std::fprintf(stderr, "velora-cli export: %s\n", error.c_str());
        return kExitFailure;
    }
    // --config here names the displayed columns too; the SR import takes its type from it.
    if (!applyConfigAndType(parsed, "export", error))
        return usage(error);
    request.configFile = parsed.option("--config");

    // Without a source, the type starts as that of --type and filesOfOneType settles it from the
    // first input if none was given. The list is replaced by the files of that type, so the steps
    // below see one type only.
    SrType type = source ? source->type : typeOption(parsed);
    int skipped = 0;
    int invalid = 0;
    if (!source)
        inputs = filesOfOneType(inputs, type, skipped, invalid);
    // Skipped and invalid inputs are a warning: the export goes on as long as one file is left.
    if (skipped > 0 || invalid > 0)
        std::fprintf(stderr, "velora-cli export: %d of another report type skipped, %d invalid\n", skipped,
                     invalid);
    if (!source && inputs.empty()) {
        std::fprintf(stderr, "velora-cli export: no dose report to export, %s not written\n",
                     request.outputFile.c_str());
        return kExitFailure;
    }
    // This waits for the probe, since without --type the report type is not known before. Only a
    // summary asked for by name is refused.
    if (parsed.option("--template") == "summary" && type != SrType::Ct)
        return usage("--template summary: only CT reports have a summary (" + reportTypeName(SrType::Ct) +
                     "); these are " + reportTypeName(type) + " reports");
    // The selected type is state of the whole process. It is set before mergeInputs because SR
    // files are imported as the type selected at that moment.
    SelectSrType(type);
    // Without a criterion on the command line the request keeps the criteria it was built with, so
    // parsed defaults are not passed on as a filter.
    if (criteriaGiven(parsed))
        request.criteria = criteria;

    std::string merged;
    // Declared outside the branches because the temporary file must last until the export has read
    // it. On an early return its destructor removes the file.
    std::unique_ptr<TemporaryFiles::Scoped> mergedCopy;
    if (source) {
        // The source names itself (--source-name).
    } else if (inputs.size() == 1 && looksLikeXml(inputs.front())) {
        // A single dose-report file is read in place, without a temporary copy. A single SR file
        // still goes through mergeInputs, since it has to be imported first.
        request.reportFile = inputs.front();
    } else {
        merged = mergeInputs(inputs, criteria, mergedCopy, error);
        if (merged.empty()) {
            std::fprintf(stderr, "velora-cli export: %s\n", error.c_str());
            return kExitFailure;
        }
        request.reportFile = merged;
        // The request would otherwise point to the temporary file alone, so the source is named
        // after the inputs, without their folders: /a/ct1.dcm and /b/ct2.xml give "ct1.dcm,
        // ct2.xml".
        for (const std::string& file : inputs)
            request.sourceName +=
                (request.sourceName.empty() ? "" : ", ") + std::filesystem::path(file).filename().string();
    }

    // Comes after the branches so that a name given by the user wins over the joined file names.
    if (!parsed.option("--source-name").empty())
        request.sourceName = parsed.option("--source-name");

    bool shown = false;
    // Only a terminal shows a line redrawn in place; -q silences it there too.
    const bool showProgress = !parsed.has("--quiet") && ::isatty(STDERR_FILENO) == 1;
    // The callback holds a reference to the local shown, so it may be called only while this
    // function runs. With a total of 19999 rows it prints nothing; from 20000 on each call redraws
    // the line.
    request.progress = [&shown, showProgress](long long done, long long total) {
        // Short exports finish before anyone would read a count.
        if (!showProgress || total < 20000)
            return;
        std::fprintf(stderr, "export: %lld of %lld rows\r", done, total);
        shown = true;
    };
    ExportResult result;
    const bool ok =
        source ? source->exportTo(request, &error, &result) : ExportSpreadsheet(request, &error, &result);
    // The progress text ends in a carriage return, so without this line break the next message
    // would be written over it.
    if (shown)
        std::fputc('\n', stderr);
    // The export has read the copy by now. Removing it before the result is looked at covers
    // failure and success alike.
    mergedCopy.reset();
    if (!ok) {
        std::fprintf(stderr, "velora-cli export: %s\n", error.c_str());
        return kExitFailure;
    }
    // Only a configuration named on the command line is worth a warning; if the usual one is not
    // loaded, nothing is said.
    if (!result.configLoaded && !request.configFile.empty())
        std::fprintf(stderr, "velora-cli export: configuration %s not loaded, every column exported\n",
                     request.configFile.c_str());
    // The file exists in this case, but the caller must be able to tell it from a complete one,
    // hence the separate status instead of success or failure.
    if (result.truncated) {
        std::fprintf(stderr,
                     "velora-cli export: sheet %s holds only the first %lld of %lld rows (the sheet limit)\n",
                     result.truncatedSheet.c_str(), kMaxSheetRows, result.truncatedRowCount);
        return kExitTruncated;
    }
    return kExitOk;
}

} // namespace

// Exports from files; the null source makes exportCommand require inputs.
int runExport(const std::vector<std::string>& args) {
    return exportCommand(args, nullptr);
}

// Exports from a source that brings its own report type and exportTo function. Only its address is
// passed on, and it is used during this call alone.
int runExport(const std::vector<std::string>& args, const ExportSource& source) {
    return exportCommand(args, &source);
}
