/*
 * Decides whether a command may write to an output path, from the file already there.
 * checkOutputFile asks stat first, then outputIsNoInput, and looks at the content last, through
 * holdsKind; kindOf supplies the words for a refusal. A path that stat cannot find passes. The
 * functions change no file: they return false and fill reason, which the caller prints. Callers
 * build the input list with inputsAndLists.
 */
#include "cli/OutputGuard.h"

#include "cli/InputFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace {

// Compares the first four bytes with the signature of a zip entry, which an xlsx file starts with
// as it is a zip archive. The explicit length 4 fits the bytes compared.
bool isZip(const std::string& path) {
    return fileHead(path, 4) == std::string("PK\x03\x04", 4);
}

// What an existing file holds, in the words of the refusal.
const char* kindOf(const std::string& path) {
    // The order matters: DICOM files and zip archives usually hold zero bytes too, so they are
    // recognised before the general test for a binary file. What matches nothing is called text.
    if (looksLikeDicomFile(path))
        return "a DICOM file";
    if (isZip(path))
        return "a workbook or other zip archive";
    if (looksLikeDoseReportFile(path))
        return "a dose-report file";
    if (fileHead(path, 4096).find('\0') != std::string::npos)
        return "a binary file";
    return "a text file";
}

bool holdsKind(const std::string& path, OutputKind kind) {
    switch (kind) {
    case OutputKind::DoseReport:
        return looksLikeDoseReportFile(path);
    case OutputKind::Xlsx:
        return isZip(path);
    case OutputKind::Csv:
        // Compared as string_view because == on two char pointers would compare addresses, not
        // letters.
        return std::string_view(kindOf(path)) == "a text file";
    }
    return false;
}

const char* nameOf(OutputKind kind) {
    switch (kind) {
    case OutputKind::DoseReport:
        return "dose-report file";
    case OutputKind::Xlsx:
        return "workbook";
    case OutputKind::Csv:
        return "CSV file";
    }
    return "file";
}

} // namespace

bool outputIsNoInput(const std::string& output, const std::vector<std::string>& inputs, std::string& reason) {
    struct stat target {};
    if (::stat(output.c_str(), &target) != 0)
        return true;
    for (const std::string& input : inputs) {
        struct stat source {};
        // Device and inode together identify a file, and stat follows links, so ./a.xml and a link
        // to a.xml both match a.xml. An input that stat cannot find is passed over.
        if (::stat(input.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
            source.st_ino == target.st_ino) {
            reason = output;
            if (output == input)
                reason += " is also an input, not overwritten";
            else
                reason.append(" is the input ").append(input).append(", not overwritten");
            return false;
        }
    }
    return true;
}

bool checkOutputFile(const std::string& output, const std::vector<std::string>& inputs, OutputKind kind,
                     std::string& reason) {
    struct stat target {};
    if (::stat(output.c_str(), &target) != 0)
        return true; // nothing there yet (or a dangling link, whose target the writer creates)
    if (S_ISDIR(target.st_mode)) {
        reason = output + " is a folder";
        return false;
    }
    if (!outputIsNoInput(output, inputs, reason))
        return false;
    // Checked before the content is looked at, since opening a pipe for reading could block.
    if (!S_ISREG(target.st_mode)) {
        reason = output + " is not a regular file";
        return false;
    }
    if (target.st_size == 0 || holdsKind(output, kind))
        return true;
    reason = output + " exists and is " + kindOf(output) + ", not a " + nameOf(kind) + "; not overwritten";
    return false;
}

std::vector<std::string> inputsAndLists(const CliArguments& arguments,
                                        const std::vector<std::string>& inputs) {
    std::vector<std::string> all = inputs;
    for (const char* option : {"--files-from", "--config", "--update", "--reference-levels"}) {
        // An option that is absent gives an empty value and adds nothing, so commands without
        // these options can call this too.
        const std::string named = arguments.option(option);
        if (!named.empty() && named != "-")
            all.push_back(named);
    }
    return all;
}
