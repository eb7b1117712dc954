/*
 * Keeps a notification as a flag, so that one coming before the wait is not lost.
 */
#include "shell/WaitSignal.h"

void WaitSignal::notify() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notified = true;
    m_notifiedChanged.notify_all();
}

void WaitSignal::wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_notifiedChanged.wait(lock, [this] { return m_notified; });
    // Used up here: several notifications before this point end only one wait.
    m_notified = false;
}

bool WaitSignal::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool notified = m_notifiedChanged.wait_until(lock, deadline, [this] { return m_notified; });
    m_notified = false;
    return notified;
}
