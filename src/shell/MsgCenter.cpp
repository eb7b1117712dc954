/*
 * An event is wrapped in a message, copied to the heap and appended under m_mutex, and only then
 * is the semaphore released. A listener that acquires the semaphore before each pop() therefore
 * takes messages in the order they were queued. A separate file-level mutex guards the creation
 * and deletion of the single instance, not the use of the pointer handed out.
 */
#include "shell/MsgCenter.h"

#include <new>

namespace {

std::mutex instanceMutex;
std::unique_ptr<MsgCenter> theInstance; // guarded by instanceMutex

} // namespace

MsgCenter* MsgCenter::instance() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!theInstance) {
        try {
            // std::make_unique cannot reach the private constructor.
            theInstance = std::unique_ptr<MsgCenter>(new MsgCenter);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return theInstance.get();
}

void MsgCenter::destroyInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    theInstance.reset();
}

int MsgCenter::post(CenterPayload event) {
    try {
        const CenterMessage message{std::move(event)};
        return push(&message);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int MsgCenter::push(const CenterMessage* message) {
    if (!message)
        return 0;
    try {
        // Copied before locking, so the allocation holds up no other thread. If push_back throws,
        // the copy is freed and both queue and semaphore stay as they were.
        std::unique_ptr<CenterMessage> copy = std::make_unique<CenterMessage>(*message);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // After the message is in the list, so the woken listener finds it.
    m_semaphore.release();
    return 1;
}

std::unique_ptr<CenterMessage> MsgCenter::pop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_messages.empty())
        return nullptr;
    std::unique_ptr<CenterMessage> head = std::move(m_messages.front());
    m_messages.pop_front();
    return head;
}

void MsgCenter::clear() {
    // Freed outside the lock, so producers are not held up meanwhile.
    std::deque<std::unique_ptr<CenterMessage>> doomed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        doomed.swap(m_messages);
    }
}
