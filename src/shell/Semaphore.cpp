/*
 * The count changes only under m_mutex, and a successful acquire takes exactly one. A release
 * wakes all waiters and watchers; a waiter that finds the count back at 0 goes on waiting.
 */
#include "shell/Semaphore.h"

#include "shell/WaitSignal.h"

#include <algorithm>

Semaphore::Semaphore(std::int32_t initialCount) : m_count(std::clamp(initialCount, 0, maximum)) {}

bool Semaphore::release(std::int32_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Compared by subtraction because m_count + n could overflow: at a count of 2147483640, n = 7
    // is accepted and n = 8 refused.
    if (n < 1 || n > maximum - m_count)
        return false;
    m_count += n;
    m_countChanged.notify_all();
    for (WaitSignal* watcher : m_watchers)
        watcher->notify();
    return true;
}

void Semaphore::acquire() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_countChanged.wait(lock, [this] { return m_count > 0; });
    --m_count;
}

bool Semaphore::tryAcquire() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count == 0)
        return false;
    --m_count;
    return true;
}

bool Semaphore::tryAcquireFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count is tested even with a zero timeout, so an available one is still taken.
    if (!m_countChanged.wait_for(lock, timeout, [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

void Semaphore::addWatcher(WaitSignal& signal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchers.push_back(&signal);
}

void Semaphore::removeWatcher(WaitSignal& signal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), &signal), m_watchers.end());
}
