/*
 * Brings up a throwaway PostgreSQL server in the constructor and takes it down in the destructor.
 * The constructor finds the server programs, makes the folder, settles which user owns it, then
 * runs initdb and pg_ctl through runAsOwner(). A step that fails returns early with its reason in
 * m_error and m_running still false, so callers check running() first. The destructor undoes only
 * what was reached. url() leads to the socket in the folder, and createDatabase() connects through
 * it.
 */
#include "PostgresCluster.h"

#include "PeerProcess.h"

#include "registry/PostgresConnection.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <glob.h>

namespace fs = std::filesystem;

namespace {

// Part of the socket's file name even without TCP, so the server's -p and url() must agree on it.
constexpr const char* kPort = "5432";
// Made the superuser by initdb -U, which is why createDatabase() may drop and create databases.
constexpr const char* kUser = "velora";

// The newest installed server's programs (Debian keeps them off PATH).
std::string serverBin() {
    glob_t found{};
    std::string bin;
    // Called before any thread of the tests' own starts.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    const int status = ::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found);
    // glob sorts its matches, so the last one is taken: with 14 and 16 installed, the folder is
    // /usr/lib/postgresql/16/bin.
    if (status == 0 && found.gl_pathc > 0)
        bin = fs::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    ::globfree(&found);
    return bin;
}

} // namespace

PostgresCluster::PostgresCluster() {
    m_bin = serverBin();
    if (m_bin.empty()) {
        m_error = "no PostgreSQL server installed (scripts/install-deps installs it)";
        return;
    }
    char pattern[] = "/tmp/velora-pg-XXXXXX";
    if (!::mkdtemp(pattern)) {
        m_error = "no temporary folder";
        return;
    }
    m_folder = pattern;
    m_uid = ::geteuid();
    m_gid = ::getegid();
    if (m_uid == 0) {
        passwd entry{};
        passwd* nobody = nullptr;
        std::vector<char> buffer(16384);
        // getpwnam_r returns 0 with a null result when the user does not exist, so both are
        // checked. The entry's strings live in buffer.
        if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &nobody) != 0 || !nobody) {
            m_error = "running as root and no user nobody to run the server as";
            return;
        }
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        // mkdtemp gives access to the owner alone, so a server running as nobody could not enter
        // the folder while root owns it.
        if (::chown(m_folder.c_str(), m_uid, m_gid) != 0) {
            m_error = "cannot give " + m_folder + " to nobody";
            return;
        }
    }
    const std::string data = m_folder + "/data";
    if (!runAsOwner({m_bin + "/initdb", "-D", data, "-U", kUser, "-A", "trust", "-E", "UTF8", "--locale=C",
                     "--no-sync"}))
        return;
    // No TCP at all: the socket in the private folder is the only way in.
    if (!runAsOwner({m_bin + "/pg_ctl", "-D", data, "-l", m_folder + "/server.log", "-w", "-t", "60", "-o",
                     "-c listen_addresses='' -k " + m_folder + " -p " + kPort + " -F", "start"}))
        return;
    // pg_ctl -w has waited for the server to be ready, so connections can be made from here on.
    m_running = true;
}

PostgresCluster::~PostgresCluster() {
    // The server is stopped before its folder is deleted, since it still writes there while
    // shutting down.
    if (m_running)
        runAsOwner({m_bin + "/pg_ctl", "-D", m_folder + "/data", "-m", "fast", "-w", "-t", "60", "stop"});
    if (!m_folder.empty()) {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
}

bool PostgresCluster::runAsOwner(const std::vector<std::string>& argv) {
    std::vector<std::string> command;
    if (::geteuid() == 0)
        command = {"setpriv", "--reuid=" + std::to_string(m_uid), "--regid=" + std::to_string(m_gid),
                   "--clear-groups", "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    // Longer than the 60 seconds pg_ctl is given, so pg_ctl reports its own time-out before this
    // limit cuts it off.
    const auto run = testsupport::PeerProcess::runToCompletion(command, std::chrono::seconds(120), m_folder);
    if (run.exitStatus == 0)
        return true;
    m_error = argv.front() + " failed: " + run.output;
    return false;
}

std::string PostgresCluster::url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + m_folder + "&port=" + kPort + "&user=" + kUser;
}

bool PostgresCluster::createDatabase(const std::string& name) {
    std::string reason;
    // Connects to the postgres database that initdb creates, since a database cannot be dropped
    // from within itself. DROP and CREATE are sent as two scripts because PostgreSQL refuses both
    // inside a transaction block, which one script of two statements would be.
    const auto connection = PostgresConnection::open(url("postgres"), &reason);
    if (!connection) {
        m_error = reason;
        return false;
    }
    // Names come from the tests themselves: letters, digits and underscores.
    if (!connection->runScript("DROP DATABASE IF EXISTS " + name) ||
        !connection->runScript("CREATE DATABASE " + name)) {
        m_error = connection->error();
        return false;
    }
    return true;
}
