// Import speed, against a bare DCMTK baseline that only loads, reads and
// walks the same files:
// - LoadFile of every file of a corpus (vendor files and generated ones);
// - the batch import of a larger corpus into a fresh workspace, on this
//   thread only and on one thread per core.
// Rounds alternate between the sides so that drift of the shared machine
// hits them all; the best round of each is compared.
#include "BenchCorpus.h"
#include "BenchGoal.h"
#include "BenchProcess.h"
#include "BenchRounds.h"
#include "ReplicatedFile.h"
#include "SrPresets.h"
#include "SrWriter.h"
#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "extract/DoseReportReader.h"
#include "model/CreateDoseReport.h"
#include "model/DoseReport.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"
#include "workspace/ImportSrFiles.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmsr/dsrdncsr.h>
#include <dcmtk/dcmsr/dsrdoc.h>

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const unsigned kSeed = 20261220u;

const size_t kReadFlags = DSRTypes::RF_acceptUnknownRelationshipType |
                          DSRTypes::RF_acceptInvalidContentItemValue |
                          DSRTypes::RF_ignoreRelationshipConstraints | DSRTypes::RF_ignoreContentItemErrors |
                          DSRTypes::RF_skipInvalidContentItems;

// Load, read and visit every node, touching what any walker must touch.
std::size_t baseline(const std::string& path) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad())
        return 0;
    DSRDocument document;
    if (document.read(*file.getDataset(), kReadFlags).bad())
        return 0;
    std::size_t visited = 0;
    DSRDocumentTreeNodeCursor cursor;
    if (document.getTree().getCursorToRootNode(cursor) && cursor.isValid()) {
        do {
            const DSRDocumentTreeNode* node = cursor.getNode();
            if (!node)
                break;
            visited += node->getValueType() + node->getConceptName().getCodeMeaning().size();
        } while (cursor.iterate(OFTrue));
    }
    return visited;
}

std::size_t ours(const std::string& path) {
    auto report = CreateDoseReport(GetCurrentSrType());
    return LoadDoseReportFile(path, *report) ? 1 : 0;
}

template <typename F> double timeRound(const std::vector<std::string>& files, F&& work, std::size_t& sink) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& file : files)
        sink += work(file);
    return seconds(start);
}

struct ImportRun {
    double seconds = 0;
    ImportCounts counts;
    int rows = 0;
};

// Only the import itself is timed; the workspace is destroyed before the
// next run so that no run pays for another's memory.
ImportRun importOnce(const std::vector<std::string>& files, unsigned threads) {
    ImportRun run;
    auto workspace = std::make_unique<SessionManager>();
    const QueryCriteria criteria;
    const auto start = std::chrono::steady_clock::now();
    ImportSrFiles(files, criteria, *workspace, &run.counts, threads);
    run.seconds = seconds(start);
    drainBenchMessages();
    run.rows = workspace->rowCount();
    workspace.reset();
    return run;
}

void printRate(const std::string& label, double files, double seconds) {
    std::printf("%-50s %8.1f files/s  %7.2f s\n", (label + ":").c_str(), files / seconds, seconds);
}

bool sameResult(const ImportRun& a, const ImportRun& b) {
    return a.rows == b.rows && a.counts.loaded == b.counts.loaded && a.counts.filtered == b.counts.filtered &&
           a.counts.invalid == b.counts.invalid;
}

// The page cache, not the disk, should feed every round alike.
void readThrough(const std::vector<std::string>& files) {
    std::vector<char> buffer(1 << 16);
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
            ;
    }
}

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

// The vendor files and the first `generated` files of the generated corpus.
std::vector<std::string> corpusOf(const std::vector<std::string>& vendor,
                                  const std::vector<std::string>& generated, int count) {
    std::vector<std::string> files = vendor;
    files.insert(files.end(), generated.begin(),
                 generated.begin() +
                     static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, generated.size())));
    std::sort(files.begin(), files.end());
    return files;
}

bool loadFileBench(const std::vector<std::string>& files, std::size_t vendorCount, int rounds,
                   std::size_t& sink) {
    // Warm the page cache and DCMTK's dictionary before measuring.
    timeRound(files, baseline, sink);
    timeRound(files, ours, sink);

    BenchRounds baselineRounds, oursRounds;
    for (int round = 0; round < rounds; ++round) {
        baselineRounds.add(timeRound(files, baseline, sink));
        oursRounds.add(timeRound(files, ours, sink));
    }
    const double bestBaseline = baselineRounds.best(), bestOurs = oursRounds.best();
    const double n = static_cast<double>(files.size());
    std::printf("corpus: %zu files (%zu vendor, %zu generated), best of %d rounds\n", files.size(),
                vendorCount, files.size() - vendorCount, rounds);
    std::printf("baseline (DCMTK load + read + walk): %8.1f files/s\n", n / bestBaseline);
    std::printf("LoadFile (extraction into reports):  %8.1f files/s\n", n / bestOurs);
    printSpread({{"baseline", &baselineRounds}, {"LoadFile", &oursRounds}});
    return printAtMost("time ratio ours/baseline", bestOurs / bestBaseline, 1.0);
}

bool batchImportBench(const std::vector<std::string>& files, std::size_t vendorCount, int rounds,
                      std::size_t& sink) {
    const int cores = usableCores();
    const unsigned poolThreads = std::max(1u, std::thread::hardware_concurrency());
    std::printf(
        "\nbatch import: %zu files (%zu vendor, %zu generated), best of %d rounds, CT, default criteria\n",
        files.size(), vendorCount, files.size() - vendorCount, rounds);
    std::printf("cores: %d usable (threads=0 starts %u loaders)\n", cores, poolThreads);
    std::fflush(stdout);
    readThrough(files);

    BenchRounds baselineRounds, singleRounds, poolRounds;
    bool consistent = true;
    ImportRun first;
    for (int round = 0; round < rounds; ++round) {
        // Odd rounds swap the two single-thread sides, so that neither always
        // follows the pool's run.
        ImportRun single;
        if (round % 2 == 0) {
            baselineRounds.add(timeRound(files, baseline, sink));
            single = importOnce(files, 1);
        } else {
            single = importOnce(files, 1);
            baselineRounds.add(timeRound(files, baseline, sink));
        }
        const ImportRun pool = importOnce(files, 0);
        singleRounds.add(single.seconds);
        poolRounds.add(pool.seconds);
        if (round == 0)
            first = single;
        consistent = consistent && sameResult(first, single) && sameResult(first, pool);
    }
    const double bestBaseline = baselineRounds.best();
    const double bestSingle = singleRounds.best(), bestPool = poolRounds.best();

    const double n = static_cast<double>(files.size());
    std::printf("imported: %d loaded, %d filtered, %d invalid, %d rows%s\n", first.counts.loaded,
                first.counts.filtered, first.counts.invalid, first.rows,
                consistent ? ", alike in every run" : "; RUNS DIFFER");
    printRate("(a) baseline, 1 thread (DCMTK load + read + walk)", n, bestBaseline);
    printRate("(b) ImportSrFiles threads=1", n, bestSingle);
    printRate("(c) ImportSrFiles threads=0 (" + std::to_string(poolThreads) + " threads)", n, bestPool);
    std::printf("(b) and (c) each include the import's fixed 200 ms pause before the merge\n");
    printSpread({{"(a)", &baselineRounds}, {"(b)", &singleRounds}, {"(c)", &poolRounds}});
    bool ok = printAtMost("import time ratio (b)/(a)", bestSingle / bestBaseline, 1.10);
    const double speedUp = bestSingle / bestPool;
    if (cores >= 8)
        ok = printAtLeast("import speed-up of the pool over one thread (b)/(c)", speedUp, 6.0,
                          " on 8 or more cores") &&
             ok;
    else
        std::printf(
            "import speed-up of the pool over one thread (b)/(c): %.3f (goal >= 6.00 on 8 or more cores) "
            "not applicable: %d cores\n",
            speedUp, cores);
    // The pause is the same 200 ms on both sides; without it the loaders' own scaling shows.
    std::printf("speed-up of the pool over one thread without the pause, (b-0.2)/(c-0.2): %.2f (no goal)\n",
                (bestSingle - 0.2) / (bestPool - 0.2));
    std::printf("speed-up of the pool over the baseline, (a)/(c): %.2f (no goal)\n", bestBaseline / bestPool);
    return ok && consistent;
}

// A CT report of the given number of acquisitions.
std::string writeManyEventFile(const std::string& folder, int events) {
    SrCtOptions options;
    options.acquisitions.assign(static_cast<std::size_t>(events), SrCtAcquisition{});
    options.totalEvents = std::to_string(events);
    SrHeader header;
    header.patientId = "PEAK" + std::to_string(events);
    header.patientName = "Peak^Memory";
    header.studyDate = "20240305";
    header.studyTime = "101500";
    std::filesystem::create_directories(folder);
    std::string path =
        (std::filesystem::path(folder) / ("ct-" + std::to_string(events) + "-events.dcm")).string();
    std::string error;
    if (!writeDoseSr(path, header, makeCtReport(options), &error))
        throw std::runtime_error("cannot write " + path + ": " + error);
    return path;
}

// Resets the high-water mark, so that the next peak is that of what follows.
void resetPeak() {
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// The child process of the peak measurement: imports a small file to set up
// every one-time table, then reads the measured one into a report on this
// thread, then imports it into a workspace; prints VmRSS before and after
// and the peak in between (kB) of each, and the rows kept.
int measureImportPeak(const std::string& path, const std::string& warmUpPath) {
    writeLog(1, "import peak memory: %s\n", path.c_str());
    dcmEnableVRCheckerForStringValues.set(OFFalse);
    SelectSrType(SrType::Ct);
    const QueryCriteria criteria;
    {
        SessionManager warm;
        ImportSrFiles({warmUpPath}, criteria, warm, nullptr, 1);
        drainBenchMessages();
    }
    malloc_trim(0);
    long readBefore = 0, readAfter = 0, readPeak = 0;
    {
        resetPeak();
        readBefore = statusField("VmRSS");
        auto report = CreateDoseReport(GetCurrentSrType());
        LoadDoseReportFile(path, *report);
        readPeak = statusField("VmHWM");
        malloc_trim(0);
        readAfter = statusField("VmRSS");
    }
    malloc_trim(0);
    resetPeak();
    const long before = statusField("VmRSS");
    SessionManager workspace;
    ImportSrFiles({path}, criteria, workspace, nullptr, 1);
    drainBenchMessages();
    malloc_trim(0);
    const long after = statusField("VmRSS");
    int rows = 0;
    for (const auto& session : workspace.sessions())
        for (const auto& report : session->reports())
            rows += report->LineCount(true, false);
    std::printf("%ld %ld %ld %d %ld %ld %ld\n", before, after, statusField("VmHWM"), rows, readBefore,
                readAfter, readPeak);
    return 0;
}

// What reading one file takes at its peak beyond what its report keeps, for
// a file of few events and one of many; and the same for the whole import
// of it into a workspace, whose one-copy check of events across the
// workspace needs room for every event the workspace holds.
bool importPeakBench(const std::string& corpusDir) {
    const std::string folder = (std::filesystem::path(corpusDir) / "peak").string();
    const int counts[] = {100, 4000};
    std::vector<std::string> paths;
    try {
        for (const int events : counts)
            paths.push_back(writeManyEventFile(folder, events));
    } catch (const std::exception& error) {
        std::printf("import peak memory: %s\n", error.what());
        return false;
    }
    std::printf("\nimport peak memory: one CT file on one thread, in a process of its own\n");
    bool ok = true;
    double readTransient[2] = {0, 0}, importTransient[2] = {0, 0};
    const auto megabytes = [](long kilobytes) { return static_cast<double>(kilobytes) * 1024.0 / 1e6; };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string answer;
        const int status =
            runProcess({"/proc/self/exe", "--measure-import-peak", paths[i], paths[0]}, &answer);
        long before = 0, after = 0, peak = 0, readBefore = 0, readAfter = 0, readPeak = 0;
        int rows = 0;
        if (status != 0 || std::sscanf(answer.c_str(), "%ld %ld %ld %d %ld %ld %ld", &before, &after, &peak,
                                       &rows, &readBefore, &readAfter, &readPeak) != 7) {
            std::printf("import peak memory: the measuring process failed (status %d)\n", status);
            return false;
        }
        std::error_code ignored;
        const double fileMb = static_cast<double>(std::filesystem::file_size(paths[i], ignored)) / 1e6;
        readTransient[i] = megabytes(readPeak - readBefore) - megabytes(readAfter - readBefore);
        importTransient[i] = megabytes(peak - before) - megabytes(after - before);
        std::printf("%d events (%d rows), %.1f MB file: read: peak %.2f MB above the start, %.2f MB kept, "
                    "%.2f MB beyond what is kept; import into a workspace: %.2f MB kept, %.2f MB beyond\n",
                    counts[i], rows, fileMb, megabytes(readPeak - readBefore),
                    megabytes(readAfter - readBefore), readTransient[i], megabytes(after - before),
                    importTransient[i]);
        ok = ok && rows == counts[i];
    }
    // Bounded per file: many events may not take more beyond what is kept than few do.
    ok = printAtMost("file read peak beyond what is kept, 4000 events / 100 events",
                     readTransient[1] / std::max(readTransient[0], 0.1), 1.5) &&
         ok;
    std::printf("import peak beyond what is kept, 4000 events / 100 events: %.2f (no goal: the workspace's "
                "one-copy check holds every event UID of the workspace)\n",
                importTransient[1] / std::max(importTransient[0], 0.1));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3 && std::string(argv[1]) == "--measure-import-peak")
        return measureImportPeak(argv[2], argv[3]);
    int loadGenerated = 2000;
    int importFiles = 10000;
    int rounds = 5;
    int importRounds = 3;
    std::string corpusDir = (std::filesystem::temp_directory_path() / "velora-bench-corpus").string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc)
            importFiles = std::atoi(argv[++i]);
        else if (arg == "--load-files" && i + 1 < argc)
            loadGenerated = std::atoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--import-rounds" && i + 1 < argc)
            importRounds = std::atoi(argv[++i]);
        else if (arg == "--corpus" && i + 1 < argc)
            corpusDir = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: velora-bench-import [--files N] [--load-files N] [--rounds R] "
                         "[--import-rounds R] [--corpus DIR]\n"
                         "  --files          files of the batch import, vendor ones included (10000)\n"
                         "  --load-files     generated files of the LoadFile measurement (2000)\n"
                         "  --rounds         rounds of the LoadFile measurement (5)\n"
                         "  --import-rounds  rounds of the batch import (3)\n");
            return 2;
        }
    }
    loadGenerated = std::max(loadGenerated, 0);
    rounds = std::max(rounds, 1);
    importRounds = std::max(importRounds, 1);

    // Opens the log, so the toolkit's warnings about the vendor files go
    // there for both sides alike.
    writeLog(1, "import benchmark: %d generated files, %d import files\n", loadGenerated, importFiles);
    // Same settings for both sides: the reader turns the per-character VR
    // check off, so the baseline does too.
    dcmEnableVRCheckerForStringValues.set(OFFalse);
    SelectSrType(SrType::Ct);

    std::vector<std::string> vendor;
    std::vector<std::string> loadCorpus, importCorpus;
    try {
        vendor = vendorFiles();
        const int importGenerated = std::max(0, importFiles - static_cast<int>(vendor.size()));
        // One corpus, the smaller measurement reading its first files.
        const std::vector<std::string> generated =
            cachedCorpus(corpusDir, std::max(loadGenerated, importGenerated), kSeed, SrCorpusKind::Mixed);
        loadCorpus = corpusOf(vendor, generated, loadGenerated);
        importCorpus = corpusOf(vendor, generated, importGenerated);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velora-bench-import: %s\n", error.what());
        return 1;
    }

    std::size_t sink = 0;
    bool ok = loadFileBench(loadCorpus, vendor.size(), rounds, sink);
    std::fflush(stdout);
    ok = batchImportBench(importCorpus, vendor.size(), importRounds, sink) && ok;
    std::fflush(stdout);
    ok = importPeakBench(corpusDir) && ok;
    if (sink == 0)
        return 1;
    return ok ? 0 : 3;
}
