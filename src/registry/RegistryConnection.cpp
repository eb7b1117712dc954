/*
 * Builds the shared transaction steps and the single-number query on run(), which each database
 * implements.
 */
#include "registry/RegistryConnection.h"

#include <charconv>

bool RegistryConnection::beginWrite() {
    return run(dialect() == Dialect::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
}

void RegistryConnection::rollback() {
    // Copied because a failing ROLLBACK overwrites the text. PostgreSQL's run() also clears the
    // conflict flag, so ask lastFailureIsConflict() before calling this.
    const std::string failure = m_error;
    run("ROLLBACK");
    m_error = failure;
}

std::optional<long long> queryNumber(RegistryConnection& connection, const std::string& sql,
                                     const std::vector<SqlValue>& parameters) {
    std::optional<long long> number;
    const bool ran = connection.run(sql, parameters, [&](const SqlRow& row) {
        if (!row.empty() && row[0]) {
            long long value = 0;
            const std::string_view text = *row[0];
            if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc())
                number = value;
        }
        // One row is enough, so the sink stops at once.
        return false;
    });
    return ran ? number : std::nullopt;
}
