/*
 * Turns message center events into the sentences the user reads. EventStatusText and
 * EventStageText each visit message.payload with a set of lambdas chosen by event type; a generic
 * last lambda answers nullopt, so the shown text stays. Small helpers fill the string table's
 * printf formats with counts, and the failure functions build the longer network and move texts,
 * which the status visitor uses as well. No state is kept between calls: all input arrives in the
 * arguments.
 */
#include "shell/EventText.h"

#include "shell/StringTable.h"

#include <cstdio>

namespace {

// Refused: move destination unknown.
constexpr int kMoveDestinationUnknown = 0xA801;

// The table's string serves as the printf format, which the compiler cannot check against the
// arguments: it may ask for two ints at most, in this order. Output past 255 characters is cut.
std::string withCounts(int id, int first, int second) {
    char text[256];
    std::snprintf(text, sizeof text, GetString(id), first, second);
    return text;
}

std::string withCount(int id, int count) {
    char text[256];
    std::snprintf(text, sizeof text, GetString(id), count);
    return text;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // A non-blank exists here, so the second search succeeds too. For " ab. " first is 1 and the
    // last non-blank is at 3, giving length 3 - 1 + 1 = 3: "ab.".
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The string's text without its full stop, so that more can follow before it.
std::string openSentence(std::string text) {
    // Trimming comes first because a line break after the full stop would keep back() from seeing
    // it.
    text = trimmed(text);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// The counts of the string, then the others that are not zero.
std::string outcomeText(int stringId, const event::FileCounts& outcome) {
    // With 2 duplicates, 1 invalid and the other added counts zero, the result is the string's
    // sentence, then ", [ 2 ] duplicates, [ 1 ] invalid.".
    std::string text = openSentence(withCounts(stringId, outcome.loaded, outcome.filtered));
    const auto add = [&text](int count, const char* what) {
        if (count)
            text += ", [ " + std::to_string(count) + " ] " + what;
    };
    add(outcome.duplicates, "duplicates");
    add(outcome.otherType, "of another type");
    add(outcome.invalid, "invalid");
    add(outcome.joined, "result sets joined to held ones of their node");
    if (outcome.joined && !outcome.joinedNodes.empty()) {
        text += " ( ";
        for (std::size_t i = 0; i < outcome.joinedNodes.size(); ++i)
            text.append(i ? ", " : "").append(outcome.joinedNodes[i]);
        text += " )";
    }
    if (outcome.cancelled)
        text += ", cancelled by the user";
    // Puts back the full stop openSentence took, after the last addition.
    return text + '.';
}

// Merges the lambdas' call operators into one overload set for std::visit. An event with its own
// lambda prefers it to the generic const auto& one, because a non-template wins over an equally
// good template.
template <class... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

using Text = std::optional<std::string>;

} // namespace

std::string NetworkFailureCode(const event::NetworkFailure& failure) {
    char code[16];
    // Hexadecimal, padded to four digits: module 6 and code 794 give "0006:031a ", 10 characters
    // and the terminator.
    std::snprintf(code, sizeof code, "%04x:%04x ", failure.module, failure.code);
    return code + failure.text;
}

std::string NetworkFailureText(const event::NetworkFailure& failure, const std::string& nodeName) {
    using Kind = event::NetworkFailure::Kind;
    switch (failure.kind) {
    case Kind::ConnectFailed:
        return StringWithName(57348, nodeName);
    case Kind::Rejected:
        return StringWithName(57349, nodeName);
    case Kind::PeerAborted:
        return StringWithName(57363, nodeName);
    case Kind::Other:
        break;
    }
    return NetworkFailureCode(failure);
}

std::string UnknownCallerHint(const event::NetworkFailure& failure, const std::string& ownAeTitle) {
    if (failure.kind != event::NetworkFailure::Kind::PeerAborted)
        return {};
    return "The node ended the search: it may not know Velora's AE title (" + ownAeTitle +
           "): add it to the node's modality list.";
}

std::string MoveFailureText(const event::MoveFailed& failure, const EventContext& context) {
    // The node does not know us as a move destination: say what to do about it.
    if (failure.status == kMoveDestinationUnknown)
        return std::string(GetString(144)) + "\n\nThe node does not know Velora's AE title (" +
               context.ownAeTitle + ", port " + std::to_string(context.ownPort) +
               "): add it to the node's modality list.";
    return std::string(GetString(144)) + "\n\n" + failure.statusText;
}

std::optional<std::string> EventStatusText(const CenterMessage& message, const EventContext& context) {
    // std::visit needs one return type from every lambda, so each spells out Text; C strings,
    // std::string and nullopt all convert to it.
    return std::visit(
        Overloaded{
            [](const event::FindNetworkStart&) -> Text { return GetString(129); },
            [&](const event::FindConnecting&) -> Text { return StringWithName(130, context.source); },
            [](const event::RetrieveCancelled&) -> Text { return GetString(138); },
            [](const event::RetrieveCompleted& counts) -> Text {
                return withCounts(133, counts.retrieved, counts.filteredOut);
            },
            [](const event::MoveConnecting&) -> Text { return GetString(131); },
            [](const event::RetrieveStart&) -> Text { return GetString(132); },
            [](const event::Progress& progress) -> Text { return withCount(134, progress.count); },
            [](const event::SaveProgress& progress) -> Text { return withCount(150, progress.count); },
            [&](const event::NoReportFound&) -> Text {
                // Without a node name, string 115 is returned as it stands; the same choice is
                // made for NoNewReportFound, whose named string differs.
                return context.source.empty() ? GetString(115) : StringWithName(143, context.source);
            },
            [&](const event::NoNewReportFound&) -> Text {
                return context.source.empty() ? GetString(115) : StringWithName(148, context.source);
            },
            [](const event::MergeStart&) -> Text { return GetString(121); },
            [](const event::MergeCompleted& outcome) -> Text { return outcomeText(151, outcome); },
            [](const event::LoadCompleted& outcome) -> Text { return outcomeText(153, outcome); },
            [&](const event::NetworkFailure& failure) -> Text {
                // A normal condition is only logged.
                if (failure.module == 0 && failure.code == 0)
                    return std::nullopt;
                std::string text = NetworkFailureText(failure, context.source);
                // Both tests matter: the hint is empty for anything but a peer's abort, and an
                // abort outside a search gets no advice about the AE title.
                if (const std::string hint = UnknownCallerHint(failure, context.ownAeTitle);
                    context.findRunning && !hint.empty())
                    text += "\n\n" + hint;
                return text;
            },
            [](const event::PortInUse& port) -> Text { return withCount(146, port.port); },
            [&](const event::MoveFailed& failure) -> Text { return MoveFailureText(failure, context); },
            [](const event::ImportCompleted& counts) -> Text {
                char text[256];
                std::snprintf(text, sizeof text, GetString(57370), counts.loaded, counts.filteredOut,
                              counts.invalid);
                // An uncancelled text goes out exactly as formatted, while openSentence below also
                // trims blanks at both ends.
                if (!counts.cancelled)
                    return std::string(text);
                return openSentence(text) + ", cancelled by the user.";
            },
            [](const auto&) -> Text { return std::nullopt; },
        },
        message.payload);
}

// Strings 129 and 130 are shared with EventStatusText, so both places read alike for these events;
// the later stages have fixed English captions here. Failures and completions fall to the generic
// lambda and leave the caption.
std::optional<std::string> EventStageText(const CenterMessage& message, const std::string& source) {
    return std::visit(
        Overloaded{
            [](const event::FindNetworkStart&) -> Text { return GetString(129); },
            [&](const event::FindConnecting&) -> Text { return StringWithName(130, source); },
            [](const event::FindStart&) -> Text { return "Searching dose report..."; },
            [](const event::StudiesFound& found) -> Text {
                return "Searching dose report... [ " + std::to_string(found.count) + " ] studies found";
            },
            [](const event::SeriesFound& found) -> Text {
                return "Searching dose report... [ " + std::to_string(found.studies) + " ] studies, [ " +
                       std::to_string(found.series) + " ] SR series found";
            },
            [](const event::MoveConnecting&) -> Text { return "Requesting Move association..."; },
            [&](const event::RetrieveStart&) -> Text {
                return "Retrieving dose report from ( " + source + " )...";
            },
            [](const event::LoadStart&) -> Text { return "Loading dose report..."; },
            [](const event::MergeStart&) -> Text { return "Merging dose report..."; },
            [](const event::SaveStart&) -> Text { return "Saving dose report..."; },
            [](const auto&) -> Text { return std::nullopt; },
        },
        message.payload);
}
