// One message of the message center: a named event from a worker thread or a file operation to
// the main window, with the payload of its kind. The event numbers are fixed: logs, tests and
// the window's own calls name them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

enum class CenterEvent : std::int32_t {
    FindNetworkStart = 1,    // C-FIND, before the network is set up
    FindConnecting = 2,      // C-FIND, before the association is requested
    FindStart = 3,           // C-FIND, when the search starts
    RetrieveCancelled = 5,   // C-MOVE ended after a cancel
    RetrieveCompleted = 6,   // C-MOVE completed
    MoveNetworkStart = 7,    // C-MOVE, before the network is set up
    MoveConnecting = 8,      // C-MOVE, before the association is requested
    RetrieveStart = 9,       // C-MOVE, when the first move request goes out
    Progress = 10,           // series moved, files imported or reports read so far
    SaveProgress = 11,       // reports written so far
    FileOperationStart = 12, // the window, before a file operation
    ProgressEnd = 13,        // a file operation, a parse or a retrieve ended
    NoReportFound = 14,      // a query found no report
    NoNewReportFound = 15,   // an update found no new report
    LoadStart = 100,         // the window, before loading a file
    MergeStart = 101,        // the window, before merging files
    SaveStart = 102,         // the window, before saving
    SessionStart = 103,      // the query worker, before it runs a queued session
    SessionDone = 104,       // the query worker, after a session ran
    SessionAdded = 105,      // the query worker, after the session joined the workspace
    WorkTotal = 106,         // series to retrieve, or rows to save
    MergeCompleted = 107,    // the window, after Merge file
    LoadCompleted = 108,     // the window, after a load
    WorkEstimate = 109,      // files to import, or reports estimated in a file
    NetworkFailure = 110,    // a network operation failed
    PortInUse = 111,         // the storage SCP's port is taken
    MoveFailed = 112,        // a move response carried a failure status
    ImportCompleted = 114,   // SR import ended
    SeriesOutcome = 116,     // one series' move ended
    StudiesFound = 117,      // C-FIND, after each study found
    SeriesFound = 118,       // C-FIND, after each SR series found
};

namespace event {

// An event that carries nothing but its number.
template <CenterEvent Id> struct Signal { static constexpr CenterEvent kId = Id; };

// An event that carries a count: a position or a total.
template <CenterEvent Id> struct Count {
    static constexpr CenterEvent kId = Id;
    int count = 0;
};

using FindNetworkStart = Signal<CenterEvent::FindNetworkStart>;
using FindConnecting = Signal<CenterEvent::FindConnecting>;
using FindStart = Signal<CenterEvent::FindStart>;
using RetrieveCancelled = Signal<CenterEvent::RetrieveCancelled>;
using MoveNetworkStart = Signal<CenterEvent::MoveNetworkStart>;
using MoveConnecting = Signal<CenterEvent::MoveConnecting>;
using RetrieveStart = Signal<CenterEvent::RetrieveStart>;
using FileOperationStart = Signal<CenterEvent::FileOperationStart>;
using ProgressEnd = Signal<CenterEvent::ProgressEnd>;
using NoReportFound = Signal<CenterEvent::NoReportFound>;
using NoNewReportFound = Signal<CenterEvent::NoNewReportFound>;
using LoadStart = Signal<CenterEvent::LoadStart>;
using MergeStart = Signal<CenterEvent::MergeStart>;
using SaveStart = Signal<CenterEvent::SaveStart>;
using SessionDone = Signal<CenterEvent::SessionDone>;
using SessionAdded = Signal<CenterEvent::SessionAdded>;

using Progress = Count<CenterEvent::Progress>;
using SaveProgress = Count<CenterEvent::SaveProgress>;
using WorkTotal = Count<CenterEvent::WorkTotal>;
using WorkEstimate = Count<CenterEvent::WorkEstimate>;
// The counts found so far while the C-FIND runs: a long find otherwise shows nothing for minutes.
using StudiesFound = Count<CenterEvent::StudiesFound>;

struct SeriesFound {
    static constexpr CenterEvent kId = CenterEvent::SeriesFound;
    int studies = 0; // found by the study-level find
    int series = 0;  // SR series found so far by this query
};

struct RetrieveCompleted {
    static constexpr CenterEvent kId = CenterEvent::RetrieveCompleted;
    int retrieved = 0; // reports kept plus reports filtered out
    int filteredOut = 0;
};

struct SessionStart {
    static constexpr CenterEvent kId = CenterEvent::SessionStart;
    std::string node; // the name of the node the session asks
};

// What a load, a drop or a merge of files brought, counted as it happened.
struct FileCounts {
    int loaded = 0;                       // reports that landed in the workspace
    int filtered = 0;                     // refused by criteria
    int duplicates = 0;                   // held already
    int otherType = 0;                    // files of another report type, refused
    int invalid = 0;                      // files that did not load
    int joined = 0;                       // result sets of a file that joined a held one of their node
    std::vector<std::string> joinedNodes; // the nodes of the held result sets they joined
    bool cancelled = false;
};
template <CenterEvent Id> struct FileOutcome : FileCounts { static constexpr CenterEvent kId = Id; };
using MergeCompleted = FileOutcome<CenterEvent::MergeCompleted>;
using LoadCompleted = FileOutcome<CenterEvent::LoadCompleted>;

// A toolkit condition, classified by the network library where it was raised.
struct NetworkFailure {
    static constexpr CenterEvent kId = CenterEvent::NetworkFailure;
    enum class Kind { Other, ConnectFailed, Rejected, PeerAborted };
    Kind kind = Kind::Other;
    std::uint16_t module = 0;
    std::uint16_t code = 0;
    bool bad = false; // the condition's status is not OF_ok
    std::string text; // the condition's text
};

struct PortInUse {
    static constexpr CenterEvent kId = CenterEvent::PortInUse;
    int port = 0;
};

struct MoveFailed {
    static constexpr CenterEvent kId = CenterEvent::MoveFailed;
    int status = 0;         // the DIMSE status
    std::string statusText; // the toolkit's text for it
};

struct ImportCompleted {
    static constexpr CenterEvent kId = CenterEvent::ImportCompleted;
    int loaded = 0;      // reports accepted less the duplicates dropped
    int filteredOut = 0; // refused by the criteria, plus the duplicates
    int invalid = 0;     // files that failed to be read as a report of the type
    bool cancelled = false;
};

struct SeriesOutcome {
    static constexpr CenterEvent kId = CenterEvent::SeriesOutcome;
    int kept = 0;
    int refused = 0; // not a dose report of the session's type
    int filtered = 0;
};

} // namespace event

using CenterPayload =
    std::variant<event::FindNetworkStart, event::FindConnecting, event::FindStart, event::RetrieveCancelled,
                 event::RetrieveCompleted, event::MoveNetworkStart, event::MoveConnecting,
                 event::RetrieveStart, event::Progress, event::SaveProgress, event::FileOperationStart,
                 event::ProgressEnd, event::NoReportFound, event::NoNewReportFound, event::LoadStart,
                 event::MergeStart, event::SaveStart, event::SessionStart, event::SessionDone,
                 event::SessionAdded, event::WorkTotal, event::MergeCompleted, event::LoadCompleted,
                 event::WorkEstimate, event::NetworkFailure, event::PortInUse, event::MoveFailed,
                 event::ImportCompleted, event::SeriesOutcome, event::StudiesFound, event::SeriesFound>;

struct CenterMessage {
    CenterPayload payload;

    CenterEvent id() const {
        return std::visit([](const auto& event) { return std::decay_t<decltype(event)>::kId; }, payload);
    }
    // The payload when the message is that event, else null.
    template <class Event> const Event* as() const { return std::get_if<Event>(&payload); }
    template <class Event> bool is() const { return std::holds_alternative<Event>(payload); }
};

namespace event {
// Every event of the payload has a number of its own.
template <class Payload> struct DistinctIds;
template <class... Events> struct DistinctIds<std::variant<Events...>> {
    static constexpr bool check() {
        constexpr CenterEvent ids[] = {Events::kId...};
        for (std::size_t i = 0; i < sizeof...(Events); ++i)
            for (std::size_t j = i + 1; j < sizeof...(Events); ++j)
                if (ids[i] == ids[j])
                    return false;
        return true;
    }
};
static_assert(DistinctIds<CenterPayload>::check(), "two events share a number");
} // namespace event
