// The figures behind local diagnostic reference levels: per acquisition
// protocol (CT, projection) or per view and breast of the event and per
// breast of the accumulated doses (mammography),
// the count, mean, median, 75th percentile, minimum and maximum of a dose
// quantity over the irradiation events (or accumulated records) of the reports.
#pragma once

#include "dose/DoseUnit.h"
#include "dose/SrType.h"

#include <string>
#include <vector>

class DoseReport;

struct StatisticsGroup {
    std::string name;           // protocol, view and laterality, or laterality; "(none)" when none
    std::vector<double> values; // sorted
    double mean() const;
};

struct StatisticsBlock {
    std::string quantity; // "Mean CTDIvol"
    std::string unit;     // every value converted to it: "mGy"
    // Values left out since they have no unit, one the table does not know
    // or one of another dimension: they cannot be put in this unit.
    long long leftOut = 0;
    std::string groupHeading;            // "Acquisition Protocol"
    std::vector<StatisticsGroup> groups; // by name
};

class DoseStatistics {
public:
    // The spreadsheet's PERCENTILE.INC: linear interpolation between the
    // closest ranks at (n-1)p of the sorted values; 0 for none.
    static double percentile(const std::vector<double>& sorted, double p);
    // One block per dose quantity of the type, in the units chosen; values
    // that are no number or cannot be converted are left out and counted.
    static std::vector<StatisticsBlock> collect(const std::vector<const DoseReport*>& reports, SrType type,
                                                const UnitChoice& units = UnitChoice());
};
