// velora-cli listen: the storage SCP in the foreground, printing every
// association and every received report until SIGINT or SIGTERM.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/RegistrySupport.h"
#include "cli/ReportPrinter.h"

#include "config/AppConfig.h"
#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "extract/DoseReportReader.h"
#include "model/CreateDoseReport.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"
#include "workspace/AtomicFile.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace {

const char* kListenHelp =
    "usage: velora-cli listen [--type ct|xray|mammo] [--config FILE] [-o DIR] [--registry URL]\n"
    "\n"
    "Runs the storage SCP in the foreground with the own AE title and port of\n"
    "the configuration (default Velora on port 5104) until SIGINT or SIGTERM.\n"
    "Verification is answered for any caller addressed to the own AE title;\n"
    "storage is accepted only from the AE titles of the configured nodes.\n"
    "Each association and each received report (patient ID, series UID, kept\n"
    "or dropped) is printed; reports of every series are accepted.\n"
    "With -o, each kept report is written to DIR as it was received, named\n"
    "by its SOP Instance UID (UID.dcm); without it nothing is kept.\n"
    "With --registry, each kept report is stored in the dose registry as it\n"
    "arrives (postgresql://... or an SQLite file; see 'velora-cli registry\n"
    "--help'); several listeners may share one registry.\n"
    "A data set that is not a dose report of the type, or that cannot be\n"
    "written to DIR or stored in the registry, is answered with a refusal,\n"
    "so that the sender keeps it.\n"
    "\n"
    "Exit status: 0 when stopped by a signal, 1 when the SCP could not start,\n"
    "its port is taken, DIR is not a writable folder or the registry cannot be\n"
    "opened, 2 for a usage error.\n";

// The observer prints from the SCP thread, the main loop from its own.
std::mutex printLock;

// Formats and flushes under the lock, so that lines from different threads do not mix, and each
// one appears at once even when the output is a pipe. The attribute lets the compiler check the
// arguments against the format.
__attribute__((format(printf, 2, 3))) void printLine(std::FILE* out, const char* format, ...) {
    const std::lock_guard<std::mutex> guard(printLock);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out, format, arguments);
    va_end(arguments);
    std::fflush(out);
}

// Builds the callbacks that report associations and data sets; keep is left for runListen to set.
// Names and IDs come from the other side of the connection, so they go through escapedForLine
// before they are printed.
StorageObserver printingObserver() {
    StorageObserver observer;
    observer.association = [](const std::string& calling, const std::string& called, bool accepted,
                              bool storageAllowed) {
        if (!accepted)
            printLine(stdout, "association from %s refused: called AE title %s not recognized\n",
                      escapedForLine(calling).c_str(), escapedForLine(called).c_str());
        else if (storageAllowed)
            printLine(stdout, "association from %s accepted\n", escapedForLine(calling).c_str());
        else
            printLine(stdout, "association from %s accepted for verification only, storage refused\n",
                      escapedForLine(calling).c_str());
    };
    observer.report = [](const std::string& patientId, const std::string& seriesUid, bool kept) {
        // Both IDs empty on a refused data set means that it was not read far enough to learn
        // them, so the line points to the log instead of printing blanks.
        if (patientId.empty() && seriesUid.empty() && !kept) {
            printLine(stdout, "data set received: refused unread (see the log)\n");
            return;
        }
        printLine(stdout, "report received: patient %s, series %s, %s\n", escapedForLine(patientId).c_str(),
                  escapedForLine(seriesUid).c_str(), kept ? "kept" : "dropped");
    };
    return observer;
}

// A UID names the file, so it must not be able to name a path: digits and
// dots only, as UIDs are (PS3.5 9.1).
bool isPlainUid(const std::string& uid) {
    return !uid.empty() && uid.size() <= 64 && uid.find_first_not_of("0123456789.") == std::string::npos &&
           uid.front() != '.' && uid.find("..") == std::string::npos;
}

// Copies the received file into the folder as UID.dcm, atomically, so that
// no half-written report is ever found there.
std::string contentOf(const std::string& path) {
    // Reads the whole file into memory for the comparison in keepReceived; one that cannot be read
    // gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return in ? bytes.str() : std::string();
}

// The association threads may keep reports at once.
std::mutex keepLock;

// UID.dcm; a second report of the same UID with other content goes beside
// the first as UID_2.dcm (then _3, ...), never over it.
bool keepReceived(const std::string& folder, const std::string& received, const std::string& uid) {
    // Refused before the folder is touched, since the UID becomes part of the path. Returning
    // false makes the listener refuse the data set.
    if (!isPlainUid(uid)) {
        printLine(stderr, "velora-cli listen: report not kept, its SOP Instance UID is not a UID\n");
        return false;
    }
    // Held from the search for a free name until the file is written; otherwise two threads with
    // the same UID could settle on the same name and one report would replace the other.
    const std::lock_guard<std::mutex> guard(keepLock);
    std::ifstream in(received, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string content = bytes.str();
    std::string target = folder + "/" + uid + ".dcm";
    // For UID 1.2.3 the names 1.2.3.dcm, 1.2.3_2.dcm, 1.2.3_3.dcm are tried in turn. The loop
    // stops at the first that is free, or at one that already holds the same bytes.
    for (int copy = 2; std::filesystem::exists(target); ++copy) {
        // A sender may repeat a report whose answer it did not get. The same content counts as
        // kept, so the repeat is accepted without a second copy.
        if (contentOf(target) == content) {
            printLine(stdout, "report already written: %s\n", target.c_str());
            return true;
        }
        target = folder;
        target.append("/").append(uid).append("_").append(std::to_string(copy)).append(".dcm");
    }
    AtomicFile out(target);
    // A received file that could not be opened, or a failure to open, write or commit the target,
    // gives false, and the sender is told that the report was not kept.
    if (!in || !out.isOpen() || !out.write(content) || !out.commit()) {
        printLine(stderr, "velora-cli listen: %s could not be written\n", target.c_str());
        return false;
    }
    // The name differs from the plain one only if the loop passed over at least one file of this
    // UID with other content.
    if (target != folder + "/" + uid + ".dcm") {
        writeLog(1, "Report with SOP Instance UID %s differs from the one kept before: written as %s\n",
                 uid.c_str(), target.c_str());
        printLine(stderr, "velora-cli listen: another report with SOP Instance UID %s, written beside it\n",
                  uid.c_str());
    }
    printLine(stdout, "report written: %s\n", target.c_str());
    return true;
}

// The association threads store one report at a time over the one connection.
std::mutex registryLock;

// Reads the received file again as a report of the type and adds it in a transaction of its own.
bool storeInRegistry(DoseRegistry& registry, const std::string& received) {
    RegistryEntry entry;
    // The listener's one type, chosen before its threads started.
    entry.report = CreateDoseReport(GetCurrentSrType());
    std::string reason;
    // Besides filling the report, the reader hands back the SOP Instance UID for the entry. A file
    // that is no report of the selected type is refused here, before the registry is asked.
    if (!entry.report || !LoadDoseReportFile(received, *entry.report, &reason, &entry.sopInstanceUid)) {
        printLine(stderr, "velora-cli listen: report not stored in the registry: %s\n", reason.c_str());
        return false;
    }
    std::vector<RegistryEntry> batch;
    // The entry is moved into a batch of one, because add() takes a list; it must not be used
    // after this line.
    batch.push_back(std::move(entry));
    RegistryAddCounts counts;
    // Taken only after the file has been read, so that threads can parse side by side and wait for
    // each other just at the database.
    const std::lock_guard<std::mutex> guard(registryLock);
    if (!registry.add(batch, counts, &reason)) {
        printLine(stderr, "velora-cli listen: report not stored in the registry: %s\n", reason.c_str());
        return false;
    }
    // Nothing added means that the registry held the report before. That counts as success too, so
    // a sender repeating it is not refused.
    printLine(stdout, "report %s in the registry\n",
              counts.added > 0 ? (counts.replaced > 0 ? "stored, replacing an earlier one," : "stored")
                               : "already");
    return true;
}

// False when the SCP thread gave up (port taken); network failures are
// printed and the SCP goes on.
bool handleMessages() {
    MsgCenter* center = MsgCenter::instance();
    if (!center)
        return true;
    // Takes what is queued at the moment and returns. Messages of other kinds are dropped, which
    // keeps the queue from growing while the listener runs.
    while (auto message = center->pop()) {
        // The SCP thread cannot go on without its port, so this ends the loop at once and leaves
        // later messages unread.
        if (const auto* taken = message->as<event::PortInUse>()) {
            printLine(stderr, "velora-cli listen: port %d already in use\n", taken->port);
            return false;
        }
        if (const auto* failure = message->as<event::NetworkFailure>())
            printLine(stderr, "velora-cli listen: network failure: %s\n", failure->text.c_str());
    }
    return true;
}

} // namespace

// Checks the options and the folder, opens the registry, starts the SCP and then waits for a
// signal. The order in which the objects are set up and torn down matters, because the SCP's
// threads call back into them.
int runListen(const std::vector<std::string>& args) {
    const CliArguments parsed =
        parseCliArguments(args, {"--type", "--config", "-o", "--registry"}, {"--help"});
    auto usage = [](const std::string& message) {
        std::fprintf(stderr, "velora-cli listen: %s\n\n%s", message.c_str(), kListenHelp);
        return kExitUsage;
    };
    if (parsed.has("--help")) {
        std::fputs(kListenHelp, stdout);
        return kExitOk;
    }
    if (!parsed.error.empty())
        return usage(parsed.error);
    if (!parsed.files.empty())
        return usage("listen takes no file");
    // None stands both for no --type and for an unknown one, which is why the text is tested again
    // for the error. Without --type the type set by the configuration stays.
    const std::string type = parsed.option("--type");
    const SrType chosen = type.empty() ? SrType::None : srTypeFromOption(type);
    if (!type.empty() && chosen == SrType::None)
        return usage("unknown type '" + type + "'");

    const std::string folder = parsed.option("-o");
    // Tested at the start so that a wrong folder shows at once and not with the first report. The
    // folder is not created.
    if (!folder.empty() && (!std::filesystem::is_directory(folder) || ::access(folder.c_str(), W_OK) != 0)) {
        std::fprintf(stderr, "velora-cli listen: %s is not a writable folder\n", folder.c_str());
        return kExitFailure;
    }

    AppConfig config;
    const std::string configPath = parsed.option("--config");
    // A configuration that cannot be loaded is no error here: the listener goes on with the
    // defaults after a warning.
    if (!configPath.empty() && !config.load(configPath))
        std::fprintf(stderr, "velora-cli listen: configuration %s not loaded, defaults used\n",
                     configPath.c_str());
    // Must follow the loading of the configuration, which can select a type itself; that of the
    // command line has to win.
    if (chosen != SrType::None)
        SelectSrType(chosen);
    // Declared outside the block of the manager, because the keep callback holds a reference to
    // it: the registry must still exist while the manager does.
    std::unique_ptr<DoseRegistry> registry;
    if (!parsed.option("--registry").empty()) {
        registry = openRegistry(parsed.option("--registry"), configPath, "listen");
        if (!registry)
            return kExitFailure;
        // Opening read the configuration again for its Registry element: the type is chosen after it.
        if (chosen != SrType::None)
            SelectSrType(chosen);
    }

    // Blocked before the SCP thread starts, so that it inherits the mask and
    // the signals reach only the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previous;
    // The former mask is saved and put back at the end, so that a caller finds its signal handling
    // as it was.
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

    int status = kExitOk;
    {
        // The manager lives in a block of its own, so that it is gone before the signal mask is
        // restored and the registry closed.
        auto manager = std::make_unique<SessionManager>();
        std::vector<std::string> callers;
        // Storage is open to these AE titles alone. A configuration without nodes leaves the list
        // empty, and the start message then says "nobody".
        for (const DicomNode& node : config.nodes())
            callers.push_back(node.aeTitle());
        manager->setStorageCallers(callers);
        // No query runs here: one session without criteria stands for it
        // and takes every series.
        manager->setAcceptEverySeries(true);
        auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
        session->setCriteria(QueryCriteria{});
        // A borrowed pointer: the session is moved into the manager's queue below and is used
        // through this pointer only while the manager lives.
        CSessionWrapper* listening = session.get();
        {
            // The session queue is shared with the SCP's threads, so it is changed under the
            // manager's lock.
            const std::lock_guard<std::mutex> guard(manager->lock());
            manager->enqueue(std::move(session));
        }
        StorageObserver observer = printingObserver();
        // Without a folder or a registry no keep callback is set. The folder name is copied into
        // the callback, the registry is only referred to.
        if (!folder.empty() || registry)
            observer.keep = [folder, &registry](const std::string& received, const std::string& uid) {
                // The folder comes first, and a failure there leaves the registry untouched. If
                // the registry fails after the file was written, the sender gets a refusal; when
                // it sends again, keepReceived finds the same content, returns true, and the
                // registry is tried once more.
                if (!folder.empty() && !keepReceived(folder, received, uid))
                    return false;
                return !registry || storeInRegistry(*registry, received);
            };
        // Set before the start, so that the first association is already reported and its reports
        // are kept.
        manager->setStorageObserver(std::move(observer));

        if (!manager->start(config.ownAeTitle(), config.ownPort(), config.timeoutSeconds())) {
            std::fprintf(stderr, "velora-cli listen: the storage SCP could not start\n");
            status = kExitFailure;
        } else {
            std::string allowed;
            for (const std::string& caller : callers)
                allowed += (allowed.empty() ? "" : ", ") + caller;
            printLine(stdout, "listening as %s on port %d\n", config.ownAeTitle().c_str(), config.ownPort());
            printLine(stdout, "storage accepted from: %s\n", allowed.empty() ? "nobody" : allowed.c_str());
            if (registry)
                printLine(stdout, "received reports are stored in the registry %s\n",
                          registry->location().displayName().c_str());
            if (folder.empty() && !registry)
                printLine(stderr,
                          "velora-cli listen: received reports are not kept; give -o DIR to keep them\n");
            else
                printLine(stdout, "received reports are written to %s\n", folder.c_str());
            // 250 million nanoseconds, so messages are looked at about four times a second while
            // no signal arrives.
            const timespec poll{0, 250L * 1000 * 1000};
            for (;;) {
                // Waits for a blocked signal instead of using a handler, so the code below runs as
                // ordinary code and may print and lock. After the time-out it returns -1, which
                // matches neither signal, and the round goes on to the messages.
                const int signal = sigtimedwait(&stopSignals, nullptr, &poll);
                if (signal == SIGINT || signal == SIGTERM) {
                    // Tells the SCP to stop; status is still that of success, since a signal is
                    // the normal way to end.
                    manager->exitEvent().set();
                    break;
                }
                if (!handleMessages()) {
                    status = kExitFailure;
                    break;
                }
                // Printed, and written with -o: the workspace holds none of them.
                const std::lock_guard<std::mutex> guard(manager->lock());
                // The session collects each accepted report, so without this a listener running
                // for weeks would keep growing. The lock is released at the end of each round and
                // is not held during the wait.
                listening->reports().clear();
            }
        }
    }
    // Reached from a failed start as well as from the loop, since both only set status instead of
    // returning.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return status;
}
