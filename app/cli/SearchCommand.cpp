// velora-cli search: one search (or the Update of the sessions of a dose-report file) through
// the session manager, its queue and query worker, as the window runs them, printing the texts
// the window would show on standard error; the workspace is saved to a dose-report file at the
// end, only when the search succeeded (or, asked for, after a stop).
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CriteriaOptions.h"
#include "cli/NetworkOptions.h"
#include "cli/OutputGuard.h"
#include "cli/RegistrySupport.h"

#include "config/AppConfig.h"
#include "dicom/SessionManager.h"
#include "dicom/Update.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "shell/EventText.h"
#include "shell/MsgCenter.h"
#include "shell/StringTable.h"
#include "workspace/DoseReportFile.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace {

const char* kSearchHelp =
    "usage: velora-cli search NAME --config FILE [--type ct|xray|mammo] [--keep-partial] [criteria]\n"
    "                         -o OUT.xml\n"
    "       velora-cli search --update FILE.xml --config FILE [--type ct|xray|mammo] [--keep-partial]\n"
    "                         -o OUT.xml\n"
    "\n"
    "Searches the DICOM node NAME of the configuration file and retrieves the\n"
    "dose reports found, with the own AE title, port and time-out of the configuration; the\n"
    "storage SCP accepts the reports of the report type (--type, else the last one of the\n"
    "configuration) from the configured nodes. With --update, the sessions of FILE.xml are\n"
    "asked for what is new instead (nodes missing from the configuration are left out).\n"
    "The status texts the main window shows go to standard error (with -q only those\n"
    "of a failure); nothing goes to standard output. The folder of OUT.xml is checked\n"
    "before the search starts; OUT.xml is written at the end, whole or not at all, and\n"
    "only when the search succeeded. SIGINT cancels the retrieve after the series in\n"
    "progress, as the Cancel button does; nothing is written then unless --keep-partial\n"
    "(and not even then when nothing was retrieved). Each series' outcome is told once its\n"
    "move ended: kept N, refused N: not a dose report of this type, filtered out N, or\n"
    "failed: reason.\n"
    "\n"
    "  --type ct|xray|mammo       the report type retrieved; reports of another type are refused\n"
    "  --keep-partial             after SIGINT, write the reports retrieved so far (a partial file)\n"
    "  --registry URL             once OUT.xml is written, also add its reports to this dose registry\n"
    "                             (postgresql://... or an SQLite file; see 'velora-cli registry --help')\n"
    "  -q, --quiet                only the texts of a failure\n"
    "\n"
    "Exit status: 0 when every search completed and retrieved reports (for --update:\n"
    "every update completed, with or without new reports), 1 otherwise (nothing found,\n"
    "every report refused or filtered out, a failure, or OUT.xml or its folder not\n"
    "usable), 2 for a usage error, 130 after SIGINT.\n"
    "\n";

constexpr int kExitInterrupted = 130;

std::string formatted(const char* pattern, int first, int second = 0) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, first, second);
    return text;
}

// Prints what the window shows for each message on standard error; remembers the outcome.
class OutcomePrinter {
public:
    OutcomePrinter(const AppConfig& config, bool quiet) : m_config(config), m_quiet(quiet) {}

    void drain() {
        MsgCenter* center = MsgCenter::instance();
        while (center) {
            const std::unique_ptr<CenterMessage> message = center->pop();
            if (!message)
                break;
            show(*message);
        }
    }
    // Sessions that ran to their end: retrieved (6), or an update that found nothing new (15).
    int completed() const { return m_completed; }
    int nothingNew() const { return m_nothingNew; }
    // A network failure, a failure status or a port in use: a completed count may be short then.
    bool failed() const { return m_failed; }
    // Over every series moved: the reports kept, and the filtered out of the completed runs.
    int kept() const { return m_kept; }
    int filtered() const { return m_filtered; }

    // -q leaves only the texts of failures.
    void status(const std::string& text) const {
        if (!m_quiet)
            error(text);
    }
    static void error(const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }

private:
    void show(const CenterMessage& message) {
        EventContext context;
        context.source = m_node;
        context.ownAeTitle = m_config.ownAeTitle();
        context.ownPort = m_config.ownPort();
        const std::string text = EventStatusText(message, context).value_or("");
        switch (message.id()) {
        case CenterEvent::SessionStart:
            m_findRunning = false;
            m_node = message.as<event::SessionStart>()->node;
            break;
        case CenterEvent::FindStart:
            m_findRunning = true;
            break;
        case CenterEvent::MoveNetworkStart:
            m_findRunning = false;
            break;
        case CenterEvent::FindConnecting:
        case CenterEvent::MoveConnecting:
        case CenterEvent::RetrieveCancelled:
            status(text);
            break;
        case CenterEvent::WorkTotal:
            m_seriesTotal = message.as<event::WorkTotal>()->count;
            m_seriesDone = 0;
            m_retrieving = false;
            break;
        case CenterEvent::RetrieveStart:
            m_retrieving = true;
            status(text);
            break;
        case CenterEvent::SeriesOutcome:
            showSeries(*message.as<event::SeriesOutcome>());
            break;
        case CenterEvent::RetrieveCompleted:
            // The closing counts wait for the merge: its duplicates leave the file.
            ++m_completed;
            m_filtered += message.as<event::RetrieveCompleted>()->filteredOut;
            break;
        case CenterEvent::NoReportFound:
            error(text);
            break;
        case CenterEvent::NoNewReportFound:
            ++m_nothingNew;
            status(text);
            break;
        case CenterEvent::NetworkFailure:
            // A normal condition is only logged by the window.
            if (const auto& failure = *message.as<event::NetworkFailure>(); failure.bad) {
                m_failed = true;
                const std::string failed = NetworkFailureText(failure, m_node);
                seriesFailed(failed);
                error(failed);
                // Its likely cause on a line of its own.
                if (const std::string hint = UnknownCallerHint(failure, m_config.ownAeTitle());
                    m_findRunning && !hint.empty())
                    error(hint);
            }
            break;
        case CenterEvent::PortInUse:
            m_failed = true;
            error(text);
            break;
        case CenterEvent::MoveFailed:
            m_failed = true;
            seriesFailed(message.as<event::MoveFailed>()->statusText);
            error(text);
            break;
        default:
            break;
        }
    }

    // A series' line once its move ended, with its own outcome.
    void showSeries(const event::SeriesOutcome& outcome) {
        const int kept = outcome.kept;
        const int refused = outcome.refused;
        const int filtered = outcome.filtered;
        ++m_seriesDone;
        m_kept += kept;
        std::string text = "series " + std::to_string(m_seriesDone) + " of " + std::to_string(m_seriesTotal) +
                           ": kept " + std::to_string(kept);
        if (refused > 0)
            text += ", refused " + std::to_string(refused) + ": not a dose report of this type";
        if (filtered > 0)
            text += ", filtered out " + std::to_string(filtered);
        status(text);
    }
    // The series in progress when the retrieve failed.
    void seriesFailed(const std::string& reason) {
        if (m_seriesDone < m_seriesTotal && (m_retrieving || m_seriesDone > 0))
            error("series " + std::to_string(m_seriesDone + 1) + " of " + std::to_string(m_seriesTotal) +
                  ": failed: " + reason);
        m_seriesTotal = m_seriesDone;
    }

    const AppConfig& m_config;
    bool m_quiet;
    std::string m_node;
    // Between the search's start and the retrieve: an abort then is said with its likely cause.
    bool m_findRunning = false;
    int m_seriesTotal = 0;
    int m_seriesDone = 0;
    bool m_retrieving = false;
    int m_kept = 0;
    int m_filtered = 0;
    int m_completed = 0;
    int m_nothingNew = 0;
    bool m_failed = false;
};

// A search may run for long; a folder it cannot write to must stop it before it starts.
bool outputUsable(const std::string& output, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(output, ec)) {
        error = output + " is a folder";
        return false;
    }
    const fs::path parent = fs::path(output).parent_path();
    const fs::path folder = parent.empty() ? fs::path(".") : parent;
    if (!fs::is_directory(folder, ec)) {
        error = fs::exists(folder, ec) ? folder.string() + " is not a folder"
                                       : "the output folder " + folder.string() + " does not exist";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "the output folder " + folder.string() + " is not writable";
        return false;
    }
    return true;
}

int rowsOf(const SessionManager& manager) {
    const std::lock_guard<std::mutex> guard(manager.lock());
    return manager.rowCount();
}

} // namespace

int runSearch(const std::vector<std::string>& args) {
    CliArguments parsed;
    QueryCriteria criteria;
    if (const auto ended = parseCriteriaCommand("search", kSearchHelp, args,
                                                {"--config", "--update", "-o", "--type", "--registry"},
                                                {"--keep-partial"}, parsed, criteria))
        return *ended;
    auto usage = [](const std::string& message) {
        return criteriaUsageError("search", kSearchHelp, message);
    };
    const std::string output = parsed.option("-o");
    if (output.empty())
        return usage("give the output file with -o");
    const std::string updateFile = parsed.option("--update");
    if (updateFile.empty() ? parsed.files.size() != 1 : !parsed.files.empty())
        return usage(updateFile.empty() ? "give one node name" : "--update takes no node name");
    const std::string typeName = parsed.option("--type");
    const SrType type = typeOption(parsed);
    if (!typeName.empty() && type == SrType::None)
        return usage("--type: unknown type '" + typeName + "' (ct, xray or mammo)");
    AppConfig config;
    const DicomNode* node = nullptr;
    std::string error;
    if (!loadNetworkNode(parsed, "search", updateFile.empty() ? parsed.files.front() : std::string(), config,
                         node, error))
        return usage(error);
    // After the configuration, whose last type it overrides.
    if (type != SrType::None)
        SelectSrType(type);
    if (!outputUsable(output, error) ||
        !checkOutputFile(output, inputsAndLists(parsed, {}), OutputKind::DoseReport, error)) {
        std::fprintf(stderr, "velora-cli search: %s, nothing searched\n", error.c_str());
        return kExitFailure;
    }
    const bool quiet = parsed.has("--quiet");
    const bool keepPartial = parsed.has("--keep-partial");
    // Opened before anything is retrieved, so that a wrong registry costs no search.
    std::unique_ptr<DoseRegistry> registry;
    if (!parsed.option("--registry").empty()) {
        registry = openRegistry(parsed.option("--registry"), parsed.option("--config"), "search");
        if (!registry)
            return kExitFailure;
        if (type != SrType::None)
            SelectSrType(type);
    }

    // Blocked before the threads start, so that they inherit the mask and SIGINT reaches only
    // the waits below.
    sigset_t cancelSignal;
    sigemptyset(&cancelSignal);
    sigaddset(&cancelSignal, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &cancelSignal, &previous);
    const timespec noWait{0, 0};

    int status = kExitFailure;
    {
        auto manager = std::make_unique<SessionManager>();
        int expected = 1;
        if (!updateFile.empty()) {
            if (!ReadDoseReportFile(updateFile, *manager)) {
                std::fprintf(stderr, "velora-cli search: %s could not be read\n", updateFile.c_str());
                pthread_sigmask(SIG_SETMASK, &previous, nullptr);
                return kExitFailure;
            }
            MsgCenter::instance()->clear();
        }
        const int rowsBefore = rowsOf(*manager);
        std::vector<std::string> callers;
        for (const DicomNode& configured : config.nodes())
            callers.push_back(configured.aeTitle());
        manager->setStorageCallers(callers);
        OutcomePrinter printer(config, quiet);
        if (!manager->start(config.ownAeTitle(), config.ownPort(), config.timeoutSeconds())) {
            std::fprintf(stderr, "velora-cli search: the network threads could not start\n");
            expected = 0;
        } else if (updateFile.empty()) {
            // As the window's search command builds and queues a session.
            criteria.setDicomNode(node->name());
            if (!config.characterSet().empty())
                criteria.setSpecificCharacterSet(config.characterSet());
            auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
            {
                const std::lock_guard<std::mutex> guard(manager->lock());
                session->setCriteria(criteria);
                session->setNode(*node);
                manager->enqueue(std::move(session));
            }
            manager->newRequestEvent().set();
        } else {
            const UpdatePlan plan = PlanUpdate(*manager, config);
            // A batch run takes the question's Yes: the found nodes are updated.
            const bool go = plan.action == UpdatePlan::Action::Run || plan.action == UpdatePlan::Action::Ask;
            if (!plan.text.empty())
                go ? printer.status(plan.text) : printer.error(plan.text);
            if (plan.action == UpdatePlan::Action::Nothing)
                std::fprintf(stderr, "velora-cli search: %s holds no session to update\n",
                             updateFile.c_str());
            expected = go ? QueueUpdate(*manager, config) : 0;
        }

        bool interrupted = false;
        const timespec poll{0, 200L * 1000 * 1000};
        while (expected > 0) {
            const bool signalled = sigtimedwait(&cancelSignal, nullptr, &poll) == SIGINT;
            // Again at every turn: a session whose run starts after the cancel clears it.
            if (signalled || interrupted)
                manager->cancelAll();
            if (signalled && !interrupted) {
                interrupted = true;
                printer.status("cancelling after the series in progress...");
            }
            // Read before the drain: once idle, 104 and 105 are queued already.
            const bool busy = manager->isBusy();
            printer.drain();
            if (!busy)
                break;
        }
        interrupted = sigtimedwait(&cancelSignal, nullptr, &noWait) == SIGINT || interrupted;
        // A cancel marks the result sets too, which would stop the save.
        manager->resetCancel();

        // What the output holds of this run, and what the merge took away as duplicates.
        const int added = rowsOf(*manager) - rowsBefore;
        if (printer.completed() > 0) {
            printer.status(formatted(GetString(133), added + printer.filtered(), printer.filtered()));
            if (printer.kept() > added)
                printer.status("[ " + std::to_string(printer.kept() - added) +
                               " ] duplicates removed: their irradiation events are held by other reports.");
        }
        const bool completed = expected > 0 && !printer.failed() &&
                               printer.completed() + printer.nothingNew() == expected &&
                               (!updateFile.empty() || rowsOf(*manager) > 0);
        if (interrupted) {
            status = kExitInterrupted;
            if (!keepPartial)
                std::fprintf(stderr, "velora-cli search: stopped, %s not written\n", output.c_str());
            else if (printer.kept() == 0 || rowsOf(*manager) == 0)
                std::fprintf(stderr,
                             "velora-cli search: stopped before any report was retrieved, %s not written\n",
                             output.c_str());
            else if (SaveDoseReportFile(output, *manager))
                std::fprintf(stderr,
                             "velora-cli search: stopped, %s is partial: it holds the reports retrieved "
                             "before the stop\n",
                             output.c_str());
            else
                std::fprintf(stderr, "velora-cli search: stopped, %s could not be written\n", output.c_str());
        } else if (!completed) {
            if (expected > 0 && updateFile.empty() && printer.completed() == expected && !printer.failed())
                std::fprintf(stderr,
                             "velora-cli search: no dose report kept (refused or filtered out), %s not "
                             "written\n",
                             output.c_str());
            else
                std::fprintf(stderr, "velora-cli search: %s not written\n", output.c_str());
        } else if (SaveDoseReportFile(output, *manager)) {
            status = kExitOk;
            RegistryAddCounts counts;
            std::string why;
            if (registry && !addWorkspaceToRegistry(*manager, *registry, 500, counts, why)) {
                std::fprintf(stderr, "velora-cli search: %s written, but not added to the registry: %s\n",
                             output.c_str(), why.c_str());
                status = kExitFailure;
            } else if (registry && !quiet) {
                printer.status(registry->location().displayName() + ": " + describeAddCounts(counts));
            }
        } else {
            std::fprintf(stderr, "velora-cli search: %s could not be written\n", output.c_str());
        }
        MsgCenter::instance()->clear();
    }
    // A SIGINT during the save came too late to stop anything: the file is whole.
    while (sigtimedwait(&cancelSignal, nullptr, &noWait) == SIGINT) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return status;
}
