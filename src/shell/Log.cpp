#include "shell/Log.h"

#include "shell/AppFolders.h"
#include "shell/LogCapture.h"
#include "shell/LogWriter.h"

#include <atomic>
#include <cstdarg>

namespace {

// The process writer's descriptor, published once its file is open; read by the crash report.
std::atomic<int> publishedDescriptor{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

LogWriter& processWriter() {
    // Never destroyed: other threads and the crash report may log while the process exits,
    // after static destructors (ofConsole's among them) have run. The stream is flushed on
    // every call, so nothing is lost when the process ends without closing it.
    static LogWriter* const writer = new LogWriter(logFolder());
    return *writer;
}

} // namespace

int writeLog(int withTimestamp, const char* format, ...) {
    // Formatting happens before the writer's lock is taken.
    char text[LogWriter::textCapacity];
    va_list args;
    va_start(args, format);
    LogWriter::formatText(text, format, args);
    va_end(args);
    try {
        LogWriter& writer = processWriter();
        writer.write(withTimestamp, text);
        if (publishedDescriptor.load(std::memory_order_relaxed) < 0)
            publishedDescriptor.store(writer.fileDescriptor(), std::memory_order_release);
    } catch (...) {
        // Logging reports no failure, least of all by throwing into its callers.
    }
    return 1;
}

void writeLogText(const std::string& text) {
    if (text.empty())
        return;
    try {
        // Not through the formatting buffer: a capture of one file's lines may run past it.
        processWriter().write(0, text.c_str());
    } catch (...) {
    }
}

std::string logFolder() {
    return dataFolder() + "Log/";
}

int logFileDescriptor() {
    return publishedDescriptor.load(std::memory_order_acquire);
}
