// Where the running executable lies; the log folder and the configuration file are found beside it.
#pragma once

#include <string>

// The folder of /proc/self/exe with a trailing '/'; empty when the link cannot be read,
// so that paths built on it fall back to the working folder.
std::string executableFolder();
