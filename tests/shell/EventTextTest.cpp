// The status and stage texts of the message center's events, shared by the window and velora-cli.
#include "shell/EventText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The bad flag is derived: one non-zero number is enough. failure(Kind::Other, 0, 0, "Normal")
// therefore gives bad == false, while module 6 with code 0x0306 or any other non-zero pair gives
// true. A test that needs another combination has to set the field itself.
event::NetworkFailure failure(event::NetworkFailure::Kind kind, std::uint16_t module, std::uint16_t code,
                              const char* text) {
    event::NetworkFailure failed;
    failed.kind = kind;
    failed.module = module;
    failed.code = code;
    failed.bad = module != 0 || code != 0;
    failed.text = text;
    return failed;
}

using Kind = event::NetworkFailure::Kind;

} // namespace

// Each row runs with the same source, AE title and port, so only the payload and findRunning
// decide the text. The same PeerAborted failure appears twice to pin down that flag: the AE title
// hint follows only while the find is running. A Rejected failure gets no hint even then.
TEST(EventTextTest, StatusTextsNameTheNodeTheCountsAndTheCause) {
    struct Case {
        const char* name;
        CenterPayload event;
        bool findRunning;
        std::optional<std::string> status;
    };
    // Module and code are printed as four hex digits each, so 6 and 0x0301 become "0006:0301". For
    // a failed move, status 0xA801 replaces the node's own text with the AE title hint, while
    // 0xA701 passes the text through. An empty optional means that the event has no status text.
    const std::vector<Case> cases = {
        {"connecting", event::FindConnecting{}, false, "Connecting to server ( PACS )..."},
        {"completed", event::RetrieveCompleted{70000, 2}, false,
         "Search completed.   [ 70000 ] retrieved, [ 2 ] filtered out."},
        {"not found", event::NoReportFound{}, false, "Report not found on server ( PACS )."},
        {"normal failure is only logged", failure(Kind::Other, 0, 0, "Normal"), true, std::nullopt},
        {"refused connect", failure(Kind::ConnectFailed, 6, 0x0106, "Failed"), false,
         "Connecting to server ( PACS ) failed."},
        {"other failure", failure(Kind::Other, 6, 0x0301, "Some failure"), false, "0006:0301 Some failure"},
        {"abort after the find", failure(Kind::PeerAborted, 6, 0x0307, "Peer aborted"), false,
         "Connection to ( PACS ) aborted!"},
        {"abort during the find", failure(Kind::PeerAborted, 6, 0x0307, "Peer aborted"), true,
         "Connection to ( PACS ) aborted!\n\nThe node ended the search: it may not know Velora's AE title "
         "(VELORA): add it to the node's modality list."},
        {"rejection during the find has no hint", failure(Kind::Rejected, 6, 0x0304, "Rejected"), true,
         "The connection is rejected by the server ( PACS ).\n Please check your DICOM node configuration. "},
        {"move destination unknown", event::MoveFailed{0xA801, "Refused: Move Destination unknown"}, false,
         "Retrieving report failed.\n\nThe node does not know Velora's AE title (VELORA, port 104): add it "
         "to "
         "the node's modality list."},
        {"move failure", event::MoveFailed{0xA701, "Refused: OutOfResourcesNumberOfMatches"}, false,
         "Retrieving report failed.\n\nRefused: OutOfResourcesNumberOfMatches"},
        {"port", event::PortInUse{104}, false,
         "Velora IP port ( 104 ) already in use.\nPlease use another one!"},
        {"import", event::ImportCompleted{5, 2, 3, false}, false,
         "Load SR completed.  [ 5 ] loaded, [ 2 ] filtered out, [ 3 ] invalid."},
        {"session added sets no text", event::SessionAdded{}, false, std::nullopt},
        {"find counts set no text", event::SeriesFound{2, 3}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventContext context;
        context.source = "PACS";
        context.ownAeTitle = "VELORA";
        // Appears in the hint for an unknown move destination, as "port 104".
        context.ownPort = 104;
        context.findRunning = c.findRunning;
        // Both sides are optionals, so a row with std::nullopt fails on an empty string too.
        EXPECT_EQ(EventStatusText(CenterMessage{c.event}, context), c.status);
    }
}

TEST(EventTextTest, FileOutcomesAddWhatIsNotZeroBeforeTheFullStop) {
    event::MergeCompleted merged;
    merged.loaded = 4;
    merged.filtered = 1;
    // An empty context is enough here, because the merge text draws on the payload alone. With
    // joined at 0 and cancelled false, neither part is mentioned.
    EXPECT_EQ(EventStatusText(CenterMessage{merged}, {}),
              "Merge completed. [ 4 ] merged, [ 1 ] filtered out.");
    // The same object is extended, so loaded and filtered keep their 4 and 1 and the new parts
    // must follow them, with the full stop moving to the end.
    merged.joined = 2;
    merged.joinedNodes = {"ORTHANC", "local files"};
    merged.cancelled = true;
    EXPECT_EQ(
        EventStatusText(CenterMessage{merged}, {}),
        "Merge completed. [ 4 ] merged, [ 1 ] filtered out, [ 2 ] result sets joined to held ones of their "
        "node ( ORTHANC, local files ), cancelled by the user.");
}

// The stage text takes the node name directly instead of a context. SeriesFound has a text here
// although it sets no status text.
TEST(EventTextTest, StageTextsOfTheProgressWindow) {
    struct Case {
        CenterPayload event;
        std::optional<std::string> stage;
    };
    const std::vector<Case> cases = {
        {event::FindConnecting{}, "Connecting to server ( PACS )..."},
        {event::FindStart{}, "Searching dose report..."},
        {event::StudiesFound{2}, "Searching dose report... [ 2 ] studies found"},
        {event::SeriesFound{2, 3}, "Searching dose report... [ 2 ] studies, [ 3 ] SR series found"},
        {event::RetrieveStart{}, "Retrieving dose report from ( PACS )..."},
        {event::SaveStart{}, "Saving dose report..."},
        // A count moves the bar and leaves the caption.
        {event::Progress{5}, std::nullopt},
    };
    for (const Case& c : cases) {
        const CenterMessage message{c.event};
        // The rows have no names, so a failure prints the event's number to tell which one it was.
        EXPECT_EQ(EventStageText(message, "PACS"), c.stage) << static_cast<int>(message.id());
    }
}
