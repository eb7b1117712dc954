// What both report variants share: the content walk of a data set, and the
// rows of irradiation events with their parts.
#pragma once

#include "dose/DoseReport.h"
#include "extract/EventRows.h"

#include <functional>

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
    // Every map of values the report holds: header, observer, rows, parts
    // and accumulated values.
    void ForEachValueMap(const std::function<void(ValueMap&)>& visit);
    virtual void ForEachAccumulatedMap(const std::function<void(ValueMap&)>& visit) = 0;

    // Event values go to the row, EventPart values to the part being
    // assembled; false for any other kind.
    bool StoreRowValue(const DoseAttribute& attribute, std::string_view text);

    EventRows m_rows;

private:
    // Device Observer Model Name, Serial Number and Name from the header
    // attributes of the device when the content tree has none.
    void TakeIdentityFromHeader(DcmItem& dataset, std::string_view source);
    // Texts of a data set declared ISO 8859-1 (or nothing) that are UTF-8
    // make the whole report a UTF-8 one.
    void DecodeMislabelledUtf8(DcmItem& dataset, std::string_view source);
};
