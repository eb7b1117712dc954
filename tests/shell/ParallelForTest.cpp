// Work spread over threads: every index once, per-thread state by number,
// and a failure of one piece reaching the caller after every thread ended.
#include "shell/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ParallelForTest, EveryIndexRunsOnceOnAThreadOfItsNumber) {
    struct Case {
        std::size_t count;
        unsigned threads;
    };
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{1000, 7}, Case{50, 0}}) {
        SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.threads));
        std::vector<std::atomic<int>> runs(c.count);
        std::vector<std::thread::id> ids(std::max(c.threads, 1u));
        std::atomic<bool> sameThreadPerNumber{true};
        std::vector<std::atomic<bool>> seen(ids.size());
        ParallelFor(c.count, c.threads, [&](std::size_t i, unsigned thread) {
            ++runs[i];
            ASSERT_LT(thread, ids.size());
            // Only the thread of that number writes its slot.
            if (!seen[thread].exchange(true))
                ids[thread] = std::this_thread::get_id();
            else if (ids[thread] != std::this_thread::get_id())
                sameThreadPerNumber = false;
        });
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(runs[i], 1) << i;
        EXPECT_TRUE(sameThreadPerNumber);
        if (c.count > 0) {
            EXPECT_EQ(ids[0], std::this_thread::get_id()); // the caller takes part
        }
    }
}

TEST(ParallelForTest, AFailureReachesTheCallerAfterTheOtherPiecesRan) {
    std::atomic<int> done{0};
    EXPECT_THROW(ParallelFor(200, 4,
                             [&](std::size_t i, unsigned) {
                                 if (i == 3)
                                     throw std::runtime_error("piece 3");
                                 ++done;
                             }),
                 std::runtime_error);
    // Thread 3 stops at its first piece; the others finish theirs.
    EXPECT_EQ(done, 150);
}

} // namespace
