// What every fuzz target does before its first input: nothing logged to a
// file or the console, whatever the input makes the code report.
#pragma once

#include "shell/Log.h"
#include "shell/LogCapture.h"
#include "shell/MsgCenter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

namespace fuzzsupport {

inline void quietOnce() {
    static const bool done = [] {
        LogCapture capture;
        writeLog(0, "fuzz target started\n");
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        return true;
    }();
    (void)done;
}

// Collects the input's log lines and drops them with the messages it queued.
class QuietRun {
public:
    QuietRun() { quietOnce(); }
    ~QuietRun() {
        if (MsgCenter* center = MsgCenter::instance())
            center->clear();
    }
    QuietRun(const QuietRun&) = delete;
    QuietRun& operator=(const QuietRun&) = delete;

private:
    LogCapture m_capture;
};

} // namespace fuzzsupport
