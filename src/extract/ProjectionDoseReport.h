// The report variant of projection X-ray and mammography dose documents:
// one accumulated record per accumulated dose container (one per plane, or
// per breast) and one row per irradiation event with its X-ray filter parts.
#pragma once

#include "dose/DoseReport.h"
#include "extract/EventRows.h"

class ProjectionDoseReport : public DoseReport {
public:
    void Clear() override;
    bool IsEmpty() const override;
    bool ReadDataset(DcmItem* dataset, std::string_view source = {}, std::string* reason = nullptr) override;
    bool StoreValue(const DoseAttribute* attribute, std::string_view text) override;
    bool RemoveRowByEventUid(std::string_view uid) override;
    bool HasNoRows() const override;
    bool GetValues(AttributeKey key, std::vector<std::string>& list) const override;
    std::string ToXml() const override;
    bool HasNestedContent() const override;
    bool FinishDocument() override;
    bool IsFilteredOut(const QueryCriteria* criteria) override;

    const std::vector<ValueMap>& AccumulatedRecords() const { return m_accumulatedRecords; }
    const std::vector<DoseRow>& Rows() const { return m_rows.Rows(); }

private:
    ValueMap m_currentAccumulated;
    std::vector<ValueMap> m_accumulatedRecords;
    EventRows m_rows;
};
