/*
 * Finds the running program's folder by reading the /proc/self/exe link, answering failures with
 * an empty string.
 */
#include "shell/ExecutableFolder.h"

#include <filesystem>
#include <system_error>

std::string executableFolder() {
    try {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || exe.empty())
            return {};
        std::string folder = exe.parent_path().string();
        // The root folder "/" already ends in a slash.
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        return folder;
    } catch (...) {
        return {};
    }
}
