// The report variant of projection X-ray and mammography dose documents:
// one accumulated record per accumulated dose container (one per plane, or
// per breast) and one row per irradiation event with its X-ray filter parts.
#pragma once

#include "model/EventDoseReport.h"

class ProjectionDoseReport : public EventDoseReport {
public:
    // type: projection X-ray or mammography.
    explicit ProjectionDoseReport(SrType type) : EventDoseReport(type) {}

    void Clear() override;
    bool StoreValue(const DoseAttribute* attribute, std::string_view text) override;
    bool GetValues(AttributeKey key, std::vector<std::string>& list) const override;
    bool IsFilteredOut(const QueryCriteria* criteria) override;
    void BeginContainer(DoseContainer container) override;
    void EndContainer(DoseContainer container) override;

    std::span<const ValueMap> AccumulatedMaps() const override;
    const std::vector<ValueMap>& AccumulatedRecords() const { return m_accumulatedRecords; }

private:
    void CloseAccumulated();
    std::span<ValueMap> MutableAccumulatedMaps() override;
    void FinishAccumulated() override;

    ValueMap m_currentAccumulated;
    std::vector<ValueMap> m_accumulatedRecords;
};
