/*
 * Tests the counting Semaphore, the ManualResetEvent, and the wait for whichever of the two is
 * signalled first. A semaphore hands each released count to one taker, while an event stays set
 * for everybody until it is reset; waitAny and waitAnyFor have to respect both rules. Blocking is
 * tested with real threads, which are joined before their results are read, and drain then shows
 * what count is left.
 */
#include "shell/ManualResetEvent.h"
#include "shell/Semaphore.h"
#include "shell/WaitAny.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Long enough never to run out on a loaded machine; reaching it means a lost wake-up.
constexpr auto patience = 10s;

// Takes without waiting until nothing is left, so the semaphore is empty afterwards. The number is
// exact only while no other thread uses the semaphore.
int drain(Semaphore& semaphore) {
    int taken = 0;
    while (semaphore.tryAcquire())
        ++taken;
    return taken;
}

} // namespace

TEST(SemaphoreTest, HandsOutExactlyWhatWasReleased) {
    Semaphore semaphore(2);
    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.release(3));
    // 2 at the start, then 1 and 3 released.
    EXPECT_EQ(drain(semaphore), 6);
    EXPECT_FALSE(semaphore.tryAcquireFor(1ms));
}

TEST(SemaphoreTest, RejectsReleasesBeyondTheMaximumAndKeepsItsCount) {
    Semaphore semaphore(1);
    EXPECT_FALSE(semaphore.release(0));
    EXPECT_FALSE(semaphore.release(-1));
    // The count is 1, so this would make it one more than the maximum; it is refused whole, not
    // cut down to what fits.
    EXPECT_FALSE(semaphore.release(Semaphore::maximum));
    // Still 1: exactly maximum - 1 more fits, then nothing.
    EXPECT_TRUE(semaphore.release(Semaphore::maximum - 1));
    EXPECT_FALSE(semaphore.release());
    EXPECT_TRUE(semaphore.tryAcquire());
    EXPECT_TRUE(semaphore.release());
}

TEST(SemaphoreTest, ReleaseWakesBlockedAcquirers) {
    Semaphore semaphore;
    std::atomic<int> acquired{0};
    std::vector<std::thread> waiters;
    waiters.reserve(4);
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (semaphore.tryAcquireFor(patience))
                ++acquired;
        });
    // Four counts in two calls, one for each waiter. A thread that starts waiting late finds its
    // count still there, so the order does not matter.
    semaphore.release(3);
    semaphore.release();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(acquired, 4);
    EXPECT_EQ(drain(semaphore), 0);
}

TEST(ManualResetEventTest, StaysSetForEveryWaiterUntilReset) {
    ManualResetEvent event;
    EXPECT_FALSE(event.waitFor(1ms));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    waiters.reserve(4);
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (event.waitFor(patience))
                ++woken;
        });
    event.set();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken, 4);
    EXPECT_TRUE(event.isSet());
    // Returns at once, as the four waits before it did not use up the event.
    event.wait();
    event.reset();
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.waitFor(1ms));
}

TEST(WaitAnyTest, ReportsWhatIsSignalledAndTakesOneCount) {
    struct WaitCase {
        const char* title;
        int released;
        bool eventSet;
        WaitResult expected;
        // What drain finds after the wait: 2 released less 1 taken leaves 1.
        int countAfter;
    };
    const std::vector<WaitCase> cases = {
        {"a released semaphore", 2, false, WaitResult::SemaphoreAcquired, 1},
        {"a set event", 0, true, WaitResult::EventSet, 0},
        {"the semaphore comes first when both are signalled", 1, true, WaitResult::SemaphoreAcquired, 0},
        {"nothing signalled runs out of time", 0, false, WaitResult::TimedOut, 0},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.title);
        Semaphore semaphore;
        ManualResetEvent event(c.eventSet);
        // A release of 0 is refused, so the cases without a count skip it.
        if (c.released > 0)
            semaphore.release(c.released);
        EXPECT_EQ(waitAnyFor(semaphore, event, 5ms), c.expected);
        EXPECT_EQ(drain(semaphore), c.countAfter);
        EXPECT_EQ(event.isSet(), c.eventSet);
    }
}

TEST(WaitAnyTest, WakesOnASignalFromAnotherThread) {
    Semaphore semaphore;
    ManualResetEvent event;
    // Many rounds, so that signals also fall between the waiter's check and its wait.
    for (int round = 0; round < 300; ++round) {
        // Thirds choose the signal and halves the kind of wait, so any six rounds in a row cover
        // all four pairs.
        const bool viaEvent = round % 3 == 0;
        // No round expects this value, so a result that was not set would fail.
        WaitResult result = WaitResult::TimedOut;
        std::thread waiter(
            [&] { result = round % 2 ? waitAny(semaphore, event) : waitAnyFor(semaphore, event, patience); });
        if (viaEvent)
            event.set();
        else
            semaphore.release();
        waiter.join();
        ASSERT_EQ(result, viaEvent ? WaitResult::EventSet : WaitResult::SemaphoreAcquired) << round;
        // The wait takes the semaphore's count but leaves the event set, which would end the next
        // round's wait too early.
        event.reset();
    }
    // Finished waits leave no watcher behind: these signals must reach nobody's stale stack.
    semaphore.release();
    event.set();
    EXPECT_EQ(drain(semaphore), 1);
}
