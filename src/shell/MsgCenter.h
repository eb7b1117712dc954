// The process-wide queue through which worker threads and long file operations tell the main
// window how they are doing; its semaphore wakes the listener once per queued message.
#pragma once

#include "shell/CenterMessage.h"
#include "shell/Semaphore.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class MsgCenter {
public:
    // Creates the queue on first use; null when that ran out of memory. Thread-safe.
    static MsgCenter* instance();
    // Deletes the queue with every message still in it. No thread may use it any more: the
    // owner stops producers and the listener first.
    static void destroyInstance();

    ~MsgCenter() = default;
    MsgCenter(const MsgCenter&) = delete;
    MsgCenter& operator=(const MsgCenter&) = delete;

    // Queues an event; 1, or 0 when memory ran out.
    int post(CenterPayload event);
    // Queues a copy of the message; 1, or 0 for a null message or when memory ran out. The caller
    // keeps its message.
    int push(const CenterMessage* message);
    // The oldest message, owned by the caller; empty when none is queued.
    std::unique_ptr<CenterMessage> pop();
    // Deletes every queued message. The semaphore keeps its count, so the listener may wake
    // to an empty queue.
    void clear();
    // Released once for every message queued.
    Semaphore& semaphore() { return m_semaphore; }

private:
    MsgCenter() = default;

    std::mutex m_mutex;
    std::deque<std::unique_ptr<CenterMessage>> m_messages; // guarded by m_mutex
    Semaphore m_semaphore{0};
};
