// A program that installs the crash handler and then faults as told, for the crash report tests.
//   crash_probe <fault> <log-first|log-later> <message program|->
// log-first writes a log line before the fault, so that the report goes through the open log;
// log-later leaves the handler to open the day's file itself.

#include "shell/CrashReport.h"
#include "shell/Log.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Hidden from the optimiser, which would otherwise turn the faults into traps of its own, and
// from the sanitizers, which would report them before the signal is raised.
int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile int depth = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) void writeNull() {
    *nowhere = 42;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int readNull() {
    return *nowhere;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int divideByZero() {
    return 7 / zero;
}

__attribute__((noinline)) int recurse(int level) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(level);
    // Always true at run time; the optimiser cannot see that the recursion never ends.
    if (depth >= 0)
        return recurse(level + 1) + frame[0];
    return frame[0];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string fault = argv[1];
    const bool logFirst = std::strcmp(argv[2], "log-first") == 0;
    const char* messageProgram = std::strcmp(argv[3], "-") == 0 ? nullptr : argv[3];

    if (!InstallCrashHandler(messageProgram))
        return 3;
    if (logFirst)
        writeLog(1, "probe started\n");

    if (fault == "write-null")
        writeNull();
    else if (fault == "read-null")
        return readNull();
    else if (fault == "divide-zero")
        return divideByZero();
    else if (fault == "abort")
        std::abort();
    else if (fault == "stack-overflow")
        return recurse(0);
    return 4;
}
