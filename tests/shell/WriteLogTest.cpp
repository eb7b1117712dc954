#include "shell/ExecutableFolder.h"
#include "shell/Log.h"
#include "shell/LogCapture.h"
#include "shell/LogWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string todaysLogName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y_%m_%d_Velora.log", &local);
    return name;
}

// "[mm/dd/yyyy hh:mm:ss]", digits anywhere the shape has a '9'.
bool isTimestamp(const std::string& text) {
    const std::string shape = "[99/99/9999 99:99:99]";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

} // namespace

TEST(ExecutableFolderTest, IsTheFolderOfTheRunningProgramWithTrailingSlash) {
    const std::string folder = executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(fs::is_regular_file(folder + "test_shell"));
}

// The process-wide writer takes ofConsole and DCMTK's logger for good, so it runs in a forked
// child; the name makes it run before tests that start threads.
TEST(WriteLogDeathTest, WritesTimestampedLinesIntoTheDaysFileBesideTheExecutable) {
    const std::string marker =
        "writeLog marker " + std::to_string(::getpid()) + " " + std::to_string(std::time(nullptr));
    const std::string dayBefore = todaysLogName();
    // The death test's child runs alone: exit is safe there.
    EXPECT_EXIT(
        // NOLINTNEXTLINE(concurrency-mt-unsafe)
        std::exit(writeLog(1, "%s\n", marker.c_str()) == 1 && writeLog(0, "untimed %d\n", 7) == 1 ? 0 : 1),
        ::testing::ExitedWithCode(0), "");
    const std::string dayAfter = todaysLogName();

    std::string text = testsupport::readFile(executableFolder() + "Log/" + dayBefore);
    if (text.find(marker) == std::string::npos && dayAfter != dayBefore)
        text = testsupport::readFile(executableFolder() + "Log/" + dayAfter);
    const std::size_t at = text.find(marker + "\nuntimed 7\n");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_GE(at, 21u);
    EXPECT_TRUE(isTimestamp(text.substr(at - 21, 21))) << text;
}

// What one imported file logged is written at once when the file is done; a file with many
// toolkit warnings logs far more than one formatted line holds.
TEST(WriteLogDeathTest, CapturedTextIsWrittenWholeAtAnyLength) {
    std::string captured =
        "capture " + std::to_string(::getpid()) + " " + std::to_string(std::time(nullptr)) + "\n";
    for (int i = 0; i < 200; ++i)
        captured += "W: DcmItem: warning number " + std::to_string(i) + " of the captured file's reading\n";
    ASSERT_GT(captured.size(), 3 * LogWriter::textCapacity);
    const std::string dayBefore = todaysLogName();
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the child alone
    EXPECT_EXIT((writeLogText(captured), std::exit(0)), ::testing::ExitedWithCode(0), "");
    const std::string dayAfter = todaysLogName();
    std::string text = testsupport::readFile(executableFolder() + "Log/" + dayBefore);
    if (text.find(captured.substr(0, 40)) == std::string::npos && dayAfter != dayBefore)
        text = testsupport::readFile(executableFolder() + "Log/" + dayAfter);
    EXPECT_NE(text.find(captured), std::string::npos) << text.size();
}
