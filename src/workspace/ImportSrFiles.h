// The batch import of dose SR files into a new result set of the workspace.
#pragma once

#include <memory>
#include <string>
#include <vector>

class DoseReport;
class QueryCriteria;
class Workspace;

struct ImportCounts {
    int loaded = 0;     // kept, less the duplicates the merge removed
    int filtered = 0;   // refused by the criteria
    int invalid = 0;    // files that did not load as a dose report
    int duplicates = 0; // removed by the merge: their events are held by other reports
};

// Loads every file into a report of the type current at the call (the loading threads get it
// from here, never from the current type), filters it, merges
// the new set into the workspace and posts the counts (ImportCompleted). Files
// are read on a pool of threads (threads 0: one per core, 1: this thread
// only); reports, order, messages and log lines are those of a one-by-one
// run. Stops early, keeping what was loaded, when the workspace is
// cancelled. False for an empty list.
// preloaded, when given, holds for every path the report already loaded from
// it for the current type (a type probe's), whose loading has been logged:
// those files are not read again.
bool ImportSrFiles(const std::vector<std::string>& paths, const QueryCriteria& criteria, Workspace& workspace,
                   ImportCounts* counts = nullptr, unsigned threads = 0,
                   std::vector<std::unique_ptr<DoseReport>>* preloaded = nullptr);
