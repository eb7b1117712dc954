// Cumulative and continued reports of one study (a modality that sends a new
// report after every acquisition) whatever order they arrive in: one copy of
// every event in the workspace, the same reports, and Summary totals that
// count each event once, also when a report lost some of its events.
#include "TestSupport.h"
#include "extract/DoseReportReader.h"

#include "SrPresets.h"
#include "SrWriter.h"
#include "dicom/SessionManager.h"
#include "dose/DoseDictionary.h"
#include "dose/DoseUnit.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "export/DoseStatistics.h"
#include "export/DoseTables.h"
#include "model/CreateDoseReport.h"
#include "shell/MsgCenter.h"
#include "workspace/DoseReportFile.h"
#include "workspace/ImportSrFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kSiemens[] = {"CT-RDSR-Siemens-Multi-1.dcm", "CT-RDSR-Siemens-Multi-2.dcm",
                                "CT-RDSR-Siemens-Multi-3.dcm", "CT-RDSR-Siemens-Continued-1.dcm",
                                "CT-RDSR-Siemens-Continued-2.dcm"};

// What an order leaves behind: each report as its events, in a fixed order, and the Summary.
struct Outcome {
    std::vector<std::string> reports; // "patient|study total|uid,uid,..." sorted
    std::vector<std::string> uids;    // every event UID of the workspace, repeats included
    double summaryTotal = 0;          // the DLP total column of the Summary, summed
    int cut = 0;                      // reports marked as having lost events
};

Outcome outcomeOf(const SessionManager& workspace) {
    Outcome outcome;
    const AttributeKey uidKey = FindAttributeByName("Irradiation Event UID", AnyKind)->GetKey();
    const AttributeKey totalKey = FindAttributeByName("CT Dose Length Product Total", AnyKind)->GetKey();
    for (const auto& session : workspace.sessions()) {
        for (const auto& report : session->reports()) {
            std::vector<std::string> lines;
            report->GetValues(uidKey, lines);
            std::string text = report->GetPatientId() + "|" + report->GetJoinedValues(totalKey) + "|";
            for (const std::string& uid : lines) {
                text += uid + ",";
                outcome.uids.push_back(uid);
            }
            outcome.reports.push_back(text);
            outcome.cut += report->RowsRemovedAsRepeats() ? 1 : 0;
        }
    }
    std::sort(outcome.reports.begin(), outcome.reports.end());
    AttributeList none;
    const UnitChoice units;
    const DoseTables tables(workspace, SrType::Ct, none, units);
    ExportTable summary = tables.summary();
    std::size_t column = 0;
    while (column < summary.columns().size() &&
           summary.columns()[column].label() != "CT Dose Length Product Total")
        ++column;
    EXPECT_LT(column, summary.columns().size());
    const DoseUnit& unit = UnitTable::Default(UnitDimension::DoseLength);
    summary.forEachRow([&](const std::vector<std::string>& cells) {
        if (const auto measured = UnitTable::Parse(cells.at(column))) {
            const auto number = UnitTable::Convert(*measured, unit);
            EXPECT_TRUE(number) << cells.at(column);
            outcome.summaryTotal += number.value_or(0);
        }
        return true;
    });
    return outcome;
}

std::unique_ptr<DoseReport> loaded(const std::string& path) {
    std::unique_ptr<DoseReport> report = CreateDoseReport(GetCurrentSrType());
    EXPECT_TRUE(LoadDoseReportFile(path, *report)) << path;
    return report;
}

void expectEachEventOnce(const Outcome& outcome) {
    const std::set<std::string> distinct(outcome.uids.begin(), outcome.uids.end());
    EXPECT_EQ(distinct.size(), outcome.uids.size());
}

class CumulativeReportsTest : public ::testing::Test {
protected:
    void SetUp() override { SelectSrType(SrType::Ct); }
    void TearDown() override {
        if (MsgCenter* center = MsgCenter::instance())
            center->clear();
    }
};

TEST_F(CumulativeReportsTest, EveryOrderOfTheSiemensReportsLeavesTheSameStudies) {
    std::vector<std::string> files;
    for (const char* name : kSiemens)
        files.push_back(testsupport::rdsrFile(name).string());
    std::vector<int> order{0, 1, 2, 3, 4};
    Outcome expected;
    int orders = 0;
    do {
        std::vector<std::string> paths;
        paths.reserve(order.size());
        for (int index : order)
            paths.push_back(files[index]);
        std::string trace;
        for (int index : order)
            trace += std::to_string(index) + " ";
        SCOPED_TRACE(trace);
        // One result set of all, as velora-cli import makes; then one set per file, as the
        // window's drops and searches add them.
        SessionManager batch;
        auto all = std::make_unique<CSessionWrapper>(GetCurrentSrType());
        SessionManager oneByOne;
        for (const std::string& path : paths) {
            all->addReport(loaded(path));
            auto single = std::make_unique<CSessionWrapper>(GetCurrentSrType());
            single->addReport(loaded(path));
            oneByOne.addSession(std::move(single));
        }
        batch.addSession(std::move(all));
        const Outcome first = outcomeOf(batch);
        const Outcome second = outcomeOf(oneByOne);
        if (orders++ == 0)
            expected = first;
        EXPECT_EQ(first.reports, expected.reports);
        EXPECT_EQ(second.reports, expected.reports);
        expectEachEventOnce(first);
        expectEachEventOnce(second);
        EXPECT_DOUBLE_EQ(first.summaryTotal, expected.summaryTotal);
        EXPECT_DOUBLE_EQ(second.summaryTotal, expected.summaryTotal);
        EXPECT_EQ(first.cut, 0);
        if (MsgCenter* center = MsgCenter::instance())
            center->clear();
    } while (std::next_permutation(order.begin(), order.end()) && !HasFatalFailure());
    EXPECT_EQ(orders, 120);
    // Multi-3 holds the events of Multi-1 and -2; the continued reports hold different events.
    ASSERT_EQ(expected.reports.size(), 3u);
    EXPECT_EQ(expected.uids.size(), 3u + 2u + 2u);
    EXPECT_NEAR(expected.summaryTotal, 236.09 + 60.17 + 56.44, 1e-9);
}

SrCtAcquisition scan(const std::string& uid, const std::string& dlp) {
    SrCtAcquisition acquisition;
    acquisition.eventUid = uid;
    acquisition.dlp = dlp;
    return acquisition;
}

// Reports of one study whose events overlap in part: the later keeps the shared event, the
// earlier is cut to its own and marked, and the Summary counts every event once, also after a
// save and a read; in either order.
TEST_F(CumulativeReportsTest, AReportCutByALaterOneCountsOnlyTheEventsItKeeps) {
    testsupport::ScratchDir dir;
    SrHeader header;
    header.patientId = "OVERLAP";
    header.studyInstanceUid = "1.2.826.0.1.3680043.10.1234.77";
    SrCtOptions first;
    first.acquisitions = {scan("1.2.826.0.1.3680043.10.1234.77.1", "100"),
                          scan("1.2.826.0.1.3680043.10.1234.77.2", "50")};
    first.dlpTotal = "150";
    SrCtOptions second;
    second.acquisitions = {scan("1.2.826.0.1.3680043.10.1234.77.2", "50"),
                           scan("1.2.826.0.1.3680043.10.1234.77.3", "30")};
    second.dlpTotal = "80";
    const std::string a = (dir / "a.dcm").string(), b = (dir / "b.dcm").string();
    ASSERT_TRUE(writeDoseSr(a, header, makeCtReport(first)));
    ASSERT_TRUE(writeDoseSr(b, header, makeCtReport(second)));
    const struct {
        std::vector<std::string> paths;
        std::string cutReport; // the earlier one, left with its own event
    } cases[] = {
        {{a, b}, "OVERLAP|150 mGy.cm|||1.2.826.0.1.3680043.10.1234.77.1,"},
        {{b, a}, "OVERLAP|80 mGy.cm|||1.2.826.0.1.3680043.10.1234.77.3,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cutReport);
        SessionManager workspace;
        ASSERT_TRUE(ImportSrFiles(c.paths, QueryCriteria(), workspace, nullptr, 1));
        const Outcome imported = outcomeOf(workspace);
        ASSERT_EQ(imported.reports.size(), 2u);
        EXPECT_EQ(std::count(imported.reports.begin(), imported.reports.end(), c.cutReport), 1)
            << ::testing::PrintToString(imported.reports);
        expectEachEventOnce(imported);
        EXPECT_EQ(imported.cut, 1);
        EXPECT_DOUBLE_EQ(imported.summaryTotal, 180);
        // The survey's DLP per examination: the cut report adds only the event it kept.
        std::vector<const DoseReport*> reports;
        for (const auto& session : workspace.sessions())
            for (const auto& report : session->reports())
                reports.push_back(report.get());
        const std::vector<StatisticsBlock> blocks = DoseStatistics::collect(reports, SrType::Ct);
        const auto perExamination =
            std::find_if(blocks.begin(), blocks.end(), [](const StatisticsBlock& block) {
                return block.quantity == "DLP per examination";
            });
        ASSERT_NE(perExamination, blocks.end());
        double examinations = 0;
        for (const StatisticsGroup& group : perExamination->groups)
            examinations = std::accumulate(group.values.begin(), group.values.end(), examinations);
        EXPECT_DOUBLE_EQ(examinations, 180);

        const std::string saved = (dir / "saved.xml").string();
        ASSERT_TRUE(SaveDoseReportFile(saved, workspace));
        SessionManager reread;
        ASSERT_TRUE(ReadDoseReportFile(saved, reread));
        const Outcome again = outcomeOf(reread);
        EXPECT_EQ(again.reports, imported.reports);
        EXPECT_EQ(again.cut, 1);
        EXPECT_DOUBLE_EQ(again.summaryTotal, 180);
        if (MsgCenter* center = MsgCenter::instance())
            center->clear();
    }
}

// One Irradiation Event UID in reports of 20 patients (a modality's fault): a repeat only
// within a patient's study, so every report stays, and the CLI counts no duplicate.
TEST_F(CumulativeReportsTest, OneEventUidInManyPatientsKeepsEveryReport) {
    testsupport::ScratchDir dir;
    SrCtOptions options;
    options.acquisitions = {scan("1.2.826.0.1.3680043.10.1234.66.1", "120")};
    for (int i = 0; i < 20; ++i) {
        SrHeader header;
        header.patientId = "PATIENT-" + std::to_string(i);
        header.studyInstanceUid = "1.2.826.0.1.3680043.10.1234.66.100." + std::to_string(i);
        ASSERT_TRUE(
            writeDoseSr((dir / ("p" + std::to_string(i) + ".dcm")).string(), header, makeCtReport(options)));
    }
    const std::string out = (dir / "out.xml").string();
    const fs::path in = dir / "in";
    fs::create_directories(in);
    for (int i = 0; i < 20; ++i)
        fs::rename(dir / ("p" + std::to_string(i) + ".dcm"), in / ("p" + std::to_string(i) + ".dcm"));
    const testsupport::CommandRun run = testsupport::runCommand(std::string(VELORA_CLI) + " import -q -o '" +
                                                                out + "' '" + in.string() + "' 2>/dev/null");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "Load SR completed.  [ 20 ] loaded, [ 0 ] filtered out, [ 0 ] invalid.\n");
    EXPECT_EQ(testsupport::countOf(testsupport::readFile(out), "<DoseInfo "), 20);

    // Within one patient's study the same event is a repeat, counted as a duplicate.
    SrHeader same;
    same.patientId = "PATIENT-0";
    same.studyInstanceUid = "1.2.826.0.1.3680043.10.1234.66.100.0";
    ASSERT_TRUE(writeDoseSr((in / "p0-again.dcm").string(), same, makeCtReport(options)));
    const testsupport::CommandRun again = testsupport::runCommand(
        std::string(VELORA_CLI) + " import -q -o '" + out + "' '" + in.string() + "' 2>/dev/null");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Load SR completed.  [ 20 ] loaded, [ 0 ] filtered out, [ 0 ] invalid. [ 1 ] "
                         "duplicates (events held by another report).\n");
    EXPECT_EQ(testsupport::countOf(testsupport::readFile(out), "<DoseInfo "), 20);
}

} // namespace
