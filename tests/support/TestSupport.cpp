/*
 * Gives tests their input paths, a private scratch folder, whole-file reading and writing, shell
 * commands and text searches. The two base folders are fixed when the program is built, through
 * macros. The functions keep no state between calls except the counter that tells scratch folders
 * apart.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

fs::path testdataDir() {
    return fs::path(VELORA_TESTDATA_DIR);
}
fs::path rdsrFile(const std::string& name) {
    return testdataDir() / "rdsr" / name;
}
fs::path otherFile(const std::string& name) {
    return testdataDir() / "other" / name;
}

std::vector<fs::path> allRdsrFiles() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(testdataDir() / "rdsr"))
        if (entry.path().extension() == ".dcm")
            files.push_back(entry.path());
    // Directory iteration has no specified order; sorting makes each run see the same sequence.
    std::sort(files.begin(), files.end());
    return files;
}

ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    // Parameterized tests have a '/' in their names, which would otherwise create nested folders.
    std::replace(name.begin(), name.end(), '/', '_');
    m_path = fs::path(VELORA_TEST_SCRATCH_DIR) /
             (name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++));
    // Process ids are reused, so an earlier run may have left a folder of the same name.
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which matters in a destructor.
    fs::remove_all(m_path, ec);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

CommandRun runCommand(const std::string& commandLine) {
    CommandRun run;
    FILE* pipe = ::popen((commandLine + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    // Continues behind each match, so "aa" is found twice in "aaaa", not three times. The part
    // must not be empty, since its length moves the search forward.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace testsupport
