// Map from AttributeKey to text. A report holds thousands of these, so it is
// a sorted vector of (key, offset) over one buffer of NUL-terminated texts:
// twelve bytes and the text per value, one or two allocations per map.
#pragma once

#include "dose/DoseAttribute.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ValueMap {
public:
    // Replaces the value of a key already present.
    void Set(AttributeKey key, std::string_view text);
    // Nullptr when the key is absent.
    const char* Find(AttributeKey key) const;
    bool Contains(AttributeKey key) const { return Find(key) != nullptr; }
    // The value, or the empty text when absent.
    std::string_view Get(AttributeKey key) const;

    bool IsEmpty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }
    void Clear();
    // Drops replaced texts and spare capacity: called once a map is complete,
    // so that a held report costs its values and little more.
    void Compact();
    // Heap bytes the map holds (capacity included).
    std::size_t HeldBytes() const { return m_entries.capacity() * sizeof(Entry) + m_text.capacity(); }

    // Visits the values in key order.
    template <typename F> void ForEach(F&& visit) const {
        for (const Entry& entry : m_entries)
            visit(AttributeKey{uint16_t(entry.key >> 16), uint16_t(entry.key & 0xFFFF)},
                  std::string_view(m_text.data() + entry.offset, entry.length));
    }

    friend bool operator==(const ValueMap& a, const ValueMap& b);

private:
    struct Entry {
        uint32_t key;
        uint32_t offset;
        uint32_t length;
    };
    std::vector<Entry>::const_iterator lowerBound(uint32_t key) const;

    std::vector<Entry> m_entries; // sorted by key
    std::string m_text;           // every value followed by a NUL
};
