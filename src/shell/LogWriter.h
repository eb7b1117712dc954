// Writes the day's log file of one folder: opens it on the first write, keeps at most ten log
// files there, and routes DCMTK's console and logger output into the same stream.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <mutex>

class LogWriter {
public:
    using Clock = std::function<std::time_t()>;

    // Size of the text buffer: a formatted text is cut at one less.
    static constexpr std::size_t textCapacity = 4096;

    // [in] folder: where the day's file goes, created on the first write.
    // [in] clock: the current time; it names the file (once) and fills the timestamps.
    explicit LogWriter(std::filesystem::path folder, Clock clock = {});
    // Hands ofConsole and DCMTK's logger back to where they pointed before this writer took them;
    // writers that share them must end in the reverse order of their first writes.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // printf into a buffer of textCapacity bytes, cut and always terminated; a null format
    // gives the empty text.
    static void formatText(char* buffer, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));

    // Formats, then writes as write() does.
    void print(int withTimestamp, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Writes "[mm/dd/yyyy hh:mm:ss]" (when withTimestamp is non-zero) and the text, and flushes,
    // as one piece with respect to other threads and to DCMTK's console. Without a log file the
    // text goes to ofConsole's standard error, never to standard output.
    void write(int withTimestamp, const char* text);
    // A second descriptor of the day's file, opened for appending beside the stream and kept open
    // for the writer's life; -1 until the first write opened the file, or when it failed.
    // Reading it is async-signal-safe: the crash report writes through it.
    int fileDescriptor() const { return m_descriptor.load(std::memory_order_acquire); }

private:
    void prepare();
    void openLocked();
    void applyRetentionLocked() const;
    void restoreConsole();

    const std::filesystem::path m_folder;
    const Clock m_clock;

    // Held while the file is opened and while a line is written; taken before ofConsole's lock.
    std::mutex m_mutex;
    bool m_initialised = false; // guarded by m_mutex
    std::ofstream m_stream;     // guarded by m_mutex (and ofConsole's lock once redirected)

    // Lets writes skip prepare() once the file is open (or failed to open).
    std::atomic<bool> m_prepared{false};
    std::atomic<int> m_descriptor{-1};
    // Set by the one thread that opened the file; read back by the destructor.
    bool m_consoleRedirected = false;
    bool m_consoleWasJoined = false;
    std::ostream* m_previousCout = nullptr;
    bool m_attachedToToolkit = false;
    LogWriter* m_previousToolkitWriter = nullptr;
};
