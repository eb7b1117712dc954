// The dose-value lookup of the file reader: the entry FindAttributeByName
// would find (first in table order, display name or name, ASCII case
// ignored), by hash instead of a table scan per attribute of the file.
#pragma once

#include "dose/DoseAttribute.h"
#include "dose/SrType.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

class AttributeNameIndex {
public:
    explicit AttributeNameIndex(SrType type);
    // The index of a report type, built once per type.
    static const AttributeNameIndex& Of(SrType type);

    const DoseAttribute* Find(std::string_view name) const;

private:
    struct FoldedHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const;
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };

    std::unordered_map<std::string, const DoseAttribute*, FoldedHash, FoldedEqual> m_byName;
};
