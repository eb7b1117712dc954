// The texts of the message center's events: the status line of the main window (which velora-cli
// prints too) and the stage caption of the progress window, in one place for all of them.
#pragma once

#include "shell/CenterMessage.h"

#include <optional>
#include <string>

// What a text may name besides the event: the node the running operation talks to (empty for
// file operations) and the own AE title and port, for the hint of a refused move destination.
struct EventContext {
    std::string source;
    std::string ownAeTitle;
    int ownPort = 0;
    // Between the start of a C-FIND and the retrieve or the end: an abort then is most often the
    // node refusing an AE title it does not know.
    bool findRunning = false;
};

// The status text of an event; none when the event leaves the status line as it is.
std::optional<std::string> EventStatusText(const CenterMessage& message, const EventContext& context);

// The progress window's stage caption for an event; none when it keeps its caption.
std::optional<std::string> EventStageText(const CenterMessage& message, const std::string& source);

// A network failure as the log has it: module and code as "%04x:%04x ", then the condition's text.
std::string NetworkFailureCode(const event::NetworkFailure& failure);

// The text shown for a network failure of the node of that name: strings 57348, 57349 and 57363
// for a failed connection, a rejection and an abort by the peer, otherwise NetworkFailureCode.
std::string NetworkFailureText(const event::NetworkFailure& failure, const std::string& nodeName);

// Said after the text of an abort that cut off a search on an accepted association: nodes end
// the C-FIND of a calling AE title they do not know. Empty for any other failure.
std::string UnknownCallerHint(const event::NetworkFailure& failure, const std::string& ownAeTitle);

// The text shown for a move response's failure status.
std::string MoveFailureText(const event::MoveFailed& failure, const EventContext& context);
