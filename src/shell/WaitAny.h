// Waiting on a semaphore and an event at once, as the message-center listener waits on the
// queue and on the exit event.
#pragma once

#include <chrono>

class ManualResetEvent;
class Semaphore;

enum class WaitResult { SemaphoreAcquired, EventSet, TimedOut };

// Returns as soon as the semaphore can be acquired (it is, by one) or the event is set. When
// both are signalled the semaphore wins, as the first handle of a multiple-object wait does.
WaitResult waitAny(Semaphore& semaphore, ManualResetEvent& event);
WaitResult waitAnyFor(Semaphore& semaphore, ManualResetEvent& event, std::chrono::milliseconds timeout);
