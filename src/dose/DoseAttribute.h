// One entry of a dose attribute dictionary: where a value comes from, the key
// it is stored under in a report, its level and the names it is shown under.
#pragma once

#include <cstdint>
#include <string>

enum class AttributeKind : int32_t {
    Dataset = 0x200,
    Document = 0x300,
    Observer = 0x400,
    Accumulated = 0x500,
    Event = 0x600,
    EventPart = 0x700,
};

// Lookups take a kind filter where 0 means "any kind".
using KindFilter = int32_t;
constexpr KindFilter AnyKind = 0;

// (group, element): the DICOM tag for Dataset entries, an identifier pair
// unique within its dictionary for the others.
struct AttributeKey {
    uint16_t group = 0;
    uint16_t element = 0;

    constexpr uint32_t packed() const { return (uint32_t(group) << 16) | element; }
    friend constexpr bool operator==(AttributeKey a, AttributeKey b) { return a.packed() == b.packed(); }
    friend constexpr bool operator<(AttributeKey a, AttributeKey b) { return a.packed() < b.packed(); }
};

struct DoseAttribute {
    AttributeKind kind;
    uint16_t group;
    uint16_t element;
    const char* codeValue; // empty: matched from SR content by concept name only
    const char* codingScheme;
    const char* name;        // SR concept name meaning, or a keyword for Dataset entries
    const char* displayName; // optional; shown and written instead of name
    const char* container;   // optional concept name of the container that must enclose the item

    // Display name when present, else name.
    const char* GetLabel() const { return displayName[0] != '\0' ? displayName : name; }
    // The label as the XML dose-report file spells it: blanks become underscores.
    std::string GetXmlLabel() const;
    AttributeKey GetKey() const { return AttributeKey{group, element}; }
    bool Matches(KindFilter kindFilter) const {
        return kindFilter == AnyKind || kindFilter == static_cast<int32_t>(kind);
    }
};
