#include "registry/SqliteConnection.h"

#include "shell/SystemError.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The log's size past which the checkpointer copies its pages into the database, and past which
// the writer copies what it left itself, so that the log is started again.
constexpr long long kCheckpointBytes = 4 << 20;
constexpr long long kLogLimitBytes = 64 << 20;
// Pages of a new database: at 16 kB an add of many reports takes a fifth less time than at 4 kB
// (fewer, larger writes of the log).
constexpr int kNewPageSize = 16384;

// Rows of one INSERT of insertRows(): past a couple of hundred, longer statements gain nothing.
constexpr std::size_t kRowsPerInsert = 200;

int bind(sqlite3_stmt* statement, int index, const SqlValue& value, sqlite3_destructor_type keep) {
    if (const auto* number = std::get_if<long long>(&value))
        return sqlite3_bind_int64(statement, index, *number);
    if (const auto* real = std::get_if<double>(&value))
        return sqlite3_bind_double(statement, index, *real);
    if (const auto* text = std::get_if<std::string>(&value))
        return sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), keep);
    if (const auto* blob = std::get_if<SqlBlob>(&value))
        return sqlite3_bind_blob(statement, index, blob->bytes.data(), static_cast<int>(blob->bytes.size()),
                                 keep);
    return sqlite3_bind_null(statement, index);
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
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(database, path));
    // WAL lets readers go on while a listener writes; its files get the database's mode. An add
    // writes tens of thousands of rows a transaction: the default cache of 2 MB would spill.
    // The page size holds for a database still empty only.
    const std::optional<long long> pageSize =
        connection->runScript("PRAGMA page_size = " + std::to_string(kNewPageSize))
            ? queryNumber(*connection, "PRAGMA page_size")
            : std::nullopt;
    if (!pageSize || *pageSize <= 0 ||
        !connection->runScript("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = "
                               "NORMAL; PRAGMA cache_size = -65536")) {
        if (error)
            *error = path + ": " + connection->error();
        return nullptr;
    }
    connection->m_pageSize = *pageSize;
    // Takes the place of SQLite's own checkpoint after a commit.
    sqlite3_wal_hook(database, &SqliteConnection::afterCommit, connection.get());
    return connection;
}

int SqliteConnection::afterCommit(void* connection, sqlite3* database, const char* name, int frames) {
    auto& self = *static_cast<SqliteConnection*>(connection);
    const long long logBytes = static_cast<long long>(frames) * self.m_pageSize;
    if (logBytes >= kLogLimitBytes) {
        // The checkpointer copied the most of it; a passive checkpoint never waits on readers.
        sqlite3_wal_checkpoint_v2(database, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    if (logBytes >= kCheckpointBytes) {
        const std::lock_guard lock(self.m_checkpointMutex);
        if (!self.m_checkpointer.joinable())
            self.m_checkpointer = std::thread(&SqliteConnection::checkpointLoop, &self);
        self.m_checkpointDue = true;
        self.m_checkpointWanted.notify_one();
    }
    return SQLITE_OK;
}

void SqliteConnection::checkpointLoop() {
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(m_path.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        // The writer's own checkpoints at the limit still keep the log bounded.
        sqlite3_close(database);
        return;
    }
    sqlite3_busy_timeout(database, 1000);
    // A connection finds the log on its first read; until then it checkpoints nothing.
    sqlite3_exec(database, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    for (;;) {
        {
            std::unique_lock lock(m_checkpointMutex);
            m_checkpointWanted.wait(lock, [&] { return m_checkpointDue || m_closing; });
            if (m_closing)
                break;
            m_checkpointDue = false;
        }
        sqlite3_wal_checkpoint_v2(database, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    sqlite3_close(database);
}

SqliteConnection::~SqliteConnection() {
    {
        const std::lock_guard lock(m_checkpointMutex);
        m_closing = true;
        m_checkpointWanted.notify_one();
    }
    if (m_checkpointer.joinable())
        m_checkpointer.join();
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
        if (bind(statement, static_cast<int>(i) + 1, parameters[i], SQLITE_TRANSIENT) != SQLITE_OK) {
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
    m_busy = false;
    if (rows.empty() || columns.empty())
        return true;
    // Many rows to a statement: starting and ending one cost about as much as storing a row.
    const std::size_t width = columns.size();
    const auto parameterLimit =
        static_cast<std::size_t>(std::max(1, sqlite3_limit(m_database, SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
    const std::size_t perStatement = std::clamp<std::size_t>(parameterLimit / width, 1, kRowsPerInsert);
    std::string head = "INSERT INTO " + table + " (";
    for (std::size_t i = 0; i < width; ++i)
        head += (i ? ", " : "") + columns[i];
    head += ") VALUES ";
    const auto textFor = [&](std::size_t count) {
        std::string sql = head;
        std::size_t parameter = 1;
        for (std::size_t row = 0; row < count; ++row) {
            sql += row ? ", (" : "(";
            for (std::size_t i = 0; i < width; ++i)
                sql += (i ? ", $" : "$") + std::to_string(parameter++);
            sql += ")";
        }
        return sql;
    };
    // Made once a call: every statement but the last is a full one.
    const std::string full = textFor(std::min(perStatement, rows.size()));
    for (std::size_t first = 0; first < rows.size(); first += perStatement) {
        const std::size_t count = std::min(perStatement, rows.size() - first);
        sqlite3_stmt* statement = prepared(count == perStatement || first == 0 ? full : textFor(count));
        if (!statement)
            return false;
        int index = 0;
        bool bound = true;
        for (std::size_t row = first; row < first + count && bound; ++row) {
            if (rows[row].size() != width) {
                sqlite3_clear_bindings(statement);
                setError("a row of " + std::to_string(rows[row].size()) + " values for " +
                         std::to_string(width) + " columns");
                return false;
            }
            // The rows outlive the statement's step: their texts need no copy.
            for (const SqlValue& value : rows[row])
                bound = bind(statement, ++index, value, SQLITE_STATIC) == SQLITE_OK && bound;
        }
        const int step = bound ? sqlite3_step(statement) : SQLITE_ERROR;
        if (step != SQLITE_DONE) {
            m_busy = step == SQLITE_BUSY || step == SQLITE_LOCKED;
            setError(sqlite3_errmsg(m_database));
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (step != SQLITE_DONE)
            return false;
    }
    return true;
}
