// One connection to the registry's database, as the registry needs it: a
// statement with numbered parameters ($1, $2, ...) whose result rows are
// handed over one at a time, and the transaction statements. SQLite and
// PostgreSQL implement it; every value reaches the database as a bound
// parameter, never as part of the statement's text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Bytes that are not text (a compressed report): a BLOB on SQLite, a bytea on PostgreSQL.
struct SqlBlob {
    std::string bytes;
};
using SqlValue = std::variant<std::monostate, long long, double, std::string, SqlBlob>;
// The columns of one result row; nothing for NULL. Valid during the call only.
using SqlRow = std::vector<std::optional<std::string_view>>;

class RegistryConnection {
public:
    enum class Dialect { Sqlite, Postgres };
    // Receives each row; false stops the statement.
    using RowSink = std::function<bool(const SqlRow& row)>;

    virtual ~RegistryConnection() = default;

    virtual Dialect dialect() const = 0;
    // Runs one statement; rows stream to onRow as the database produces
    // them, so that a large result is never held whole. False with error().
    virtual bool run(const std::string& sql, const std::vector<SqlValue>& parameters = {},
                     const RowSink& onRow = {}) = 0;
    // Statements without parameters, separated by semicolons (the schema).
    virtual bool runScript(const std::string& sql) = 0;
    // Appends rows to a table, each as many values as columns: the fastest way each database
    // has (COPY on PostgreSQL, one prepared INSERT on SQLite), values bound, never pasted.
    virtual bool insertRows(const std::string& table, const std::vector<std::string>& columns,
                            const std::vector<std::vector<SqlValue>>& rows) = 0;
    // The last failure was a deadlock or a conflict of concurrent
    // transactions: the same transaction run again may succeed.
    virtual bool lastFailureIsConflict() const = 0;

    // Starts a transaction that writes: SQLite takes its write lock at once,
    // so that two writers queue instead of failing halfway.
    bool beginWrite();
    bool commit() { return run("COMMIT"); }
    // Ends a failed transaction; the failure's text stays in error().
    void rollback();

    const std::string& error() const { return m_error; }

protected:
    void setError(std::string text) { m_error = std::move(text); }

private:
    std::string m_error;
};

// The first column of the first row of a statement as a number; nothing
// when there was no row, the statement failed or the column was NULL.
std::optional<long long> queryNumber(RegistryConnection& connection, const std::string& sql,
                                     const std::vector<SqlValue>& parameters = {});
