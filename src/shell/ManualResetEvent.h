// An event that stays signalled from set() until reset(), waking every waiter (the shutdown
// signal of the worker threads); it can be waited on together with a Semaphore through waitAny().
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

class WaitSignal;

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false);
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void set();
    void reset();
    bool isSet() const;
    void wait() const;
    // True when the event was set before the timeout ran out.
    bool waitFor(std::chrono::milliseconds timeout) const;

    // For waitAny(): the signal is notified on every set() until it is removed. The signal must
    // outlive its registration.
    void addWatcher(WaitSignal& signal);
    void removeWatcher(WaitSignal& signal);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_setChanged; // guarded by m_mutex
    bool m_set;                                   // guarded by m_mutex
    std::vector<WaitSignal*> m_watchers;          // guarded by m_mutex
};
