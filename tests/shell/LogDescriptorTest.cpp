/*
 * Checks the descriptor that LogWriter hands out for raw writes: it is -1 until a print has opened
 * the day's file, and it stays -1 when that file cannot be opened.
 */
#include "shell/LogWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <unistd.h>

TEST(LogDescriptorTest, TheDescriptorAppendsToTheDaysFileBetweenTheWritersLines) {
    testsupport::ScratchDir dir;
    const std::time_t when = std::time(nullptr);
    LogWriter writer(dir.path(), [when] { return when; });
    EXPECT_EQ(writer.fileDescriptor(), -1) << "no file before the first write";

    writer.print(0, "first\n");
    const int fd = writer.fileDescriptor();
    ASSERT_GE(fd, 0);
    // These bytes bypass print(), so the \r\n must come back unchanged between the two printed
    // lines.
    const std::string raw = "raw\r\n";
    ASSERT_EQ(::write(fd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
    writer.print(0, "last\n");

    std::tm local{};
    localtime_r(&when, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y_%m_%d_Velora.log", &local);
    EXPECT_EQ(testsupport::readFile(dir / name), "first\nraw\r\nlast\n");
}

TEST(LogDescriptorTest, AWriterWithoutItsFileHasNoDescriptor) {
    testsupport::ScratchDir dir;
    // A plain file takes the folder's name, so no log file can be created inside it.
    testsupport::writeFile(dir / "Log", "a file where the folder should be");
    LogWriter writer(dir / "Log", {});
    writer.print(0, "%s", "");
    EXPECT_EQ(writer.fileDescriptor(), -1);
}
