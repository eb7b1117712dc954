// The velora-cli commands; each returns the process exit status.
#pragma once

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
int runRegistry(const std::vector<std::string>& args);
