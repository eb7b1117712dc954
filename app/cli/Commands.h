// The velora-cli commands; each returns the process exit status.
#pragma once

#include <string>
#include <vector>

int runDump(const std::vector<std::string>& args);
