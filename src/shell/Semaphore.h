// A counting semaphore (count 0 to 2147483647), as the message center's queue counter; it can
// be waited on together with a ManualResetEvent through waitAny().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class WaitSignal;

class Semaphore {
public:
    static constexpr std::int32_t maximum = 2147483647;

    explicit Semaphore(std::int32_t initialCount = 0);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds n to the count. False, with the count unchanged, when n < 1 or the count would pass
    // the maximum.
    bool release(std::int32_t n = 1);
    // Takes one from the count, waiting as long as it is 0.
    void acquire();
    // Takes one from the count if it is above 0, without waiting.
    bool tryAcquire();
    bool tryAcquireFor(std::chrono::milliseconds timeout);

    // For waitAny(): the signal is notified on every release until it is removed. The signal
    // must outlive its registration.
    void addWatcher(WaitSignal& signal);
    void removeWatcher(WaitSignal& signal);

private:
    std::mutex m_mutex;
    std::condition_variable m_countChanged; // guarded by m_mutex
    std::int32_t m_count;                   // guarded by m_mutex
    std::vector<WaitSignal*> m_watchers;    // guarded by m_mutex
};
