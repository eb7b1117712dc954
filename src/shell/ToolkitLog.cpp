#include "shell/ToolkitLog.h"

#include "shell/ToolkitLogAppender.h"

#include <dcmtk/oflog/logger.h>

#include <mutex>

void installToolkitLogCapture() {
    static std::once_flag installed;
    try {
        std::call_once(installed, [] {
            // DCMTK puts its console appender (straight to std::cerr) on the root logger during
            // static initialisation; ours replaces it, so every event goes through the log.
            dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
            dcmtk::log4cplus::SharedAppenderPtr appender(new ToolkitLogAppender);
            root.removeAllAppenders();
            root.addAppender(appender);
        });
    } catch (...) {
        // Without the capture DCMTK keeps printing to standard error; the next call retries.
    }
}

unsigned toolkitProblemCount() {
    return ToolkitLogAppender::problemCount();
}

unsigned toolkitSrContentProblemCount() {
    return ToolkitLogAppender::srContentProblemCount();
}

LogWriter* attachToolkitLogWriter(LogWriter* writer) {
    return ToolkitLogAppender::attach(writer);
}

void detachToolkitLogWriter(LogWriter* writer, LogWriter* previous) {
    ToolkitLogAppender::detach(writer, previous);
}
