/*
 * Finds dictionary entries by display name or name through a hash table filled once in the
 * constructor. Of() keeps one table for each report type until the program ends. The tables hold
 * pointers to the entries, so the dictionaries must outlive them.
 */
#include "workspace/AttributeNameIndex.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"

#include <array>

AttributeNameIndex::AttributeNameIndex(SrType type) {
    // emplace keeps the first entry of a name: the scan's first match.
    for (const DoseAttribute& entry : DictionaryOf(type)) {
        if (entry.displayName[0] != '\0')
            m_byName.emplace(entry.displayName, &entry);
        m_byName.emplace(entry.name, &entry);
    }
}

const AttributeNameIndex& AttributeNameIndex::Of(SrType type) {
    // A local static is built on the first call, and the language makes that initialisation safe
    // between threads.
    static const std::array<AttributeNameIndex, 4> kIndexes = {
        AttributeNameIndex(SrType::Ct), AttributeNameIndex(SrType::ProjectionXray),
        AttributeNameIndex(SrType::Mammography), AttributeNameIndex(SrType::None)};
    switch (type) {
    case SrType::Ct:
        return kIndexes[0];
    case SrType::ProjectionXray:
        return kIndexes[1];
    case SrType::Mammography:
        return kIndexes[2];
    case SrType::None:
        break;
    }
    return kIndexes[3];
}

const DoseAttribute* AttributeNameIndex::Find(std::string_view name) const {
    const auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

// Has to fold as FoldedEqual does: "Dose" and "DOSE" compare equal, so they need the same hash to
// meet in one bucket.
std::size_t AttributeNameIndex::FoldedHash::operator()(std::string_view text) const {
    std::size_t hash = 14695981039346656037ull; // FNV-1a over the folded bytes
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(asciiLower(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

bool AttributeNameIndex::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
    return equalsIgnoringAsciiCase(a, b);
}
