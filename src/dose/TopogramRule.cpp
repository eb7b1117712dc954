/*
 * Decides whether a row is a scout: IsTopogramRow fetches two texts of the row by attribute name,
 * and IsTopogramText accepts it when either one matches.
 */
#include "dose/TopogramRule.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"

namespace {

// An attribute that the type's dictionary does not list gives the empty text, which the rule below
// treats as no match.
std::string_view valueOf(const DoseRow& row, const char* attributeName, SrType type) {
    const DoseAttribute* attribute = FindAttributeByName(attributeName, AnyKind, type);
    return attribute ? row.values.Get(attribute->GetKey()) : std::string_view();
}

} // namespace

bool IsTopogramRow(const DoseRow& row, SrType type) {
    return IsTopogramText(valueOf(row, "CT Acquisition Type", type),
                          valueOf(row, "Acquisition Protocol", type));
}

bool IsTopogramText(std::string_view acquisitionType, std::string_view protocol) {
    // Vendors name scouts after the body part or "Scout"; the acquisition
    // type says what they are.
    return (!acquisitionType.empty() &&
            equalsIgnoringAsciiCase(acquisitionType, kConstantAngleAcquisition)) ||
           (!protocol.empty() && equalsIgnoringAsciiCase(protocol, "Topogram"));
}
