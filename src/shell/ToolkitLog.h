// Captures DCMTK's logger output (oflog) into the program's log, and counts the warnings and
// errors the toolkit logged, so that a caller can tell whether a DCMTK call ran into problems.
#pragma once

class LogWriter;

// Replaces the default appenders of DCMTK's root logger by one that writes "W: text" lines
// through the attached LogWriter, or to standard error while none is attached. Idempotent and
// thread-safe; the log writer calls it before it opens its file. Must not be called while
// holding a LogWriter's lock.
void installToolkitLogCapture();

// Events at WARN level or above that DCMTK logged on the calling thread since it started.
// Counted from installToolkitLogCapture() on, whether or not a log file is open; take the
// difference around a call.
unsigned toolkitProblemCount();

// The part of those that DCMTK's SR reader logged about content items it had to repair, skip
// or accept (the problems that make strict reading fail); warnings about the modules around
// the content tree are not counted.
unsigned toolkitSrContentProblemCount();

// For LogWriter: where toolkit events go from now on. attach returns the writer it replaces;
// detach puts `previous` back if `writer` is still the one attached, and waits for an event
// being written through `writer` to finish.
LogWriter* attachToolkitLogWriter(LogWriter* writer);
void detachToolkitLogWriter(LogWriter* writer, LogWriter* previous);
