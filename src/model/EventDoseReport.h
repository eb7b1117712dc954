// What both report variants share: the rows of irradiation events with their parts, filled by
// the content walk of a data set or by a dose-report file.
#pragma once

#include "model/DoseReport.h"
#include "model/EventRows.h"

#include <functional>

class EventDoseReport : public DoseReport {
public:
    using DoseReport::DoseReport;

    bool ReadsContentTree() const override { return true; }
    bool DecodeMislabelledUtf8() override;
    bool RemoveRowByEventUid(std::string_view uid) override;
    bool HasNoRows() const override;
    void FollowContainers(DoseContainerSet present) override;
    void BeginContainer(DoseContainer container) override;
    void EndContainer(DoseContainer container) override;

    const std::vector<DoseRow>& Rows() const { return m_rows.Rows(); }

protected:
    // Every map of values the report holds: header, observer, rows, parts
    // and accumulated values.
    void ForEachValueMap(const std::function<void(ValueMap&)>& visit);
    virtual void ForEachAccumulatedMap(const std::function<void(ValueMap&)>& visit) = 0;

    // Event values go to the row, EventPart values to the part being
    // assembled; false for any other kind.
    bool StoreRowValue(const DoseAttribute& attribute, std::string_view text);

    EventRows m_rows;
};
