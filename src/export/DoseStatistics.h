// The figures behind local diagnostic reference levels. Per examination:
// the total DLP and mean CTDIvol of a CT study, the DAP, dose at the
// reference point, fluoroscopy time and event count of a fluoroscopy or
// radiography procedure, grouped by study description. Per irradiation
// event: CTDIvol and DLP per CT acquisition protocol, DAP and dose at RP per
// projection protocol, the glandular dose per view and breast (2D and
// tomosynthesis apart) and per compressed breast thickness, and per breast
// from the accumulated doses. Each group gives its count, mean, median,
// 75th percentile, minimum and maximum, in one unit.
#pragma once

#include "dose/DoseUnit.h"
#include "dose/SrType.h"

#include <optional>
#include <string>
#include <vector>

class DoseReport;

struct StatisticsGroup {
    std::string name;           // study description, protocol, view and laterality...; "(none)" when none
    std::vector<double> values; // sorted
    double mean() const;
    // The reference level of the group's examination and quantity, in the block's unit.
    std::optional<double> reference;
    // The examination, protocol or view the group is of: its name without
    // the scanner or age band of a split survey.
    std::string base;
    // Groups stand in the order of this number, then of their names (the thickness bands'
    // lower bounds; 0 elsewhere), so that blocks of several parts merge in the same order.
    double order = 0;
};

struct StatisticsBlock {
    std::string quantity;                // "DLP per examination", "Mean CTDIvol"
    std::string unit;                    // every value converted to it: "mGy"; empty for counts
    std::string countHeading = "Events"; // what a value is: "Events", "Examinations"
    // The quantity as reference-level files name it ("DLP", "CTDIvol", "DAP",
    // "Dose RP", "Fluoro Time", "AGD"); empty when none applies.
    std::string referenceQuantity;
    const DoseUnit* doseUnit = nullptr; // the unit behind `unit`; nullptr for counts
    // Values left out since they have no unit, one the table does not know
    // or one of another dimension: they cannot be put in this unit.
    long long leftOut = 0;
    // Zero or missing values, left out by choice.
    long long excluded = 0;
    std::string groupHeading;            // "Study Description", "Acquisition Protocol"
    std::vector<StatisticsGroup> groups; // by name
};

struct SurveyOptions {
    UnitChoice units;
    // Events or examinations whose dose quantity is zero or missing are left
    // out of that quantity's statistics (and counted).
    bool excludeZero = true;
    // Width of the compressed breast thickness bands, in mm.
    double thicknessBand = 10;
    // Every group split by the scanner (station name, else model and serial).
    bool byScanner = false;
    // Every group split by the patient's age band: [0, 1), [1, 5), ... [15, ∞) years.
    bool byAge = false;
    std::vector<double> ageBands = {0, 1, 5, 10, 15};
};

class DoseStatistics {
public:
    // The spreadsheet's PERCENTILE.INC: linear interpolation between the
    // closest ranks at (n-1)p of the sorted values; 0 for none.
    static double percentile(const std::vector<double>& sorted, double p);
    // The blocks of the type: per examination first, then per event.
    static std::vector<StatisticsBlock> collect(const std::vector<const DoseReport*>& reports, SrType type,
                                                const SurveyOptions& options = SurveyOptions());
    // Adds the blocks of another part of the reports (collect over reports that share no
    // study with the earlier ones) to blocks, as one collect over all of them would give
    // them. The values stay sorted; reference levels are applied after the last part.
    static void merge(std::vector<StatisticsBlock>& blocks, std::vector<StatisticsBlock> part);
    // A mammography exposure of a tomosynthesis sweep rather than a 2D view.
    static bool IsTomosynthesisText(std::string_view eventType, std::string_view protocol);
};
