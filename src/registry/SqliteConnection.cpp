#include "registry/SqliteConnection.h"

#include "shell/SystemError.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The registry's statements number their parameters as PostgreSQL does;
// SQLite spells the same "?1".
std::string sqliteParameters(const std::string& sql) {
    std::string out = sql;
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9')
            out[i] = '?';
    return out;
}

} // namespace

std::unique_ptr<SqliteConnection> SqliteConnection::open(const std::string& path, std::string* error) {
    // Made here rather than by SQLite, so that it never exists with a wider mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = path + ": " + SystemErrorText(errno);
        return nullptr;
    }
    ::close(fd);
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        if (error)
            *error = path + ": " + (database ? sqlite3_errmsg(database) : "cannot open");
        sqlite3_close(database);
        return nullptr;
    }
    // Another writer (a listener, an add) holds the lock for one transaction at a time.
    sqlite3_busy_timeout(database, 120000);
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(database));
    // WAL lets readers go on while a listener writes; its files get the database's mode.
    if (!connection->runScript(
            "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL")) {
        if (error)
            *error = path + ": " + connection->error();
        return nullptr;
    }
    return connection;
}

SqliteConnection::~SqliteConnection() {
    for (const auto& [sql, statement] : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close(m_database);
}

sqlite3_stmt* SqliteConnection::prepared(const std::string& sql) {
    const auto found = m_statements.find(sql);
    if (found != m_statements.end())
        return found->second;
    sqlite3_stmt* statement = nullptr;
    const std::string text = sqliteParameters(sql);
    if (sqlite3_prepare_v3(m_database, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
        setError(sqlite3_errmsg(m_database));
        return nullptr;
    }
    m_statements.emplace(sql, statement);
    return statement;
}

bool SqliteConnection::run(const std::string& sql, const std::vector<SqlValue>& parameters,
                           const RowSink& onRow) {
    m_busy = false;
    sqlite3_stmt* statement = prepared(sql);
    if (!statement)
        return false;
    struct Reset {
        sqlite3_stmt* statement;
        ~Reset() {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    } reset{statement};
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const SqlValue& value = parameters[i];
        int bound = SQLITE_OK;
        if (const auto* number = std::get_if<long long>(&value))
            bound = sqlite3_bind_int64(statement, index, *number);
        else if (const auto* real = std::get_if<double>(&value))
            bound = sqlite3_bind_double(statement, index, *real);
        else if (const auto* text = std::get_if<std::string>(&value))
            bound = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                                      SQLITE_TRANSIENT);
        else
            bound = sqlite3_bind_null(statement, index);
        if (bound != SQLITE_OK) {
            setError(sqlite3_errmsg(m_database));
            return false;
        }
    }
    SqlRow row;
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE)
            return true;
        if (step != SQLITE_ROW) {
            m_busy = step == SQLITE_BUSY || step == SQLITE_LOCKED;
            setError(sqlite3_errmsg(m_database));
            return false;
        }
        if (!onRow)
            continue;
        const int columns = sqlite3_column_count(statement);
        row.assign(static_cast<std::size_t>(columns), std::nullopt);
        for (int c = 0; c < columns; ++c) {
            if (sqlite3_column_type(statement, c) == SQLITE_NULL)
                continue;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            row[static_cast<std::size_t>(c)] =
                std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
        }
        if (!onRow(row))
            return true;
    }
}

bool SqliteConnection::runScript(const std::string& sql) {
    m_busy = false;
    char* message = nullptr;
    const int result = sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        m_busy = result == SQLITE_BUSY || result == SQLITE_LOCKED;
        setError(message ? message : sqlite3_errstr(result));
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool SqliteConnection::insertRows(const std::string& table, const std::vector<std::string>& columns,
                                  const std::vector<std::vector<SqlValue>>& rows) {
    std::string sql = "INSERT INTO " + table + " (";
    std::string values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += (i ? ", " : "") + columns[i];
        values += (i ? ", $" : "$") + std::to_string(i + 1);
    }
    sql += ") VALUES (" + values + ")";
    for (const std::vector<SqlValue>& row : rows)
        if (!run(sql, row))
            return false;
    return true;
}
