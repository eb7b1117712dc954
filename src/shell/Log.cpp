#include "shell/Log.h"

#include "shell/ExecutableFolder.h"
#include "shell/LogWriter.h"

#include <cstdarg>

namespace {

LogWriter& processWriter() {
    // Never destroyed: other threads and the crash report may log while the process exits,
    // after static destructors (ofConsole's among them) have run. The stream is flushed on
    // every call, so nothing is lost when the process ends without closing it.
    static LogWriter* const writer = new LogWriter(executableFolder() + "Log/");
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
        processWriter().write(withTimestamp, text);
    } catch (...) {
        // Logging reports no failure, least of all by throwing into its callers.
    }
    return 1;
}
