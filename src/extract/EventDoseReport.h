// What both report variants share: the content walk of a data set, and the
// rows of irradiation events with their parts.
#pragma once

#include "dose/DoseReport.h"
#include "extract/EventRows.h"

class EventDoseReport : public DoseReport {
public:
    // The header read, then the content walk.
    bool ReadDataset(DcmItem* dataset, std::string_view source = {}, std::string* reason = nullptr) override;
    bool RemoveRowByEventUid(std::string_view uid) override;
    bool HasNoRows() const override;
    void FollowContainers(DoseContainerSet present) override;
    void BeginContainer(DoseContainer container) override;
    void EndContainer(DoseContainer container) override;

    const std::vector<DoseRow>& Rows() const { return m_rows.Rows(); }

protected:
    // Event values go to the row, EventPart values to the part being
    // assembled; false for any other kind.
    bool StoreRowValue(const DoseAttribute& attribute, std::string_view text);

    EventRows m_rows;
};
