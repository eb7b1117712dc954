// The row assembly shared by both report variants. A document that has the
// dose template's event containers gets one row per event container and one
// part per source or filter container; otherwise (dose-report files, and
// documents without the containers) a row or part ends when a value
// arrives for a key it already holds.
#pragma once

#include "dose/DoseAttribute.h"
#include "dose/DoseRow.h"
#include "dose/SrType.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class EventRows {
public:
    // From now on rows and parts follow the containers.
    void FollowContainers() { m_followContainers = true; }
    void BeginEvent();
    void EndEvent();
    void BeginPart();
    void EndPart();

    // perPulse: a value repeated inside one event or part is appended to
    // the cell (one per pulse) instead of being dropped.
    void StoreEvent(AttributeKey key, std::string_view text, bool perPulse = false);
    void StorePart(AttributeKey key, std::string_view text, bool perPulse = false);
    // Closes the part and row being assembled; a row without event values
    // is not kept, even when it has parts.
    void Finish();
    void Clear();
    // From now on each row's "Comment" value goes to the comment parser, for
    // the type's columns, as the row is closed.
    void ParseCommentsOf(SrType type);
    bool RemoveByValue(AttributeKey key, std::string_view value);
    // Lines of one Event or EventPart column, row after row; a row without
    // parts gives one missing line for a part-level key, so that every
    // column has as many lines per row.
    void AppendLines(const DoseAttribute& attribute, std::vector<std::string>& list) const;
    // How many lines AppendLines gives, for either level.
    std::size_t LineCount() const;
    // One CT_Acquisition element per row, holding one CT_Xray_Source_Parameters
    // element per part (the names of the file format for every report type).
    void AppendXml(std::string& out, SrType type) const;

    std::vector<DoseRow>& Rows() { return m_rows; }
    const std::vector<DoseRow>& Rows() const { return m_rows; }

private:
    void ClosePart();
    void CloseRow();
    // Keeps the row being assembled, which has values, and starts the next.
    void KeepRow();
    // Inside an open container: the first value, or every per-pulse value.
    static void StoreInContainer(ValueMap& map, AttributeKey key, std::string_view text, bool perPulse);

    // The key of the "Comment" value to parse; none before ParseCommentsOf.
    std::optional<AttributeKey> m_commentKey;
    SrType m_commentType = SrType::Ct;
    DoseRow m_currentRow;
    ValueMap m_currentPart;
    std::vector<DoseRow> m_rows;
    bool m_followContainers = false;
    // Nesting depth of the open event and part containers.
    int m_eventDepth = 0;
    int m_partDepth = 0;
};
