// The report variant of CT dose documents: accumulated values and one row
// per CT acquisition, with one part per X-ray source; also the topogram
// operations the de-duplication uses.
#pragma once

#include "model/EventDoseReport.h"

class CtDoseReport : public EventDoseReport {
public:
    // type: the dictionary's; CT for a report read as such.
    explicit CtDoseReport(SrType type) : EventDoseReport(type) {}

    void Clear() override;
    bool StoreValue(const DoseAttribute* attribute, std::string_view text) override;
    bool IsSingleTopogram() const override;
    bool InsertRowFirst(const DoseRow& row) override;
    std::unique_ptr<DoseRow> FindTopogramRow() const override;
    bool GetValues(AttributeKey key, std::vector<std::string>& list) const override;
    bool IsFilteredOut(const QueryCriteria* criteria) override;
    void BeginContainer(DoseContainer container) override;
    void EndContainer(DoseContainer container) override;

    std::span<const ValueMap> AccumulatedMaps() const override;
    const ValueMap& AccumulatedValues() const { return m_accumulatedValues; }

private:
    std::span<ValueMap> MutableAccumulatedMaps() override;

    ValueMap m_accumulatedValues;
};
