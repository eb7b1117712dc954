// The row assembly shared by both report variants: a row (or a part) ends
// when a value arrives for a key it already holds, since documents are read
// value by value without regard to their container structure.
#pragma once

#include "dose/DoseAttribute.h"
#include "dose/DoseRow.h"

#include <string>
#include <string_view>
#include <vector>

class EventRows {
public:
    void StoreEvent(AttributeKey key, std::string_view text);
    void StorePart(AttributeKey key, std::string_view text);
    // Closes the part and row being assembled; a row without event values
    // is not kept, even when it has parts.
    void Finish();
    void Clear();
    // Hands every row's "Comment" value to the comment parser.
    void ParseComments();
    bool RemoveByValue(AttributeKey key, std::string_view value);
    // Lines of one Event or EventPart column, row after row.
    void AppendLines(const DoseAttribute& attribute, std::vector<std::string>& list) const;
    // One CT_Acquisition element per row, holding one CT_Xray_Source_Parameters
    // element per part (the names of the file format for every report type).
    void AppendXml(std::string& out) const;

    std::vector<DoseRow>& Rows() { return m_rows; }
    const std::vector<DoseRow>& Rows() const { return m_rows; }

private:
    void ClosePart();

    DoseRow m_currentRow;
    ValueMap m_currentPart;
    std::vector<DoseRow> m_rows;
};
