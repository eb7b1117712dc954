// The velora-cli commands; each returns the process exit status.
#pragma once

#include "dose/SrType.h"
#include "export/SpreadsheetExport.h"

#include <functional>
#include <string>
#include <vector>

int runDump(const std::vector<std::string>& args);
int runImport(const std::vector<std::string>& args);
int runMerge(const std::vector<std::string>& args);
int runListen(const std::vector<std::string>& args);
int runEcho(const std::vector<std::string>& args);
int runFind(const std::vector<std::string>& args);
int runSearch(const std::vector<std::string>& args);
int runExport(const std::vector<std::string>& args);
// A source of reports other than the files of the command line (the registry): their type,
// and the export of them the request asks for (false with the reason).
struct ExportSource {
    SrType type = SrType::None;
    std::function<bool(const ExportRequest& request, std::string* error, ExportResult* result)> exportTo;
};
// velora-cli export over that source: the same options, checks, messages and exit statuses,
// without input files.
int runExport(const std::vector<std::string>& args, const ExportSource& source);
int runRegistry(const std::vector<std::string>& args);
