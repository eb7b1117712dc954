/*
 * Runs LogWriter against scratch folders with an injected clock and compares the files left behind
 * byte for byte. The tests cover which older logs the first write of a day deletes, how a line is
 * stamped and cut, which file is used after midnight, and what happens with several threads or
 * without a usable folder. The shared helpers build names and times around one fixed moment, 11
 * April 2011, with the older files dated in March of that year. Writers live in an inner block, so
 * they are gone before the results are checked.
 */
#include "shell/LogWriter.h"

#include "FdCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::time_t localMoment(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so April 2011 is stored as 111 and 3.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies, so the hour
    // stays as given in any time zone.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

LogWriter::Clock fixedClock(std::time_t when) {
    return [when] { return when; };
}

// Built from local time, so the file name and stamp below match it whatever time zone the test
// runs in.
const std::time_t april11 = localMoment(2011, 4, 11, 14, 5, 9);
const char* const april11File = "2011_04_11_Velora.log";
const std::string april11Stamp = "[04/11/2011 14:05:09]";

// The day is padded to two digits, so the byte order of the names is also their date order:
// earlier(2) sorts before earlier(10).
std::string earlier(int day) {
    char name[32];
    std::snprintf(name, sizeof name, "2011_03_%02d_Velora.log", day);
    return name;
}

std::vector<std::string> earlierFiles(int count) {
    std::vector<std::string> names;
    for (int day = 1; day <= count; ++day)
        names.push_back(earlier(day));
    return names;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Whatever is present but not listed as deleted must survive the first write, next to the new file
// of the day.
struct RetentionCase {
    const char* title;
    std::vector<std::string> present;
    std::vector<std::string> deleted;
};

std::vector<std::string> plus(std::vector<std::string> names, const std::vector<std::string>& more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// Each name misses the pattern 20*_Velora.log in its own way: a wrong start, no common part at
// all, something after the end, something before the start, and a lower-case v.
const std::vector<std::string> notMatching = {"19991231_Velora.log", "notes.txt", "2011_03_01_Velora.log.bak",
                                              "x2011_03_01_Velora.log", "2011_03_01_velora.log"};

} // namespace

// Nine earlier files may stay beside today's, so twelve lose 12 - 9 = 3. In the last case
// "20_Velora.log" is the tenth file, but '_' sorts after '1', which makes it the largest name, and
// earlier(1) goes instead.
TEST(LogWriterTest, FirstWriteOfTheDayKeepsAtMostNineEarlierLogFiles) {
    const std::vector<RetentionCase> cases = {
        {"twelve earlier files lose the three smallest names",
         earlierFiles(12),
         {earlier(1), earlier(2), earlier(3)}},
        {"ten earlier files lose the smallest name", earlierFiles(10), {earlier(1)}},
        {"nine earlier files are all kept", earlierFiles(9), {}},
        {"names outside 20*_Velora.log are never touched",
         plus(earlierFiles(12), notMatching),
         {earlier(1), earlier(2), earlier(3)}},
        {"byte order of the names decides which go", plus(earlierFiles(9), {"20_Velora.log"}), {earlier(1)}},
    };
    for (const RetentionCase& c : cases) {
        SCOPED_TRACE(c.title);
        testsupport::ScratchDir dir;
        // Modification times run against the names, so that deleting by age would fail.
        const auto newest = fs::file_time_type::clock::now();
        for (std::size_t i = 0; i < c.present.size(); ++i) {
            testsupport::writeFile(dir / c.present[i], "old\n");
            fs::last_write_time(dir / c.present[i], newest - std::chrono::hours(i));
        }

        {
            LogWriter writer(dir.path(), fixedClock(april11));
            writer.print(0, "%s", "today\n");
        }

        std::set<std::string> expected(c.present.begin(), c.present.end());
        for (const std::string& name : c.deleted)
            expected.erase(name);
        expected.insert(april11File);
        EXPECT_EQ(namesIn(dir.path()), expected);
        EXPECT_EQ(testsupport::readFile(dir / april11File), "today\n");
    }
}

// The first run cuts the twelve files to days 4 to 12. Days 21 to 23 then refill the folder
// without clashing with those names, so a second clean-up would show as missing files.
TEST(LogWriterTest, SecondRunOnTheSameDayAppendsAndDeletesNothing) {
    testsupport::ScratchDir dir;
    for (const std::string& name : earlierFiles(12))
        testsupport::writeFile(dir / name, "old\n");
    {
        LogWriter first(dir.path(), fixedClock(april11));
        first.print(0, "first run\n");
    }
    // Back to twelve earlier files: only a missing day's file allows the clean-up.
    for (int day = 21; day <= 23; ++day)
        testsupport::writeFile(dir / earlier(day), "old\n");
    const std::set<std::string> before = namesIn(dir.path());
    {
        // One minute later is still the same day, so the file of the first run is found and
        // continued.
        LogWriter second(dir.path(), fixedClock(april11 + 60));
        second.print(0, "second run\n");
    }
    EXPECT_EQ(namesIn(dir.path()), before);
    EXPECT_EQ(testsupport::readFile(dir / april11File), "first run\nsecond run\n");
}

// The limit of 4095 characters covers the text alone. With the 21 characters of the stamp in
// front, the last case leaves 21 + 4095 = 4116 characters in the file, and only one 'b' is lost.
TEST(LogWriterTest, WritesTheTextWithOrWithoutTimestamp) {
    struct LineCase {
        const char* title;
        int withTimestamp;
        std::string text;
        std::string expected;
    };
    const std::vector<LineCase> cases = {
        {"0 writes the text alone", 0, "x", "x"},
        {"1 puts the timestamp right before the text", 1, "x", april11Stamp + "x"},
        {"any non-zero value asks for the timestamp", -7, "x\n\n\n", april11Stamp + "x\n\n\n"},
        {"a text without line end stays without", 1, "", april11Stamp},
        {"a longer text is cut at 4095 characters", 0, std::string(5000, 'a'), std::string(4095, 'a')},
        {"the cut leaves the timestamp whole", 1, std::string(4096, 'b'),
         april11Stamp + std::string(4095, 'b')},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.title);
        testsupport::ScratchDir dir;
        {
            LogWriter writer(dir.path(), fixedClock(april11));
            writer.print(c.withTimestamp, "%s", c.text.c_str());
        }
        EXPECT_EQ(testsupport::readFile(dir / april11File), c.expected);
    }
}

TEST(LogWriterTest, KeepsTheFileOfTheFirstWriteAfterMidnight) {
    testsupport::ScratchDir dir;
    std::time_t now = localMoment(2024, 3, 5, 23, 59, 59);
    {
        // The clock captures now by reference, so assigning to now moves the writer's time. The
        // stamp follows to 6 March, while the file chosen at the first write stays that of 5
        // March.
        LogWriter writer(dir.path(), [&now] { return now; });
        writer.print(1, "before %s\n", "midnight");
        now = localMoment(2024, 3, 6, 0, 0, 5);
        writer.print(1, "after %s\n", "midnight");
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"2024_03_05_Velora.log"});
    EXPECT_EQ(testsupport::readFile(dir / "2024_03_05_Velora.log"),
              "[03/05/2024 23:59:59]before midnight\n[03/06/2024 00:00:05]after midnight\n");
}

TEST(LogWriterTest, LinesOfConcurrentThreadsNeverInterleave) {
    constexpr int threadCount = 8;
    constexpr int linesPerThread = 200;
    testsupport::ScratchDir dir;
    {
        LogWriter writer(dir.path(), fixedClock(april11));
        // All threads make their first call together, so they also race for the opening.
        std::latch start(threadCount);
        std::vector<std::thread> threads;
        threads.reserve(threadCount);
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&writer, &start, t] {
                // Each thread repeats a letter of its own, so a line holding two letters proves
                // that two writes were mixed.
                const std::string line(300, static_cast<char>('a' + t));
                start.arrive_and_wait();
                // Odd turns ask for the timestamp and even ones do not, so both kinds of line
                // compete with each other.
                for (int i = 0; i < linesPerThread; ++i)
                    writer.print(i % 2, "%s\n", line.c_str());
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }

    std::map<char, int> linesOf;
    std::istringstream file(testsupport::readFile(dir / april11File));
    for (std::string line; std::getline(file, line);) {
        // Once the stamp is removed, both kinds of line must be exactly 300 characters long.
        if (line.rfind(april11Stamp, 0) == 0)
            line.erase(0, april11Stamp.size());
        ASSERT_EQ(line.size(), 300u) << line;
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
        ++linesOf[line[0]];
    }
    ASSERT_EQ(linesOf.size(), static_cast<std::size_t>(threadCount));
    // A lost or doubled line shows here as a count other than 200.
    for (const auto& [letter, count] : linesOf)
        EXPECT_EQ(count, linesPerThread) << letter;
}

TEST(LogWriterTest, WithoutALogFileTheTextGoesToStandardErrorNeverToTheData) {
    testsupport::ScratchDir dir;
    // A plain file where a folder must be created: fails for any user, root included.
    testsupport::writeFile(dir / "blocker", "");
    const fs::path folder = dir / "blocker" / "Log/";
    std::string printed;
    std::string data;
    {
        LogWriter writer(folder, fixedClock(april11));
        // Standard output carries velora-cli's data: a log line there corrupts it.
        FdCapture out(1);
        FdCapture err(2);
        writer.print(1, "nowhere %d\n", 42);
        // Both captures end before the checks below, so a failure message from GoogleTest reaches
        // the real output instead of the temporary file.
        printed = err.finish();
        data = out.finish();
    }
    EXPECT_EQ(printed, april11Stamp + "nowhere 42\n");
    EXPECT_EQ(data, "");
    EXPECT_FALSE(fs::exists(folder));
}
