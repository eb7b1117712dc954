/*
 * Tests the process-wide message queue, the fixed numbers of its events and its use by several
 * threads. A posted payload is wrapped in a CenterMessage and queued, and the semaphore gains one
 * permit for it. A consumer takes a permit first and then pops the message, which it owns from
 * then on. pop() itself does not wait or touch the permits: it returns null on an empty queue,
 * which several tests rely on. As the queue is a singleton, the fixture destroys it before and
 * after each test.
 */
#include "shell/MsgCenter.h"
#include "shell/ManualResetEvent.h"
#include "shell/WaitAny.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class MsgCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An instance left by earlier code could still hold messages or permits, so each test
        // starts from a new one.
        MsgCenter::destroyInstance();
        m_center = MsgCenter::instance();
        ASSERT_NE(m_center, nullptr);
    }
    void TearDown() override { MsgCenter::destroyInstance(); }

    MsgCenter* m_center = nullptr;
};

} // namespace

TEST_F(MsgCenterTest, HandsOutMessagesInTheOrderPostedEachOnce) {
    EXPECT_EQ(m_center->post(event::Progress{1}), 1);
    // Counts beyond 16 bits travel whole.
    EXPECT_EQ(m_center->post(event::RetrieveCompleted{70000, 65536}), 1);

    // One permit stands for one message, so two posts allow exactly two acquisitions and the
    // third, further down, must fail.
    ASSERT_TRUE(m_center->semaphore().tryAcquire());
    const std::unique_ptr<CenterMessage> first = m_center->pop();
    ASSERT_TRUE(m_center->semaphore().tryAcquire());
    const std::unique_ptr<CenterMessage> second = m_center->pop();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id(), CenterEvent::Progress);
    ASSERT_TRUE(first->is<event::Progress>());
    EXPECT_EQ(first->as<event::Progress>()->count, 1);
    EXPECT_EQ(second->id(), CenterEvent::RetrieveCompleted);
    ASSERT_NE(second->as<event::RetrieveCompleted>(), nullptr);
    EXPECT_EQ(second->as<event::RetrieveCompleted>()->retrieved, 70000);
    EXPECT_EQ(second->as<event::RetrieveCompleted>()->filteredOut, 65536);
    // Asking for a payload type the message does not hold gives null, not a converted value.
    EXPECT_EQ(second->as<event::Progress>(), nullptr);

    EXPECT_FALSE(m_center->semaphore().tryAcquire());
    EXPECT_EQ(m_center->pop(), nullptr);
}

// The numbers are not contiguous, with 4, 113 and 115 unused, so they cannot be derived from the
// position in the variant and each is listed by hand.
TEST(CenterEventTest, EveryEventHasItsFixedNumber) {
    struct Case {
        CenterPayload event;
        int number;
    };
    const std::vector<Case> cases = {
        {event::FindNetworkStart{}, 1},  {event::FindConnecting{}, 2},      {event::FindStart{}, 3},
        {event::RetrieveCancelled{}, 5}, {event::RetrieveCompleted{}, 6},   {event::MoveNetworkStart{}, 7},
        {event::MoveConnecting{}, 8},    {event::RetrieveStart{}, 9},       {event::Progress{}, 10},
        {event::SaveProgress{}, 11},     {event::FileOperationStart{}, 12}, {event::ProgressEnd{}, 13},
        {event::NoReportFound{}, 14},    {event::NoNewReportFound{}, 15},   {event::LoadStart{}, 100},
        {event::MergeStart{}, 101},      {event::SaveStart{}, 102},         {event::SessionStart{}, 103},
        {event::SessionDone{}, 104},     {event::SessionAdded{}, 105},      {event::WorkTotal{}, 106},
        {event::MergeCompleted{}, 107},  {event::LoadCompleted{}, 108},     {event::WorkEstimate{}, 109},
        {event::NetworkFailure{}, 110},  {event::PortInUse{}, 111},         {event::MoveFailed{}, 112},
        {event::ImportCompleted{}, 114}, {event::SeriesOutcome{}, 116},     {event::StudiesFound{}, 117},
        {event::SeriesFound{}, 118},
    };
    // Collects distinct variant positions, so a new payload type without a row, or a row given
    // twice in place of another, leaves the set too small.
    std::set<std::size_t> alternatives;
    for (const Case& c : cases) {
        const CenterMessage message{c.event};
        EXPECT_EQ(static_cast<int>(message.id()), c.number) << "alternative " << c.event.index();
        alternatives.insert(c.event.index());
    }
    // One case per event of the payload.
    EXPECT_EQ(alternatives.size(), std::variant_size_v<CenterPayload>);
}

TEST_F(MsgCenterTest, KeepsEachProducersOrderAcrossThreads) {
    constexpr int producerCount = 4;
    constexpr int messagesEach = 500;
    ManualResetEvent producersDone;
    // Only the consumer touches this and received while the threads run; the test reads the total
    // after joining it.
    std::vector<int> nextValue(producerCount, 0);
    int received = 0;

    // Shaped like the listener: wait on the queue and on an exit event together.
    std::thread consumer([&] {
        for (;;) {
            // The time limit turns a lost wake-up into a failure instead of a test that hangs. A
            // failed ASSERT returns from the lambda only, so the consumer ends and can still be
            // joined.
            const WaitResult woke = waitAnyFor(m_center->semaphore(), producersDone, 10s);
            ASSERT_NE(woke, WaitResult::TimedOut);
            if (woke == WaitResult::EventSet)
                return;
            const std::unique_ptr<CenterMessage> message = m_center->pop();
            ASSERT_NE(message, nullptr);
            ASSERT_TRUE(message->is<event::Progress>());
            // The producer in the thousands, its sequence below.
            const int count = message->as<event::Progress>()->count;
            // A count of 3007 is message 7 of producer 3. This works only while messagesEach is at
            // most 1000, as a larger sequence would run into the next producer's range.
            const int producer = count / 1000;
            ASSERT_GE(producer, 0);
            ASSERT_LT(producer, producerCount);
            ASSERT_EQ(count % 1000, nextValue[producer]) << "producer " << producer;
            ++nextValue[producer];
            ++received;
        }
    });
    std::latch start(producerCount);
    std::vector<std::thread> producers;
    producers.reserve(producerCount);
    for (int p = 0; p < producerCount; ++p)
        producers.emplace_back([&, p] {
            start.arrive_and_wait();
            for (int i = 0; i < messagesEach; ++i)
                m_center->post(event::Progress{p * 1000 + i});
        });
    // The producers must be finished before the event is set, otherwise the consumer could find
    // the queue empty for a moment and stop while messages are still to come.
    for (std::thread& producer : producers)
        producer.join();
    // The semaphore wins over the event, so the consumer drains the queue before it stops.
    producersDone.set();
    consumer.join();

    EXPECT_EQ(received, producerCount * messagesEach);
    EXPECT_EQ(m_center->pop(), nullptr);
}

TEST_F(MsgCenterTest, PushCarriesItsOwnCopyOfThePayload) {
    event::NetworkFailure failure;
    failure.kind = event::NetworkFailure::Kind::ConnectFailed;
    failure.module = 6;
    failure.code = 0x0106;
    failure.bad = true;
    failure.text = "Failed to establish association";
    CenterMessage message{failure};
    EXPECT_EQ(m_center->push(&message), 1);
    // Overwrites the sender's object after the push; the popped message must still show the old
    // values.
    message.payload = event::NetworkFailure{};

    const std::unique_ptr<CenterMessage> popped = m_center->pop();
    ASSERT_NE(popped, nullptr);
    const auto* copy = popped->as<event::NetworkFailure>();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->kind, event::NetworkFailure::Kind::ConnectFailed);
    EXPECT_EQ(copy->module, 6);
    EXPECT_EQ(copy->code, 0x0106);
    EXPECT_TRUE(copy->bad);
    EXPECT_EQ(copy->text, "Failed to establish association");
    // The earlier pop left the permit alone, so it is still there and proves that push() releases
    // one just as post() does.
    EXPECT_TRUE(m_center->semaphore().tryAcquire());
}

// A permit without a message would wake a consumer for nothing, so a null push must leave both the
// queue and the semaphore as they were.
TEST_F(MsgCenterTest, NullPushQueuesNothing) {
    EXPECT_EQ(m_center->push(nullptr), 0);
    EXPECT_EQ(m_center->pop(), nullptr);
    EXPECT_FALSE(m_center->semaphore().tryAcquire());
}

// Looks at the queue alone and pops without taking permits; it makes no check of what clear() does
// to the semaphore.
TEST_F(MsgCenterTest, ClearDropsQueuedMessagesButNotLaterOnes) {
    for (int i = 0; i < 3; ++i)
        m_center->post(event::Progress{i});
    // Payloads that own memory go with the cleared messages (the sanitizer build checks).
    m_center->post(event::SessionStart{std::string(100, 'n')});
    m_center->clear();
    EXPECT_EQ(m_center->pop(), nullptr);
    m_center->post(event::ProgressEnd{});
    const std::unique_ptr<CenterMessage> message = m_center->pop();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->id(), CenterEvent::ProgressEnd);
    EXPECT_EQ(m_center->pop(), nullptr);
}

TEST_F(MsgCenterTest, InstanceIsOneQueueForAllThreadsUntilDestroyed) {
    // SetUp has already created an instance. Without this call the threads would merely fetch it
    // and not race to create the first one.
    MsgCenter::destroyInstance();
    constexpr int threadCount = 8;
    // Each thread writes a slot of its own, so the vector needs no lock, and it is read only after
    // the joins.
    std::vector<MsgCenter*> seen(threadCount, nullptr);
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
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

    // Leaves a message and its permit behind, so that a queue surviving the destruction would be
    // noticed.
    seen[0]->post(event::SessionStart{"PACS"});
    MsgCenter::destroyInstance();
    MsgCenter* fresh = MsgCenter::instance();
    ASSERT_NE(fresh, nullptr);
    // A new object may get the old address, so the empty queue and the missing permit are checked
    // instead of the pointer.
    EXPECT_EQ(fresh->pop(), nullptr);
    EXPECT_FALSE(fresh->semaphore().tryAcquire());
}
