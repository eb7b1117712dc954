/*
 * One mutex covers the flag, the condition variable and the watcher list, so a change of state and
 * its notifications happen as one step. Waiters block on the condition variable, while registered
 * signals are notified from inside set().
 */
#include "shell/ManualResetEvent.h"

#include "shell/WaitSignal.h"

#include <algorithm>

ManualResetEvent::ManualResetEvent(bool initiallySet) : m_set(initiallySet) {}

void ManualResetEvent::set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
    m_setChanged.notify_all();
    // Runs with m_mutex held, so once removeWatcher() has returned, set() no longer touches that
    // signal.
    for (WaitSignal* watcher : m_watchers)
        watcher->notify();
}

void ManualResetEvent::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool ManualResetEvent::isSet() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

void ManualResetEvent::wait() const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once when already set; a reset() that comes before the woken thread rechecks
    // m_set keeps it waiting.
    m_setChanged.wait(lock, [this] { return m_set; });
}

bool ManualResetEvent::waitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_setChanged.wait_for(lock, timeout, [this] { return m_set; });
}

void ManualResetEvent::addWatcher(WaitSignal& signal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchers.push_back(&signal);
}

void ManualResetEvent::removeWatcher(WaitSignal& signal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), &signal), m_watchers.end());
}
