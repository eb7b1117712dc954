// The program's one diagnostic sink: printf-style lines into the day's file in the Log folder
// beside the executable, shared with DCMTK's console and logger output.
#pragma once

// Formats the text (cut at 4095 characters) and appends it to the day's log file, prefixed by
// "[mm/dd/yyyy hh:mm:ss]" when withTimestamp is non-zero. Any thread may call it; each call is
// written and flushed before it returns. Returns 1; failures are not reported (without a log
// file the text goes to standard output).
int writeLog(int withTimestamp, const char* format, ...) __attribute__((format(printf, 2, 3)));
