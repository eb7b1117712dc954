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
    bool IsEmpty() const override;
    bool StoreValue(const DoseAttribute* attribute, std::string_view text) override;
    bool GetValues(AttributeKey key, std::vector<std::string>& list) const override;
    std::string ToXml() const override;
    bool HasNestedContent() const override;
    bool FinishDocument() override;
    bool IsFilteredOut(const QueryCriteria* criteria) override;
    void FollowContainers(DoseContainerSet present) override;
    void BeginContainer(DoseContainer container) override;
    void EndContainer(DoseContainer container) override;

    const std::vector<ValueMap>& AccumulatedRecords() const { return m_accumulatedRecords; }

private:
    void CloseAccumulated();
    void ForEachAccumulatedMap(const std::function<void(ValueMap&)>& visit) override;

    ValueMap m_currentAccumulated;
    std::vector<ValueMap> m_accumulatedRecords;
    bool m_followAccumulated = false;
    int m_accumulatedDepth = 0;
};
