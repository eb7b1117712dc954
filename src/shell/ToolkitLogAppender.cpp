#include "shell/ToolkitLogAppender.h"

#include "shell/LogCapture.h"

#include "shell/LogWriter.h"

#include <dcmtk/oflog/loglevel.h>
#include <dcmtk/oflog/spi/logevent.h>
#include <dcmtk/ofstd/ofconsol.h>

#include <mutex>

namespace log4cplus = dcmtk::log4cplus;

namespace {

// Lock order: appender mutex, then this, then the writer's lock, then ofConsole's.
std::mutex attachedMutex;
LogWriter* attachedWriter = nullptr; // guarded by attachedMutex

thread_local unsigned problemsOnThisThread = 0;
thread_local unsigned srContentProblemsOnThisThread = 0;

// The structured-report reader reports each content item it had to repair,
// skip or accept with an unknown relationship as "Reading ..."; everything
// else it warns about concerns modules around the content tree.
bool isSrContentProblem(const log4cplus::spi::InternalLoggingEvent& event) {
    const OFString& logger = event.getLoggerName();
    if (logger.compare(0, 11, "dcmtk.dcmsr") != 0)
        return false;
    return event.getLogLevel() >= log4cplus::ERROR_LOG_LEVEL ||
           event.getMessage().compare(0, 8, "Reading ") == 0;
}

char levelLetter(log4cplus::LogLevel level) {
    if (level >= log4cplus::FATAL_LOG_LEVEL)
        return 'F';
    if (level >= log4cplus::ERROR_LOG_LEVEL)
        return 'E';
    if (level >= log4cplus::WARN_LOG_LEVEL)
        return 'W';
    if (level >= log4cplus::INFO_LOG_LEVEL)
        return 'I';
    if (level >= log4cplus::DEBUG_LOG_LEVEL)
        return 'D';
    return 'T';
}

} // namespace

ToolkitLogAppender::ToolkitLogAppender() = default;

ToolkitLogAppender::~ToolkitLogAppender() {
    // log4cplus asks every appender to close itself from its own destructor.
    destructorImpl();
}

void ToolkitLogAppender::close() {
    closed = true;
}

std::string ToolkitLogAppender::formatEvent(log4cplus::LogLevel level, const std::string& message) {
    const std::string prefix = std::string(1, levelLetter(level)) + ": ";
    std::string text;
    text.reserve(message.size() + prefix.size() + 1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = message.find('\n', start);
        text += prefix;
        text.append(message, start, end == std::string::npos ? std::string::npos : end - start);
        text += '\n';
        if (end == std::string::npos)
            return text;
        start = end + 1;
    }
}

LogWriter* ToolkitLogAppender::attach(LogWriter* writer) {
    std::lock_guard<std::mutex> lock(attachedMutex);
    LogWriter* previous = attachedWriter;
    attachedWriter = writer;
    return previous;
}

void ToolkitLogAppender::detach(LogWriter* writer, LogWriter* previous) {
    std::lock_guard<std::mutex> lock(attachedMutex);
    if (attachedWriter == writer)
        attachedWriter = previous;
}

unsigned ToolkitLogAppender::problemCount() {
    return problemsOnThisThread;
}

unsigned ToolkitLogAppender::srContentProblemCount() {
    return srContentProblemsOnThisThread;
}

void ToolkitLogAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
    const log4cplus::LogLevel level = event.getLogLevel();
    if (level >= log4cplus::WARN_LOG_LEVEL)
        ++problemsOnThisThread;
    if (level >= log4cplus::WARN_LOG_LEVEL && isSrContentProblem(event))
        ++srContentProblemsOnThisThread;
    try {
        const OFString& message = event.getMessage();
        const std::string text = formatEvent(level, std::string(message.c_str(), message.length()));
        // Held while writing, so that a writer being destroyed waits for this event.
        std::lock_guard<std::mutex> lock(attachedMutex);
        if (attachedWriter) {
            attachedWriter->write(0, text.c_str());
        } else if (!LogCapture::append("", text.c_str())) {
            std::ostream& err = ofConsole.lockCerr();
            err << text;
            err.flush();
            ofConsole.unlockCerr();
        }
    } catch (...) {
        // An event that cannot be formatted is dropped; DCMTK must not see our exceptions.
    }
}
