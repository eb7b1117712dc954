// The checks every velora-cli command that writes a file makes before it
// reads anything: the output is none of its inputs and, when it exists
// already, a file of the kind about to be written.
#pragma once

#include "cli/CliArguments.h"

#include <string>
#include <vector>

enum class OutputKind { DoseReport, Xlsx, Csv };

// False with a one-line reason naming the file when output is one of
// inputs (the same device and inode, links resolved: a symbolic or hard
// link to an input counts as that input), is a folder, or exists as a file
// of another kind (an SR, a workbook or a dose-report file where another
// kind is due). An empty existing file may be replaced by anything.
bool checkOutputFile(const std::string& output, const std::vector<std::string>& inputs, OutputKind kind,
                     std::string& reason);
// The first half of checkOutputFile, for a command that still has to learn
// the kind: false with the reason when output is one of inputs.
bool outputIsNoInput(const std::string& output, const std::vector<std::string>& inputs, std::string& reason);

// The files a command reads: its inputs, and the files named by --files-from,
// --config, --update and --reference-levels.
std::vector<std::string> inputsAndLists(const CliArguments& arguments,
                                        const std::vector<std::string>& inputs);
