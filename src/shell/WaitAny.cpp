/*
 * Waits on a semaphore and an event together by registering one WaitSignal with both, then
 * checking and sleeping in turn until one is ready or the deadline passes.
 */
#include "shell/WaitAny.h"

#include "shell/ManualResetEvent.h"
#include "shell/Semaphore.h"
#include "shell/WaitSignal.h"

#include <optional>

namespace {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

WaitResult waitAnyUntil(Semaphore& semaphore, ManualResetEvent& event, Deadline deadline) {
    WaitSignal signal;
    // Watching starts before the first check, so a release between check and wait is not lost.
    semaphore.addWatcher(signal);
    event.addWatcher(signal);
    WaitResult result = WaitResult::TimedOut;
    for (;;) {
        if (semaphore.tryAcquire()) {
            result = WaitResult::SemaphoreAcquired;
            break;
        }
        if (event.isSet()) {
            result = WaitResult::EventSet;
            break;
        }
        // A wake-up only means that something changed: another thread may have taken the count
        // meanwhile, so the loop checks both again.
        if (!deadline)
            signal.wait();
        else if (!signal.waitUntil(*deadline))
            break;
    }
    // The signal lives on this stack, so both objects must let go of it before the return.
    event.removeWatcher(signal);
    semaphore.removeWatcher(signal);
    return result;
}

} // namespace

WaitResult waitAny(Semaphore& semaphore, ManualResetEvent& event) {
    return waitAnyUntil(semaphore, event, std::nullopt);
}

WaitResult waitAnyFor(Semaphore& semaphore, ManualResetEvent& event, std::chrono::milliseconds timeout) {
    return waitAnyUntil(semaphore, event, std::chrono::steady_clock::now() + timeout);
}
