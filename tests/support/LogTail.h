// What the process wrote to its day's log file since this object was made.
#pragma once

#include "shell/ExecutableFolder.h"
#include "shell/Log.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Notes the size of the newest day's log when constructed and later reads from that offset to the
// end, so a test sees only what was logged afterwards. The file is opened anew for each call, so
// text() can be asked again as the log grows.
class LogTail {
public:
    LogTail() {
        writeLog(0, "%s", ""); // makes sure the day's file exists
        m_path = newestLogFile();
        m_start = std::filesystem::exists(m_path) ? std::filesystem::file_size(m_path) : 0;
    }
    std::string text() const {
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_start));
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    static std::filesystem::path newestLogFile() {
        std::filesystem::path newest;
        const std::filesystem::path folder = executableFolder() + "Log/";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // Requires something before the 11-character suffix. Among the matches the greatest
            // file name wins, not the latest write time, so this relies on names that sort by day.
            if (name.size() > 11 && name.compare(name.size() - 11, 11, "_Velora.log") == 0 &&
                (newest.empty() || entry.path().filename() > newest.filename()))
                newest = entry.path();
        }
        return newest;
    }

    std::filesystem::path m_path;
    std::uintmax_t m_start = 0;
};
