#include "shell/LogWriter.h"

#include "shell/LogCapture.h"

#include "shell/ToolkitLog.h"

#include <dcmtk/ofstd/ofconsol.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* retentionSuffix = "_Velora.log";
// Nine earlier files stay, ten with the one about to be created.
constexpr std::size_t keptEarlierFiles = 9;

// The pattern "20*_Velora.log": the log files of the years 2000 to 2099.
bool isRetainedLogName(const std::string& name) {
    const std::string suffix = retentionSuffix;
    return name.size() >= 2 + suffix.size() && name.compare(0, 2, "20") == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::tm localTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

} // namespace

LogWriter::LogWriter(std::filesystem::path folder, Clock clock)
    : m_folder(std::move(folder)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::time(nullptr); })) {}

LogWriter::~LogWriter() {
    // The toolkit's appender first: once detached it can no longer reach this writer.
    if (m_attachedToToolkit)
        detachToolkitLogWriter(this, m_previousToolkitWriter);
    if (m_consoleRedirected)
        restoreConsole();
    if (const int fd = m_descriptor.exchange(-1); fd >= 0)
        ::close(fd);
}

void LogWriter::formatText(char* buffer, const char* format, va_list args) {
    buffer[0] = '\0';
    if (format)
        std::vsnprintf(buffer, textCapacity, format, args);
}

void LogWriter::print(int withTimestamp, const char* format, ...) {
    char text[textCapacity];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    write(withTimestamp, text);
}

void LogWriter::write(int withTimestamp, const char* text) {
    char stamp[32] = "";
    if (withTimestamp) {
        const std::tm now = localTime(m_clock());
        std::strftime(stamp, sizeof stamp, "[%m/%d/%Y %H:%M:%S]", &now);
    }
    if (LogCapture::append(stamp, text))
        return;
    if (!m_prepared.load(std::memory_order_acquire))
        prepare();

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stream.is_open()) {
        // ofConsole's lock keeps DCMTK's own console writes out of the middle of this line.
        ofConsole.lockCout();
        m_stream << stamp << (text ? text : "");
        m_stream.flush();
        ofConsole.unlockCout();
        return;
    }
    // Standard output carries the command-line program's data, which log lines would corrupt.
    std::ostream& console = ofConsole.lockCerr();
    console << stamp << (text ? text : "");
    console.flush();
    ofConsole.unlockCerr();
}

void LogWriter::prepare() {
    // Outside m_mutex: installing takes DCMTK's appender locks, which a logging thread holds
    // while it waits for m_mutex.
    installToolkitLogCapture();
    bool opened = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialised) {
            openLocked();
            opened = m_stream.is_open();
        }
    }
    m_prepared.store(true, std::memory_order_release);
    // Also outside m_mutex, for the same reason: the appender holds the attachment's lock
    // while it writes through us.
    if (opened) {
        m_previousToolkitWriter = attachToolkitLogWriter(this);
        m_attachedToToolkit = true;
    }
}

void LogWriter::openLocked() {
    m_initialised = true;
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);

    // The name is taken once: a process running past midnight stays in its first day's file.
    const std::tm today = localTime(m_clock());
    char name[64];
    std::snprintf(name, sizeof name, "%04d_%02d_%02d_Velora.log", today.tm_year + 1900, today.tm_mon + 1,
                  today.tm_mday);
    const std::filesystem::path path = m_folder / name;

    // A day's file that is already there means an earlier run today did the clean-up.
    if (!std::fstream(path, std::ios::in | std::ios::out).is_open())
        applyRetentionLocked();

    m_stream.open(path, std::ios::out | std::ios::app);
    if (!m_stream.is_open())
        return;
    // O_APPEND on both: whatever goes through the descriptor lands after the stream's last flush.
    m_descriptor.store(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC), std::memory_order_release);

    m_consoleWasJoined = ofConsole.isJoined();
    m_previousCout = ofConsole.setCout(&m_stream);
    ofConsole.join();
    m_consoleRedirected = true;
}

void LogWriter::applyRetentionLocked() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        std::string name = it->path().filename().string();
        if (isRetainedLogName(name))
            names.push_back(std::move(name));
    }
    if (names.size() <= keptEarlierFiles)
        return;
    // Byte order of the names is the order of the dates they carry.
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size() - keptEarlierFiles; ++i) {
        std::error_code removeError;
        std::filesystem::remove(m_folder / names[i], removeError);
    }
}

void LogWriter::restoreConsole() {
    // Only when ofConsole still points at our stream: a writer opened later owns it otherwise.
    const bool stillOurs = &ofConsole.lockCout() == &m_stream;
    ofConsole.unlockCout();
    if (!stillOurs)
        return;
    ofConsole.setCout(m_previousCout);
    if (!m_consoleWasJoined)
        ofConsole.split();
}
