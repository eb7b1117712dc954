/*
 * Picks folders once per process and answers later calls from that choice. The constructor takes
 * the writability check and the environment as functions, so the choice depends on nothing but its
 * arguments, apart from the password database when HOME is unusable. configFolder(), dataFolder()
 * and resourceFile() share the one instance held by processFolders(). privateTempFolder() stands
 * apart from it and checks its folder again on each call.
 */
#include "shell/AppFolders.h"

#include "shell/ExecutableFolder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// The application name Qt's QStandardPaths would append for the user's folders.
constexpr const char* kApplicationName = "Velora";
constexpr const char* kInstalledDataFolder = "share/velora/";

// Empty stays empty: a slash added to it would turn "no folder" into the root.
std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// The XDG base directory rules: a relative or empty value is ignored.
std::string xdgFolder(const AppFolders::Environment& environment, const char* variable,
                      const std::string& home, const char* fallback) {
    const std::string value = environment(variable);
    if (!value.empty() && value.front() == '/')
        return withSlash(value);
    // The constructor reads the empty result as having no user folder.
    if (home.empty())
        return {};
    return withSlash(home) + fallback;
}

std::string passwordHome() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, hence the fallback.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with a null found, so both are checked. pw_dir points into
    // buffer, and the returned string copies it before buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return {};
    return found->pw_dir;
}

const AppFolders& processFolders() {
    static const AppFolders folders(executableFolder(), AppFolders::isWritable,
                                    AppFolders::processEnvironment);
    return folders;
}

} // namespace

AppFolders::AppFolders(std::string executableFolder, const WritableCheck& writable,
                       const Environment& environment)
    : m_executableFolder(std::move(executableFolder)) {
    // Both start as the executable's folder, so either early return leaves a usable pair; the
    // user's folders replace both or neither.
    m_configFolder = m_executableFolder;
    m_dataFolder = m_executableFolder;
    if (writable(m_executableFolder))
        return;
    std::string home = environment("HOME");
    if (home.empty() || home.front() != '/')
        home = passwordHome();
    const std::string config = xdgFolder(environment, "XDG_CONFIG_HOME", home, ".config/");
    const std::string data = xdgFolder(environment, "XDG_DATA_HOME", home, ".local/share/");
    // Without a home there is nowhere better than beside the executable, where writes fail visibly.
    if (config.empty() || data.empty())
        return;
    // With HOME=/home/ana and no XDG_CONFIG_HOME this gives /home/ana/.config/Velora/.
    m_configFolder = config + kApplicationName + "/";
    m_dataFolder = data + kApplicationName + "/";
    m_usesUserFolders = true;
}

bool AppFolders::isWritable(const std::string& folder) {
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

std::string AppFolders::processEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string AppFolders::resourceFile(const std::string& name) const {
    std::string beside = m_executableFolder + name;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec))
        return beside;
    const std::filesystem::path base = m_executableFolder.empty() ? std::filesystem::current_path(ec)
                                                                  : std::filesystem::path(m_executableFolder);
    // From /opt/app/bin/ the name a.xml gives /opt/app/share/velora/a.xml. The ".." is removed in
    // the text alone, without following links.
    std::string installed = (base / ".." / kInstalledDataFolder / name).lexically_normal().string();
    if (std::filesystem::exists(installed, ec))
        return installed;
    return beside;
}

std::string configFolder() {
    const AppFolders& folders = processFolders();
    if (folders.usesUserFolders()) {
        // Runs on the first call only: a folder removed later is not made again, and a failure
        // still returns the path.
        static const bool created = [&folders] {
            std::error_code ec;
            std::filesystem::create_directories(folders.configFolder(), ec);
            return !ec;
        }();
        (void)created;
    }
    return folders.configFolder();
}

std::string dataFolder() {
    return processFolders().dataFolder();
}

std::string resourceFile(const std::string& name) {
    return processFolders().resourceFile(name);
}

std::string privateTempFolder(const AppFolders::Environment& environment) {
    // The session's runtime folder is private already; /tmp is shared, so a
    // folder of our own there must be ours alone, and not a link someone laid.
    std::string base = environment("XDG_RUNTIME_DIR");
    std::string folder = base.empty() ? std::string() : withSlash(base) + "velora";
    if (folder.empty()) {
        base = environment("TMPDIR");
        folder =
            withSlash(base.empty() ? std::string("/tmp") : base) + "velora-" + std::to_string(::getuid());
    }
    // An existing folder is accepted here and judged by the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat status {};
    // lstat does not follow a link, so a link fails S_ISDIR. That needs the path without a
    // trailing slash, which is added only on return. Mode 0750 fails too, as 0750 & 077 is 050.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0)
        return {};
    return withSlash(folder);
}

std::string privateTempFolder() {
    return privateTempFolder(&AppFolders::processEnvironment);
}
