// Wakes a thread that waits on several objects at once: each watched object notifies it when
// it becomes signalled, and the waiter then checks them all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class WaitSignal {
public:
    // Called by a watched object, under that object's own lock.
    void notify();
    // Returns once notified since the previous wait.
    void wait();
    // As wait(); false when the deadline passed first.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex m_mutex;
    std::condition_variable m_notifiedChanged; // guarded by m_mutex
    bool m_notified = false;                   // guarded by m_mutex
};
