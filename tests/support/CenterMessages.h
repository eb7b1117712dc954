// The message center's queue as tests read it: each message as its number and the count it
// carries, so that a test can compare whole sequences.
#pragma once

#include "shell/CenterMessage.h"
#include "shell/MsgCenter.h"

#include <cstdint>
#include <memory>
#include <vector>

struct PostedMessage {
    int id;
    std::intptr_t value; // the count of a counting event, else 0
    friend bool operator==(const PostedMessage&, const PostedMessage&) = default;
};

inline int numberOf(const CenterMessage& message) {
    return static_cast<int>(message.id());
}

inline std::intptr_t countOf(const CenterMessage& message) {
    return std::visit(
        [](const auto& event) -> std::intptr_t {
            if constexpr (requires { event.count; })
                return event.count;
            else
                return 0;
        },
        message.payload);
}

// Pops every queued message; the queue is shared by the whole process.
inline std::vector<PostedMessage> drainMessages() {
    std::vector<PostedMessage> messages;
    while (auto message = MsgCenter::instance()->pop())
        messages.push_back({numberOf(*message), countOf(*message)});
    return messages;
}

inline std::vector<std::intptr_t> valuesOf(const std::vector<PostedMessage>& messages, int id) {
    std::vector<std::intptr_t> values;
    for (const PostedMessage& message : messages)
        if (message.id == id)
            values.push_back(message.value);
    return values;
}
