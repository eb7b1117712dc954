/*
 * Opens the dose registry for a command, moves a workspace's reports into it in batches and words
 * the resulting counts. The connection comes from the option and, only when that is empty, from
 * the configuration. A failure to open is printed here, while a failure to add goes back to the
 * caller as text.
 */
#include "cli/RegistrySupport.h"

#include "config/AppConfig.h"
#include "model/Workspace.h"

#include <cstdio>

std::unique_ptr<DoseRegistry> openRegistry(const std::string& given, const std::string& configFile,
                                           const char* command) {
    std::string configured;
    if (given.empty()) {
        // The configuration is read for its Registry element alone; its type stays as it was.
        const SrType current = GetCurrentSrType();
        AppConfig config;
        if (config.load(configFile.empty() ? AppConfig::defaultPath() : configFile))
            configured = config.registryConnection();
        // Runs whether or not the load worked; after a failed load, configured stays empty and
        // resolve gets two empty strings.
        SelectSrType(current);
    }
    std::string error;
    std::unique_ptr<DoseRegistry> registry =
        DoseRegistry::open(RegistryLocation::resolve(given, configured), &error);
    if (!registry)
        std::fprintf(stderr, "velora-cli %s: %s\n", command, error.c_str());
    return registry;
}

bool addWorkspaceToRegistry(Workspace& workspace, DoseRegistry& registry, int batchSize,
                            RegistryAddCounts& counts, std::string& error) {
    std::vector<RegistryEntry> batch;
    // Held until the last batch is added, since the reports are moved out of the sessions on the
    // way.
    const std::lock_guard<std::mutex> guard(workspace.lock());
    for (const auto& session : workspace.sessions()) {
        for (std::unique_ptr<DoseReport>& report : session->reports()) {
            batch.push_back({std::move(report), {}});
            // Batches run across sessions: with batchSize 2 and sessions of 3 and 2 reports, the
            // adds take 2, 2 and finally 1.
            if (static_cast<int>(batch.size()) >= batchSize) {
                if (!registry.add(batch, counts, &error))
                    return false;
                batch.clear();
            }
        }
        session->reports().clear();
    }
    return batch.empty() || registry.add(batch, counts, &error);
}

std::string describeAddCounts(const RegistryAddCounts& counts) {
    return std::to_string(counts.added) + " reports added, " + std::to_string(counts.replaced) +
           " replaced by their cumulative successor, " + std::to_string(counts.alreadyPresent) +
           " already present; " + std::to_string(counts.eventsAdded) + " events added, " +
           std::to_string(counts.eventsSkipped) + " already present";
}
