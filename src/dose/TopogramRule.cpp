#include "dose/TopogramRule.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"

namespace {

bool valueIs(const DoseRow& row, const char* attributeName, std::string_view expected) {
    const DoseAttribute* attribute = FindAttributeByName(attributeName, AnyKind);
    if (!attribute)
        return false;
    const std::string_view value = row.values.Get(attribute->GetKey());
    return !value.empty() && equalsIgnoringAsciiCase(value, expected);
}

} // namespace

bool IsTopogramRow(const DoseRow& row) {
    // Vendors name scouts after the body part or "Scout"; the acquisition
    // type says what they are.
    return valueIs(row, "CT Acquisition Type", kConstantAngleAcquisition) ||
           valueIs(row, "Acquisition Protocol", "Topogram");
}
