// The registry's database as an SQLite file: the embedded default, one
// desk's registry. The file is created readable by its owner only, since it
// holds patients' data; writers queue on the database's own lock.
#pragma once

#include "registry/RegistryConnection.h"

#include <map>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class SqliteConnection final : public RegistryConnection {
public:
    // Opens (creating it with mode 0600 when missing) the file; nullptr with
    // the reason when it cannot be opened.
    static std::unique_ptr<SqliteConnection> open(const std::string& path, std::string* error);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    Dialect dialect() const override { return Dialect::Sqlite; }
    bool run(const std::string& sql, const std::vector<SqlValue>& parameters = {},
             const RowSink& onRow = {}) override;
    bool runScript(const std::string& sql) override;
    bool insertRows(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<std::vector<SqlValue>>& rows) override;
    bool lastFailureIsConflict() const override { return m_busy; }

private:
    explicit SqliteConnection(sqlite3* database) : m_database(database) {}
    // The prepared statement of the text, made once and kept.
    sqlite3_stmt* prepared(const std::string& sql);

    sqlite3* m_database;                               // owned; closed after every statement is finalised
    std::map<std::string, sqlite3_stmt*> m_statements; // owned
    bool m_busy = false;
};
