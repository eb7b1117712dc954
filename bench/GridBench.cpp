// The result grid with a large workspace: how soon a refresh paints its
// first rows, how long the window's event loop stalls while the rest is
// filled, what the grid adds per report, how long one screen takes to paint
// while scrolling, how long it stalls while reports arrive through the
// storage SCP and the grid repaints, and opening a large dose-report file
// into the window against reading it alone. Runs on the offscreen platform.
#include "BenchCorpus.h"
#include "BenchGoal.h"
#include "BenchRounds.h"
#include "PeerProcess.h"
#include "ReplicatedFile.h"
#include "dicom/CSessionWrapper.h"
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
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

const unsigned kSeed = 20261222u;

// Nanoseconds divided by 1e6 keep the fraction, which elapsed() with its whole milliseconds would
// drop.
double millisecondsSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Bytes that malloc has handed out and not got back, so the difference of two readings is what was
// allocated and kept in between, whatever pages the process still holds.
std::size_t heapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// The longest time between two turns of the event loop since start(), in
// milliseconds: a zero-interval timer notes each turn.
class StallProbe {
public:
    // A zero interval fires once per turn of the loop, so work that blocks a turn shows up as the
    // gap before the next timeout. With turns at 0, 2, 45 and 47 ms the longest gap is 43 ms.
    StallProbe() {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, millisecondsSince(m_sinceTurn));
            m_sinceTurn.restart();
        });
    }
    // The clock starts before the timer, so the wait for the first turn counts too. The longest
    // gap is not reset here: use a new probe for each measurement.
    void start() {
        m_sinceTurn.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longest() const { return m_longest; }

private:
    // The timer's callback writes the two members above it. Being declared last, the timer is
    // destroyed first, while they still exist.
    QElapsedTimer m_sinceTurn;
    double m_longest = 0;
    QTimer m_timer;
};

// Runs the event loop until the window has filled every row; returns the
// longest time between two turns of the loop, in milliseconds.
double longestStallWhileFilling(ReportWindow& window) {
    StallProbe probe;
    probe.start();
    while (window.isFillingRows())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // A gap is noted only at the turn after it. This extra turn lets the probe record the last
    // piece of the filling.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return probe.longest();
}

// The window with the large workspace and its storage SCP listening; a session that stands for
// a running search takes every report storescu sends. Returns the longest time between two
// turns of the event loop while the reports arrive and the grid repaints every 16 ms, in
// milliseconds; -1 when not every report was kept.
double longestStallWhileStoring(const fs::path& folder, const std::string& workspaceFile,
                                const std::vector<std::string>& files) {
    const int port = testsupport::freeTcpPort();
    const char* const ownTitle = "VELORA_BENCH";
    const char* const senderTitle = "BENCH_SENDER";
    const std::string config = (folder / "velora_scp_conf.xml").string();
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the window gets its path. The two titles and the port are the same values that
    // storescu is given below.
    std::ofstream(config) << "<root><Velora_param AE_Title=\"" << ownTitle << "\" IP_Port=\"" << port
                          << "\" Time_out=\"10\"/><Remote_PACS><SENDER AE_Title=\"" << senderTitle
                          << "\" IP_Addr=\"127.0.0.1\" IP_Port=\"104\"/></Remote_PACS></root>";
    ReportWindow::Options options;
    options.configPath = config;
    ReportWindow window(options);
    window.resize(1600, 1000);
    window.show();
    QCoreApplication::processEvents();
    if (!ReadDoseReportFile(workspaceFile, window.workspace()))
        return -1;
    drainBenchMessages();
    window.refreshGrid();
    // Finish the filling before the probe exists, so that the stall measured later belongs to the
    // arriving reports and the repaints alone.
    while (window.isFillingRows())
        QCoreApplication::processEvents(QEventLoop::AllEvents);

    auto listening = std::make_unique<CSessionWrapper>(SrType::Ct);
    listening->setCriteria(QueryCriteria{});
    // Keep a plain pointer before the ownership moves into the workspace's queue; held() counts
    // the reports through it.
    const CSessionWrapper* session = listening.get();
    window.workspace().setAcceptEverySeries(true);
    {
        // The same lock guards the count in held(). The block releases it before the wait for the
        // port.
        const std::lock_guard<std::mutex> guard(window.workspace().lock());
        window.workspace().enqueue(std::move(listening));
    }
    // Wait up to 10 seconds until the port accepts a connection, since a sender that starts too
    // early would be refused. When the time runs out the sender is started all the same, and
    // missing reports then give -1 at the end.
    const auto listenDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!testsupport::portAccepts(port) && std::chrono::steady_clock::now() < listenDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::vector<std::string> argv{"storescu", "-aet",      senderTitle,         "-aec",
                                  ownTitle,   "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), files.begin(), files.end());
    testsupport::PeerProcess sender;
    if (!sender.start(argv, {}, folder / "storescu.log")) {
        std::fprintf(stderr, "velora-bench-grid: %s\n", sender.error().c_str());
        return -1;
    }
    StallProbe probe;
    int paints = 0;
    QTimer painter;
    painter.setInterval(16);
    // repaint() paints at once, where update() could merge several requests into one. The painting
    // runs inside the event loop, so its time is part of the stalls that the probe sees.
    QObject::connect(&painter, &QTimer::timeout, [&] {
        window.grid()->viewport()->repaint();
        ++paints;
    });
    auto held = [&] {
        const std::lock_guard<std::mutex> guard(window.workspace().lock());
        return session->reportCount();
    };
    QElapsedTimer took;
    took.start();
    probe.start();
    painter.start();
    const int expected = static_cast<int>(files.size());
    // Goes on until the sender has exited and every report is held, because either can happen
    // first. The limit of 300000 ms (five minutes) ends the wait when reports were lost.
    while ((sender.running() || held() < expected) && took.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    probe.stop();
    painter.stop();
    const int kept = held();
    std::printf(
        "storage: %d of %d reports kept through the SCP in %.2f s, the grid of %d reports painted %d times\n",
        kept, expected, millisecondsSince(took) / 1000.0, window.workspace().rowCount(), paints);
    sender.stop();
    drainBenchMessages();
    return kept == expected ? probe.longest() : -1;
}

} // namespace

// Measures the filling and scrolling, then the storage, then the opening of a file. Returns 0 when
// every goal is met, 3 when one is missed, 2 for a wrong command line and 1 when a step could not
// be carried out.
int main(int argc, char** argv) {
    int reports = 100000;
    int fileReports = 50000;
    int templates = 200;
    int rounds = 3;
    std::string corpusDir = "bench-corpus";
    // An option without its value falls through to the usage text. Counts are raised to at least
    // 1, so "0" or a word that atoi reads as 0 still gives a run.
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
    // Qt reads the platform when the application object is created, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program's name, not the benchmark's options. QApplication keeps a reference
    // to this count, so it must live as long as the application.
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
    // Both files repeat the same models: the large one serves the grid and the storage
    // measurement, the other one the opening at the end.
    if (!writeReplicatedReportFile(corpusDir, kSeed, templates, reports, models, large, &error) ||
        !writeReplicatedReportFile(corpusDir, kSeed, templates, fileReports, models, fileToOpen, &error)) {
        std::fprintf(stderr, "velora-bench-grid: %s\n", error.c_str());
        return 1;
    }

    ReportWindow::Options options;
    options.configPath = (folder / "velora_conf.xml").string();
    // The windows made with these options do not listen; the storage measurement builds its own
    // options with a port.
    options.startNetwork = false;
    // Combined with &=, which evaluates its right side even after a miss, so every goal still
    // prints its line.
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

        // Read after the workspace is loaded, so that the reports themselves do not count as the
        // grid's memory.
        const std::size_t heapBefore = heapInUse();
        QElapsedTimer timer;
        // One timer serves both figures: the time of the whole fill includes the first paint. The
        // stall is taken only from the first paint on.
        timer.start();
        window.refreshGrid();
        window.grid()->viewport()->repaint();
        const double firstPaint = millisecondsSince(timer);
        const double stall = longestStallWhileFilling(window);
        const double fill = millisecondsSince(timer);
        // The sizes are unsigned, so min() turns a shrunken heap into 0 instead of a huge number.
        // With 100000 rows, 6.4 MB more heap is just the 64 bytes per report of the goal.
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
        // The step grows with the scroll range to keep the number of screens at 400 or less: a
        // range of 100 moves by 1 and paints 101 screens, a range of 100000 moves by 250 and stops
        // at 400.
        for (int value = bar->minimum(); value <= bar->maximum() && screens < 400;
             value += std::max(1, (bar->maximum() - bar->minimum()) / 400), ++screens) {
            bar->setValue(value);
            QElapsedTimer one;
            one.start();
            window.grid()->viewport()->repaint();
            const double took = millisecondsSince(one);
            // BenchRounds gets seconds, as everywhere else; the goal line below turns them back
            // into milliseconds.
            paint.add(took / 1000.0);
            worst = std::max(worst, took);
        }
        std::printf("scrolling: %d screens, worst %.2f ms\n", screens, worst);
        allMet &=
            printAtMost("time to paint one screen while scrolling (ms, best)", paint.best() * 1000.0, 16);
        allMet &= printAtMost("time to paint one screen while scrolling (ms, worst)", worst, 16);
    }

    {
        const std::vector<std::string> files = cachedCorpus(corpusDir, 500, kSeed, SrCorpusKind::Ct);
        const double stall = longestStallWhileStoring(folder, large, files);
        // A negative result means failure, not a time. Without this check it would pass the upper
        // bound below.
        if (stall < 0) {
            std::fprintf(stderr, "velora-bench-grid: the storage SCP did not keep every report; see %s\n",
                         (folder / "storescu.log").c_str());
            return 1;
        }
        allMet &= printAtMost(
            "longest stall of the event loop while 500 reports arrive through the storage SCP (ms)", stall,
            50);
    }

    // Opening a file into the window against reading it alone.
    BenchRounds alone, intoWindow;
    // Both ways are timed in every round, so that a busy spell of the machine is likely to touch
    // both sides of the ratio.
    for (int round = 0; round < rounds; ++round) {
        {
            // The block frees this workspace before the window loads its own copy of the reports.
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
        // The window is already created and shown, so only loading, filling and the final paint
        // are timed.
        const auto start = std::chrono::steady_clock::now();
        window.loadFile(QString::fromStdString(fileToOpen));
        while (window.isFillingRows())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        window.grid()->viewport()->repaint();
        intoWindow.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        drainBenchMessages();
    }
    std::printf("open %d reports: ReadDoseReportFile %.3f s, into the grid %.3f s\n", fileReports,
                alone.best(), intoWindow.best());
    printSpread({{"read alone", &alone}, {"into the grid", &intoWindow}});
    // Compares the best rounds: when reading alone takes 2.0 s, the window may take up to 2.4 s.
    allMet &= printAtMost("opening a dose-report file into the grid / ReadDoseReportFile alone",
                          intoWindow.best() / alone.best(), 1.2);
    return allMet ? 0 : 3;
}
