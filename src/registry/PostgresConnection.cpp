/*
 * Carries the registry's statements to a PostgreSQL server through libpq, over one connection that
 * the object owns from open() to its destructor. run() sends one statement with bound parameters
 * and streams its rows to a sink, runScript() sends statements without parameters as one text, and
 * insertRows() packs its rows into a COPY. They end alike: results are read until libpq returns
 * null, because the connection takes no new command before that. A failed result met there sets
 * error() and the conflict flag, which tells whether the transaction may be run again. Messages
 * from open() have the connection string's passwords masked.
 */
#include "registry/PostgresConnection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The server's notices ("already exists, skipping") are no concern of the user.
void ignoreNotice(void*, const char*) {}

std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Deadlock detected, serialization failure, and a unique key another writer's row took first: each
// ends the transaction, which may be run again (and then sees that row).
bool isConflictState(const char* state) {
    // The state is null when libpq itself made the error, as after a lost connection; that is no
    // conflict.
    return state && (std::strcmp(state, "40P01") == 0 || std::strcmp(state, "40001") == 0 ||
                     std::strcmp(state, "23505") == 0);
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked before std::stoi sees them, so it cannot throw; "%40" gives 64,
        // the character '@'. A '%' without two hex digits after it is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The password texts a connection string holds, as written and decoded: after the user
// name before the host, and as the password parameter.
std::vector<std::string> passwordsIn(const std::string& uri) {
    std::vector<std::string> found;
    const std::size_t scheme = uri.find("://");
    if (scheme == std::string::npos)
        return found;
    const std::size_t start = scheme + 3;
    // npos is the largest value, so std::min picks whichever delimiter is found first, and npos
    // only if neither is there.
    const std::size_t end = std::min(uri.find('/', start), uri.find('?', start));
    const std::string authority =
        uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        if (const std::size_t colon = authority.find(':'); colon < at)
            found.push_back(authority.substr(colon + 1, at - colon - 1));
    }
    for (std::size_t key = uri.find("password=", start); key != std::string::npos;
         key = uri.find("password=", key + 1)) {
        if (key > 0 && uri[key - 1] != '?' && uri[key - 1] != '&')
            continue;
        const std::size_t value = key + 9;
        // Without a further '&' the length is npos minus value, still far past the end, and
        // substr() stops at the end of the string.
        found.push_back(uri.substr(value, uri.find('&', value) - value));
    }
    // The count is fixed first because the loop appends to the list it reads: "p%40x" adds "p@x",
    // which is not decoded again.
    const std::size_t written = found.size();
    for (std::size_t i = 0; i < written; ++i)
        found.push_back(percentDecoded(found[i]));
    // An empty text is found at position 0 of every message, so the replacing loop in
    // withoutPasswords() would never end.
    std::erase_if(found, [](const std::string& text) { return text.empty(); });
    return found;
}

// libpq quotes the part of a connection string it cannot read, which may be the password.
std::string withoutPasswords(std::string message, const std::string& uri) {
    for (const std::string& password : passwordsIn(uri))
        for (std::size_t at; (at = message.find(password)) != std::string::npos;)
            message.replace(at, password.size(), "********");
    return message;
}

} // namespace

std::unique_ptr<PostgresConnection> PostgresConnection::open(const std::string& connectionString,
                                                             std::string* error) {
    PGconn* connection = PQconnectdb(connectionString.c_str());
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        // libpq's message names the server and the failure.
        if (error)
            *error = connection ? withoutPasswords(trimmed(PQerrorMessage(connection)), connectionString)
                                : "out of memory";
        // A failed connection still holds memory that only PQfinish() frees; the message is copied
        // out before. Null is accepted here.
        PQfinish(connection);
        return nullptr;
    }
    PQsetNoticeProcessor(connection, &ignoreNotice, nullptr);
    // From here the object owns the connection, so the early return below closes it through the
    // destructor.
    std::unique_ptr<PostgresConnection> opened(new PostgresConnection(connection));
    if (!opened->runScript("SET client_encoding = 'UTF8'")) {
        if (error)
            *error = withoutPasswords(opened->error(), connectionString);
        return nullptr;
    }
    // The registry's statements are short: compiling one costs more than it saves (a server
    // without JIT has no such setting, which is as good).
    opened->runScript("SET jit = off");
    return opened;
}

// Closing the connection makes the server roll back a transaction still open.
PostgresConnection::~PostgresConnection() {
    PQfinish(m_connection);
}

namespace {

// A value in COPY's text format: \N for NULL, the text with backslash, tab and line breaks escaped.
void appendCopyValue(std::string& out, const SqlValue& value) {
    if (const auto* number = std::get_if<long long>(&value)) {
        out += std::to_string(*number);
    } else if (const auto* real = std::get_if<double>(&value)) {
        char buffer[40];
        // Seventeen significant digits bring back the same double: 0.1 is written as
        // 0.10000000000000001.
        std::snprintf(buffer, sizeof buffer, "%.17g", *real);
        out += buffer;
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        for (const char c : *text) {
            switch (c) {
            // Doubling the backslash also keeps a text that reads \N apart from the NULL mark.
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
            }
        }
    } else if (const auto* blob = std::get_if<SqlBlob>(&value)) {
        // bytea's hex form, its backslash doubled for COPY.
        static const char hex[] = "0123456789abcdef";
        // The byte 0x4F is sent as \\x4f; COPY turns the doubled backslash into one and bytea then
        // reads \x4f.
        out += "\\\\x";
        for (const char c : blob->bytes) {
            // Where char is signed, a byte from 0x80 up would give a negative index without the
            // cast.
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
        }
    } else {
        out += "\\N";
    }
}

} // namespace

bool PostgresConnection::insertRows(const std::string& table, const std::vector<std::string>& columns,
                                    const std::vector<std::vector<SqlValue>>& rows) {
    if (rows.empty())
        return true;
    m_conflict = false;
    // The names enter the statement unquoted, so the server reads them as SQL and folds capitals
    // to lower case.
    std::string sql = "COPY " + table + " (";
    for (std::size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", " : "") + columns[i];
    sql += ") FROM STDIN";
    PGresult* started = PQexec(m_connection, sql.c_str());
    const bool copying = PQresultStatus(started) == PGRES_COPY_IN;
    if (!copying)
        setError(trimmed(PQresultErrorMessage(started)));
    // The message belongs to the result, so it had to be copied before this.
    PQclear(started);
    if (!copying)
        return false;
    std::string data;
    // Tabs separate the values and a line break ends the row: 7, "a", NULL becomes 7, tab, a, tab,
    // \N, line break. The escapes of appendCopyValue() keep such characters inside a text from
    // splitting it.
    for (const std::vector<SqlValue>& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i)
                data += '\t';
            appendCopyValue(data, row[i]);
        }
        data += '\n';
    }
    bool ok = PQputCopyData(m_connection, data.data(), static_cast<int>(data.size())) == 1;
    // PQputCopyEnd() stands before "&& ok" so that it runs even after failed data; its message
    // then makes the server abandon the COPY instead of storing part of the rows.
    ok = PQputCopyEnd(m_connection, ok ? nullptr : "not sent") == 1 && ok;
    while (PGresult* result = PQgetResult(m_connection)) {
        if (PQresultStatus(result) != PGRES_COMMAND_OK && ok) {
            ok = false;
            m_conflict = isConflictState(PQresultErrorField(result, PG_DIAG_SQLSTATE));
            setError(trimmed(PQresultErrorMessage(result)));
        }
        PQclear(result);
    }
    if (!ok && error().empty())
        setError(trimmed(PQerrorMessage(m_connection)));
    return ok;
}

bool PostgresConnection::run(const std::string& sql, const std::vector<SqlValue>& parameters,
                             const RowSink& onRow) {
    m_conflict = false;
    // texts owns the characters that values points to. It has its full size from the start, since
    // growing it would move the strings and leave the pointers dangling.
    std::vector<std::string> texts(parameters.size());
    std::vector<const char*> values(parameters.size(), nullptr);
    std::vector<int> lengths(parameters.size(), 0);
    std::vector<int> formats(parameters.size(), 0); // text, or binary for bytes
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const SqlValue& value = parameters[i];
        if (const auto* number = std::get_if<long long>(&value)) {
            texts[i] = std::to_string(*number);
        } else if (const auto* real = std::get_if<double>(&value)) {
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "%.17g", *real);
            texts[i] = buffer;
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            texts[i] = *text;
        } else if (const auto* blob = std::get_if<SqlBlob>(&value)) {
            texts[i] = blob->bytes;
            // Binary format sends the bytes unescaped, zero bytes included, with their number
            // taken from lengths.
            formats[i] = 1;
        } else {
            // The pointer stays null, which libpq sends as NULL; an empty text has a pointer and
            // length 0 instead.
            continue; // NULL
        }
        values[i] = texts[i].c_str();
        lengths[i] = static_cast<int>(texts[i].size());
    }
    // Planned each time: a plan kept from when the tables were small would scan them whole.
    if (!PQsendQueryParams(m_connection, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                           lengths.data(), formats.data(), 0)) {
        setError(trimmed(PQerrorMessage(m_connection)));
        return false;
    }
    // Rows one at a time: an export over years of reports never holds its result whole.
    PQsetSingleRowMode(m_connection);
    bool ok = true;
    // Without a sink, rows are read and freed but never unpacked.
    bool reading = static_cast<bool>(onRow);
    SqlRow row;
    while (PGresult* result = PQgetResult(m_connection)) {
        const ExecStatusType status = PQresultStatus(result);
        // In single-row mode each row is a result of its own, and a PGRES_TUPLES_OK without rows
        // closes the set. A failure can therefore follow rows the sink has already received.
        if (status == PGRES_SINGLE_TUPLE && reading) {
            const int columns = PQnfields(result);
            row.assign(static_cast<std::size_t>(columns), std::nullopt);
            for (int c = 0; c < columns; ++c)
                if (!PQgetisnull(result, 0, c))
                    row[static_cast<std::size_t>(c)] = std::string_view(
                        PQgetvalue(result, 0, c), static_cast<std::size_t>(PQgetlength(result, 0, c)));
            // The rest is still read (and dropped): the connection serves the next statement.
            reading = onRow(row);
        } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK &&
                   ok) {
            ok = false;
            m_conflict = isConflictState(PQresultErrorField(result, PG_DIAG_SQLSTATE));
            setError(trimmed(PQresultErrorMessage(result)));
        }
        // The views in row point into this result, so it is freed only after onRow has returned.
        PQclear(result);
    }
    // A sink that stopped early does not count as a failure.
    return ok;
}

// PQsendQuery() accepts several statements in one text, which the parameterized call in run() does
// not. Each gives its own result, and after a failure the server skips the rest. Rows are
// discarded.
bool PostgresConnection::runScript(const std::string& sql) {
    m_conflict = false;
    bool ok = true;
    if (!PQsendQuery(m_connection, sql.c_str())) {
        setError(trimmed(PQerrorMessage(m_connection)));
        return false;
    }
    while (PGresult* result = PQgetResult(m_connection)) {
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && ok) {
            ok = false;
            m_conflict = isConflictState(PQresultErrorField(result, PG_DIAG_SQLSTATE));
            setError(trimmed(PQresultErrorMessage(result)));
        }
        PQclear(result);
    }
    return ok;
}
