// Dose-report file speed and size: a workspace of many reports is saved and
// opened again; opening is compared with xmllint streaming through the same
// file, and the memory the opened workspace holds with the file's size.
//
// The workspace is made quickly: a few hundred generated CT files are
// imported and saved once, and their DoseInfo elements are repeated with
// new UIDs into one large file, which is then opened.
#include "BenchCorpus.h"
#include "BenchGoal.h"
#include "BenchProcess.h"
#include "BenchRounds.h"
#include "ReplicatedFile.h"
#include "SrPresets.h"
#include "WorkspaceBenchOptions.h"
#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"
#include "workspace/DoseReportFile.h"
#include "workspace/ImportSrFiles.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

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

const unsigned kSeed = 20261221u;

// What a plain writer pays for the same bytes: one write and the fsync that
// a safe save needs too.
double plainWrite(const std::string& path, const std::string& bytes) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0)
            break;
        done += static_cast<std::size_t>(wrote);
    }
    ::fsync(fd);
    ::close(fd);
    return done == bytes.size() ? seconds(start) : -1;
}

void startUp() {
    // Opens the log, so what the import and the parser log goes there.
    writeLog(1, "file benchmark\n");
    SelectSrType(SrType::Ct);
}

// The child process of the memory measurement: opens the file in a process
// that did nothing else, after a small file has set up every one-time
// table; prints VmRSS before and after and the peak (kB), and the rows.
int measureMemory(const std::string& path, const std::string& warmUpPath) {
    startUp();
    {
        SessionManager warm;
        ReadDoseReportFile(warmUpPath, warm);
        drainBenchMessages();
    }
    malloc_trim(0);
    const long before = statusField("VmRSS");
    SessionManager workspace;
    const bool opened = ReadDoseReportFile(path, workspace);
    drainBenchMessages();
    malloc_trim(0);
    const long after = statusField("VmRSS");
    std::printf("%ld %ld %ld %d\n", before, after, statusField("VmHWM"), workspace.rowCount());
    return opened ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The child of a measurement.
    if (argc > 3 && std::string(argv[1]) == "--measure-memory")
        return measureMemory(argv[2], argv[3]);
    WorkspaceBenchOptions options;
    if (!options.parse(argc, argv, "velora-bench-file", "file-bench"))
        return 2;
    startUp();

    const fs::path folder = options.folder();
    std::error_code ignored;
    const std::string savedPath = (folder / "saved.xml").string();
    const std::string plainPath = (folder / "plain.xml").string();
    std::string templatePath, bigPath;
    std::size_t models = 0;
    if (!writeBenchWorkspace(options, kSeed, templatePath, bigPath, models))
        return 1;
    const std::uintmax_t fileSize = fs::file_size(bigPath, ignored);
    const double megabytes = static_cast<double>(fileSize) / 1e6;
    std::printf(
        "dose-report file: %d reports (copies of %zu imported CT reports), %.1f MB, best of %d rounds\n",
        options.reports, models, megabytes, options.rounds);

    // Save: the workspace read from the large file, written again.
    BenchRounds saveRounds, plainRounds;
    {
        auto workspace = std::make_unique<SessionManager>();
        ReadDoseReportFile(bigPath, *workspace);
        drainBenchMessages();
        const int rows = workspace->rowCount();
        if (rows != options.reports)
            std::printf("NOTE: the workspace holds %d reports, not %d\n", rows, options.reports);
        const std::string bytes = readWholeFile(bigPath);
        std::ofstream created{savedPath};
        for (int round = 0; round < options.rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            const bool ok = SaveDoseReportFile(savedPath, *workspace);
            const double took = seconds(start);
            drainBenchMessages();
            if (!ok) {
                std::fprintf(stderr, "velora-bench-file: SaveDoseReportFile failed\n");
                return 1;
            }
            saveRounds.add(took);
            const double plain = plainWrite(plainPath, bytes);
            if (plain > 0)
                plainRounds.add(plain);
        }
        const bool same = readWholeFile(savedPath) == bytes;
        std::printf("saved file: %s\n",
                    same ? "the same bytes as the opened one"
                         : "DIFFERS from the opened one (the copies do not match the format)");
    }
    const double bestSave = saveRounds.best(), bestPlain = plainRounds.best();
    std::printf("save (SaveDoseReportFile):          %7.3f s  %7.1f MB/s\n", bestSave, megabytes / bestSave);
    std::printf("plain write + fsync of the same bytes: %7.3f s  (save/plain %.2f, no goal)\n", bestPlain,
                bestSave / bestPlain);
    std::fflush(stdout);

    // Open, alternating with xmllint.
    const bool haveXmllint = onPath("xmllint");
    BenchRounds openRounds, xmllintRounds;
    bool openOk = true, xmllintOk = haveXmllint;
    for (int round = 0; round < options.rounds; ++round) {
        if (haveXmllint) {
            const auto start = std::chrono::steady_clock::now();
            const int status = runProcess({"xmllint", "--stream", "--noout", bigPath});
            const double took = seconds(start);
            if (status != 0)
                xmllintOk = false;
            xmllintRounds.add(took);
        }
        auto workspace = std::make_unique<SessionManager>();
        const auto start = std::chrono::steady_clock::now();
        openOk = ReadDoseReportFile(bigPath, *workspace) && openOk;
        openRounds.add(seconds(start));
        drainBenchMessages();
        workspace.reset();
    }
    const double bestOpen = openRounds.best(), bestXmllint = xmllintRounds.best();
    std::printf("open (ReadDoseReportFile):          %7.3f s  %7.1f MB/s%s\n", bestOpen, megabytes / bestOpen,
                openOk ? "" : "  FAILED");
    bool ok = openOk;
    if (!haveXmllint) {
        std::printf("xmllint: NOT FOUND (package libxml2-utils); no baseline for the open time\n");
        std::printf("open time ratio ours/xmllint: - (goal <= 1.50) not measured: xmllint missing\n");
        ok = false;
    } else {
        std::printf("xmllint --stream --noout (process): %7.3f s  %7.1f MB/s%s\n", bestXmllint,
                    megabytes / bestXmllint, xmllintOk ? "" : "  FAILED");
        printSpread({{"save", &saveRounds}, {"open", &openRounds}, {"xmllint", &xmllintRounds}});
        ok = printAtMost("open time ratio ours/xmllint", bestOpen / bestXmllint, 1.5) && xmllintOk && ok;
    }
    std::fflush(stdout);

    // Memory, in a process of its own so that nothing of the runs above
    // stays resident.
    std::string answer;
    const int status = runProcess({"/proc/self/exe", "--measure-memory", bigPath, templatePath}, &answer);
    long before = 0, after = 0, peak = 0;
    int rows = 0;
    if (status != 0 || std::sscanf(answer.c_str(), "%ld %ld %ld %d", &before, &after, &peak, &rows) != 4) {
        std::printf("memory: the measuring process failed (status %d)\n", status);
        ok = false;
    } else {
        const double heldMb = static_cast<double>(after - before) * 1024.0 / 1e6;
        std::printf("memory of the opened workspace (VmRSS after - before): %.1f MB for %d reports "
                    "(%.0f bytes per report; peak VmRSS %.1f MB)\n",
                    heldMb, rows, heldMb * 1e6 / std::max(rows, 1), static_cast<double>(peak) * 1024.0 / 1e6);
        ok = printAtMost("memory/file size", heldMb / megabytes, 1.0) && ok;
    }

    if (!options.keep) {
        for (const std::string& path : {bigPath, savedPath, plainPath, templatePath})
            fs::remove(path, ignored);
    }
    return ok ? 0 : 3;
}
