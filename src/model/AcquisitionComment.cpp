/*
 * Picks scanner settings out of a comma-separated comment and stores them in a row under the
 * columns the dictionary has for the report type. SplitList cuts the comment into pieces, and
 * ParseAcquisitionComment looks in each for one known key and the value after its equals sign. A
 * recognised modulation mode also fills two derived columns through storeByName.
 */
#include "model/AcquisitionComment.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"

#include <array>

namespace {

constexpr std::array<const char*, 3> kCommentKeys{"Organ Characteristic", "Body Size",
                                                  "X-ray Modulation Type"};
constexpr const char* kModulationKey = "X-ray Modulation Type";

struct ModulationMeaning {
    const char* modulation;
    const char* pulsing;
    const char* modudose;
};

// What each scanner modulation mode says about pulsed exposure and dose modulation.
constexpr std::array<ModulationMeaning, 8> kModulationTable{{
    {"PULS_EC", "ON", "no conclusion possible"},
    {"PULS_MINDOSE_EC", "ON", "no conclusion possible"},
    {"XYZ_EC", "OFF", "ON"},
    {"Z_EC", "OFF", "ON"},
    {"FIX_EC", "OFF", "ON"},
    {"OFF", "OFF", "OFF"},
    {"XY_EC", "OFF", "OFF"},
    {"EC", "OFF", "OFF"},
}};

// A name the dictionary does not have for this type is passed over silently, so the row simply
// lacks that column.
void storeByName(DoseRow& row, const char* name, std::string_view value, SrType type) {
    if (const DoseAttribute* attribute = FindAttributeByName(name, AnyKind, type))
        row.values.Set(attribute->GetKey(), value);
}

} // namespace

bool SplitList(std::string_view text, std::vector<std::string>& list) {
    if (text.empty())
        return false;
    std::size_t start = 0;
    // For "a,,b" the pieces are a and b: the middle one has end equal to start and is dropped.
    // Pieces are appended, so entries already in the list stay.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            list.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool ParseAcquisitionComment(DoseRow& row, std::string_view comment, SrType type) {
    if (comment.empty())
        return false;
    std::vector<std::string> pieces;
    SplitList(comment, pieces);
    for (const std::string& piece : pieces) {
        for (const char* key : kCommentKeys) {
            const std::size_t at = piece.find(key);
            if (at == std::string::npos)
                continue;
            // Only the first key found in a piece is handled.
            const std::size_t equals = piece.find('=', at);
            // The search starts at the key, so an equals sign earlier in the piece is not mistaken
            // for the one that belongs to it.
            if (equals != std::string::npos) {
                std::string value = piece.substr(equals + 1);
                // Quotes become blanks so that the trim takes them off: = "Adult" ends up as
                // Adult.
                for (char& c : value)
                    if (c == '"')
                        c = ' ';
                const std::string_view trimmed = trim(value);
                const DoseAttribute* attribute =
                    trimmed.empty() ? nullptr : FindAttributeByName(key, AnyKind, type);
                if (attribute) {
                    row.values.Set(attribute->GetKey(), trimmed);
                    // Compared as text, since comparing the two pointers would not be reliable. A
                    // mode of PULS_EC also sets Pulsing to ON and Modudose to "no conclusion
                    // possible"; a mode outside the table stores just the mode itself.
                    if (std::string_view(key) == kModulationKey) {
                        for (const ModulationMeaning& meaning : kModulationTable) {
                            if (equalsIgnoringAsciiCase(meaning.modulation, trimmed)) {
                                storeByName(row, "Pulsing", meaning.pulsing, type);
                                storeByName(row, "Modudose", meaning.modudose, type);
                                break;
                            }
                        }
                    }
                }
            }
            break;
        }
    }
    // True means the comment was not empty, even if no setting was found in it.
    return true;
}
