/*
 * Checks that DCMTK's logger and its ofConsole end up in the same log file as the program's own
 * lines while a LogWriter lives, and on standard error when there is none. The tests write through
 * the three routes, then compare the single file in a scratch folder with the exact text expected.
 * They also check the count of warnings and errors, which is kept for each thread. The logger and
 * the console belong to the whole process, so what a test changes in them has to be put back
 * before the next one runs.
 */
#include "shell/ToolkitLog.h"
#include "shell/LogWriter.h"

#include "FdCapture.h"
#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/ofstd/ofconsol.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace log4cplus = dcmtk::log4cplus;

namespace {

// A wrong number of files is reported but does not end the test: with none the text is empty, with
// several it is that of whichever is listed first.
std::string onlyFileText(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : testsupport::readFile(files.front());
}

} // namespace

TEST(ToolkitLogTest, ToolkitLoggerAndConsoleLandInTheLogInOrder) {
    testsupport::ScratchDir dir;
    // Outside the block, because it is checked after the writer is gone.
    std::string stderrText;
    {
        LogWriter writer(dir.path());
        FdCapture err(2);
        writer.print(0, "first\n");
        OFLOG_WARN(OFLog::getLogger("dcmtk.dcmsr"), "toolkit warning");
        // lockCerr holds the stream's lock until unlockCerr; a missing unlock would block the next
        // thread that wants the stream.
        ofConsole.lockCerr() << "console error" << OFendl;
        ofConsole.unlockCerr();
        ofConsole.lockCout() << "console output\n";
        ofConsole.unlockCout();
        OFLOG_ERROR(OFLog::getLogger("dcmtk.dcmdata"), "toolkit error");
        writer.print(0, "last\n");
        stderrText = err.finish();
        // Read while the writer is still open, so the lines must have reached the file without
        // waiting for its end. Logger events carry a level letter, console text goes in as it is.
        EXPECT_EQ(onlyFileText(dir.path()),
                  "first\nW: toolkit warning\nconsole error\nconsole output\nE: toolkit error\nlast\n");
    }
    // DCMTK's own console appender would have printed the events here as well.
    EXPECT_EQ(stderrText, "");
    // The writer gave the console back when it went.
    EXPECT_EQ(&ofConsole.getCout(), &std::cout);
    EXPECT_FALSE(ofConsole.isJoined());
}

// Each line of a message gets the level's prefix, but a message counts once: "two\nlines" gives
// two "E: " lines and adds 1. A line end at the end of a message opens one more, empty line, "F:
// ".
TEST(ToolkitLogTest, EventsAreWrittenLikeDcmtkAndWarningsUpCounted) {
    struct EventCase {
        log4cplus::LogLevel level;
        const char* message;
        const char* written;
        unsigned counted;
    };
    const std::vector<EventCase> cases = {
        {log4cplus::TRACE_LOG_LEVEL, "t", "T: t\n", 0},
        {log4cplus::DEBUG_LOG_LEVEL, "d", "D: d\n", 0},
        {log4cplus::INFO_LOG_LEVEL, "i", "I: i\n", 0},
        {log4cplus::WARN_LOG_LEVEL, "w", "W: w\n", 1},
        {log4cplus::ERROR_LOG_LEVEL, "two\nlines", "E: two\nE: lines\n", 1},
        {log4cplus::FATAL_LOG_LEVEL, "ends in a line end\n", "F: ends in a line end\nF: \n", 1},
    };
    testsupport::ScratchDir dir;
    OFLogger logger = OFLog::getLogger("velora.test.levels");
    // Lets trace and debug events through whatever level the logger would inherit.
    logger.setLogLevel(OFLogger::TRACE_LOG_LEVEL);
    std::string expected;
    {
        LogWriter writer(dir.path());
        writer.print(0, "start\n");
        expected = "start\n";
        for (const EventCase& c : cases) {
            SCOPED_TRACE(c.written);
            // The count runs on through the whole thread, so only the difference tells what this
            // event added.
            const unsigned before = toolkitProblemCount();
            logger.log(c.level, c.message, __FILE__, __LINE__);
            EXPECT_EQ(toolkitProblemCount() - before, c.counted);
            expected += c.written;
        }
    }
    // The logger outlives the test under its name; without a level of its own it follows its
    // parent again.
    logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    EXPECT_EQ(onlyFileText(dir.path()), expected);
}

TEST(ToolkitLogTest, ProblemsAreCountedPerThreadAndGoToStandardErrorWithoutALog) {
    installToolkitLogCapture();
    const OFLogger logger = OFLog::getLogger("dcmtk.dcmsr");
    // The main thread logs nothing below, so its count has to stay at this value.
    const unsigned mainBefore = toolkitProblemCount();
    unsigned workerCounted = 0;

    FdCapture err(2);
    std::thread worker([&] {
        const unsigned before = toolkitProblemCount();
        OFLOG_WARN(logger, "w1");
        OFLOG_ERROR(logger, "e2");
        OFLOG_INFO(logger, "i3");
        OFLOG_WARN(logger, "w4");
        workerCounted = toolkitProblemCount() - before;
    });
    worker.join();
    const std::string stderrText = err.finish();

    // Two warnings and one error; the info line is written but not counted.
    EXPECT_EQ(workerCounted, 3u);
    EXPECT_EQ(toolkitProblemCount(), mainBefore);
    EXPECT_EQ(stderrText, "W: w1\nE: e2\nI: i3\nW: w4\n");
}

// The toolkit logs from its network and reader threads while ours write: no line is cut by another.
TEST(ToolkitLogTest, LinesOfToolkitConsoleAndOurThreadsStayWhole) {
    constexpr int threadsPerKind = 3;
    // Nine threads with the letters 'a' to 'i', three for each way of writing, and 1350 lines in
    // all.
    constexpr int threadCount = 3 * threadsPerKind;
    constexpr int linesPerThread = 150;
    testsupport::ScratchDir dir;
    std::string text;
    {
        LogWriter writer(dir.path());
        writer.print(0, "opened\n");
        std::vector<std::thread> threads;
        threads.reserve(threadCount);
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&writer, t] {
                // One letter repeated 200 times: a line cut by another thread shows as a wrong
                // length or a mix of letters.
                const std::string line(200, static_cast<char>('a' + t));
                for (int i = 0; i < linesPerThread; ++i) {
                    switch (t % 3) {
                    case 0:
                        writer.print(0, "%s\n", line.c_str());
                        break;
                    case 1:
                        OFLOG_WARN(OFLog::getLogger("dcmtk.dcmnet"), line.c_str());
                        break;
                    default:
                        // Written in two pieces under one lock, so the halves must come out as one
                        // line even when other threads write in between.
                        ofConsole.lockCerr() << line.substr(0, 100) << line.substr(100) << OFendl;
                        ofConsole.unlockCerr();
                        break;
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        text = onlyFileText(dir.path());
    }
    std::map<char, int> linesOf;
    std::istringstream file(text);
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_EQ(line, "opened");
    while (std::getline(file, line)) {
        // Without the prefix the logger's lines meet the same checks as the rest.
        if (line.rfind("W: ", 0) == 0)
            line.erase(0, 3);
        // Has to come before the next check, which reads the first letter and needs a line that is
        // not empty.
        ASSERT_EQ(line.size(), 200u) << line;
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
        ++linesOf[line[0]];
    }
    ASSERT_EQ(linesOf.size(), static_cast<std::size_t>(threadCount));
    for (const auto& [letter, count] : linesOf)
        EXPECT_EQ(count, linesPerThread) << letter;
}
