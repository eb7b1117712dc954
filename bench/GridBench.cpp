// The result grid with a large workspace: how soon a refresh paints its
// first rows, how long the window's event loop stalls while the rest is
// filled, what the grid adds per report, how long one screen takes to paint
// while scrolling, and opening a large dose-report file into the window
// against reading it alone. Runs on the offscreen platform.
#include "BenchGoal.h"
#include "BenchRounds.h"
#include "ReplicatedFile.h"
#include "dicom/SessionManager.h"
#include "dose/SrType.h"
#include "shell/Log.h"
#include "ui/ReportWindow.h"
#include "ui/grid/CVeloraCtrl.h"
#include "workspace/DoseReportFile.h"

#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const unsigned kSeed = 20261222u;

double millisecondsSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

std::size_t heapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// Runs the event loop until the window has filled every row; returns the
// longest time between two turns of the loop, in milliseconds.
double longestStallWhileFilling(ReportWindow& window) {
    QElapsedTimer sinceTurn;
    sinceTurn.start();
    double longest = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, millisecondsSince(sinceTurn));
        sinceTurn.restart();
    });
    probe.start();
    while (window.isFillingRows())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return longest;
}

} // namespace

int main(int argc, char** argv) {
    int reports = 100000;
    int fileReports = 50000;
    int templates = 200;
    int rounds = 3;
    std::string corpusDir = "bench-corpus";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reports" && i + 1 < argc)
            reports = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--file-reports" && i + 1 < argc)
            fileReports = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--templates" && i + 1 < argc)
            templates = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--corpus" && i + 1 < argc)
            corpusDir = argv[++i];
        else {
            std::fprintf(stderr, "usage: velora-bench-grid [--reports N] [--file-reports N] [--templates N] "
                                 "[--rounds R] [--corpus DIR]\n");
            return 2;
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    writeLog(1, "grid benchmark\n");
    SelectSrType(SrType::Ct);

    const fs::path folder = fs::path(corpusDir) / "grid-bench";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const std::string models = (folder / "models.xml").string();
    const std::string large = (folder / "workspace.xml").string();
    const std::string fileToOpen = (folder / "open.xml").string();
    std::string error;
    if (!writeReplicatedReportFile(corpusDir, kSeed, templates, reports, models, large, &error) ||
        !writeReplicatedReportFile(corpusDir, kSeed, templates, fileReports, models, fileToOpen, &error)) {
        std::fprintf(stderr, "velora-bench-grid: %s\n", error.c_str());
        return 1;
    }

    ReportWindow::Options options;
    options.configPath = (folder / "velora_conf.xml").string();
    options.startNetwork = false;
    bool allMet = true;

    {
        ReportWindow window(options);
        window.resize(1600, 1000);
        window.show();
        QCoreApplication::processEvents();
        if (!ReadDoseReportFile(large, window.workspace())) {
            std::fprintf(stderr, "velora-bench-grid: cannot read %s\n", large.c_str());
            return 1;
        }
        drainBenchMessages();
        const int rows = window.workspace().rowCount();
        std::printf("grid: %d reports (copies of %d generated CT reports), %d columns\n", rows, templates,
                    window.grid()->columnCount());

        const std::size_t heapBefore = heapInUse();
        QElapsedTimer timer;
        timer.start();
        window.refreshGrid();
        window.grid()->viewport()->repaint();
        const double firstPaint = millisecondsSince(timer);
        const double stall = longestStallWhileFilling(window);
        const double fill = millisecondsSince(timer);
        const double perReport = static_cast<double>(heapInUse() - std::min(heapInUse(), heapBefore)) / rows;
        std::printf("whole fill of %d rows: %.0f ms\n", rows, fill);
        allMet &= printAtMost("refreshGrid to the first painted rows (ms)", firstPaint, 50);
        allMet &= printAtMost("longest stall of the event loop during the fill (ms)", stall, 50);
        allMet &= printAtMost("memory the grid adds per report (bytes)", perReport, 64);

        // One screen after another, from the top to the bottom.
        QScrollBar* bar = window.grid()->verticalScrollBar();
        BenchRounds paint;
        double worst = 0;
        int screens = 0;
        for (int value = bar->minimum(); value <= bar->maximum() && screens < 400;
             value += std::max(1, (bar->maximum() - bar->minimum()) / 400), ++screens) {
            bar->setValue(value);
            QElapsedTimer one;
            one.start();
            window.grid()->viewport()->repaint();
            const double took = millisecondsSince(one);
            paint.add(took / 1000.0);
            worst = std::max(worst, took);
        }
        std::printf("scrolling: %d screens, worst %.2f ms\n", screens, worst);
        allMet &= printAtMost("time to paint one screen while scrolling (ms, best)", paint.best() * 1000.0, 16);
        allMet &= printAtMost("time to paint one screen while scrolling (ms, worst)", worst, 16);
    }

    // Opening a file into the window against reading it alone.
    BenchRounds alone, intoWindow;
    for (int round = 0; round < rounds; ++round) {
        {
            SessionManager workspace;
            const auto start = std::chrono::steady_clock::now();
            ReadDoseReportFile(fileToOpen, workspace);
            alone.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            drainBenchMessages();
        }
        ReportWindow window(options);
        window.resize(1600, 1000);
        window.show();
        QCoreApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        window.loadFile(QString::fromStdString(fileToOpen));
        while (window.isFillingRows())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        window.grid()->viewport()->repaint();
        intoWindow.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        drainBenchMessages();
    }
    std::printf("open %d reports: ReadDoseReportFile %.3f s, into the grid %.3f s\n", fileReports, alone.best(),
                intoWindow.best());
    printSpread({{"read alone", &alone}, {"into the grid", &intoWindow}});
    allMet &= printAtMost("opening a dose-report file into the grid / ReadDoseReportFile alone",
                          intoWindow.best() / alone.best(), 1.2);
    return allMet ? 0 : 3;
}
