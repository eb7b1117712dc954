#include "dose/ValueMap.h"

#include <algorithm>

std::vector<ValueMap::Entry>::const_iterator ValueMap::lowerBound(uint32_t key) const {
    return std::lower_bound(m_entries.begin(), m_entries.end(), key,
                            [](const Entry& entry, uint32_t k) { return entry.key < k; });
}

void ValueMap::Set(AttributeKey key, std::string_view text) {
    const uint32_t packed = key.packed();
    auto it = m_entries.begin() + (lowerBound(packed) - m_entries.cbegin());
    const Entry entry{packed, static_cast<uint32_t>(m_text.size()), static_cast<uint32_t>(text.size())};
    // A replaced value stays in the buffer unused: replacing is rare (a
    // header concept repeated in a document), so compacting is not worth it.
    m_text.append(text);
    m_text.push_back('\0');
    if (it != m_entries.end() && it->key == packed)
        *it = entry;
    else
        m_entries.insert(it, entry);
}

const char* ValueMap::Find(AttributeKey key) const {
    const uint32_t packed = key.packed();
    auto it = lowerBound(packed);
    if (it == m_entries.end() || it->key != packed)
        return nullptr;
    return m_text.data() + it->offset;
}

std::string_view ValueMap::Get(AttributeKey key) const {
    const uint32_t packed = key.packed();
    auto it = lowerBound(packed);
    if (it == m_entries.end() || it->key != packed)
        return {};
    return std::string_view(m_text.data() + it->offset, it->length);
}

void ValueMap::Clear() {
    m_entries.clear();
    m_text.clear();
}

void ValueMap::Compact() {
    std::size_t live = 0;
    for (const Entry& entry : m_entries)
        live += entry.length + 1;
    if (live != m_text.size()) {
        std::string text;
        text.reserve(live);
        for (Entry& entry : m_entries) {
            const std::size_t offset = text.size();
            text.append(m_text, entry.offset, entry.length);
            text.push_back('\0');
            entry.offset = static_cast<uint32_t>(offset);
        }
        m_text = std::move(text);
    } else {
        m_text.shrink_to_fit();
    }
    m_entries.shrink_to_fit();
}

bool operator==(const ValueMap& a, const ValueMap& b) {
    if (a.m_entries.size() != b.m_entries.size())
        return false;
    for (std::size_t i = 0; i < a.m_entries.size(); ++i) {
        const auto& ea = a.m_entries[i];
        const auto& eb = b.m_entries[i];
        if (ea.key != eb.key ||
            std::string_view(a.m_text.data() + ea.offset, ea.length) !=
                std::string_view(b.m_text.data() + eb.offset, eb.length))
            return false;
    }
    return true;
}
