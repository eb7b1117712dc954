// A PostgreSQL server of the tests' own: a cluster made with initdb in a
// temporary folder, listening only on a Unix socket there, stopped and
// removed by the destructor. Run as root (CI), the server runs as nobody,
// since initdb refuses root.
#pragma once

#include <string>
#include <vector>

class PostgresCluster {
public:
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool running() const { return m_running; }
    // Why it did not start, with the tools' output.
    const std::string& error() const { return m_error; }
    // The socket folder, as libpq's host.
    const std::string& socketFolder() const { return m_folder; }
    // A postgresql:// connection string of the database.
    std::string url(const std::string& database) const;
    // Creates an empty database; false with the reason in error().
    bool createDatabase(const std::string& name);

private:
    // argv run as the cluster's user; false with its output in m_error.
    bool runAsOwner(const std::vector<std::string>& argv);

    std::string m_folder;
    std::string m_bin;
    std::string m_error;
    bool m_running = false;
    unsigned m_uid = 0, m_gid = 0;
};
