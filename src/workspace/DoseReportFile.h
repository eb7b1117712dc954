// The XML dose-report file of the workspace: saving every session with its
// criteria and reports, opening or merging a file into the workspace, and
// the two quick probes the window runs before it opens a file.
#pragma once

#include "dose/SrType.h"

#include <cstddef>
#include <string>

class DoseReport;
class QueryCriteria;
class Workspace;

// Reports a merge of one session added, and those it did not add (their events are held already).
struct MergeCounts {
    int added = 0;
    int notAdded = 0;
    bool operator==(const MergeCounts&) const = default;
};

struct DoseReportReadResult {
    // The structure was wrong or the parser reported an error.
    bool invalidFile = false;
    // The last session handed to the workspace.
    MergeCounts lastMerge;
    // Reports of every session of the file handed to the workspace, before
    // the merge dropped duplicates.
    int reportsOffered = 0;
    // Sessions handed to the workspace; one that joined a held session of its
    // node leaves the session count as it was.
    int sessionsOffered = 0;
};

// Writes the file beside the target and renames it over the target only when
// every report was written: false, and an earlier file left as it was, for a
// file that cannot be created, a short write, or a session cancelled while
// its reports were written. Posts message 11 every 21 reports. Takes the
// workspace's lock and, while writing a session, the session's: the caller
// holds neither. Every value is written in the declared encoding as its
// report's character set reads it, C0 controls and invalid characters as
// U+FFFD (the count is logged); a value the reader would refuse (over 1 MB)
// refuses the save, with the reader's reason in *error.
bool SaveDoseReportFile(const std::string& path, const Workspace& workspace, std::string* error = nullptr);
// Parses the file and hands every session to the workspace, which merges it.
// False when the file is unreadable or malformed, its structure is wrong, or
// the workspace's cancel flag stopped it; sessions handed over stay. Posts
// message 109 before, 10 every 23 reports of a session and 13 at the end.
// Reports are built on a few threads beside the parser (threads 0: as the
// machine has cores, 1: this thread only); reports, order and messages are
// those of a one-by-one run. The sessions and reports are of the type current at the call,
// taken once on the calling thread; the builders never look at the current type.
bool ReadDoseReportFile(const std::string& path, Workspace& workspace, DoseReportReadResult* result = nullptr,
                        unsigned threads = 0);
// The same for the bytes of such a file in memory, without the start message.
bool ReadDoseReportBuffer(const char* data, std::size_t size, Workspace& workspace,
                          DoseReportReadResult* result = nullptr, unsigned threads = 0);
// The first Procedure_reported value of the file; empty when none.
std::string ProbeReportType(const std::string& path);
// The encoding named in the XML declaration within the first 64 bytes;
// empty when none.
std::string ProbeEncoding(const std::string& path);

// One report's DoseInfo element as a UTF-8 dose-report file holds it (the
// registry keeps its reports so); false with the reader's reason when a
// value is too long for the reader.
bool DoseInfoElementUtf8(const DoseReport& report, std::string& element, std::string* error = nullptr);
// The opening Query_Criteria tag of a session of the report type, as the
// file writes it.
std::string QueryCriteriaStartTag(const QueryCriteria& criteria, SrType type);
