#include "extract/EventDoseReport.h"

#include "dose/DoseDictionary.h"
#include "extract/DoseSrReader.h"

bool EventDoseReport::ReadDataset(DcmItem* dataset, std::string_view source, std::string* reason) {
    if (!DoseReport::ReadDataset(dataset, source, reason))
        return false;
    return DoseSrReader(*this).Walk(*dataset, *this, source, reason);
}

bool EventDoseReport::RemoveRowByEventUid(std::string_view uid) {
    const DoseAttribute* attribute = FindAttributeByName("Irradiation Event UID", AnyKind);
    return attribute && m_rows.RemoveByValue(attribute->GetKey(), uid);
}

bool EventDoseReport::HasNoRows() const { return m_rows.Rows().empty(); }

void EventDoseReport::FollowContainers(DoseContainerSet present) {
    if (present.events)
        m_rows.FollowContainers();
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

bool EventDoseReport::StoreRowValue(const DoseAttribute& attribute, std::string_view text) {
    if (attribute.kind == AttributeKind::Event) {
        m_rows.StoreEvent(attribute.GetKey(), text);
        return true;
    }
    if (attribute.kind == AttributeKind::EventPart) {
        m_rows.StorePart(attribute.GetKey(), text);
        return true;
    }
    return false;
}
