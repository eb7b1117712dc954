// velora-cli registry: the dose registry from the command line. add stores
// dose SR files and dose-report files, export and stats read it back as the
// file-based export does.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CriteriaOptions.h"
#include "cli/InputFiles.h"
#include "cli/OutputGuard.h"
#include "cli/ProgressLine.h"
#include "cli/RegistrySupport.h"
#include "cli/ReportPrinter.h"
#include "cli/ReportTypeProbe.h"

#include "config/AppConfig.h"
#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "export/SpreadsheetExport.h"
#include "extract/DoseReportReader.h"
#include "model/CreateDoseReport.h"
#include "model/Workspace.h"
#include "shell/AppFolders.h"
#include "shell/ParallelFor.h"
#include "workspace/DoseReportFile.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Also the number of SR files loaded at a time by add, so a larger value costs memory as well as
// longer transactions.
constexpr int kDefaultBatch = 500;

const std::string kRegistryHelp =
    std::string("usage: velora-cli registry add    [--registry URL] [--type ct|xray|mammo] [--config FILE] "
                "[--batch N]\n"
                "                                  [--files-from LIST] FILE|FOLDER|IN.xml...\n"
                "       velora-cli registry export [--registry URL] [export options] [criteria] -o OUT\n"
                "       velora-cli registry stats  [--registry URL] [--type ct|xray|mammo] [export options] "
                "[criteria]\n"
                "                                  [-o OUT.xlsx]\n"
                "\n"
                "The dose registry keeps every report in a database: an SQLite file on one\n"
                "desk, a PostgreSQL server for a department.\n"
                "\n"
                "add stores the reports of dose SR files and dose-report files, N reports\n"
                "(default 500) per transaction. A report already stored (the same SOP\n"
                "Instance UID, or every irradiation event of it) is skipped; a stored\n"
                "report whose events a new one holds all of (a cumulative or continued\n"
                "report) is replaced by it; events another stored report holds are left\n"
                "out of the new one. Several adds and listeners may write at once.\n"
                "\n"
                "export writes the registry's reports of the type as 'velora-cli export'\n"
                "writes those of a dose-report file: the same templates, formats, options\n"
                "and criteria (see 'velora-cli export --help'); the Criteria sheet names\n"
                "the registry as the source.\n"
                "\n"
                "stats prints the registry's studies, reports and events per report type\n"
                "and its span of study dates; with -o it also writes the survey workbook\n"
                "(the Statistics and Criteria sheets) of the reports of the type.\n"
                "\n") +
    kRegistryOptionHelp +
    "  --type ct|xray|mammo       the report type to export (default: the configuration's last, else ct)\n"
    "  --batch N                  reports per transaction of add\n" +
    kFilesFromHelp +
    "\n"
    "Exit status: 0 done, 1 the registry could not be opened or written or\n"
    "nothing was exported, 2 usage error (export: 3 as 'velora-cli export').\n";

int usageError(const std::string& message) {
    return cliUsageError("registry", kRegistryHelp, message);
}

// The value of a --name option in args, taken out of them; empty when absent.
std::string takeOption(std::vector<std::string>& args, const std::string& name) {
    std::string value;
    // Accepts both '--name value' and '--name=value'; when the option is repeated, the last value
    // wins. {"--type", "ct", "a"} gives "ct" and leaves {"a"}. A trailing --name without a value
    // stays in args, for the later parse to deal with.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--")
            break;
        if (args[i] == name && i + 1 < args.size()) {
            value = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            // The erased elements were replaced by the ones behind them, so index i has to be
            // looked at again. At 0 the unsigned index wraps round and the loop's ++i brings it
            // back to 0.
            --i;
        } else if (args[i].rfind(name + "=", 0) == 0) {
            value = args[i].substr(name.size() + 1);
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
        }
    }
    return value;
}

// Looks for either spelling of a flag, up to a lone --, after which the arguments are file names.
bool hasFlag(const std::vector<std::string>& args, const char* a, const char* b) {
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (arg == a || arg == b)
            return true;
    }
    return false;
}

// Loads a batch of SR files on several threads; each slot gets its report or stays empty.
void loadBatch(const std::vector<std::string>& files, std::size_t first, std::size_t last, SrType type,
               std::vector<RegistryEntry>& entries, int& invalid) {
    entries.clear();
    // The slots exist before the threads start, so file first + i is written to entries[i] without
    // a lock and the order of the files is kept whichever thread ends first. For first 500 and
    // last 1000 these are slots 0 to 499.
    entries.resize(last - first);
    // hardware_concurrency may return 0 when the number is not known; the clamp turns that into
    // one thread and caps large machines at eight.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // One counter per thread, added up after the loop, so that counting needs no lock.
    std::vector<int> failures(threads, 0);
    ParallelFor(last - first, threads, [&](std::size_t i, unsigned thread) {
        RegistryEntry& entry = entries[i];
        std::unique_ptr<DoseReport> report = CreateDoseReport(type);
        // On failure the report is not moved into the slot, which keeps a null pointer; runAdd
        // removes such slots before it hands the batch to a writer.
        if (report && LoadDoseReportFile(files[first + i], *report, nullptr, &entry.sopInstanceUid))
            entry.report = std::move(report);
        else
            ++failures[thread];
    });
    for (const int failed : failures)
        invalid += failed;
}

// Runs as a pipeline for SR files: this thread loads batches, writer threads store them, and the
// counts are added up after the join. Dose-report files follow on this thread, one workspace at a
// time. The options are checked and the files collected before the registry is opened, so a usage
// error does not touch the database.
int runAdd(std::vector<std::string> args) {
    // Taken out before the parse below, whose list of options does not include --registry.
    const std::string given = takeOption(args, "--registry");
    const CliArguments parsed =
        parseCliArguments(args, {"--type", "--config", "--batch", "--files-from"}, {"--help"});
    if (const auto ended = handleStandardOptions(parsed, "registry", kRegistryHelp))
        return *ended;
    int batchSize = kDefaultBatch;
    if (const std::string batch = parsed.option("--batch"); !batch.empty()) {
        char* end = nullptr;
        const long value = std::strtol(batch.c_str(), &end, 10);
        // end must have reached the end of the text, which refuses "abc" and "12x". A number too
        // large for long comes back as the limit of long and fails the range test, so the cast to
        // int below cannot overflow.
        if (*end != '\0' || value < 1 || value > 1000000)
            return usageError("--batch: give a number of reports from 1 to 1000000");
        batchSize = static_cast<int>(value);
    }
    std::string error;
    std::vector<std::string> files;
    if (!collectInputFiles(parsed, files, error))
        return usageError(error);
    // Tells a call without arguments from one whose folders or lists held nothing usable.
    if (files.empty())
        return usageError(parsed.files.empty() && parsed.option("--files-from").empty()
                              ? "no file given"
                              : "no DICOM file found");
    if (!applyConfigAndType(parsed, "registry", error))
        return usageError(error);
    SrType type = typeOption(parsed);
    int skipped = 0, invalid = 0;
    // Loading a file is most of an add: a CT add probes its dose SR files a batch at a time and
    // stores the reports the probe loaded, so that each file is read once, as a CT import does.
    // Another type needs its own dictionary's load after the probe's.
    const bool probeInBatches = type == SrType::Ct;
    std::vector<std::string> srFiles, reportFiles;
    for (const std::string& file : files)
        (looksLikeXml(file) ? reportFiles : srFiles).push_back(file);
    if (probeInBatches) {
        ProgressLine progress("registry: reading types", reportFiles.size(), parsed.has("--quiet"));
        // For CT only the XML files are probed here; the SR files keep their place unprobed until
        // load() reads them. skipped and invalid start counting here and go on during the loading.
        reportFiles = filesOfOneType(reportFiles, type, skipped, invalid, false, &progress);
    } else {
        {
            ProgressLine progress("registry: reading types", files.size(), parsed.has("--quiet"));
            files = filesOfOneType(files, type, skipped, invalid, false, &progress);
        }
        // The lists are built anew, because the probe has narrowed files to those of one type and
        // the first split still holds the others.
        srFiles.clear();
        reportFiles.clear();
        for (const std::string& file : files)
            (looksLikeXml(file) ? reportFiles : srFiles).push_back(file);
    }
    if (srFiles.empty() && reportFiles.empty()) {
        std::fprintf(stderr, "velora-cli registry: no dose report to add\n");
        return kExitFailure;
    }
    // The current type is state outside this function, so it is set before the registry is opened
    // and before loading and writing start on several threads.
    SelectSrType(type);
    const std::unique_ptr<DoseRegistry> registry = openRegistry(given, parsed.option("--config"), "registry");
    if (!registry)
        return kExitFailure;
    RegistryAddCounts counts;
    int filtered = 0;
    // Criteria without a condition: IsFilteredOut then drops just what it would drop without a
    // user's choice.
    const QueryCriteria none;
    ProgressLine progress("registry: adding", srFiles.size(), parsed.has("--quiet"));
    // The next batch loads while the database stores this one.
    const std::size_t step = static_cast<std::size_t>(batchSize);
    struct Loaded {
        std::vector<RegistryEntry> entries;
        int invalid = 0;
        int skipped = 0;
        int filtered = 0;
        std::vector<std::shared_ptr<RegistryPreparedReport>> spent; // stored: to be freed
    };
    std::size_t probedReports = 0; // of the type, read by the loads of a CT add
    const bool prepareWhileLoading = registry->location().kind != RegistryLocation::Kind::Postgres;
    // Loads the slice of SR files that starts at first. With 1200 files and a step of 500 the
    // slices are 0 to 499, 500 to 999 and 1000 to 1199; std::min shortens the last one. The counts
    // travel in the batch and are added to the totals by the caller.
    auto load = [&](std::size_t first) {
        Loaded batch;
        const std::size_t last = std::min(srFiles.size(), first + step);
        if (probeInBatches) {
            SrType ct = SrType::Ct;
            std::vector<std::unique_ptr<DoseReport>> reports;
            std::vector<std::string> uids;
            filesOfOneType({srFiles.begin() + static_cast<std::ptrdiff_t>(first),
                            srFiles.begin() + static_cast<std::ptrdiff_t>(last)},
                           ct, batch.skipped, batch.invalid, true, nullptr, &reports, &uids);
            probedReports += reports.size();
            // reports and uids run in parallel: index i of both belongs to the same file, so
            // neither may be reordered or thinned out before they are paired here.
            for (std::size_t i = 0; i < reports.size(); ++i)
                batch.entries.push_back({std::move(reports[i]), std::move(uids[i])});
        } else {
            loadBatch(srFiles, first, last, type, batch.entries, batch.invalid);
        }
        // As an import without criteria keeps them.
        std::erase_if(batch.entries, [&](RegistryEntry& entry) {
            const bool drop = !entry.report || entry.report->IsFilteredOut(&none);
            // A slot without a report was already counted as invalid by the load, so it is dropped
            // here without counting as filtered.
            batch.filtered += entry.report && drop ? 1 : 0;
            return drop;
        });
        // SQLite's one writer would make the texts and rows between its transactions: made
        // here, while it stores the batch before. PostgreSQL's writers make them side by side.
        if (prepareWhileLoading)
            registry->prepare(batch.entries, 16);
        return batch;
    };
    // PostgreSQL runs each connection's statements in a server process of its own: a few
    // writers, each adding whole batches in transactions of its own, keep it busy while this
    // thread loads the next batch. Writers of one study take turns on its row lock, as
    // concurrent adds do. SQLite writes one transaction at a time: one writer.
    const unsigned writerCount = registry->location().kind == RegistryLocation::Kind::Postgres ? 10u : 1u;
    std::vector<std::unique_ptr<DoseRegistry>> extraWriters;
    // Starts at 1 because the registry opened above serves the first writer. The connections are
    // opened before a thread exists, so a failure can return at once with nothing to join. Without
    // SR files no further connection is made.
    for (unsigned i = 1; i < writerCount && !srFiles.empty(); ++i) {
        extraWriters.push_back(DoseRegistry::open(registry->location(), &error));
        if (!extraWriters.back()) {
            std::fprintf(stderr, "velora-cli registry: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Loaded> waiting; // loaded, for the next free writer
    // Stored: freed by this thread, whose loads leave it time, rather than by a writer, whose
    // time is the add's (a batch's reports are many small blocks).
    std::vector<Loaded> stored;
    // The mutex guards waiting, stored, loaded and stopped, and also error while the writers run.
    // One condition variable serves both directions, hence notify_all: notify_one might wake a
    // thread whose condition still does not hold.
    bool loaded = false;  // every batch is waiting or taken
    bool stopped = false; // a writer failed
    // One slot per writer, sized before the threads start, so that the writers count without a
    // lock and without the vector moving under them.
    std::vector<RegistryAddCounts> writerCounts(extraWriters.size() + 1);
    std::vector<std::thread> writers;
    for (std::size_t w = 0; w < writerCounts.size(); ++w)
        writers.emplace_back([&, w] {
            // Each thread keeps to one registry object, so no two writers share a connection.
            DoseRegistry& writer = w == 0 ? *registry : *extraWriters[w - 1];
            for (;;) {
                Loaded batch;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stopped || loaded || !waiting.empty(); });
                    // Woken by loaded, a writer still takes a batch that is waiting and leaves
                    // only when the queue is empty. After a failure it leaves even with a batch in
                    // the queue.
                    if (stopped || waiting.empty())
                        return;
                    batch = std::move(waiting.front());
                    waiting.pop_front();
                    // Taken in the order loaded, under the lock: the reports keep the files' order.
                    if (writerCount > 1) {
                        // A single writer needs no reserved ids, as its batches are stored one
                        // after another. With several, a later batch may be stored first, and the
                        // ids handed out here still follow the order of the files.
                        const std::vector<long long> ids = writer.reserveReportIds(batch.entries.size());
                        for (std::size_t i = 0; i < ids.size(); ++i)
                            batch.entries[i].reportId = ids[i];
                    }
                    // Tells the loading thread that the queue has room again.
                    changed.notify_all();
                }
                std::string why;
                // The storing runs without the lock, so that the next batch can be queued and
                // other writers can take theirs meanwhile.
                if (!writer.add(batch.entries, writerCounts[w], &why, &batch.spent)) {
                    const std::lock_guard lock(mutex);
                    // Keeps the message of the first writer to fail; a later failure may be no
                    // more than a consequence of it.
                    if (!stopped)
                        error = why;
                    stopped = true;
                    changed.notify_all();
                    return;
                }
                // Hands the batch back with what it still owns. The lock is taken after add has
                // returned and held just for the move.
                const std::lock_guard lock(mutex);
                stored.push_back(std::move(batch));
            }
        });
    for (std::size_t first = 0; first < srFiles.size(); first += step) {
        std::vector<Loaded> done;
        {
            // The swap is all that happens under the lock. The batches are freed by done.clear()
            // after it, so writers do not wait for that, and before the next load, so that their
            // memory is free again by then.
            const std::lock_guard lock(mutex);
            done.swap(stored);
        }
        done.clear();
        Loaded batch = load(first);
        invalid += batch.invalid;
        skipped += batch.skipped;
        filtered += batch.filtered;
        std::unique_lock lock(mutex);
        // One batch waits at most: the memory stays that of a batch per writer and one more.
        changed.wait(lock, [&] { return stopped || waiting.empty(); });
        // After a failure the batch just loaded is dropped unstored, and the loop ends so that the
        // writers can be joined and the error printed.
        if (stopped)
            break;
        waiting.push_back(std::move(batch));
        changed.notify_all();
        lock.unlock();
        // Counts files loaded and queued, not yet stored. With 1200 files and a step of 500 it
        // shows 500, 1000 and 1200.
        progress.update(std::min(srFiles.size(), first + step));
    }
    {
        // Set under the mutex, because a writer between testing its condition and going to sleep
        // would otherwise miss the notification and wait for good. It is set after a failure too,
        // where stopped already ends the writers.
        const std::lock_guard lock(mutex);
        loaded = true;
        changed.notify_all();
    }
    // Once joined, no writer touches stopped, error, the counts or the registry, so the code below
    // reads and uses them without the lock.
    for (std::thread& writer : writers)
        writer.join();
    if (stopped) {
        std::fprintf(stderr, "velora-cli registry: %s\n", error.c_str());
        return kExitFailure;
    }
    for (const RegistryAddCounts& some : writerCounts) {
        counts.added += some.added;
        counts.replaced += some.replaced;
        counts.alreadyPresent += some.alreadyPresent;
        counts.eventsAdded += some.eventsAdded;
        counts.eventsSkipped += some.eventsSkipped;
    }
    // Clears the line before messages are printed; the early returns above leave that to the
    // destructor.
    progress.finish();
    // A CT add learns only from its loads whether the SR files held dose reports, so the check
    // made before the registry was opened is completed here. A file counts in probedReports before
    // filtering, so a run whose reports were all filtered out is not reported as empty.
    if (probeInBatches && probedReports == 0 && reportFiles.empty()) {
        std::fprintf(stderr, "velora-cli registry: no dose report to add\n");
        return kExitFailure;
    }
    for (const std::string& file : reportFiles) {
        // A fresh workspace per file keeps the memory to that of one file and its reports apart
        // from those of the next.
        SessionManager workspace;
        if (!readReportFile(file, workspace)) {
            std::fprintf(stderr, "velora-cli registry: %s: Invalid xml file!\n", file.c_str());
            ++invalid;
            // A file that cannot be read is counted and passed over, whereas a failure of the
            // database below ends the command.
            continue;
        }
        // Adds to the same counts as the SR files, so that the summary covers both. The first
        // registry object can be used here because its writer thread has ended.
        if (!addWorkspaceToRegistry(workspace, *registry, batchSize, counts, error)) {
            std::fprintf(stderr, "velora-cli registry: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    discardMessages();
    std::printf("%s: %s", registry->location().displayName().c_str(), describeAddCounts(counts).c_str());
    // These parts appear only when they are not zero. They do not change the exit status, which
    // stays 0 as long as the registry could be written.
    if (filtered > 0)
        std::printf("; %d filtered out", filtered);
    if (invalid > 0)
        std::printf("; %d invalid", invalid);
    if (skipped > 0)
        std::printf("; %d of another report type skipped", skipped);
    std::printf("\n");
    return kExitOk;
}

// The report type of an export: --type, else the configuration's last, else CT.
SrType exportType(std::vector<std::string>& args, bool& bad) {
    bad = false;
    // Works on a copy, so that --type and --config stay in args for the caller, which still reads
    // or forwards them.
    std::vector<std::string> copy = args;
    const std::string typeName = takeOption(copy, "--type");
    if (!typeName.empty()) {
        const SrType type = srTypeFromOption(typeName);
        // A name that is not known gives None together with bad; the callers turn that into a
        // usage error before they use the type.
        bad = type == SrType::None;
        return type;
    }
    const std::string config = takeOption(copy, "--config");
    // Loading a configuration can change the current type, which is how its last type is read
    // below. The type from before is put back, so that asking has no lasting effect on the rest of
    // the command.
    const SrType before = GetCurrentSrType();
    AppConfig loaded;
    SrType type = SrType::Ct;
    // Both conditions are needed: a configuration that does not load, or that leaves no type
    // selected, falls back to CT.
    if (loaded.load(config.empty() ? AppConfig::defaultPath() : config) && GetCurrentSrType() != SrType::None)
        type = GetCurrentSrType();
    SelectSrType(before);
    return type;
}

// Reports read from the registry per part of the survey: the memory the survey needs follows
// the parts and the number of dose values, not the registry's size.
constexpr std::size_t kReportsPerPart = 500;

// registry stats: the counts, and with -o the survey workbook, streamed from the database.
int runStats(std::vector<std::string> args) {
    CliArguments parsed;
    QueryCriteria criteria;
    if (const auto ended = parseCriteriaCommand(
            "registry", kRegistryHelp.c_str(), args,
            {"--registry", "--type", "--config", "-o", "--reference-levels", "--group-by", "--template"},
            parsed, criteria))
        return *ended;
    if (!parsed.files.empty())
        return usageError("stats takes no file");
    // Without --template the default given here makes the test pass, so only another layout that
    // was named is refused.
    if (const std::string layout = parsed.option("--template", "survey"); layout != "survey")
        return usageError("stats writes the survey template only, not '" + layout + "'");
    bool badType = false;
    // Reads the type from the unparsed args, so that stats and export settle it by the same rule.
    const SrType type = exportType(args, badType);
    if (badType)
        return usageError("unknown type (ct, xray or mammo)");
    ExportRequest request;
    request.layout = ExportTemplate::Survey;
    request.outputFile = parsed.option("-o");
    request.configFile = parsed.option("--config");
    request.referenceLevels = parsed.option("--reference-levels");
    if (const std::string grouping = parsed.option("--group-by"); !grouping.empty()) {
        if (std::string error; !applyGrouping(grouping, request, error))
            return usageError(error);
    }
    std::string error;
    // Checked before the registry is opened, so a refused output costs no database work. The input
    // list is empty, as stats takes no files.
    if (!request.outputFile.empty() && !checkOutputFile(request.outputFile, {}, OutputKind::Xlsx, error)) {
        std::fprintf(stderr, "velora-cli registry: %s\n", error.c_str());
        return kExitFailure;
    }
    // The criteria go into the request only when at least one criterion was given, be it an option
    // with a value here or a flag in the loop below. Otherwise the request keeps its default.
    for (const std::string& option : criteriaValueOptions())
        if (!parsed.option(option).empty())
            request.criteria = criteria;
    for (const std::string& flag : criteriaFlagOptions())
        if (parsed.has(flag))
            request.criteria = criteria;

    const std::unique_ptr<DoseRegistry> registry =
        openRegistry(parsed.option("--registry"), request.configFile, "registry");
    if (!registry)
        return kExitFailure;
    RegistryCounts counts;
    if (!registry->counts(counts, &error)) {
        std::fprintf(stderr, "velora-cli registry: %s\n", error.c_str());
        return kExitFailure;
    }
    std::printf("registry: %s\nstudies: %lld\nreports: %lld\nirradiation events: %lld\n",
                registry->location().displayName().c_str(), counts.studies, counts.reports, counts.events);
    for (const auto& [name, reports] : counts.reportsByType)
        std::printf("reports of %s: %lld\n", name.c_str(), reports);
    // Without a first study date, as a registry without studies would have, the span is left out.
    if (!counts.firstStudyDate.empty())
        std::printf("study dates: %s to %s\n", counts.firstStudyDate.c_str(), counts.lastStudyDate.c_str());
    // Sends the counts out before the survey, which may take long; output to a pipe or file would
    // otherwise stay in the buffer until then.
    std::fflush(stdout);
    if (request.outputFile.empty())
        return kExitOk;

    // The survey names the registry as its source, since there is no input file to name.
    request.sourceName = registry->location().displayName();
    // Hands the survey a way to fetch reports instead of the reports: it passes in take, which
    // gets one part of up to kReportsPerPart reports at a time. The criteria here are empty
    // because the user's travel in the request.
    const ReportParts parts = [&](const std::function<void(Workspace&)>& take, std::string* why) {
        return registry->forEachPart(
            type, QueryCriteria{}, kReportsPerPart,
            [&](Workspace& part) {
                take(part);
                return true;
            },
            why);
    };
    ExportResult result;
    if (!ExportSurveyInParts(request, type, parts, &error, &result)) {
        std::fprintf(stderr, "velora-cli registry: %s\n", error.c_str());
        return kExitFailure;
    }
    // A warning, not a failure: the workbook has been written by now. It is given only when a
    // configuration was named, so a missing default one passes silently.
    if (!result.configLoaded && !request.configFile.empty())
        std::fprintf(stderr, "velora-cli registry: configuration %s not loaded, every column exported\n",
                     request.configFile.c_str());
    return kExitOk;
}

int runExportCommand(std::vector<std::string> args) {
    // Answered before an option is taken out or the registry opened, so that help works without a
    // database.
    if (hasFlag(args, "--help", "-h")) {
        std::fputs(kRegistryHelp.c_str(), stdout);
        return kExitOk;
    }
    // --registry leaves args for good, because args is the base of what is handed to runExport
    // later.
    const std::string given = takeOption(args, "--registry");
    bool badType = false;
    const SrType type = exportType(args, badType);
    if (badType)
        return usageError("unknown type (ct, xray or mammo)");
    // A second copy to look into: -o and --config are read from it here and stay in args, where
    // the export reads them again.
    std::vector<std::string> copy = args;
    if (takeOption(copy, "-o").empty())
        return usageError("no output file given (-o OUT)");
    const std::unique_ptr<DoseRegistry> registry =
        openRegistry(given, takeOption(copy, "--config"), "registry");
    if (!registry)
        return kExitFailure;
    // The export's own checks and messages, over the registry's reports read part by part.
    std::vector<std::string> exportArgs = args;
    // The type is already settled and goes along in source, and a source name from the user gives
    // way to that of the registry. The returned values are not needed.
    takeOption(exportArgs, "--type");
    takeOption(exportArgs, "--source-name");
    exportArgs.insert(exportArgs.end(), {"--source-name", registry->location().displayName()});
    ExportSource source;
    source.type = type;
    // Captures by reference, which holds because runExport is called below while registry and type
    // are still in scope.
    source.exportTo = [&](const ExportRequest& request, std::string* error, ExportResult* result) {
        const auto parts = [&](DoseRegistry::PartOrder order) {
            // order is captured by value since it is a parameter of the outer lambda, gone when
            // the returned one is called; a reference to it would dangle.
            return [&registry, type, order](const std::function<void(Workspace&)>& take, std::string* why) {
                return registry->forEachPart(
                    type, QueryCriteria{}, kReportsPerPart,
                    [&](Workspace& part) {
                        take(part);
                        return true;
                    },
                    why, order);
            };
        };
        // The same reports are offered in two orders, by study and as added, so the export can use
        // the one its layout needs without sorting the whole registry in memory.
        return ExportInParts(request, type, parts(DoseRegistry::PartOrder::ByStudy),
                             parts(DoseRegistry::PartOrder::AsAdded), error, result);
    };
    return runExport(exportArgs, source);
}

} // namespace

// Splits off the verb and hands the rest to its function. The test for empty has to come first, as
// front() needs an element. Help is answered here for the bare command; after a verb, the
// functions above answer it themselves.
int runRegistry(const std::vector<std::string>& args) {
    if (args.empty())
        return usageError("give add, export or stats");
    const std::string& verb = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (verb == "--help" || verb == "-h") {
        std::fputs(kRegistryHelp.c_str(), stdout);
        return kExitOk;
    }
    if (verb == "add")
        return runAdd(rest);
    if (verb == "export")
        return runExportCommand(rest);
    if (verb == "stats")
        return runStats(rest);
    return usageError("unknown registry command '" + verb + "' (add, export or stats)");
}
