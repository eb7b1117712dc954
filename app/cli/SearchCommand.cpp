// velora-cli search: one search (or the Update of the sessions of a dose-report file) through
// the session manager, its queue and query worker, as the window runs them, printing the texts
// the window would show; the workspace is saved to a dose-report file at the end.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/NetworkOptions.h"
#include "cli/Commands.h"
#include "cli/CriteriaOptions.h"

#include "config/AppConfig.h"
#include "dicom/NetworkErrorText.h"
#include "dicom/SeriesMove.h"
#include "dicom/SessionManager.h"
#include "dicom/Update.h"
#include "dose/QueryCriteria.h"
#include "shell/MsgCenter.h"
#include "shell/StringTable.h"
#include "workspace/DoseReportFile.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

const char* kSearchHelp =
    "usage: velora-cli search NAME --config FILE [criteria] -o OUT.xml\n"
    "       velora-cli search --update FILE.xml --config FILE -o OUT.xml\n"
    "\n"
    "Searches the DICOM node NAME of the configuration file and retrieves the\n"
    "dose reports found, with the own AE title, port and time-out of the configuration; the\n"
    "storage SCP accepts the reports from the configured nodes. With --update,\n"
    "the sessions of FILE.xml are asked for what is new instead (nodes missing\n"
    "from the configuration are left out). Prints the status texts as the main\n"
    "window shows them and saves the workspace to OUT.xml. SIGINT cancels the\n"
    "retrieve after the series in progress, as the Cancel button does.\n"
    "\n"
    "Exit status: 0 when every search completed, 1 otherwise (nothing found,\n"
    "a failure, a cancel, or OUT.xml not written), 2 for a usage error.\n"
    "\n";

// Prints what the window shows for each message; remembers the outcome.
class OutcomePrinter {
public:
    explicit OutcomePrinter(SessionManager& manager) : m_manager(manager) {}

    void drain() {
        MsgCenter* center = MsgCenter::instance();
        while (center) {
            const std::unique_ptr<CenterMessage> message = center->pop();
            if (!message)
                break;
            show(*message);
        }
    }
    int completed() const { return m_completed; }

private:
    void show(const CenterMessage& message) {
        switch (message.id) {
        case 103:
            m_node = TakeSessionNodeName(message.value);
            break;
        case 2:
            std::printf("%s\n", StringWithName(130, m_node).c_str());
            break;
        case 8:
            std::printf("%s\n", GetString(131));
            break;
        case 9:
            std::printf("%s\n", GetString(132));
            break;
        case 10:
            // Not shown once the user has cancelled.
            if (!m_manager.isCancelled()) {
                std::printf(GetString(134), static_cast<int>(message.value));
                std::printf("\n");
            }
            break;
        case 5:
            std::printf("%s\n", GetString(138));
            break;
        case 6:
            ++m_completed;
            std::printf(GetString(133), firstCount(message.value), secondCount(message.value));
            std::printf("\n");
            break;
        case 14:
            std::printf("%s\n", StringWithName(143, m_node).c_str());
            break;
        case 15:
            std::printf("%s\n", StringWithName(148, m_node).c_str());
            break;
        case 110:
            // A normal condition is only logged by the window.
            if (message.condition.bad())
                std::printf("%s\n", NetworkErrorText(message.condition, m_node).c_str());
            break;
        case 111:
            std::printf("port %d already in use\n", static_cast<int>(message.value));
            break;
        case 112:
            std::printf("%s\n", SeriesMove::failureText(static_cast<DIC_US>(message.value)).c_str());
            break;
        default:
            break;
        }
        std::fflush(stdout);
    }

    SessionManager& m_manager;
    std::string m_node;
    int m_completed = 0;
};

} // namespace

int runSearch(const std::vector<std::string>& args) {
    CliArguments parsed;
    QueryCriteria criteria;
    if (const auto ended =
            parseCriteriaCommand("search", kSearchHelp, args, {"--config", "--update", "-o"}, parsed, criteria))
        return *ended;
    auto usage = [](const std::string& message) { return criteriaUsageError("search", kSearchHelp, message); };
    const std::string output = parsed.option("-o");
    if (output.empty())
        return usage("give the output file with -o");
    const std::string updateFile = parsed.option("--update");
    if (updateFile.empty() ? parsed.files.size() != 1 : !parsed.files.empty())
        return usage(updateFile.empty() ? "give one node name" : "--update takes no node name");
    AppConfig config;
    const DicomNode* node = nullptr;
    std::string error;
    if (!loadNetworkNode(parsed, "search", updateFile.empty() ? parsed.files.front() : std::string(), config,
                               node, error))
        return usage(error);

    // Blocked before the threads start, so that they inherit the mask and SIGINT reaches only
    // the wait below.
    sigset_t cancelSignal;
    sigemptyset(&cancelSignal);
    sigaddset(&cancelSignal, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &cancelSignal, &previous);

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
        std::vector<std::string> callers;
        for (const DicomNode& configured : config.nodes())
            callers.push_back(configured.aeTitle());
        manager->setStorageCallers(callers);
        OutcomePrinter printer(*manager);
        if (!manager->start(config.ownAeTitle(), config.ownPort(), config.timeoutSeconds())) {
            std::fprintf(stderr, "velora-cli search: the network threads could not start\n");
            expected = 0;
        } else if (updateFile.empty()) {
            // As the window's search command builds and queues a session.
            criteria.setDicomNode(node->name());
            if (!config.characterSet().empty())
                criteria.setSpecificCharacterSet(config.characterSet());
            auto session = std::make_unique<CSessionWrapper>();
            {
                const std::lock_guard<std::mutex> guard(manager->lock());
                session->setCriteria(criteria);
                session->setNode(*node);
                manager->enqueue(std::move(session));
            }
            manager->newRequestEvent().set();
        } else {
            const UpdatePlan plan = PlanUpdate(*manager, config);
            if (!plan.text.empty())
                std::printf("%s\n", plan.text.c_str());
            // A batch run takes the question's Yes: the found nodes are updated.
            const bool go = plan.action == UpdatePlan::Action::Run || plan.action == UpdatePlan::Action::Ask;
            expected = go ? QueueUpdate(*manager, config) : 0;
        }

        const timespec poll{0, 200 * 1000 * 1000};
        while (expected > 0) {
            if (sigtimedwait(&cancelSignal, nullptr, &poll) == SIGINT) {
                std::printf("%s\n", "cancelling after the series in progress...");
                manager->cancelAll();
            }
            // Read before the drain: once idle, 104 and 105 are queued already.
            const bool busy = manager->isBusy();
            printer.drain();
            if (!busy)
                break;
        }
        // A cancel marks the result sets too, which would stop the save.
        manager->resetCancel();
        const bool saved = SaveDoseReportFile(output, *manager);
        if (!saved)
            std::fprintf(stderr, "velora-cli search: %s could not be written\n", output.c_str());
        MsgCenter::instance()->clear();
        status = saved && expected > 0 && printer.completed() == expected ? kExitOk : kExitFailure;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return status;
}
