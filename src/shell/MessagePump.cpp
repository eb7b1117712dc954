/*
 * Forwards pump requests to the object held in one atomic pointer.
 */
#include "shell/MessagePump.h"

#include <atomic>

namespace {
std::atomic<MessagePump*> g_pump{nullptr};
}

void setMessagePump(MessagePump* pump) {
    g_pump.store(pump);
}

void pumpMessages() {
    // Loaded once, so the pointer tested is the pointer called.
    if (MessagePump* pump = g_pump.load())
        pump->pump();
}
