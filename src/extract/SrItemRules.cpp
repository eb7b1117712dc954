/*
 * Decides whether the terms and values of a content item can be taken without repair. Terms are
 * matched exactly against fixed lists, and values are checked by VR, either through DCMTK's own
 * string check or by length alone. LearnSrVrLengthLimits measures the lengths once and publishes
 * them through g_limits; until it has run, passesSrVr sends the values of the listed VRs to the
 * toolkit. It must run after the toolkit's per-character check is switched off, since a length
 * says nothing about the characters.
 */
#include "extract/SrItemRules.h"

#include <atomic>
#include <iterator>
#include <limits>

#include <dcmtk/dcmdata/dcvrcs.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <dcmtk/dcmdata/dcvrds.h>
#include <dcmtk/dcmdata/dcvrdt.h>
#include <dcmtk/dcmdata/dcvrlo.h>
#include <dcmtk/dcmdata/dcvrpn.h>
#include <dcmtk/dcmdata/dcvrsh.h>
#include <dcmtk/dcmdata/dcvrtm.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmdata/dcvrut.h>

SrValueKind srValueKindOf(std::string_view term) {
    struct Term {
        std::string_view text;
        SrValueKind kind;
    };
    static constexpr Term kTerms[] = {
        {"CONTAINER", SrValueKind::Container}, {"TEXT", SrValueKind::Text},
        {"CODE", SrValueKind::Code},           {"NUM", SrValueKind::Num},
        {"DATETIME", SrValueKind::DateTime},   {"DATE", SrValueKind::Date},
        {"TIME", SrValueKind::Time},           {"UIDREF", SrValueKind::UidRef},
        {"PNAME", SrValueKind::PName},
    };
    // The comparison is exact, so a term in lower case or with padding left on comes out as
    // Unknown.
    for (const Term& known : kTerms)
        if (term == known.text)
            return known.kind;
    return SrValueKind::Unknown;
}

bool isSrRelationshipType(std::string_view term) {
    static constexpr std::string_view kTerms[] = {"CONTAINS",        "HAS OBS CONTEXT", "HAS ACQ CONTEXT",
                                                  "HAS CONCEPT MOD", "HAS PROPERTIES",  "INFERRED FROM",
                                                  "SELECTED FROM"};
    for (const std::string_view known : kTerms)
        if (term == known)
            return true;
    return false;
}

bool isSrContinuity(std::string_view term) {
    return term == "SEPARATE" || term == "CONTINUOUS";
}

bool isSrOtherFormElement(std::uint16_t group, std::uint16_t element) {
    if (group == 0x0008)
        return element == 0x0119     // LongCodeValue
               || element == 0x0120; // URNCodeValue
    if (group == 0x0040)
        return element == 0xDB73     // ReferencedContentItemIdentifier
               || element == 0xA161  // FloatingPointValue
               || element == 0xA162  // RationalNumeratorValue
               || element == 0xA163; // RationalDenominatorValue
    return false;
}

namespace {

constexpr DcmEVR kCheckedVrs[] = {EVR_CS, EVR_SH, EVR_LO, EVR_DS, EVR_DA,
                                  EVR_TM, EVR_DT, EVR_UI, EVR_PN, EVR_UT};
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
// Probed up to here: a VR still passing is taken to have no limit.
constexpr std::size_t kProbedLength = 1024;

bool toolkitPasses(DcmEVR vr, const OFString& text) {
    switch (vr) {
    case EVR_CS:
        return DcmCodeString::checkStringValue(text, "1").good();
    case EVR_SH:
        return DcmShortString::checkStringValue(text, "1").good();
    case EVR_LO:
        return DcmLongString::checkStringValue(text, "1").good();
    case EVR_DS:
        return DcmDecimalString::checkStringValue(text, "1").good();
    case EVR_DA:
        return DcmDate::checkStringValue(text, "1").good();
    case EVR_TM:
        return DcmTime::checkStringValue(text, "1").good();
    case EVR_DT:
        return DcmDateTime::checkStringValue(text, "1").good();
    case EVR_UI:
        return DcmUniqueIdentifier::checkStringValue(text, "1").good();
    case EVR_PN:
        return DcmPersonName::checkStringValue(text, "1").good();
    case EVR_UT:
        // UT takes no count of values: a backslash is ordinary text there and does not separate
        // values.
        return DcmUnlimitedText::checkStringValue(text).good();
    default:
        return false;
    }
}

// With the toolkit's per-character check off, a single value passes its
// check by its length alone; the toolkit reads a global flag under a lock
// for each check, which serialises loaders, so the limits are learnt from
// it once and applied here.
struct LengthLimits {
    std::size_t limit[std::size(kCheckedVrs)] = {};
};
// Null until the limits are learnt. The pointer is published after the table is complete, so a
// reader sees either no table or a finished one.
std::atomic<const LengthLimits*> g_limits{nullptr};

std::size_t indexOf(DcmEVR vr) {
    for (std::size_t i = 0; i < std::size(kCheckedVrs); ++i)
        if (kCheckedVrs[i] == vr)
            return i;
    // One past the last index means the VR is not listed; passesSrVr must test for it before
    // indexing the limits.
    return std::size(kCheckedVrs);
}

} // namespace

void LearnSrVrLengthLimits() {
    // A static local is filled once even if several threads arrive together, and it lives to the
    // end of the program, so the stored pointer stays valid. Later calls store the same address
    // again.
    static const LengthLimits limits = [] {
        LengthLimits learnt;
        for (std::size_t i = 0; i < std::size(kCheckedVrs); ++i) {
            std::size_t length = 1;
            // Lengthens a run of the digit 1 until the check refuses it. For SH, 16 characters
            // pass and 17 fail, so the loop stops at 17 and the limit is 16; a VR that still
            // passes at 1024 leaves with 1025 and counts as unbounded.
            while (length <= kProbedLength && toolkitPasses(kCheckedVrs[i], OFString(length, '1')))
                ++length;
            learnt.limit[i] = length > kProbedLength ? kUnbounded : length - 1;
        }
        return learnt;
    }();
    g_limits.store(&limits, std::memory_order_release);
}

bool passesSrVr(DcmEVR vr, std::string_view view) {
    const std::size_t index = indexOf(vr);
    if (index == std::size(kCheckedVrs))
        return false;
    // Acquire pairs with the release in LearnSrVrLengthLimits, so the limits behind a non-null
    // pointer are fully written.
    const LengthLimits* limits = g_limits.load(std::memory_order_acquire);
    // One value (no separator) of a known VR: its length decides.
    if (limits && !view.empty() && view.find('\\') == std::string_view::npos)
        return view.size() <= limits->limit[index];
    // Empty texts, texts with a backslash, and calls made before the limits are learnt end up
    // here, because length alone does not settle them.
    return toolkitPasses(vr, OFString(view.data(), view.size()));
}

bool passesSrVrByToolkit(DcmEVR vr, std::string_view view) {
    return toolkitPasses(vr, OFString(view.data(), view.size()));
}
