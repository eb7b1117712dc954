// The registry's database as an SQLite file: the embedded default, one
// desk's registry. The file is created readable by its owner only, since it
// holds patients' data; writers queue on the database's own lock.
#pragma once

#include "registry/RegistryConnection.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    SqliteConnection(sqlite3* database, std::string path) : m_database(database), m_path(std::move(path)) {}
    // After each commit, with the frames the write-ahead log holds.
    static int afterCommit(void* connection, sqlite3* database, const char* name, int frames);
    void checkpointLoop();
    // The prepared statement of the text, made once and kept.
    sqlite3_stmt* prepared(const std::string& sql);

    sqlite3* m_database;                               // owned; closed after every statement is finalised
    std::map<std::string, sqlite3_stmt*> m_statements; // owned
    bool m_busy = false;
    std::string m_path;
    // The write-ahead log goes into the database on a thread and connection of its own, while
    // this one writes on, rather than between its transactions. The state below is the
    // mutex's.
    std::mutex m_checkpointMutex;
    std::condition_variable m_checkpointWanted;
    std::thread m_checkpointer;
    bool m_checkpointDue = false;
    long long m_pageSize = 4096; // of the open database
    bool m_closing = false;
};
