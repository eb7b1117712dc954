/*
 * Sorts the values of a CT dose document into header, one accumulated map and acquisition rows,
 * then gives them out as columns or tests them against search criteria. StoreValue offers a value
 * to the base class first and keeps or passes on what is left. The container calls maintain the
 * depth that decides whether an accumulated value is taken. Filtering is not read-only: it can
 * take topogram rows out of the report for good.
 */
#include "model/CtDoseReport.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"
#include "dose/QueryCriteria.h"
#include "dose/TopogramRule.h"
#include "model/ReportFilter.h"
#include "shell/Log.h"

namespace {

// Only these comments carry the acquisition settings worth keeping.
constexpr std::string_view kTechnicalCommentMark = "Internal technical scan";

} // namespace

void CtDoseReport::Clear() {
    EventDoseReport::Clear();
    m_accumulatedValues.Clear();
}

// True means the value was dealt with, not that it was kept: a value outside the followed
// accumulated containers, or a comment without the technical mark, is dropped and still gives
// true.
bool CtDoseReport::StoreValue(const DoseAttribute* attribute, std::string_view text) {
    if (!attribute || text.empty())
        return false;
    if (DoseReport::StoreValue(attribute, text))
        return true;
    switch (attribute->kind) {
    case AttributeKind::Accumulated:
        if (!m_followAccumulated || m_accumulatedDepth > 0)
            m_accumulatedValues.Set(attribute->GetKey(), text);
        return true;
    case AttributeKind::Event:
        if (std::string_view(attribute->name) == "Comment" &&
            text.find(kTechnicalCommentMark) == std::string_view::npos)
            return true;
        StoreRowValue(*attribute, text);
        return true;
    default:
        StoreRowValue(*attribute, text);
        return true;
    }
}

bool CtDoseReport::IsSingleTopogram() const {
    return m_rows.Rows().size() == 1 && IsTopogramRow(m_rows.Rows().front(), KnownType());
}

bool CtDoseReport::InsertRowFirst(const DoseRow& row) {
    auto& rows = m_rows.Rows();
    rows.insert(rows.begin(), row);
    return true;
}

std::unique_ptr<DoseRow> CtDoseReport::FindTopogramRow() const {
    for (const DoseRow& row : m_rows.Rows())
        if (IsTopogramRow(row, KnownType()))
            return std::make_unique<DoseRow>(row);
    return nullptr;
}

bool CtDoseReport::GetValues(AttributeKey key, std::vector<std::string>& list) const {
    const DoseAttribute* attribute = FindOwnAttribute(key);
    if (!attribute)
        return false;
    list.clear();
    if (DoseReport::GetValues(key, list))
        return true;
    // The base call has left the list empty here. An accumulated key without a value adds no line,
    // so a caller can get true with an empty list.
    if (attribute->kind == AttributeKind::Event || attribute->kind == AttributeKind::EventPart)
        m_rows.AppendLines(*attribute, list);
    else if (const char* value = m_accumulatedValues.Find(key))
        list.emplace_back(value);
    return true;
}

// Counted, not flagged, so that closing an inner accumulated container leaves the outer one open:
// two opens and one close give depth 1, and values are still taken.
void CtDoseReport::BeginContainer(DoseContainer container) {
    if (container == DoseContainer::Accumulated)
        ++m_accumulatedDepth;
    else
        EventDoseReport::BeginContainer(container);
}

void CtDoseReport::EndContainer(DoseContainer container) {
    if (container != DoseContainer::Accumulated)
        EventDoseReport::EndContainer(container);
    else if (m_accumulatedDepth > 0)
        --m_accumulatedDepth;
}

std::span<const ValueMap> CtDoseReport::AccumulatedMaps() const {
    return {&m_accumulatedValues, 1};
}

std::span<ValueMap> CtDoseReport::MutableAccumulatedMaps() {
    return {&m_accumulatedValues, 1};
}

bool CtDoseReport::IsFilteredOut(const QueryCriteria* criteria) {
    if (!criteria)
        return false;
    if (CheckCommonCriteria(*this, *criteria)) {
        writeLog(1, "Filtered PatientID = %s\n", GetPatientId().c_str());
        return true;
    }
    if (!criteria->includeTopogram()) {
        auto& rows = m_rows.Rows();
        // Backwards, so that an erase shifts only rows already looked at: with topogram, scan,
        // topogram, index 2 goes, 1 stays and 0 goes.
        for (std::size_t i = rows.size(); i-- > 0;) {
            if (IsTopogramRow(rows[i], KnownType())) {
                writeLog(1, "Filtered(Reason:It is a Topogram)\n");
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Also true for a report that had no rows to begin with.
        if (m_rows.Rows().empty())
            return true;
    }
    if (!criteria->bodyParts().empty()) {
        const DoseAttribute* organ = FindOwnAttribute("Organ Characteristic");
        if (!organ)
            return false;
        std::vector<std::string> lines;
        GetValues(organ->GetKey(), lines);
        // One line equal to one wanted part, as a whole and ignoring ASCII case, keeps the report.
        // Excluded topograms are gone by now, so their organ cannot match.
        for (const std::string& part : criteria->bodyParts())
            for (const std::string& line : lines)
                if (equalsIgnoringAsciiCase(part, line))
                    return false;
        // The first real organ characteristic names the report in the log.
        std::string shown;
        for (const std::string& line : lines) {
            if (line != kMissingValue && line != kFakeLine) {
                shown = line;
                break;
            }
        }
        writeLog(1, "Filtered(Reason:Body part mismatch) %s\n", shown.c_str());
        writeLog(1, "Filtered PatientID = %s\n", GetPatientId().c_str());
        return true;
    }
    return false;
}
