// velora-cli import: SR files into an empty workspace, saved as one
// dose-report file.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CriteriaOptions.h"
#include "cli/InputFiles.h"
#include "cli/OutputGuard.h"
#include "cli/ProgressLine.h"
#include "cli/ReportPrinter.h"
#include "cli/ReportTypeProbe.h"

#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "model/DoseReport.h"
#include "shell/MsgCenter.h"
#include "shell/StringTable.h"
#include "workspace/DoseReportFile.h"
#include "workspace/ImportSrFiles.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// A std::string and not a literal, because the shared lines of --files-from are appended at
// start-up; its users take c_str() of it.
const std::string kImportHelp =
    std::string(
        "usage: velora-cli import [--type ct|xray|mammo] [--config FILE] [--files-from LIST] [criteria]\n"
        "                         -o OUT.xml FILE|FOLDER...\n"
        "\n"
        "Imports the dose SR files into an empty workspace as one result set\n"
        "(reports the criteria reject are filtered out, repeated irradiation\n"
        "events removed), saves it as the dose-report file OUT.xml and prints the\n"
        "counts of loaded, filtered out, invalid and skipped files and of the\n"
        "duplicates (reports whose events another report of the study holds). The report\n"
        "type is --type or that of the first file that loads; files of another\n"
        "type are skipped. Every invalid or skipped file is named on standard\n"
        "error. A folder is searched for DICOM files, its subfolders too.\n"
        "\n"
        "Exit status: 0 when the file was saved, 1 when no report was imported\n"
        "(nothing is written then) or the save failed, 2 for a usage error.\n"
        "\n") +
    kFilesFromHelp;

// The import on a thread of its own, so that its messages (one 10 per file) move the progress
// line meanwhile; the messages are discarded.
void importWithProgress(const std::vector<std::string>& files, const QueryCriteria& criteria,
                        SessionManager& workspace, ImportCounts& counts, bool quiet,
                        std::vector<std::unique_ptr<DoseReport>>* preloaded) {
    // The worker does the import while the calling thread empties the message queue and redraws
    // the line. The worker uses the caller's objects by reference, so it has to be joined before
    // this function returns.
    ProgressLine progress("import: loading", files.size(), quiet);
    MsgCenter* center = MsgCenter::instance();
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        ImportSrFiles(files, criteria, workspace, &counts, 0, preloaded);
        finished = true;
    });
    std::size_t done = 0;
    for (bool last = false; !last;) {
        // The flag is read before the queue is emptied, not after. If it is already set, the
        // messages of the import are all queued, and this last round counts them; read afterwards,
        // messages arriving between the two steps could be missed.
        last = finished.load();
        while (center) {
            const std::unique_ptr<CenterMessage> message = center->pop();
            if (!message)
                break;
            // Only progress messages move the count; others are taken off the queue and dropped.
            if (message->is<event::Progress>())
                ++done;
        }
        progress.update(done);
        // The last round does not sleep, so the pause adds at most about a tenth of a second to an
        // import.
        if (!last)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // After the join, workspace and counts may be read without a lock; until then they belong to
    // the worker.
    worker.join();
}

// Names a single cause only if the other two counts are zero. With 3 filtered, 0 invalid and 0
// skipped it says "all filtered out"; with 3 filtered and 1 invalid it falls through to the
// general text.
std::string nothingImportedReason(const ImportCounts& counts, int skipped) {
    if (counts.filtered > 0 && counts.invalid == 0 && skipped == 0)
        return "all filtered out";
    if (counts.invalid > 0 && counts.filtered == 0 && skipped == 0)
        return "no file held a dose report";
    if (skipped > 0 && counts.filtered == 0 && counts.invalid == 0)
        return "every file of another report type";
    return "filtered out, invalid or of another report type";
}

} // namespace

// Sorts the inputs by report type first, then imports those of the wanted type and saves the
// result. Options and output name are checked before either pass, since both can take long with
// many files.
int runImport(const std::vector<std::string>& args) {
    CliArguments parsed;
    QueryCriteria criteria;
    if (const auto ended =
            parseCriteriaCommand("import", kImportHelp.c_str(), args,
                                 {"--type", "--config", "-o", "--files-from"}, parsed, criteria))
        return *ended;
    auto usage = [](const std::string& message) {
        return criteriaUsageError("import", kImportHelp.c_str(), message);
    };
    std::string error;
    const std::string output = parsed.option("-o");
    if (output.empty())
        return usage("no output file given (-o OUT.xml)");
    std::vector<std::string> files;
    if (!collectInputFiles(parsed, files, error))
        return usage(error);
    // Tells an empty command line from inputs that were given but led to no file, such as a folder
    // without matching content.
    if (files.empty())
        return usage(parsed.files.empty() && parsed.option("--files-from").empty() ? "no file given"
                                                                                   : "no DICOM file found");
    // The collected files are needed for this check, so that an output lying inside an input
    // folder is noticed too.
    if (!checkOutputFile(output, inputsAndLists(parsed, files), OutputKind::DoseReport, error)) {
        std::fprintf(stderr, "velora-cli import: %s\n", error.c_str());
        return kExitFailure;
    }
    if (!applyConfigAndType(parsed, "import", error))
        return usage(error);

    // Each file's type first, so that one of another type is named, not just counted.
    SrType type = typeOption(parsed);
    // Files that stay in the running after the probe. The files it rejects are counted in invalid
    // and skipped, apart from the counts of the import.
    std::vector<std::string> kept;
    // The probe loads every file as a CT report: a CT import takes those.
    std::vector<std::unique_ptr<DoseReport>> probed;
    int invalid = 0;
    int skipped = 0;
    {
        // The inner block ends the life of this progress line before importWithProgress creates
        // its own.
        ProgressLine progress("import: reading types", files.size(), parsed.has("--quiet"));
        kept = filesOfOneType(files, type, skipped, invalid, true, &progress, &probed);
    }
    // Emptied for the other types, which makes the call below pass a null pointer, so that the
    // files are loaded again as reports of the right type.
    if (type != SrType::Ct)
        probed.clear();

    SessionManager workspace;
    ImportCounts counts;
    // With no file left the import is not run; the counts stay at zero and the check for loaded
    // reports below ends the command.
    if (!kept.empty()) {
        SelectSrType(type);
        importWithProgress(kept, criteria, workspace, counts, parsed.has("--quiet"),
                           probed.empty() ? nullptr : &probed);
    }
    // Files can fail in the probe or in the import proper: 2 there and 1 here are printed as 3
    // invalid.
    counts.invalid += invalid;
    // The text from the string table is used as the format, so it must keep placeholders for these
    // three counts in this order.
    std::printf(GetString(57370), counts.loaded, counts.filtered, counts.invalid);
    if (counts.duplicates > 0)
        std::printf(" [ %d ] duplicates (events held by another report).", counts.duplicates);
    if (skipped > 0)
        std::printf(" [ %d ] skipped (another report type).", skipped);
    std::printf("\n");
    // The counts are printed before this, so the user sees them even when nothing was imported.
    // Returning here leaves the output file untouched.
    if (counts.loaded == 0) {
        std::fprintf(stderr, "velora-cli import: no dose report imported (%s), %s not written\n",
                     nothingImportedReason(counts, skipped).c_str(), output.c_str());
        return kExitFailure;
    }
    std::string why;
    if (!SaveDoseReportFile(output, workspace, &why)) {
        discardMessages();
        // A value the reader would refuse is named by the reader's reason.
        std::fprintf(stderr, "velora-cli import: %s could not be saved%s%s\n", output.c_str(),
                     why.empty() ? "" : ": ", why.c_str());
        return kExitFailure;
    }
    discardMessages();
    return kExitOk;
}
