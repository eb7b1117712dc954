// Shared helpers of the test executables: where the vendor corpus lies and
// a scratch folder per test that is removed when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Folder holding rdsr/ and other/ (the VELORA_TESTDATA_DIR cache variable).
std::filesystem::path testdataDir();
std::filesystem::path rdsrFile(const std::string& name);
std::filesystem::path otherFile(const std::string& name);
// Every *.dcm under rdsr/, sorted by name.
std::vector<std::filesystem::path> allRdsrFiles();

// A fresh, empty folder below the build tree, removed by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

std::string readFile(const std::filesystem::path& path);

struct CommandRun {
    int status = -1; // the exit status; -1 when it did not exit normally
    std::string out; // standard output; standard error is dropped
};
// Runs a shell command line to its end.
CommandRun runCommand(const std::string& commandLine);
void writeFile(const std::filesystem::path& path, const std::string& content);

// Whether text holds part, and how many times (not overlapping).
bool contains(const std::string& text, const std::string& part);
int countOf(const std::string& text, const std::string& part);

} // namespace testsupport
