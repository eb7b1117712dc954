// The registry's database on a PostgreSQL server: a department's registry
// that several users and listeners share. The connection string comes from
// the command line or the configuration, a password from it or from the
// standard password file (~/.pgpass); neither ever reaches a log.
#pragma once

#include "registry/RegistryConnection.h"

#include <memory>
#include <string>

struct pg_conn;

class PostgresConnection final : public RegistryConnection {
public:
    // nullptr with the server's reason when the connection fails.
    static std::unique_ptr<PostgresConnection> open(const std::string& connectionString, std::string* error);
    ~PostgresConnection() override;
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    Dialect dialect() const override { return Dialect::Postgres; }
    bool run(const std::string& sql, const std::vector<SqlValue>& parameters = {},
             const RowSink& onRow = {}) override;
    bool runScript(const std::string& sql) override;
    bool insertRows(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<std::vector<SqlValue>>& rows) override;
    bool lastFailureIsConflict() const override { return m_conflict; }

private:
    explicit PostgresConnection(pg_conn* connection) : m_connection(connection) {}

    pg_conn* m_connection; // owned
    bool m_conflict = false;
};
