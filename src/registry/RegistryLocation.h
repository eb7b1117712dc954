// Where the registry is: an SQLite file (the default one in the data folder,
// or a path) or a PostgreSQL server (a postgresql:// connection string), as
// given on the command line, else as configured.
#pragma once

#include <string>

struct RegistryLocation {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    std::string target; // the file, or the connection string

    // [in] given: --registry; empty for none. [in] configured: the
    // configuration's Registry element; empty for none. Neither: the file
    // registry.sqlite in the data folder.
    static RegistryLocation resolve(const std::string& given, const std::string& configured);
    // The default SQLite file.
    static std::string defaultFile();

    // The location for messages and the result set's name: the file, or the
    // connection string without user, password and options.
    std::string displayName() const;
    // The name of the result set its reports open as: the file's name, or the database's; at
    // most maxLength bytes (a result set's node name is short), cut before a whole character.
    std::string resultSetName(std::size_t maxLength) const;
};
