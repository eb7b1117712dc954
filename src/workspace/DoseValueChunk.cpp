/*
 * Records attribute values as offsets into one growing text buffer, then replays them in order
 * into a report.
 */
#include "workspace/DoseValueChunk.h"

#include "model/CreateDoseReport.h"
#include "model/DoseReport.h"

// Recognised by its address alone, so its empty fields don't matter.
const DoseAttribute* DoseValueChunk::RowsRemovedMark() {
    static const DoseAttribute mark{AttributeKind::Dataset, 0, 0, "", "", "", "", ""};
    return &mark;
}

void DoseValueChunk::Add(const DoseAttribute* attribute, std::string_view value) {
    // Must precede the append: with "abc" stored, "de" gets offset 3, length 2.
    m_values.push_back({attribute, m_text.size(), value.size()});
    m_text.append(value);
}

void DoseValueChunk::Clear() {
    m_values.clear();
    m_text.clear();
}

void DoseValueChunk::StoreInto(std::unique_ptr<DoseReport>& report, const char* characterSet,
                               SrType type) const {
    for (const Value& value : m_values) {
        // Created at the first value, so an empty chunk leaves a null report null; an existing
        // report is continued.
        if (!report) {
            report = CreateDoseReport(type);
            if (!report)
                return;
            if (characterSet)
                report->SetCharacterSet(characterSet);
        }
        if (value.attribute == RowsRemovedMark())
            report->MarkRowsRemovedAsRepeats();
        else
            report->StoreValue(value.attribute, std::string_view(m_text).substr(value.offset, value.length));
    }
}
