// The registry's tables, the same for both databases: studies, their
// reports, the irradiation events each report holds and the values of
// both, numbers in the export's canonical units. The version stands in the
// registry_meta table; a registry of an older version is migrated forward
// when it is opened, one step after another, each in its transaction.
#pragma once

class RegistryConnection;

#include <string>

class RegistrySchema {
public:
    static constexpr int kCurrentVersion = 4;

    // Creates the tables in an empty database, or migrates older ones to the
    // current version; false with the reason, also for a registry made by a
    // newer program. Safe when several programs open one database at once.
    static bool prepare(RegistryConnection& connection, std::string* error);
    // Creates the tables of one version in an empty database and stops there
    // (the migration tests start from the first version).
    static bool create(RegistryConnection& connection, int version, std::string* error);
    // 0 for a database without the registry's tables; -1 when it cannot be read.
    static int version(RegistryConnection& connection);
};
