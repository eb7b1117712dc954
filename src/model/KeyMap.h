// The keys of one C-FIND response (a study or a series): DICOM tag to text,
// a missing key reading as the empty text.
#pragma once

#include "dose/DoseAttribute.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class KeyMap {
public:
    // Replaces the value of a key already present; keeps the order of filling.
    void set(AttributeKey tag, std::string_view value) {
        for (auto& entry : m_keys) {
            if (entry.first == tag) {
                entry.second = value;
                return;
            }
        }
        m_keys.emplace_back(tag, std::string(value));
    }
    std::string get(AttributeKey tag) const {
        for (const auto& entry : m_keys)
            if (entry.first == tag)
                return entry.second;
        return {};
    }
    bool contains(AttributeKey tag) const {
        for (const auto& entry : m_keys)
            if (entry.first == tag)
                return true;
        return false;
    }
    // In the order of filling.
    const std::vector<std::pair<AttributeKey, std::string>>& entries() const { return m_keys; }

private:
    std::vector<std::pair<AttributeKey, std::string>> m_keys;
};
