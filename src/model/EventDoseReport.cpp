/*
 * Feeds the values of a document into rows and parts, then finishes, converts, counts and writes
 * them with the accumulated records that the variant supplies. A content walk calls
 * FollowContainers first, then the begin and end calls around the values; without them, repeated
 * keys tell the rows apart. FinishDocument comes after the last value, since a row still being
 * assembled is not yet among the rows that the other methods see.
 */
#include "model/EventDoseReport.h"

#include "dose/AsciiText.h"
#include "dose/CharacterSet.h"
#include "dose/DoseDictionary.h"
#include "dose/DoseXml.h"
#include "dose/MislabelledUtf8.h"
#include "dose/RepeatedValues.h"

#include <algorithm>

void EventDoseReport::Clear() {
    DoseReport::Clear();
    m_rows.Clear();
    m_followAccumulated = false;
    m_accumulatedDepth = 0;
}

bool EventDoseReport::IsEmpty() const {
    return DoseReport::IsEmpty() && !HasNestedContent();
}

bool EventDoseReport::HasNestedContent() const {
    if (!m_observerValues.IsEmpty() || !m_rows.Rows().empty())
        return true;
    // CT supplies one map even when it has no values, so the maps are looked into and not just
    // counted.
    for (const ValueMap& record : AccumulatedMaps())
        if (!record.IsEmpty())
            return true;
    return false;
}

std::string EventDoseReport::ToXml() const {
    std::string xml;
    AppendDoseInfoStart(xml);
    // Written under the CT element name, as the file format has it for every type.
    for (const ValueMap& record : AccumulatedMaps())
        AppendXmlElement(xml, kXmlAccumulated, record, false, KnownType());
    m_rows.AppendXml(xml, KnownType());
    AppendDoseInfoEnd(xml);
    return xml;
}

// Rows and records are closed first, because compacting reaches only closed ones.
bool EventDoseReport::FinishDocument() {
    m_rows.Finish();
    FinishAccumulated();
    CompactValues();
    return true;
}

bool EventDoseReport::DecodeMislabelledUtf8() {
    if (!MayHoldMislabelledUtf8(m_characterSet))
        return false;
    bool found = false;
    // One text with multi-byte UTF-8 is enough to convert the whole report: with bytes C3 A9 in
    // one value, a lone E9 in another is not valid UTF-8 and becomes C3 A9 too.
    ForEachValueMap([&found](ValueMap& map) {
        map.ForEach(
            [&found](AttributeKey, std::string_view text) { found = found || HoldsMultiByteUtf8(text); });
    });
    if (!found)
        return false;
    // The report becomes a UTF-8 report: its other texts are converted from
    // what the data set declares (ISO 8859-1; also for no declared set, as
    // the texts of such reports have always been shown).
    ForEachValueMap([](ValueMap& map) {
        bool foreign = false;
        map.ForEach(
            [&foreign](AttributeKey, std::string_view text) { foreign = foreign || !IsValidUtf8(text); });
        if (!foreign)
            return;
        // Built beside the old map, which is still being walked. A text that is already valid
        // UTF-8, or that cannot be converted, is taken over as it is.
        ValueMap converted;
        map.ForEach([&converted](AttributeKey key, std::string_view text) {
            std::string utf8;
            if (!IsValidUtf8(text) && ConvertText(text, "ISO-8859-1", "UTF-8", utf8))
                converted.Set(key, utf8);
            else
                converted.Set(key, text);
        });
        converted.Compact();
        map = std::move(converted);
    });
    m_characterSet = kUtf8CharacterSet;
    return true;
}

// The callback may replace a map's contents but must not add or remove rows, parts or records,
// which are being iterated.
void EventDoseReport::ForEachValueMap(const std::function<void(ValueMap&)>& visit) {
    visit(m_headerValues);
    visit(m_observerValues);
    for (DoseRow& row : m_rows.Rows()) {
        visit(row.values);
        for (ValueMap& part : row.parts)
            visit(part);
    }
    for (ValueMap& record : MutableAccumulatedMaps())
        visit(record);
}

void EventDoseReport::CompactValues() {
    ForEachValueMap([](ValueMap& map) { map.Compact(); });
}

// Takes out only the first row with this UID; false when no row has it.
bool EventDoseReport::RemoveRowByEventUid(std::string_view uid) {
    const DoseAttribute* attribute = FindOwnAttribute("Irradiation Event UID");
    return attribute && m_rows.RemoveByValue(attribute->GetKey(), uid);
}

bool EventDoseReport::HasNoRows() const {
    return m_rows.Rows().empty();
}

// Rows with 0, 1 and 3 parts need 1 + 1 + 3 = 5 lines; with 2 accumulated records beside them the
// answer is still 5, the larger count.
int EventDoseReport::LineCount(bool eventColumns, bool accumulatedColumns) const {
    std::size_t lines = 1;
    if (eventColumns)
        lines = std::max(lines, m_rows.LineCount());
    if (accumulatedColumns)
        lines = std::max(lines, AccumulatedMaps().size());
    return static_cast<int>(lines);
}

void EventDoseReport::FollowContainers(DoseContainerSet present) {
    if (present.events)
        m_rows.FollowContainers();
    m_followAccumulated = present.accumulated;
}

void EventDoseReport::BeginContainer(DoseContainer container) {
    if (container == DoseContainer::Event)
        m_rows.BeginEvent();
    else if (container == DoseContainer::EventPart)
        m_rows.BeginPart();
}

void EventDoseReport::EndContainer(DoseContainer container) {
    if (container == DoseContainer::Event)
        m_rows.EndEvent();
    else if (container == DoseContainer::EventPart)
        m_rows.EndPart();
}

// The per-pulse flag matters inside followed containers: a second value for a key is joined to the
// first for a per-pulse attribute and dropped for others. Without containers, the repeated key
// starts a new row or part.
bool EventDoseReport::StoreRowValue(const DoseAttribute& attribute, std::string_view text) {
    if (attribute.kind == AttributeKind::Event) {
        m_rows.StoreEvent(attribute.GetKey(), text, IsPerPulseAttribute(attribute));
        return true;
    }
    if (attribute.kind == AttributeKind::EventPart) {
        m_rows.StorePart(attribute.GetKey(), text, IsPerPulseAttribute(attribute));
        return true;
    }
    return false;
}
