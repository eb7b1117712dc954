// What the velora-cli commands share about the dose registry: opening the
// one --registry or the configuration names, and adding a workspace's
// reports to it.
#pragma once

#include "registry/DoseRegistry.h"

#include <memory>
#include <string>

class Workspace;

// [in] given: --registry (empty: the configuration's, else the default
// file). [in] configFile: --config (empty: the usual configuration file).
// nullptr with the reason printed as "velora-cli COMMAND: ...".
std::unique_ptr<DoseRegistry> openRegistry(const std::string& given, const std::string& configFile,
                                           const char* command);

// Moves every report of the workspace into the registry, batchSize reports
// per transaction; false with the reason.
bool addWorkspaceToRegistry(Workspace& workspace, DoseRegistry& registry, int batchSize,
                            RegistryAddCounts& counts, std::string& error);

// "3 added, 1 replaced by its cumulative successor, ..." for the counts.
std::string describeAddCounts(const RegistryAddCounts& counts);

inline constexpr const char* kRegistryOptionHelp =
    "  --registry URL             the dose registry: postgresql://... or an SQLite file (default:\n"
    "                             the configuration's Registry, else registry.sqlite in the data folder)\n";
