// The Update command's rules: which nodes of the result list the configuration still knows,
// what the window must say before it goes on, and the renewed sessions it queues.
#pragma once

#include <string>

class AppConfig;
class SessionManager;

struct UpdatePlan {
    enum class Action {
        Nothing, // the result list is empty
        Refuse,  // no node is known: show text (string 57353 or 57358) and stop
        Ask,     // some nodes are missing: ask text (string 57354), Yes/No, No the default
        Run,     // every node is known: queue without asking
    };
    Action action = Action::Nothing;
    // The node names of the result list's sessions, each group joined with "," in list order;
    // sessions without a node name are left out.
    std::string found;
    std::string missing;
    int stringId = 0;
    // The string with its placeholders filled; empty for Nothing and Run.
    std::string text;
};

// Under the manager's lock.
UpdatePlan PlanUpdate(const SessionManager& manager, const AppConfig& config);

// Clears the manager's cancel flag, then queues one Update session per session of the result
// list whose node the configuration knows, in list order, and sets the new-request event.
// A session whose last retrieve was cancelled is renewed over its old range with the series it
// holds as known series; any other asks from its old study date-to onward. Call it for Run, or
// for Ask after a Yes. Returns the number queued.
int QueueUpdate(SessionManager& manager, const AppConfig& config);
