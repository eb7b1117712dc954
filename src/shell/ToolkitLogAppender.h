// The appender that installToolkitLogCapture() puts on DCMTK's root logger: formats events as
// DCMTK's console does and writes them into the attached LogWriter.
#pragma once

#include <dcmtk/oflog/appender.h>

#include <string>

class LogWriter;

class ToolkitLogAppender : public dcmtk::log4cplus::Appender {
public:
    ToolkitLogAppender();
    ~ToolkitLogAppender() override;

    void close() override;

    // "W: " before every line of the message, each line ended by "\n", as DCMTK prints it.
    static std::string formatEvent(dcmtk::log4cplus::LogLevel level, const std::string& message);

    static LogWriter* attach(LogWriter* writer);
    static void detach(LogWriter* writer, LogWriter* previous);
    static unsigned problemCount();
    static unsigned srContentProblemCount();

protected:
    // Runs on the logging thread, under this appender's own mutex (taken by doAppend).
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override;
};
