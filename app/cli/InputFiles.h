// The files a velora-cli command works on: its file arguments, the folders
// among them walked for DICOM and dose-report files, and --files-from lists.
#pragma once

#include "cli/CliArguments.h"

#include <string>
#include <vector>

// The first size bytes of a file (fewer when it is shorter; none when it cannot be read).
std::string fileHead(const std::string& path, std::size_t size);
// The 128-byte preamble followed by "DICM".
bool looksLikeDicomFile(const std::string& path);
// "<?xml" or "<root" first (after a byte order mark and blanks), and a root
// element within the first bytes.
bool looksLikeDoseReportFile(const std::string& path);

// Every input in order: each file argument as given (so that a missing one
// is reported by the command), each folder walked recursively in name order
// for the files the two tests above accept (hidden files and folders
// skipped), then the lines of --files-from (a path per line, "-" for
// standard input; blank lines ignored, folders walked too). False with a
// usage error naming --files-from when its list cannot be read.
bool collectInputFiles(const CliArguments& arguments, std::vector<std::string>& files, std::string& error);

// The help line of --files-from.
inline constexpr const char* kFilesFromHelp =
    "  --files-from LIST          also the files named in LIST, one a line ('-': standard input)\n"
    "  -q, --quiet                no progress line\n";
