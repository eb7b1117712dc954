// What both report variants share: the rows of irradiation events with their parts and the
// accumulated records beside them, filled by the content walk of a data set or by a
// dose-report file.
#pragma once

#include "model/DoseReport.h"
#include "model/EventRows.h"

#include <functional>
#include <span>

class EventDoseReport : public DoseReport {
public:
    explicit EventDoseReport(SrType type) : DoseReport(type) { m_rows.ParseCommentsOf(type); }

    void Clear() override;
    bool IsEmpty() const override;
    bool ReadsContentTree() const override { return true; }
    bool DecodeMislabelledUtf8() override;
    bool RemoveRowByEventUid(std::string_view uid) override;
    bool HasNoRows() const override;
    std::string ToXml() const override;
    bool HasNestedContent() const override;
    bool FinishDocument() override;
    int LineCount(bool eventColumns, bool accumulatedColumns) const override;
    void FollowContainers(DoseContainerSet present) override;
    void BeginContainer(DoseContainer container) override;
    void EndContainer(DoseContainer container) override;

    const std::vector<DoseRow>& Rows() const { return m_rows.Rows(); }
    // The accumulated records, in order: CT's single one (empty when there are no accumulated
    // values), a projection report's one per plane or breast.
    virtual std::span<const ValueMap> AccumulatedMaps() const = 0;

protected:
    // Every map of values the report holds: header, observer, rows, parts
    // and accumulated values.
    void ForEachValueMap(const std::function<void(ValueMap&)>& visit);
    virtual std::span<ValueMap> MutableAccumulatedMaps() = 0;
    // At the end of the document, before the comments are parsed: a record still open is kept.
    virtual void FinishAccumulated() {}
    // Once the document is read: every map keeps its values and no spare room.
    void CompactValues();

    // Event values go to the row, EventPart values to the part being
    // assembled; false for any other kind.
    bool StoreRowValue(const DoseAttribute& attribute, std::string_view text);

    EventRows m_rows;
    // Set when the document has accumulated containers: values outside them belong to none.
    bool m_followAccumulated = false;
    int m_accumulatedDepth = 0;
};
