// Where the running executable lies; AppFolders decides whether the program's files go beside it.
#pragma once

#include <string>

// The folder of /proc/self/exe with a trailing '/'; empty when the link cannot be read,
// so that paths built on it fall back to the working folder.
std::string executableFolder();
