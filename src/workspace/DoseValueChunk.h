// The dose values the file reader gathered for one report between two
// DoseInfo ends, in the order it stores them, so that the report can be
// built away from the parser.
#pragma once

#include "dose/SrType.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DoseReport;
struct DoseAttribute;

class DoseValueChunk {
public:
    // Stands in the chunk for the DoseInfo mark of a report that lost rows
    // to de-duplication; StoreInto marks the report instead of storing it.
    static const DoseAttribute* RowsRemovedMark();

    void Add(const DoseAttribute* attribute, std::string_view value);
    bool IsEmpty() const { return m_values.empty(); }
    // Keeps the capacity for the next report.
    void Clear();

    // StoreValue of every value in order; a report of the type (with the
    // given character set, when there is one) is made for the first.
    void StoreInto(std::unique_ptr<DoseReport>& report, const char* characterSet, SrType type) const;

private:
    struct Value {
        const DoseAttribute* attribute;
        std::size_t offset;
        std::size_t length;
    };
    std::vector<Value> m_values;
    std::string m_text;
};
