// Map from AttributeKey to text. A report holds thousands of these, so it is
// one pointer to one heap block: a small header, a sorted array of (key,
// offset, length) and the NUL-terminated texts, twelve bytes and the text per
// value and one allocation per map (none for an empty one).
#pragma once

#include "dose/DoseAttribute.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

class ValueMap {
public:
    ValueMap() = default;
    ValueMap(const ValueMap& other);
    ValueMap(ValueMap&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    ValueMap& operator=(const ValueMap& other);
    ValueMap& operator=(ValueMap&& other) noexcept;
    ~ValueMap();

    // Replaces the value of a key already present.
    void Set(AttributeKey key, std::string_view text);
    // Nullptr when the key is absent.
    const char* Find(AttributeKey key) const;
    bool Contains(AttributeKey key) const { return Find(key) != nullptr; }
    // The value, or the empty text when absent.
    std::string_view Get(AttributeKey key) const;

    bool IsEmpty() const { return Size() == 0; }
    std::size_t Size() const;
    // Keeps the block for the next values.
    void Clear();
    // Drops replaced texts and spare capacity: called once a map is complete,
    // so that a held report costs its values and little more.
    void Compact();
    // A compact copy, leaving this map and its block as they are: a map
    // reused to assemble one row after another keeps its block.
    ValueMap CompactCopy() const;
    // Heap bytes the map holds (capacity included).
    std::size_t HeldBytes() const;

    // Visits the values in key order.
    template <typename F> void ForEach(F&& visit) const {
        const std::size_t count = Size();
        for (std::size_t i = 0; i < count; ++i) {
            const Entry& entry = entries()[i];
            visit(AttributeKey{uint16_t(entry.key >> 16), uint16_t(entry.key & 0xFFFF)},
                  std::string_view(texts() + entry.offset, entry.length));
        }
    }

    friend bool operator==(const ValueMap& a, const ValueMap& b);

private:
    struct Header {
        uint32_t count;
        uint32_t entryCapacity;
        uint32_t textSize;
        uint32_t textCapacity;
    };
    struct Entry {
        uint32_t key;
        uint32_t offset;
        uint32_t length;
    };

    Header* header() const { return reinterpret_cast<Header*>(m_block); }
    Entry* entries() const { return reinterpret_cast<Entry*>(m_block + sizeof(Header)); }
    char* texts() const { return m_block + sizeof(Header) + sizeof(Entry) * header()->entryCapacity; }
    // The position of the first entry not below the key.
    std::size_t lowerBound(uint32_t key) const;
    // A block of the given capacities holding this map's entries and texts;
    // the old block stays until the caller frees it.
    char* copiedBlock(uint32_t entryCapacity, uint32_t textCapacity) const;

    char* m_block = nullptr;
};
