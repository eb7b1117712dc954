// Retrieve speed: a search of Orthanc through the workspace's query worker
// and storage SCP, against DCMTK's movescu moving the same series, one run
// per series, to DCMTK's storescp. Everything talks over 127.0.0.1 to
// processes started and stopped here. Rounds alternate between the sides;
// the best of each is compared.
#include "BenchCorpus.h"
#include "BenchGoal.h"
#include "BenchProcess.h"
#include "BenchRounds.h"
#include "PeerProcess.h"
#include "config/DicomNode.h"
#include "dicom/SessionManager.h"
#include "dose/CalendarDate.h"
#include "dose/QueryCriteria.h"
#include "shell/MsgCenter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The file benchmark's seed: both read the same cached CT files.
const unsigned kSeed = 20261221u;
// A fixed path, while the three DCMTK programs are looked up by name; runBench tests both before
// it starts any work.
const char* const kOrthanc = "/usr/sbin/Orthanc";
// These titles tie the sides together: Orthanc finds a C-MOVE destination by its title in
// DicomModalities, so the titles in writeConfiguration, veloraRound and the movescu arguments must
// stay equal.
const char* const kOrthancTitle = "ORTHANC_BENCH";
const char* const kOwnTitle = "VELORA";
const char* const kBaselineTitle = "BASELINE";
constexpr int kAssociationTimeout = 10;
// Upper bounds for waiting, which do not enter a result. kStoreLimit covers the one storescu run
// with all files, kMoveLimit a single movescu run, kSearchLimit a whole search.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStoreLimit = std::chrono::seconds(300);
constexpr auto kMoveLimit = std::chrono::seconds(60);
constexpr auto kSearchLimit = std::chrono::seconds(300);
constexpr auto kPoll = std::chrono::milliseconds(10);

using testsupport::PeerProcess;

// The exit status of a program left to end within the limit; -1, and stopped, when it did not.
int exitStatusWithin(PeerProcess& process, std::chrono::milliseconds limit) {
    // The -1 stands for a run out of time, so a caller that compares with 0 treats it as a
    // failure. For a program that has ended, stop() only hands over its status.
    if (!process.waitForExit(limit)) {
        process.stop();
        return -1;
    }
    return process.stop();
}

// Owns a new folder and deletes it with its contents when it goes out of scope, so each early
// return of runBench cleans up as well. An empty path() means that no folder could be made.
class ScratchFolder {
public:
    ScratchFolder() {
        // On tmpfs Orthanc's index commits measure the software, not the disk.
        std::error_code ec;
        // /dev/shm must be a folder and writable too, or the normal temporary folder is used. The
        // error_code overload turns a missing /dev/shm into false instead of an exception.
        const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        // mkdtemp overwrites the six X in place, so it needs a buffer it may write to. When it
        // fails, m_path stays empty and the destructor has nothing to remove.
        std::string pattern = (base / "velora-bench-retrieve-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder() {
        // Errors go into the code and are dropped: an exception out of a destructor would end the
        // program.
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    // A copy would delete the folder while the first owner still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Both UIDs are needed for a move at series level: in the hierarchical model the study above the
// series has to be named too.
struct SeriesKey {
    std::string study;
    std::string series;
};

// Keys come in the order in which their series first appear. Files of series A, A, B give two
// keys, hence two movescu runs. A file that cannot be read or lacks one of the UIDs is skipped; if
// nothing else brings its series in, the received count falls short later.
std::vector<SeriesKey> seriesOf(const std::vector<std::string>& files) {
    std::vector<SeriesKey> keys;
    std::set<std::string> seen;
    for (const std::string& file : files) {
        DcmFileFormat format;
        OFString study;
        OFString series;
        if (format.loadFile(file.c_str()).bad() ||
            format.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, study).bad() ||
            format.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, series).bad())
            continue;
        // insert().second is true only for a UID not seen before, which keeps the first key of
        // each series.
        if (seen.insert(series.c_str()).second)
            keys.push_back({study.c_str(), series.c_str()});
    }
    return keys;
}

// Counts regular files directly in the folder, not in subfolders. A folder that cannot be opened
// counts as 0, and an error on the way ends the count there.
std::size_t filesIn(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            ++count;
    return count;
}

// The ports of one run, filled by pickPorts: two for Orthanc, one for the workspace's SCP and one
// for storescp. All but httpPort are used to connect or listen here.
struct Peers {
    int orthancPort = 0;
    int httpPort = 0;
    int ownPort = 0;
    int baselinePort = 0;
};

// Both destinations get the same kind of entry, so Orthanc treats them alike. Their ports are part
// of the file, which therefore has to be written again whenever new ports are picked. The stream
// is a temporary, closed at the end of the statement, so the file is complete before Orthanc is
// started.
void writeConfiguration(const fs::path& folder, const Peers& ports) {
    const std::string storage = (folder / "storage").string();
    std::ofstream(folder / "orthanc.json") << "{\n"
                                              "  \"Name\": \"VeloraRetrieveBench\",\n"
                                              "  \"StorageDirectory\": \""
                                           << storage
                                           << "\",\n"
                                              "  \"IndexDirectory\": \""
                                           << storage
                                           << "\",\n"
                                              "  \"DicomAet\": \""
                                           << kOrthancTitle
                                           << "\",\n"
                                              "  \"DicomPort\": "
                                           << ports.orthancPort
                                           << ",\n"
                                              "  \"HttpPort\": "
                                           << ports.httpPort
                                           << ",\n"
                                              "  \"RemoteAccessAllowed\": false,\n"
                                              "  \"AuthenticationEnabled\": false,\n"
                                              "  \"DicomCheckCalledAet\": false,\n"
                                              "  \"DicomAlwaysAllowStore\": true,\n"
                                              "  \"SaveJobs\": false,\n"
                                              "  \"DicomModalities\": {\n"
                                              "    \"velora\": [ \""
                                           << kOwnTitle << "\", \"127.0.0.1\", " << ports.ownPort
                                           << " ],\n"
                                              "    \"baseline\": [ \""
                                           << kBaselineTitle << "\", \"127.0.0.1\", " << ports.baselinePort
                                           << " ]\n"
                                              "  },\n"
                                              "  \"Plugins\": []\n"
                                              "}\n";
}

// Distinct ports, each free a moment ago.
bool pickPorts(Peers& ports) {
    // A port that was offered and released can be offered again, so a repeat counts as a failure,
    // as does 0. After false some ports may already be set; the caller picks all four anew.
    std::set<int> taken;
    for (int* port : {&ports.orthancPort, &ports.httpPort, &ports.ownPort, &ports.baselinePort}) {
        *port = testsupport::freeTcpPort();
        if (*port == 0 || !taken.insert(*port).second)
            return false;
    }
    return true;
}

// Another program can take a port between the pick and Orthanc's bind, hence up to three attempts
// with new ports. The ports of the successful attempt are left in `ports` for all later steps.
bool startOrthanc(PeerProcess& orthanc, const fs::path& folder, Peers& ports) {
    fs::create_directories(folder / "storage");
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!pickPorts(ports))
            continue;
        writeConfiguration(folder, ports);
        // A program that cannot be launched at all would not be helped by other ports, so there is
        // no second attempt.
        if (!orthanc.start({kOrthanc, (folder / "orthanc.json").string()}, {}, folder / "orthanc.log"))
            return false;
        if (orthanc.waitForPort(ports.orthancPort, kStartLimit))
            return true;
        // The same object, folder and log serve the next attempt, so the instance that did not
        // answer has to end first.
        orthanc.stop();
    }
    return false;
}

// Sends all files in one storescu run. Success takes both an exit status of 0 and a log without
// error lines.
bool storeAll(const std::string& storescu, const std::vector<std::string>& files, const Peers& ports,
              const fs::path& log) {
    std::vector<std::string> argv{
        storescu, "-aet", "STORESCU", "-aec", kOrthancTitle, "127.0.0.1", std::to_string(ports.orthancPort)};
    argv.insert(argv.end(), files.begin(), files.end());
    PeerProcess sender;
    if (!sender.start(argv, {}, log))
        return false;
    if (exitStatusWithin(sender, kStoreLimit) != 0)
        return false;
    // storescu ends with 0 even when single stores fail.
    std::ifstream in(log);
    // DCMTK's logger starts error lines with "E: ". rfind with position 0 compares only the start
    // of the line, so the same letters further on do not count.
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("E: ", 0) == 0)
            return false;
    return true;
}

// The outcome of one veloraRound: runBench gives up on negative seconds and compares reports with
// the number of stored files.
struct SearchRun {
    double seconds = -1; // -1: failed
    int reports = 0;
};

// What the message center has reported so far. drain only sets flags and never clears them, so a
// wait has to begin with a fresh value.
struct MessageSeen {
    bool added = false;
    bool progressEnd = false;
    bool completed = false;
    bool portBusy = false;
};

// Takes every queued message as the window's listener would.
void drain(MessageSeen& seen) {
    // pop() hands over ownership, so each message is freed at the end of its turn, whether or not
    // its id matters here. The loop ends when pop() returns nothing.
    MsgCenter* center = MsgCenter::instance();
    while (std::unique_ptr<CenterMessage> message = center->pop()) {
        switch (message->id()) {
        case CenterEvent::SessionAdded:
            seen.added = true;
            break;
        case CenterEvent::ProgressEnd:
            seen.progressEnd = true;
            break;
        case CenterEvent::RetrieveCompleted:
            seen.completed = true;
            break;
        case CenterEvent::PortInUse:
            seen.portBusy = true;
            break;
        default:
            break;
        }
    }
}

// Each round has its own SessionManager: start it, wait for its port, enqueue one search and wait
// for the result set to be announced. A return on any failure leaves seconds at -1.
SearchRun veloraRound(const Peers& ports) {
    SearchRun run;
    auto manager = std::make_unique<SessionManager>();
    // Orthanc opens its storage associations under its own title, so that is the caller to name
    // here.
    manager->setStorageCallers({kOrthancTitle});
    if (!manager->start(kOwnTitle, ports.ownPort, kAssociationTimeout)) {
        std::fprintf(stderr, "the workspace's network side did not start\n");
        return run;
    }
    // The SCP thread binds on its own; Orthanc must find it listening.
    const auto listenDeadline = Clock::now() + std::chrono::seconds(10);
    while (!testsupport::portAccepts(ports.ownPort) && Clock::now() < listenDeadline)
        std::this_thread::sleep_for(kPoll);

    // The criteria refer to the node by name and the session gets the node itself, so both must
    // describe the same one.
    DicomNode node;
    node.setName("ORTHANC");
    node.setAeTitle(kOrthancTitle);
    node.setPort(std::to_string(ports.orthancPort));
    node.setIpAddress("127.0.0.1");
    QueryCriteria criteria;
    // Every generated study lies in these years.
    criteria.setStudyDateFrom(CalendarDate::parse("2022-01-01"));
    criteria.setStudyDateTo(CalendarDate::parse("2024-12-31"));
    criteria.setSpecificCharacterSet("ISO_IR 100");
    criteria.setDicomNode(node.name());

    // A SessionAdded left in the queue would end the wait below at once, so the queue is emptied
    // and the flags are reset before the request.
    MessageSeen seen;
    drain(seen);
    seen = MessageSeen{};
    // Made before the clock is read, so that building the session is not measured.
    auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
    const auto start = Clock::now();
    {
        // The worker shares the queue, so the session is filled and handed over under the
        // manager's lock. After the move `session` is empty. The event is set once the lock is
        // released, so the woken worker does not run straight into it.
        const std::lock_guard<std::mutex> guard(manager->lock());
        session->setCriteria(criteria);
        session->setNode(node);
        manager->enqueue(std::move(session));
    }
    manager->newRequestEvent().set();

    const auto deadline = start + kSearchLimit;
    double took = -1;
    for (;;) {
        drain(seen);
        // The result set's announcement is what stops the clock. Completion and progress messages
        // only help to recognise a search that ended without one.
        if (seen.added) {
            took = seconds(start);
            break;
        }
        // A run without a result posts 13 without 6 and then leaves the worker idle.
        if (seen.portBusy || (seen.progressEnd && !seen.completed && !manager->isBusy())) {
            // A SessionAdded may have been queued between the drain at the top and the test of
            // isBusy. It is picked up here, and the next pass then records the time instead of
            // reporting a failure.
            drain(seen);
            if (!seen.added)
                break;
            continue;
        }
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        // Sleeps until a message arrives, for at most 200 ms, because the worker can become idle
        // without a message to tell of it. With 50 ms left to the deadline it waits 50. The return
        // value is not needed: the next pass tests everything again.
        MsgCenter::instance()->semaphore().tryAcquireFor(
            std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                     std::chrono::milliseconds(200)));
    }
    {
        // The network threads are still running, so the sessions are read under the lock. The
        // manager is new in each round, so the sum holds no reports of earlier rounds.
        const std::lock_guard<std::mutex> guard(manager->lock());
        for (const auto& set : manager->sessions())
            run.reports += set->reportCount();
    }
    if (took < 0)
        std::fprintf(stderr, "the search ended without a result set%s\n",
                     seen.portBusy ? " (port busy)" : "");
    run.seconds = took;
    // Joins the network threads and ends the message center.
    manager.reset();
    return run;
}

// The outcome of one baselineRound, where received counts the files found in storescp's folder.
struct MoveRun {
    double seconds = -1; // -1: a movescu failed
    std::size_t received = 0;
};

// Runs one movescu after the other, so the measured time includes starting a process per series.
MoveRun baselineRound(const std::string& movescu, const std::vector<SeriesKey>& series, const Peers& ports,
                      const fs::path& received, const fs::path& log) {
    MoveRun run;
    std::error_code ignored;
    // Emptied before the clock starts, so that the count covers this round alone. storescp is
    // running and keeps its output path, so the folder is made again under the same name.
    fs::remove_all(received, ignored);
    fs::create_directories(received);
    bool ok = true;
    const auto start = Clock::now();
    for (const SeriesKey& key : series) {
        PeerProcess move;
        // -aem names the destination: Orthanc looks the title up in DicomModalities and sends the
        // series to storescp, not back to movescu.
        if (!move.start({movescu, "-S", "-aet", kBaselineTitle, "-aec", kOrthancTitle, "-aem", kBaselineTitle,
                         "-k", "QueryRetrieveLevel=SERIES", "-k", "StudyInstanceUID=" + key.study, "-k",
                         "SeriesInstanceUID=" + key.series, "127.0.0.1", std::to_string(ports.orthancPort)},
                        {}, log) ||
            exitStatusWithin(move, kMoveLimit) != 0) {
            // The time of an incomplete round cannot be compared, so the remaining series are not
            // tried.
            ok = false;
            break;
        }
    }
    // The clock is read before the folder is listed, so counting the files is not measured.
    const double took = seconds(start);
    run.received = filesIn(received);
    if (ok)
        run.seconds = took;
    else
        std::fprintf(stderr, "a movescu run failed; see %s\n", log.c_str());
    return run;
}

// For example, 500 reports in 2.5 s print as 200.0 reports/s.
void printRate(const char* label, double reports, double secondsTaken) {
    std::printf("%-44s %8.1f reports/s  %7.2f s\n", label, reports / secondsTaken, secondsTaken);
}

} // namespace

// Returns 0 when the goal is met, 1 when a step failed or a count was wrong, 2 for bad arguments
// and 3 when only the time ratio missed its goal.
int runBench(int argc, char** argv) {
    int count = 500;
    int rounds = 3;
    std::string corpusDir = (fs::temp_directory_path() / "velora-bench-corpus").string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails the i + 1 < argc test in each branch and
        // ends in the usage text.
        if (arg == "--reports" && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--corpus" && i + 1 < argc)
            corpusDir = argv[++i];
        else {
            std::fprintf(stderr, "usage: velora-bench-retrieve [--reports N] [--rounds R] [--corpus DIR]\n"
                                 "  --reports  generated CT reports stored in Orthanc (500)\n"
                                 "  --rounds   rounds of each side (3)\n"
                                 "  --corpus   folder of the generated files, kept between runs\n");
            return 2;
        }
    }
    // Line buffering lets each result appear when it is printed, even when stdout is a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // atoi gives 0 for text that is no number, so "--reports abc" runs with 1 report, not with the
    // default 500.
    count = std::max(count, 1);
    rounds = std::max(rounds, 1);

    const std::string storescu = PeerProcess::findProgram("storescu");
    const std::string storescp = PeerProcess::findProgram("storescp");
    const std::string movescu = PeerProcess::findProgram("movescu");
    if (::access(kOrthanc, X_OK) != 0 || storescu.empty() || storescp.empty() || movescu.empty()) {
        std::fprintf(stderr, "needs %s, storescu, storescp and movescu\n", kOrthanc);
        return 1;
    }
    // The toolkit keeps Nagle's algorithm on unless told otherwise, and every
    // small PDU then waits for a delayed ACK (about 0.1 s per report on
    // loopback); set for all sides alike, children inherit it.
    ::setenv("TCP_NODELAY", "1", 0); // NOLINT(concurrency-mt-unsafe): before any thread starts
    // setenv was told not to overwrite, so a value from the caller's environment stays in force;
    // the value actually used is printed.
    std::printf("TCP_NODELAY=%s for every side\n", std::getenv("TCP_NODELAY"));
    // Child processes are reaped here; a dead peer must not kill the benchmark.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> files;
    try {
        files = cachedCorpus(corpusDir, count, kSeed, SrCorpusKind::Ct);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot write the corpus: %s\n", error.what());
        return 1;
    }
    const std::vector<SeriesKey> series = seriesOf(files);

    // Declared before the PeerProcess objects: locals are destroyed in reverse order, so the peers
    // go first and the folder they write to last.
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }
    Peers ports;
    PeerProcess orthanc;
    if (!startOrthanc(orthanc, scratch.path(), ports)) {
        std::fprintf(stderr, "Orthanc did not start; see its log in the scratch folder\n");
        return 1;
    }
    const auto storeStart = Clock::now();
    if (!storeAll(storescu, files, ports, scratch.path() / "storescu.log")) {
        std::fprintf(stderr, "storescu could not fill Orthanc\n");
        return 1;
    }
    std::fprintf(stderr, "stored %zu files in Orthanc in %.1f s\n", files.size(), seconds(storeStart));

    const fs::path received = scratch.path() / "received";
    // storescp is given this folder as its output, so it has to exist before the program starts.
    fs::create_directories(received);
    PeerProcess receiver;
    // +xa accepts every transfer syntax the tool supports and -pm also unknown SOP classes, so
    // storescp does not refuse what Orthanc offers.
    if (!receiver.start({storescp, "-aet", kBaselineTitle, "+xa", "-pm", "--output-directory",
                         received.string(), std::to_string(ports.baselinePort)},
                        {}, scratch.path() / "storescp.log") ||
        !receiver.waitForPort(ports.baselinePort, kStartLimit)) {
        std::fprintf(stderr, "storescp did not start\n");
        return 1;
    }

    std::printf("retrieve: %zu generated CT reports (%zu series) from Orthanc, best of %d rounds\n",
                files.size(), series.size(), rounds);
    BenchRounds ours;
    BenchRounds theirs;
    bool consistent = true;
    for (int round = 0; round < 2 * rounds; ++round) {
        // Every second pair starts with the baseline.
        const bool veloraSide = (round % 2 == 0) == ((round / 2) % 2 == 0);
        if (veloraSide) {
            const SearchRun run = veloraRound(ports);
            if (run.seconds < 0)
                return 1;
            // A wrong count does not stop the run: the other rounds are still measured and
            // printed, and the exit status tells of it at the end.
            if (run.reports != static_cast<int>(files.size())) {
                std::fprintf(stderr, "velora: %d reports in the workspace, %zu expected\n", run.reports,
                             files.size());
                consistent = false;
            }
            ours.add(run.seconds);
        } else {
            const MoveRun run =
                baselineRound(movescu, series, ports, received, scratch.path() / "movescu.log");
            if (run.seconds < 0)
                return 1;
            if (run.received != files.size()) {
                std::fprintf(stderr, "baseline: storescp received %zu files, %zu expected\n", run.received,
                             files.size());
                consistent = false;
            }
            theirs.add(run.seconds);
        }
    }
    receiver.stop();
    orthanc.stop();

    const double n = static_cast<double>(files.size());
    printRate("velora search (query + one C-MOVE per series):", n, ours.best());
    printRate("movescu per series into storescp:", n, theirs.best());
    printSpread({{"velora", &ours}, {"movescu", &theirs}});
    // Both sides handle the same files, so the ratio of times is enough: 2.1 s against 2.0 s is
    // 1.05 and within 1.1, 2.4 s against 2.0 s is 1.2 and beyond it.
    const bool ok = printAtMost("retrieve time ratio velora/movescu", ours.best() / theirs.best(), 1.1);
    // Tested before the ratio, because a side that delivered too few reports would look faster
    // than it is.
    if (!consistent)
        return 1;
    return ok ? 0 : 3;
}

int main(int argc, char** argv) {
    // An exception caught here is sure to unwind runBench, so its destructors run for the peers
    // and the scratch folder.
    try {
        return runBench(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velora-bench-retrieve: %s\n", error.what());
        return 1;
    }
}
