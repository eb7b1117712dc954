// The program's one diagnostic sink: printf-style lines into the day's file in the Log folder
// beside the executable (or in the user's data folder), shared with DCMTK's console and logger output.
#pragma once

#include <string>

// Formats the text (cut at 4095 characters) and appends it to the day's log file, prefixed by
// "[mm/dd/yyyy hh:mm:ss]" when withTimestamp is non-zero. Any thread may call it; each call is
// written and flushed before it returns. Returns 1; failures are not reported (without a log
// file the text goes to standard output).
int writeLog(int withTimestamp, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The folder of the day's log files: "Log/" below dataFolder(), with a trailing '/'.
std::string logFolder();

// A descriptor of the day's file, open for appending, once writeLog has opened it; -1 before
// that or when the file could not be opened. Async-signal-safe.
int logFileDescriptor();
