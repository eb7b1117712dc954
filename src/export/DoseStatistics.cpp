#include "export/DoseStatistics.h"

#include "dose/DoseDictionary.h"
#include "dose/DoseReport.h"
#include "export/ReportTexts.h"
#include "extract/EventDoseReport.h"
#include "extract/ProjectionDoseReport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>

namespace {

const DoseAttribute* entryNamed(SrType type, const char* name, AttributeKind kind) {
    for (const DoseAttribute& attribute : DictionaryOf(type))
        if (attribute.kind == kind && std::strcmp(attribute.name, name) == 0)
            return &attribute;
    return nullptr;
}

struct Quantity {
    const char* name;
    const DoseUnit* unit = nullptr; // of the quantity's dimension, as chosen
    std::map<std::string, std::vector<double>> groups;
    long long leftOut = 0;

    void add(const std::string& group, std::string_view text) {
        const auto measured = UnitTable::Parse(text);
        const std::optional<double> number = measured && unit ? UnitTable::Convert(*measured, *unit) : std::nullopt;
        if (!number) {
            ++leftOut;
            return;
        }
        groups[group].push_back(*number);
    }

    StatisticsBlock finish(const char* groupHeading) {
        StatisticsBlock block;
        block.quantity = name;
        block.unit = unit ? unit->display : "";
        block.leftOut = leftOut;
        block.groupHeading = groupHeading;
        for (auto& [group, values] : groups) {
            std::sort(values.begin(), values.end());
            block.groups.push_back({group, std::move(values)});
        }
        return block;
    }
};

std::string textOf(const ReportTexts& texts, const ValueMap& values, const DoseAttribute* attribute) {
    const char* value = attribute ? values.Find(attribute->GetKey()) : nullptr;
    return value ? texts.utf8(value) : std::string();
}

std::string groupName(const ReportTexts& texts, const ValueMap& values, const DoseAttribute* attribute) {
    std::string name = textOf(texts, values, attribute);
    return name.empty() ? "(none)" : name;
}

// "cranio-caudal, Left"; the protocol when the event has neither, as older
// dose-report files and some modalities give.
std::string viewGroupName(const ReportTexts& texts, const ValueMap& values, const DoseAttribute* view,
                          const DoseAttribute* laterality, const DoseAttribute* protocol) {
    std::string name = textOf(texts, values, view);
    const std::string side = textOf(texts, values, laterality);
    if (!name.empty() && !side.empty())
        name += ", ";
    name += side;
    return name.empty() ? groupName(texts, values, protocol) : name;
}

// The unit the quantity's definition fixes, as the export shows it.
const DoseUnit* unitOf(const DoseAttribute* attribute, const UnitChoice& units) {
    if (!attribute)
        return nullptr;
    const UnitDimension dimension = UnitTable::ExpectedDimension(attribute->codeValue, attribute->codingScheme);
    return dimension == UnitDimension::None ? nullptr : &units.of(dimension);
}

} // namespace

double StatisticsGroup::mean() const {
    return values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

double DoseStatistics::percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0.0;
    const double rank = (static_cast<double>(sorted.size()) - 1.0) * p;
    const std::size_t below = static_cast<std::size_t>(std::floor(rank));
    if (below + 1 >= sorted.size())
        return sorted.back();
    return sorted[below] + (rank - static_cast<double>(below)) * (sorted[below + 1] - sorted[below]);
}

std::vector<StatisticsBlock> DoseStatistics::collect(const std::vector<const DoseReport*>& reports,
                                                     SrType type, const UnitChoice& units) {
    const DoseAttribute* protocol = entryNamed(type, "Acquisition Protocol", AttributeKind::Event);
    std::vector<Quantity> quantities;
    switch (type) {
    case SrType::Ct:
        quantities = {{"Mean CTDIvol"}, {"DLP"}};
        break;
    case SrType::ProjectionXray:
        quantities = {{"Dose Area Product"}, {"Dose RP"}};
        break;
    case SrType::Mammography:
        quantities = {{"Average Glandular Dose"}};
        break;
    default:
        return {};
    }
    std::vector<const DoseAttribute*> attributes;
    for (Quantity& quantity : quantities) {
        attributes.push_back(entryNamed(type, quantity.name, AttributeKind::Event));
        quantity.unit = unitOf(attributes.back(), units);
    }

    // Mammography events are grouped by their view and breast; the accumulated
    // records (one per breast) give the per-breast block.
    const DoseAttribute* view = entryNamed(type, "Image View", AttributeKind::Event);
    const DoseAttribute* eventLaterality = entryNamed(type, "Laterality", AttributeKind::Event);
    Quantity perBreast{"Accumulated Average Glandular Dose"};
    const DoseAttribute* laterality = entryNamed(type, "Laterality", AttributeKind::Accumulated);
    const DoseAttribute* breastDose = entryNamed(type, perBreast.name, AttributeKind::Accumulated);
    perBreast.unit = unitOf(breastDose, units);

    for (const DoseReport* report : reports) {
        const auto* events = dynamic_cast<const EventDoseReport*>(report);
        if (!events)
            continue;
        const ReportTexts texts(*report);
        for (const DoseRow& row : events->Rows()) {
            const std::string group = type == SrType::Mammography
                                          ? viewGroupName(texts, row.values, view, eventLaterality, protocol)
                                          : groupName(texts, row.values, protocol);
            for (std::size_t i = 0; i < quantities.size(); ++i)
                if (const char* value = attributes[i] ? row.values.Find(attributes[i]->GetKey()) : nullptr)
                    quantities[i].add(group, value);
        }
        if (type != SrType::Mammography || !laterality || !breastDose)
            continue;
        if (const auto* projection = dynamic_cast<const ProjectionDoseReport*>(report))
            for (const ValueMap& record : projection->AccumulatedRecords())
                if (const char* value = record.Find(breastDose->GetKey()))
                    perBreast.add(groupName(texts, record, laterality), value);
    }
    std::vector<StatisticsBlock> blocks;
    const char* heading =
        type == SrType::Mammography ? "View, Laterality (or Acquisition Protocol)" : "Acquisition Protocol";
    for (Quantity& quantity : quantities)
        blocks.push_back(quantity.finish(heading));
    if (type == SrType::Mammography)
        blocks.push_back(perBreast.finish("Laterality"));
    return blocks;
}
