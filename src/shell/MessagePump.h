// Long operations on the window thread call pumpMessages() between steps so
// that the window stays live. Without a GUI nothing is installed and the
// call does nothing.
#pragma once

class MessagePump {
public:
    virtual ~MessagePump() = default;
    // Handles the window messages that are waiting and the idle processing.
    virtual void pump() = 0;
};

// The pump of the process, not owned; nullptr removes it.
void setMessagePump(MessagePump* pump);
void pumpMessages();
