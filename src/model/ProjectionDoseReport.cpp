/*
 * Collects the values of one projection X-ray or mammography document into accumulated records and
 * event rows. Values arrive one at a time through StoreValue, between the container calls that
 * mark where records begin and end; what neither the common report nor the accumulated record
 * takes goes on to the row assembly. GetValues and AccumulatedMaps do not see a record until
 * CloseAccumulated has moved it into the list, so FinishAccumulated has to run after the last
 * value.
 */
#include "model/ProjectionDoseReport.h"

#include "dose/DoseDictionary.h"
#include "model/ReportFilter.h"
#include "shell/Log.h"

void ProjectionDoseReport::Clear() {
    EventDoseReport::Clear();
    m_currentAccumulated.Clear();
    m_accumulatedRecords.clear();
}

void ProjectionDoseReport::CloseAccumulated() {
    // A container without values leaves no empty record behind.
    if (m_currentAccumulated.IsEmpty())
        return;
    m_accumulatedRecords.push_back(std::move(m_currentAccumulated));
    // A moved-from map has no guaranteed content, so it is emptied before the next record uses it.
    m_currentAccumulated.Clear();
}

bool ProjectionDoseReport::StoreValue(const DoseAttribute* attribute, std::string_view text) {
    // An empty text is turned away here, before it could close a record by repeating a key.
    if (!attribute || text.empty())
        return false;
    if (DoseReport::StoreValue(attribute, text))
        return true;
    switch (attribute->kind) {
    case AttributeKind::Accumulated:
        // Outside the accumulated containers the value belongs to no record.
        if (m_followAccumulated && m_accumulatedDepth == 0)
            return true;
        // A repeated key closes the record: a second plane, or the second breast.
        if (m_currentAccumulated.Contains(attribute->GetKey()))
            CloseAccumulated();
        // Without containers, the keys A, B, A give two records: the first holds A and B, the
        // second begins with the repeated A.
        m_currentAccumulated.Set(attribute->GetKey(), text);
        return true;
    default:
        StoreRowValue(*attribute, text);
        return true;
    }
}

bool ProjectionDoseReport::GetValues(AttributeKey key, std::vector<std::string>& list) const {
    const DoseAttribute* attribute = FindOwnAttribute(key);
    if (!attribute)
        return false;
    list.clear();
    if (DoseReport::GetValues(key, list))
        return true;
    if (attribute->kind == AttributeKind::Event || attribute->kind == AttributeKind::EventPart) {
        m_rows.AppendLines(*attribute, list);
        return true;
    }
    // Each record gives one line, with a filler where it lacks the key, so the same line number
    // means the same record in every accumulated column.
    for (const ValueMap& record : m_accumulatedRecords) {
        const char* value = record.Find(key);
        list.emplace_back(value ? value : kMissingValue);
    }
    return true;
}

void ProjectionDoseReport::FinishAccumulated() {
    CloseAccumulated();
    m_accumulatedRecords.shrink_to_fit();
}

// Only the outermost accumulated container starts a new record. Nested ones just raise the depth,
// and their values join the record already open.
void ProjectionDoseReport::BeginContainer(DoseContainer container) {
    if (container != DoseContainer::Accumulated)
        EventDoseReport::BeginContainer(container);
    else if (m_accumulatedDepth++ == 0)
        CloseAccumulated();
}

void ProjectionDoseReport::EndContainer(DoseContainer container) {
    if (container != DoseContainer::Accumulated)
        EventDoseReport::EndContainer(container);
    else if (m_accumulatedDepth > 0 && --m_accumulatedDepth == 0)
        CloseAccumulated();
}

std::span<const ValueMap> ProjectionDoseReport::AccumulatedMaps() const {
    return m_accumulatedRecords;
}

std::span<ValueMap> ProjectionDoseReport::MutableAccumulatedMaps() {
    return m_accumulatedRecords;
}

bool ProjectionDoseReport::IsFilteredOut(const QueryCriteria* criteria) {
    if (!criteria || !CheckCommonCriteria(*this, *criteria))
        return false;
    writeLog(1, "Filtered PatientID = %s\n", GetPatientId().c_str());
    return true;
}
