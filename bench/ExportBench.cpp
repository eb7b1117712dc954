// Spreadsheet export speed and memory (summary, details and survey
// templates): a workspace of many CT reports is
// exported (the dose-report file read and the workbook written, as
// velora-cli export does) and compared with writing the workspace's
// dose-report file in the same run; the memory the export needs beyond the
// workspace it reads is compared with the workspace's own.
//
// Each export runs in a fresh child process, so that neither the time nor
// the peak memory carries anything of the rounds before.
#include "BenchGoal.h"
#include "BenchProcess.h"
#include "BenchRounds.h"
#include "ReplicatedFile.h"
#include "WorkspaceBenchOptions.h"
#include "dicom/SessionManager.h"
#include "dose/AttributeList.h"
#include "dose/SrType.h"
#include "export/SpreadsheetExport.h"
#include "shell/Log.h"
#include "workspace/DoseReportFile.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const unsigned kSeed = 20261222u;

void startUp() {
    writeLog(1, "export benchmark\n");
    SelectSrType(SrType::Ct);
}

ExportRequest requestFor(const std::string& in, const std::string& out, const std::string& layout) {
    ExportRequest request;
    request.reportFile = in;
    request.outputFile = out;
    // No configuration: every column of the dictionary, the widest Details sheet.
    request.configFile = out + ".no-config.xml";
    request.layout = layout == "details"  ? ExportTemplate::Details
                     : layout == "survey" ? ExportTemplate::Survey
                                          : ExportTemplate::Summary;
    return request;
}

// The child of one export, in a process that did nothing else but a small
// export that sets up every one-time table: reads the file into a workspace,
// then writes the workbook from it. Prints the read and write times, the
// workspace's memory (VmRSS after the read less before), the write's peak
// beyond that (kB), and the rows written.
int measureExport(const std::string& in, const std::string& out, const std::string& layout,
                  const std::string& warmUp) {
    startUp();
    std::string error;
    ExportSpreadsheet(requestFor(warmUp, out, layout), &error);
    malloc_trim(0);
    const long before = statusField("VmRSS");
    auto start = std::chrono::steady_clock::now();
    SessionManager workspace;
    const bool read = ReadDoseReportFile(in, workspace);
    drainBenchMessages();
    const double readTime = seconds(start);
    malloc_trim(0);
    const long afterRead = statusField("VmRSS");
    // The peak from here on: writing 5 to clear_refs resets VmHWM.
    std::ofstream("/proc/self/clear_refs") << "5";
    ExportResult result;
    AttributeList everything;
    everything.AssignDictionary(SrType::Ct);
    start = std::chrono::steady_clock::now();
    const bool ok = read && ExportWorkspace(workspace, SrType::Ct, everything, requestFor(in, out, layout),
                                            &error, &result);
    const double writeTime = seconds(start);
    std::printf("%.6f %.6f %ld %ld %lld\n", readTime, writeTime, afterRead - before,
                statusField("VmHWM") - afterRead, result.rows);
    if (!ok)
        std::fprintf(stderr, "velora-bench-export: %s\n", error.c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The child of a measurement.
    if (argc > 5 && std::string(argv[1]) == "--measure-export")
        return measureExport(argv[2], argv[3], argv[4], argv[5]);
    WorkspaceBenchOptions options;
    if (!options.parse(argc, argv, "velora-bench-export", "export-bench"))
        return 2;
    startUp();

    const fs::path folder = options.folder();
    std::error_code ignored;
    const std::string savedPath = (folder / "saved.xml").string();
    const std::string outPath = (folder / "out.xlsx").string();
    std::string modelsPath, bigPath;
    std::size_t models = 0;
    if (!writeBenchWorkspace(options, kSeed, modelsPath, bigPath, models))
        return 1;
    const double megabytes = static_cast<double>(fs::file_size(bigPath, ignored)) / 1e6;
    std::printf(
        "workspace: %d CT reports (copies of %zu imported ones), dose-report file %.1f MB, best of %d "
        "rounds\n",
        options.reports, models, megabytes, options.rounds);

    // The baseline: the window writes this file before every export.
    BenchRounds saveRounds;
    {
        auto workspace = std::make_unique<SessionManager>();
        ReadDoseReportFile(bigPath, *workspace);
        drainBenchMessages();
        for (int round = 0; round < options.rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            const bool saved = SaveDoseReportFile(savedPath, *workspace);
            saveRounds.add(seconds(start));
            drainBenchMessages();
            if (!saved) {
                std::fprintf(stderr, "velora-bench-export: SaveDoseReportFile failed\n");
                return 1;
            }
        }
    }
    std::printf("write the dose-report file (SaveDoseReportFile): %7.3f s\n", saveRounds.best());

    bool ok = true;
    std::string answer;
    for (const char* layout : {"summary", "details", "survey"}) {
        BenchRounds readRounds, writeRounds;
        long workspaceKb = 0, worstExtraKb = 0;
        long long written = 0;
        bool failed = false;
        for (int round = 0; round < options.rounds; ++round) {
            answer.clear();
            double readTime = 0, writeTime = 0;
            long held = 0, extra = 0;
            const int status = runProcess(
                {"/proc/self/exe", "--measure-export", bigPath, outPath, layout, modelsPath}, &answer);
            if (status != 0 || std::sscanf(answer.c_str(), "%lf %lf %ld %ld %lld", &readTime, &writeTime,
                                           &held, &extra, &written) != 5) {
                std::printf("export %s: the measuring process failed (status %d)\n", layout, status);
                failed = true;
                break;
            }
            readRounds.add(readTime);
            writeRounds.add(writeTime);
            workspaceKb = std::max(workspaceKb, held);
            worstExtraKb = std::max(worstExtraKb, extra);
        }
        if (failed || workspaceKb <= 0) {
            ok = false;
            continue;
        }
        const double xlsxMb = static_cast<double>(fs::file_size(outPath, ignored)) / 1e6;
        const double workspaceMb = static_cast<double>(workspaceKb) * 1024.0 / 1e6;
        const double extraMb = static_cast<double>(worstExtraKb) * 1024.0 / 1e6;
        std::printf("export %s: %lld rows, workbook %.1f MB; reading the file %.3f s (no goal), writing the "
                    "workbook %.3f s\n",
                    layout, written, xlsxMb, readRounds.best(), writeRounds.best());
        std::printf("export %s: workspace %.1f MB, the writing's peak beyond it %.1f MB\n", layout,
                    workspaceMb, extraMb);
        printSpread({{"save", &saveRounds}, {"read", &readRounds}, {"write", &writeRounds}});
        const std::string timeLabel =
            std::string("export ") + layout + " workbook write / dose-report file write";
        const std::string memoryLabel =
            std::string("export ") + layout + " peak beyond the workspace / workspace";
        // The survey is its statistics alone: no slower than saving the file. The
        // details sheet has seven times the summary's rows.
        const double timeGoal = std::strcmp(layout, "survey") == 0    ? 1.0
                                : std::strcmp(layout, "details") == 0 ? 4.0
                                                                      : 2.0;
        ok = printAtMost(timeLabel.c_str(), writeRounds.best() / saveRounds.best(), timeGoal) && ok;
        ok = printAtMost(memoryLabel.c_str(), extraMb / workspaceMb, 1.0) && ok;
        std::fflush(stdout);
    }
    if (!options.keep)
        for (const std::string& path : {bigPath, savedPath, outPath, modelsPath})
            fs::remove(path, ignored);
    return ok ? 0 : 3;
}
