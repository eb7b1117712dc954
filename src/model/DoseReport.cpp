/*
 * Holds the header and observer values of a dose document and supplies the behaviour of a report
 * without rows, which the variants override. StoreValue and GetValues return false for kinds kept
 * elsewhere, and a variant uses that answer to go on to its own storage. Writing is split into a
 * start and an end, so that a variant can put its content between them inside the same element.
 */
#include "model/DoseReport.h"

#include "dose/DicomTags.h"
#include "dose/DoseDictionary.h"
#include "dose/DoseXml.h"
#include "model/ReportFilter.h"

#include "shell/Log.h"

DoseReport::DoseReport(SrType type) : m_knownType(type) {}

DoseReport::~DoseReport() = default;

// The repeats mark belongs to the rows of one document, so it goes with the values; the type given
// at construction stays.
void DoseReport::Clear() {
    m_rowsRemovedAsRepeats = false;
    m_headerValues.Clear();
    m_observerValues.Clear();
}

bool DoseReport::IsEmpty() const {
    return m_headerValues.IsEmpty() && m_observerValues.IsEmpty();
}

bool DoseReport::StoreValue(const DoseAttribute* attribute, std::string_view text) {
    if (!attribute || text.empty())
        return false;
    switch (attribute->kind) {
    case AttributeKind::Dataset:
    case AttributeKind::Document:
        m_headerValues.Set(attribute->GetKey(), text);
        return true;
    case AttributeKind::Observer:
        m_observerValues.Set(attribute->GetKey(), text);
        return true;
    // Not a failure for a variant: it has ruled out null and empty input beforehand, so false
    // tells it that the kind is its own to store.
    default:
        return false;
    }
}

bool DoseReport::RemoveRowByEventUid(std::string_view) {
    return true;
}

bool DoseReport::HasNoRows() const {
    return true;
}

bool DoseReport::IsSingleTopogram() const {
    return false;
}

bool DoseReport::InsertRowFirst(const DoseRow&) {
    return false;
}

std::unique_ptr<DoseRow> DoseReport::FindTopogramRow() const {
    return nullptr;
}

std::string DoseReport::GetPatientId() const {
    return std::string(m_headerValues.Get(tags::PatientID));
}

std::string DoseReport::GetCharacterSet() const {
    return m_characterSet;
}

bool DoseReport::SetCharacterSet(std::string_view text) {
    if (text.empty())
        return false;
    m_characterSet = text;
    return true;
}

// Rows, accumulated values, character set and the repeats mark stay this report's own.
void DoseReport::CopyHeader(const DoseReport& other) {
    if (&other == this)
        return;
    m_headerValues = other.m_headerValues;
    m_observerValues = other.m_observerValues;
}

bool DoseReport::GetValues(AttributeKey key, std::vector<std::string>& list) const {
    const DoseAttribute* attribute = FindOwnAttribute(key);
    if (!attribute)
        return false;
    // From here on a false return leaves the list empty, not untouched; the CT variant appends its
    // own lines to it.
    list.clear();
    if (const char* value = m_headerValues.Find(key))
        list.emplace_back(value);
    else if (const char* observed = m_observerValues.Find(key))
        list.emplace_back(observed);
    else if (attribute->kind == AttributeKind::Dataset || attribute->kind == AttributeKind::Document ||
             attribute->kind == AttributeKind::Observer)
        list.emplace_back(kMissingValue);
    else
        return false;
    return true;
}

std::string DoseReport::ToXml() const {
    std::string xml;
    AppendDoseInfoStart(xml);
    AppendDoseInfoEnd(xml);
    return xml;
}

bool DoseReport::HasNestedContent() const {
    return !m_observerValues.IsEmpty();
}

bool DoseReport::FinishDocument() {
    return true;
}

void DoseReport::FollowContainers(DoseContainerSet) {}

void DoseReport::BeginContainer(DoseContainer) {}

void DoseReport::EndContainer(DoseContainer) {}

int DoseReport::LineCount(bool, bool) const {
    return 1;
}

// GetValues is virtual, so the columns of the variants come through here as well. The last line
// gets the separator too: "a" and "b" give "a||b||".
std::string DoseReport::GetJoinedValues(AttributeKey key) const {
    std::vector<std::string> lines;
    if (!GetValues(key, lines))
        return {};
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
        joined += "||";
    }
    return joined;
}

bool DoseReport::IsFilteredOut(const QueryCriteria* criteria) {
    return criteria && CheckCommonCriteria(*this, *criteria);
}

void DoseReport::AppendDoseInfoStart(std::string& out) const {
    const bool open = HasNestedContent();
    const std::size_t start = out.size();
    if (!AppendXmlElement(out, kXmlDoseInfo, m_headerValues, open, m_knownType) && open) {
        out += '<';
        out += kXmlDoseInfo;
        out += '>';
    }
    // If nothing was written, the insert would land in text that out held before. It has to happen
    // before the observer element is appended, because the place is counted from the end of out.
    if (m_rowsRemovedAsRepeats && out.size() > start) {
        // Before the element's ">" or "/>".
        std::string mark;
        AppendXmlAttribute(mark, kXmlRowsRemovedAsRepeats, "Y");
        out.insert(out.size() - (open ? 1 : 2), mark);
    }
    AppendXmlElement(out, kXmlObserverContext, m_observerValues, false, m_knownType);
}

void DoseReport::AppendDoseInfoEnd(std::string& out) const {
    // Asked again, not remembered from the start, so the content must not change between the two
    // calls or the tags would not match.
    if (HasNestedContent())
        AppendXmlClosingTag(out, kXmlDoseInfo);
}
