// Mammography statistics of reports that name each event's breast on its
// Target Region, as tomosynthesis systems do: one group per view and breast.
#include "TestSupport.h"
#include "extract/DoseReportReader.h"

#include "SrPresets.h"
#include "SrWriter.h"
#include "dose/SrType.h"
#include "export/DoseStatistics.h"
#include "model/CreateDoseReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

TEST(BreastStatisticsTest, EventsWithTheirBreastOnTheTargetRegionAreGroupedPerBreast) {
    testsupport::ScratchDir dir;
    SrMammoOptions options;
    for (SrMammoEvent& event : options.events)
        event.lateralityPlace = SrLateralityPlace::TargetRegion;
    const std::string path = (dir / "dbt.dcm").string();
    ASSERT_TRUE(writeDoseSr(path, {}, makeMammoReport(options)));
    SelectSrType(SrType::Mammography);
    auto report = CreateDoseReport(GetCurrentSrType());
    ASSERT_TRUE(LoadDoseReportFile(path, *report));
    SelectSrType(SrType::Ct);

    const std::vector<StatisticsBlock> blocks = DoseStatistics::collect({report.get()}, SrType::Mammography);
    // The events' block (2D exposures), not the accumulated doses'.
    const auto events = std::find_if(blocks.begin(), blocks.end(), [](const StatisticsBlock& block) {
        return block.quantity.rfind("Average Glandular Dose", 0) == 0;
    });
    ASSERT_NE(events, blocks.end());
    std::map<std::string, std::vector<double>> groups;
    for (const StatisticsGroup& group : events->groups)
        groups[group.name] = group.values;
    // Without the breasts the two views would each hold both of them.
    EXPECT_EQ(groups, (std::map<std::string, std::vector<double>>{{"cranio-caudal, Left", {1.30}},
                                                                  {"cranio-caudal, Right", {1.28}},
                                                                  {"medio-lateral oblique, Left", {1.42}},
                                                                  {"medio-lateral oblique, Right", {1.39}}}));
}

} // namespace
