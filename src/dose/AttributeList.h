// An ordered list of dictionary entries made for one report type: a report's
// known attributes, or the displayed columns of a type. It does not own the
// entries; they live for the whole run.
#pragma once

#include "dose/DoseAttribute.h"
#include "dose/SrType.h"

#include <string_view>
#include <vector>

class AttributeList {
public:
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    const DoseAttribute* GetAt(int index) const;
    bool Add(const DoseAttribute* attribute);
    void RemoveAll() { m_entries.clear(); }
    void CopyFrom(const AttributeList& other);
    // Appends every entry of the current dictionary in table order.
    void FillWithAll();
    // Replaces the contents by the whole dictionary of a type.
    void AssignDictionary(SrType type);

    // Code value and scheme both ignoring ASCII letter case.
    const DoseAttribute* FindByCode(std::string_view codeValue, std::string_view codingScheme,
                                    KindFilter kind) const;
    // Name only (not the display name). An empty container argument matches
    // only entries without a container; a non-empty one must equal theirs.
    const DoseAttribute* FindByName(std::string_view text, KindFilter kind, std::string_view container) const;

    SrType GetSrType() const { return m_type; }
    void SetSrType(SrType type) { m_type = type; }
    const std::vector<const DoseAttribute*>& Entries() const { return m_entries; }

private:
    std::vector<const DoseAttribute*> m_entries;
    SrType m_type = SrType::Ct;
};
