/*
 * Builds a new version of a file beside its target and puts it in place with one rename, which
 * needs both names in the same directory. The constructor resolves a link, creates and registers
 * the temporary file and opens a stream on it; write() appends and commit() publishes. A non-null
 * m_file means the stream is still open, a non-empty m_temporary that a file is still to be
 * unlinked.
 */
#include "workspace/AtomicFile.h"

#include "workspace/TemporaryFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// mkstemp makes the file 0600; a saved file should get the permissions a
// plain fopen would give it, or keep those of the file it replaces.
mode_t permissionsFor(const std::string& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0)
        return existing.st_mode & 07777;
    // umask() can only be read by changing it, which races other threads.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 0666 & ~mask;
}

} // namespace

AtomicFile::AtomicFile(const std::string& target) {
    fs::path path(target);
    std::error_code error;
    // Replace what a link points to, not the link.
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        // The weak form also resolves a link whose end does not exist yet.
        path = fs::weakly_canonical(path, error);
        if (error)
            return;
    }
    if (path.filename().empty())
        return;
    m_target = path.string();
    // For "report.xml" the pattern is ".report.xml.XXXXXX", in the same directory.
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    std::string pattern = (path.parent_path() / name).string();
    const int fd = TemporaryFiles::CreateRegistered(pattern, m_registration);
    if (fd < 0)
        return;
    m_temporary = pattern;
    ::fchmod(fd, permissionsFor(m_target));
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        ::close(fd);
        discard();
    }
}

AtomicFile::~AtomicFile() {
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    discard();
}

bool AtomicFile::write(std::string_view text) {
    if (!m_file || m_failed)
        return false;
    // An empty view may hold a null pointer, so fwrite is skipped.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
        m_failed = true;
    return !m_failed;
}

bool AtomicFile::commit() {
    if (!m_file)
        return false;
    bool ok = !m_failed && std::fflush(m_file) == 0 && ::fsync(::fileno(m_file)) == 0;
    // fclose stands first so that the stream is closed even when an earlier step failed.
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    if (ok && std::rename(m_temporary.c_str(), m_target.c_str()) == 0) {
        // The name now belongs to the target; cleared, it is not unlinked by the destructor's
        // discard().
        m_temporary.clear();
        TemporaryFiles::Forget(m_registration);
        m_registration = -1;
        return true;
    }
    discard();
    return false;
}

void AtomicFile::discard() {
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
    TemporaryFiles::Forget(m_registration);
    m_registration = -1;
}
