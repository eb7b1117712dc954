// A node's children and attributes as lists, for comparing whole documents in tests.
#pragma once

#include "config/XmlNode.h"

#include <string>
#include <vector>

// Keeps one entry per child, so positions match child(i); a text child contributes an empty name.
inline std::vector<std::string> childNames(const XmlNode& node) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(node.childCount()));
    for (int i = 0; i < node.childCount(); ++i)
        names.push_back(node.child(i).elementName());
    return names;
}

// Names come in index order, so entry i belongs to entry i of attributeValues().
inline std::vector<std::string> attributeNames(const XmlNode& node) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(node.attributeCount()));
    for (int i = 0; i < node.attributeCount(); ++i)
        names.push_back(node.attributeName(i));
    return names;
}

// Values come in the same index order; a null node has no attributes and gives an empty list.
inline std::vector<std::string> attributeValues(const XmlNode& node) {
    std::vector<std::string> values;
    values.reserve(static_cast<std::size_t>(node.attributeCount()));
    for (int i = 0; i < node.attributeCount(); ++i)
        values.push_back(node.attributeValue(i));
    return values;
}
