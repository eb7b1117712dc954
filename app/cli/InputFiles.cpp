// Input collection of velora-cli: folders walked by content, not by name,
// because vendors' exports often have no extension.
#include "cli/InputFiles.h"

#include "cli/ReportPrinter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Tests the last part of a path. The walk applies it to the entries it finds, not to the folder it
// starts from, so a hidden folder named by the user is still searched.
bool isHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

void walkFolder(const fs::path& folder, std::vector<std::string>& files) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened ends the loop at once instead
    // of throwing. Links to folders are not followed by default, so a circle of links cannot trap
    // the walk.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (isHidden(it->path())) {
            // Skipping the entry alone would not be enough: the next increment would still descend
            // into a hidden folder unless told not to.
            if (it->is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec))
            continue;
        const std::string path = it->path().string();
        if (looksLikeDicomFile(path) || looksLikeDoseReportFile(path))
            found.push_back(path);
    }
    // Directory order differs between file systems; runs must not.
    std::sort(found.begin(), found.end());
    // Only the files of this folder were sorted, so the inputs keep the order in which they were
    // given.
    files.insert(files.end(), found.begin(), found.end());
}

void addInput(const std::string& path, std::vector<std::string>& files) {
    std::error_code ec;
    // The status follows links, so a link to a folder is walked if it is given as an input itself.
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) {
        walkFolder(path, files);
    } else if (fs::exists(status) && !fs::is_regular_file(status)) {
        // Reading a named pipe or a device would block or never end.
        std::fprintf(stderr, "%s: skipped: not a regular file\n", escapedForLine(path).c_str());
    } else {
        // A path that does not exist also ends up here, unchecked, so that the command can name
        // it.
        files.push_back(path);
    }
}

bool readList(std::istream& in, std::vector<std::string>& files) {
    std::string line;
    while (std::getline(in, line)) {
        // Lists written with Windows line ends leave a carriage return on each line, which would
        // otherwise become part of the file name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            addInput(line, files);
    }
    // Reaching the end of the list sets the fail bit as well, so only the bad bit tells a real
    // read error.
    return !in.bad();
}

} // namespace

std::string fileHead(const std::string& path, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // Cuts the buffer to what was read: a file of 40 bytes asked for 132 gives 40, one that could
    // not be opened gives none.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

bool looksLikeDicomFile(const std::string& path) {
    const std::string bytes = fileHead(path, 132);
    // The length is tested first, so a file shorter than 132 bytes, the 128 of the preamble and 4
    // of the mark, is turned down.
    return bytes.size() == 132 && bytes.compare(128, 4, "DICM") == 0;
}

bool looksLikeDoseReportFile(const std::string& path) {
    const std::string bytes = fileHead(path, 256);
    std::size_t i = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // std::strchr also finds the terminating zero of its string, so without the last test a zero
    // byte would pass as a blank.
    while (i < bytes.size() && std::strchr(" \t\r\n", bytes[i]) && bytes[i] != '\0')
        ++i;
    const bool xmlFirst = bytes.compare(i, 5, "<?xml") == 0 || bytes.compare(i, 5, "<root") == 0;
    // A file that starts with "<?xml" must still show "<root" within the 256 bytes read, which
    // keeps XML files of other kinds out.
    return xmlFirst && bytes.find("<root", i) != std::string::npos;
}

bool collectInputFiles(const CliArguments& arguments, std::vector<std::string>& files, std::string& error) {
    for (const std::string& file : arguments.files)
        addInput(file, files);
    const std::string list = arguments.option("--files-from");
    if (list.empty())
        return true;
    // A list that cannot be read falls through to the error below. Inputs added before the failure
    // stay in files, so a caller must not use them after false.
    if (list == "-") {
        if (readList(std::cin, files))
            return true;
    } else {
        std::ifstream in(list);
        if (in && readList(in, files))
            return true;
    }
    error = "--files-from: cannot read " + (list == "-" ? std::string("standard input") : list);
    return false;
}
