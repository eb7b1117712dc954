#include "shell/MsgCenter.h"
#include "shell/ManualResetEvent.h"
#include "shell/WaitAny.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class MsgCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        MsgCenter::destroyInstance();
        m_center = MsgCenter::instance();
        ASSERT_NE(m_center, nullptr);
    }
    void TearDown() override { MsgCenter::destroyInstance(); }

    MsgCenter* m_center = nullptr;
};

} // namespace

TEST_F(MsgCenterTest, HandsOutMessagesInTheOrderPostedEachOnce) {
    EXPECT_EQ(m_center->post(10, 1, 0), 1);
    EXPECT_EQ(m_center->post(6, packCounts(3, 1), 5), 1);

    ASSERT_TRUE(m_center->semaphore().tryAcquire());
    const std::unique_ptr<CenterMessage> first = m_center->pop();
    ASSERT_TRUE(m_center->semaphore().tryAcquire());
    const std::unique_ptr<CenterMessage> second = m_center->pop();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, 10);
    EXPECT_EQ(first->value, 1);
    EXPECT_TRUE(first->condition.good());
    EXPECT_EQ(second->id, 6);
    EXPECT_EQ(second->value, packCounts(3, 1));
    EXPECT_EQ(second->secondValue, 5);

    EXPECT_FALSE(m_center->semaphore().tryAcquire());
    EXPECT_EQ(m_center->pop(), nullptr);
}

TEST_F(MsgCenterTest, KeepsEachProducersOrderAcrossThreads) {
    constexpr int producerCount = 4;
    constexpr int messagesEach = 500;
    ManualResetEvent producersDone;
    std::vector<int> nextValue(producerCount, 0);
    int received = 0;

    // Shaped like the listener: wait on the queue and on an exit event together.
    std::thread consumer([&] {
        for (;;) {
            const WaitResult woke = waitAnyFor(m_center->semaphore(), producersDone, 10s);
            ASSERT_NE(woke, WaitResult::TimedOut);
            if (woke == WaitResult::EventSet)
                return;
            const std::unique_ptr<CenterMessage> message = m_center->pop();
            ASSERT_NE(message, nullptr);
            ASSERT_GE(message->id, 0);
            ASSERT_LT(message->id, producerCount);
            ASSERT_EQ(message->value, nextValue[message->id]) << "producer " << message->id;
            ++nextValue[message->id];
            ++received;
        }
    });
    std::latch start(producerCount);
    std::vector<std::thread> producers;
    for (int p = 0; p < producerCount; ++p)
        producers.emplace_back([&, p] {
            start.arrive_and_wait();
            for (int i = 0; i < messagesEach; ++i)
                m_center->post(p, i, 0);
        });
    for (std::thread& producer : producers)
        producer.join();
    // The semaphore wins over the event, so the consumer drains the queue before it stops.
    producersDone.set();
    consumer.join();

    EXPECT_EQ(received, producerCount * messagesEach);
    EXPECT_EQ(m_center->pop(), nullptr);
}

TEST_F(MsgCenterTest, PushCarriesItsOwnCopyOfTheCondition) {
    CenterMessage failure;
    failure.id = 110;
    failure.condition = makeOFCondition(OFM_dcmnet, 0x0106, OF_error, "Failed to establish association");
    EXPECT_EQ(m_center->push(&failure), 1);
    failure.condition = EC_IllegalCall;

    const std::unique_ptr<CenterMessage> message = m_center->pop();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->id, 110);
    EXPECT_EQ(message->condition.module(), OFM_dcmnet);
    EXPECT_EQ(message->condition.code(), 0x0106);
    EXPECT_EQ(message->condition.status(), OF_error);
    EXPECT_STREQ(message->condition.text(), "Failed to establish association");
    EXPECT_TRUE(m_center->semaphore().tryAcquire());
}

TEST_F(MsgCenterTest, NullPushQueuesNothing) {
    EXPECT_EQ(m_center->push(nullptr), 0);
    EXPECT_EQ(m_center->pop(), nullptr);
    EXPECT_FALSE(m_center->semaphore().tryAcquire());
}

TEST_F(MsgCenterTest, ClearDropsQueuedMessagesButNotLaterOnes) {
    for (int i = 0; i < 3; ++i)
        m_center->post(10, i, 0);
    m_center->clear();
    EXPECT_EQ(m_center->pop(), nullptr);
    m_center->post(13, 0, 0);
    const std::unique_ptr<CenterMessage> message = m_center->pop();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->id, 13);
    EXPECT_EQ(m_center->pop(), nullptr);
}

std::vector<std::intptr_t> g_freed;
void recordFree(std::intptr_t value) { g_freed.push_back(value); }

TEST_F(MsgCenterTest, BlocksOfUnhandledMessagesAreFreedOnceHandledOnesNot) {
    g_freed.clear();
    m_center->postPayload(114, 1, &recordFree);
    m_center->postPayload(103, 2, &recordFree);
    m_center->postPayload(114, 3, &recordFree);
    // The receiver of a popped message owns its block: nothing is freed for it.
    EXPECT_EQ(m_center->pop()->value, 1);
    m_center->clear();
    EXPECT_EQ(g_freed, (std::vector<std::intptr_t>{2, 3}));
    m_center->postPayload(103, 4, &recordFree);
    MsgCenter::destroyInstance();
    EXPECT_EQ(g_freed, (std::vector<std::intptr_t>{2, 3, 4}));
    m_center = MsgCenter::instance();
}

TEST_F(MsgCenterTest, InstanceIsOneQueueForAllThreadsUntilDestroyed) {
    MsgCenter::destroyInstance();
    constexpr int threadCount = 8;
    std::vector<MsgCenter*> seen(threadCount, nullptr);
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            seen[t] = MsgCenter::instance();
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (MsgCenter* center : seen)
        EXPECT_EQ(center, seen[0]);

    seen[0]->post(1, 0, 0);
    MsgCenter::destroyInstance();
    MsgCenter* fresh = MsgCenter::instance();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->pop(), nullptr);
    EXPECT_FALSE(fresh->semaphore().tryAcquire());
}

TEST(PackedCountsTest, FirstCountInTheHighHalfSecondInTheLow) {
    struct PackCase {
        int first;
        int second;
        std::intptr_t packed;
        int firstBack;
        int secondBack;
    };
    const std::vector<PackCase> cases = {
        {3, 1, 3 * 65536 + 1, 3, 1},
        {0, 0, 0, 0, 0},
        {0, 7, 7, 0, 7},
        {65535, 65535, 0xFFFFFFFF, 65535, 65535},
        // Counts are 16 bits wide: higher bits are cut, not carried into the other count.
        {65536 + 2, 70000, 2 * 65536 + (70000 & 0xFFFF), 2, 70000 & 0xFFFF},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
        EXPECT_EQ(packCounts(c.first, c.second), c.packed);
        EXPECT_EQ(firstCount(c.packed), c.firstBack);
        EXPECT_EQ(secondCount(c.packed), c.secondBack);
    }
}
