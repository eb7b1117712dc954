#include "model/EventRows.h"

#include "dose/DoseDictionary.h"
#include "dose/DoseXml.h"
#include "dose/RepeatedValues.h"
#include "model/AcquisitionComment.h"
#include "model/DoseReport.h"

#include <algorithm>

// The row and part being assembled keep their blocks from one to the next,
// and each closed one is copied once at its size: an import of many events
// leaves no trail of outgrown blocks behind.
void EventRows::ClosePart() {
    m_currentRow.parts.push_back(m_currentPart.CompactCopy());
    m_currentPart.Clear();
}

void EventRows::CloseRow() {
    if (!m_currentPart.IsEmpty())
        ClosePart();
    if (!m_currentRow.values.IsEmpty())
        KeepRow();
    m_currentRow.Clear();
}

void EventRows::KeepRow() {
    // Parsed before the row is copied at its size, so that what the parser
    // adds does not regrow it.
    if (m_commentKey) {
        // A copy: the parser adds to the map the comment lives in.
        const std::string text(m_currentRow.values.Get(*m_commentKey));
        ParseAcquisitionComment(m_currentRow, text, m_commentType);
    }
    DoseRow row;
    row.values = m_currentRow.values.CompactCopy();
    row.parts.reserve(m_currentRow.parts.size());
    for (ValueMap& part : m_currentRow.parts)
        row.parts.push_back(std::move(part));
    m_rows.push_back(std::move(row));
    m_currentRow.Clear();
}

void EventRows::BeginEvent() {
    // A vendor container nested in an event is still the same event.
    if (m_eventDepth++ == 0)
        CloseRow();
}

void EventRows::EndEvent() {
    if (m_eventDepth > 0 && --m_eventDepth == 0)
        CloseRow();
}

void EventRows::BeginPart() {
    // Part values an event holds outside its part containers make a part of
    // their own.
    if (m_partDepth++ == 0 && !m_currentPart.IsEmpty())
        ClosePart();
}

void EventRows::EndPart() {
    if (m_partDepth > 0 && --m_partDepth == 0 && !m_currentPart.IsEmpty())
        ClosePart();
}

void EventRows::StoreInContainer(ValueMap& map, AttributeKey key, std::string_view text, bool perPulse) {
    const char* stored = map.Find(key);
    if (!stored)
        map.Set(key, text);
    else if (perPulse)
        map.Set(key, JoinRepeatedValue(stored, text));
}

void EventRows::StoreEvent(AttributeKey key, std::string_view text, bool perPulse) {
    if (m_followContainers) {
        // Outside every event the value belongs to no row (a phantom type
        // of the dose total); a value repeated inside one event (a final
        // table position) keeps its first occurrence, unless it is one of
        // the event's pulses.
        if (m_eventDepth > 0)
            StoreInContainer(m_currentRow.values, key, text, perPulse);
        return;
    }
    if (m_currentRow.values.Contains(key)) {
        if (!m_currentPart.IsEmpty())
            ClosePart();
        KeepRow();
    }
    m_currentRow.values.Set(key, text);
}

void EventRows::StorePart(AttributeKey key, std::string_view text, bool perPulse) {
    if (m_followContainers) {
        if (m_eventDepth > 0)
            StoreInContainer(m_currentPart, key, text, perPulse);
        return;
    }
    if (m_currentPart.Contains(key))
        ClosePart();
    m_currentPart.Set(key, text);
}

void EventRows::Finish() {
    CloseRow();
    // Copying every row to give back a little spare room costs more, at its
    // peak, than the room is worth.
    if (m_rows.capacity() - m_rows.size() > m_rows.size() / 4)
        m_rows.shrink_to_fit();
    // The assembly blocks are not needed once the document is read.
    m_currentRow = DoseRow();
    m_currentPart = ValueMap();
}

void EventRows::Clear() {
    m_currentRow.Clear();
    m_currentPart.Clear();
    m_rows.clear();
    m_followContainers = false;
    m_eventDepth = 0;
    m_partDepth = 0;
}

bool EventRows::RemoveByValue(AttributeKey key, std::string_view value) {
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        const char* rowValue = it->values.Find(key);
        if (rowValue && value == rowValue) {
            m_rows.erase(it);
            return true;
        }
    }
    return false;
}

void EventRows::AppendLines(const DoseAttribute& attribute, std::vector<std::string>& list) const {
    const AttributeKey key = attribute.GetKey();
    for (const DoseRow& row : m_rows) {
        if (attribute.kind == AttributeKind::EventPart) {
            if (row.parts.empty())
                list.emplace_back(kMissingValue);
            for (const ValueMap& part : row.parts) {
                const char* value = part.Find(key);
                list.emplace_back(value ? value : kMissingValue);
            }
            continue;
        }
        const char* value = row.values.Find(key);
        list.emplace_back(value ? value : kMissingValue);
        for (std::size_t i = 1; i < row.parts.size(); ++i)
            list.emplace_back(kFakeLine);
    }
}

std::size_t EventRows::LineCount() const {
    std::size_t lines = 0;
    for (const DoseRow& row : m_rows)
        lines += std::max<std::size_t>(1, row.parts.size());
    return lines;
}

void EventRows::AppendXml(std::string& out, SrType type) const {
    for (const DoseRow& row : m_rows) {
        if (row.values.IsEmpty() && row.parts.empty())
            continue;
        const bool open = !row.parts.empty();
        // Opened bare when only parts exist, so that its closing tag matches.
        if (!AppendXmlElement(out, kXmlAcquisition, row.values, open, type)) {
            out += '<';
            out += kXmlAcquisition;
            out += '>';
        }
        for (const ValueMap& part : row.parts)
            AppendXmlElement(out, kXmlSourceParameters, part, false, type);
        if (open)
            AppendXmlClosingTag(out, kXmlAcquisition);
    }
}

void EventRows::ParseCommentsOf(SrType type) {
    m_commentType = type;
    m_commentKey.reset();
    if (const DoseAttribute* comment = FindAttributeByName("Comment", AnyKind, type))
        m_commentKey = comment->GetKey();
}
