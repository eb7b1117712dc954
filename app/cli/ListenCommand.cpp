// velora-cli listen: the storage SCP in the foreground, printing every
// association and every received report until SIGINT or SIGTERM.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

#include "config/AppConfig.h"
#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "shell/MsgCenter.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

const char* kListenHelp = "usage: velora-cli listen [--type ct|xray|mammo] [--config FILE]\n"
                          "\n"
                          "Runs the storage SCP in the foreground with the own AE title and port of\n"
                          "the configuration (default Velora on port 5104) until SIGINT or SIGTERM.\n"
                          "Verification is answered for any caller addressed to the own AE title;\n"
                          "storage is accepted only from the AE titles of the configured nodes.\n"
                          "Each association and each received report (patient ID, series UID, kept\n"
                          "or dropped) is printed; reports of every series are accepted.\n"
                          "\n"
                          "Exit status: 0 when stopped by a signal, 1 when the SCP could not start\n"
                          "or its port is taken, 2 for a usage error.\n";

// The observer prints from the SCP thread, the main loop from its own.
std::mutex printLock;

__attribute__((format(printf, 2, 3))) void printLine(std::FILE* out, const char* format, ...) {
    const std::lock_guard<std::mutex> guard(printLock);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out, format, arguments);
    va_end(arguments);
    std::fflush(out);
}

StorageScp::Observer printingObserver() {
    StorageScp::Observer observer;
    observer.association = [](const std::string& calling, const std::string& called, bool accepted,
                              bool storageAllowed) {
        if (!accepted)
            printLine(stdout, "association from %s refused: called AE title %s not recognized\n",
                      calling.c_str(), called.c_str());
        else if (storageAllowed)
            printLine(stdout, "association from %s accepted\n", calling.c_str());
        else
            printLine(stdout, "association from %s accepted for verification only, storage refused\n",
                      calling.c_str());
    };
    observer.report = [](const std::string& patientId, const std::string& seriesUid, bool kept) {
        printLine(stdout, "report received: patient %s, series %s, %s\n", patientId.c_str(),
                  seriesUid.c_str(), kept ? "kept" : "dropped");
    };
    return observer;
}

// False when the SCP thread gave up (port taken); network failures are
// printed and the SCP goes on.
bool handleMessages() {
    MsgCenter* center = MsgCenter::instance();
    if (!center)
        return true;
    while (auto message = center->pop()) {
        if (message->id == 111) {
            printLine(stderr, "velora-cli listen: port %d already in use\n",
                      static_cast<int>(message->value));
            return false;
        }
        if (message->id == 110)
            printLine(stderr, "velora-cli listen: network failure: %s\n", message->condition.text());
    }
    return true;
}

} // namespace

int runListen(const std::vector<std::string>& args) {
    const CliArguments parsed = parseCliArguments(args, {"--type", "--config"}, {"--help"});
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
    const std::string type = parsed.option("--type");
    const SrType chosen = type.empty() ? SrType::None : srTypeFromOption(type);
    if (!type.empty() && chosen == SrType::None)
        return usage("unknown type '" + type + "'");

    AppConfig config;
    const std::string configPath = parsed.option("--config");
    if (!configPath.empty() && !config.load(configPath))
        std::fprintf(stderr, "velora-cli listen: configuration %s not loaded, defaults used\n",
                     configPath.c_str());
    if (chosen != SrType::None)
        SelectSrType(chosen);

    // Blocked before the SCP thread starts, so that it inherits the mask and
    // the signals reach only the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

    int status = kExitOk;
    {
        auto manager = std::make_unique<SessionManager>();
        std::vector<std::string> callers;
        for (const DicomNode& node : config.nodes())
            callers.push_back(node.aeTitle());
        manager->setStorageCallers(callers);
        // No query runs here: one session without criteria stands for it
        // and takes every series.
        manager->setAcceptEverySeries(true);
        auto session = std::make_unique<CSessionWrapper>();
        session->setCriteria(QueryCriteria{});
        CSessionWrapper* listening = session.get();
        {
            const std::lock_guard<std::mutex> guard(manager->lock());
            manager->enqueue(std::move(session));
        }
        manager->setStorageObserver(printingObserver());

        if (!manager->start(config.ownAeTitle(), config.ownPort(), config.timeoutSeconds())) {
            std::fprintf(stderr, "velora-cli listen: the storage SCP could not start\n");
            status = kExitFailure;
        } else {
            std::string allowed;
            for (const std::string& caller : callers)
                allowed += (allowed.empty() ? "" : ", ") + caller;
            printLine(stdout, "listening as %s on port %d\n", config.ownAeTitle().c_str(), config.ownPort());
            printLine(stdout, "storage accepted from: %s\n", allowed.empty() ? "nobody" : allowed.c_str());
            const timespec poll{0, 250 * 1000 * 1000};
            for (;;) {
                const int signal = sigtimedwait(&stopSignals, nullptr, &poll);
                if (signal == SIGINT || signal == SIGTERM) {
                    manager->exitEvent().set();
                    break;
                }
                if (!handleMessages()) {
                    status = kExitFailure;
                    break;
                }
                // Printed is enough; the reports are not kept.
                const std::lock_guard<std::mutex> guard(manager->lock());
                listening->reports().clear();
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return status;
}
