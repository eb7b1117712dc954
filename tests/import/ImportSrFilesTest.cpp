// The batch import: counts, messages, and a pool of threads that gives the
// outcome of a one-by-one run.
#include "CenterMessages.h"
#include "LogTail.h"
#include "TestSupport.h"

#include "SrCorpus.h"
#include "SrPresets.h"
#include "SrWriter.h"
#include "dicom/SessionManager.h"
#include "dose/DoseDictionary.h"
#include "extract/DoseReportReader.h"
#include "model/CreateDoseReport.h"
#include "model/CtDoseReport.h"
#include "shell/MessagePump.h"
#include "shell/MsgCenter.h"
#include "workspace/ImportSrFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Message = PostedMessage;

// Takes every queued message; the counts of the import's outcome go to statistics.
std::vector<Message> drain(event::ImportCompleted* statistics = nullptr) {
    std::vector<Message> messages;
    MsgCenter* center = MsgCenter::instance();
    // Popping until the queue is empty matters as much as the result: a message left behind would
    // be counted by the next import's checks.
    while (auto message = center->pop()) {
        // Should several completions be queued, the last one wins; with none, the caller's struct
        // keeps its values.
        if (const auto* completed = message->as<event::ImportCompleted>(); completed && statistics)
            *statistics = *completed;
        messages.push_back({numberOf(*message), countOf(*message)});
    }
    return messages;
}

// Every column of every report, in workspace order.
std::string dumpWorkspace(const SessionManager& workspace) {
    // The columns come from the dictionary of the current type, so two dumps compare only when
    // both are made under the same selection.
    std::string text;
    for (const auto& session : workspace.sessions())
        for (const auto& report : session->reports())
            for (const DoseAttribute& attribute : CurrentDictionary())
                text += std::string(attribute.GetLabel()) + "\t" +
                        report->GetJoinedValues(attribute.GetKey()) + "\n";
    return text;
}

// "[mm/dd/yyyy hh:mm:ss]" becomes "[T]": two runs differ in their clocks only.
std::string withoutTimestamps(const std::string& log) {
    std::string out;
    for (std::size_t i = 0; i < log.size(); ++i) {
        // In "[01/02/2030 10:11:12]" the slashes stand 3 and 6 places after the opening bracket
        // and the closing one 20 places after it. The length is tested before those places are
        // read, so a bracket near the end of the log is copied as it is.
        if (log[i] == '[' && i + 20 < log.size() && log[i + 3] == '/' && log[i + 6] == '/' &&
            log[i + 20] == ']') {
            out += "[T]";
            // Moves to the closing bracket; the loop's own increment then steps past it.
            i += 20;
        } else {
            out += log[i];
        }
    }
    return out;
}

// The message queue and the selected SR type are shared by the whole process. Both are reset
// before and after each test, so neither leftover messages nor another type reaches the next one.
class ImportSrFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectSrType(SrType::Ct);
        drain();
    }
    void TearDown() override {
        drain();
        SelectSrType(SrType::Ct);
    }
    testsupport::ScratchDir m_dir;
};

TEST_F(ImportSrFilesTest, CountsLoadedFilteredAndInvalidFiles) {
    // One file for each outcome, with the loadable one last, so that the progress values below
    // show when the loaded count changes.
    testsupport::writeFile(m_dir / "junk.dcm", "not DICOM at all");
    ASSERT_TRUE(writeDoseSr((m_dir / "xray.dcm").string(), {}, makeProjectionReport({})));
    ASSERT_TRUE(writeDoseSr((m_dir / "ct.dcm").string(), {}, makeCtReport({})));
    const std::vector<std::string> paths{(m_dir / "junk.dcm").string(), (m_dir / "xray.dcm").string(),
                                         (m_dir / "ct.dcm").string()};
    // The same expectations hold for one thread and for four: the pool may change neither the
    // counts nor the order of the messages.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        SessionManager workspace;
        ImportCounts counts;
        ASSERT_TRUE(ImportSrFiles(paths, QueryCriteria{}, workspace, &counts, threads));
        EXPECT_EQ(counts.loaded, 1);
        EXPECT_EQ(counts.filtered, 1);
        EXPECT_EQ(counts.invalid, 1);
        EXPECT_EQ(workspace.rowCount(), 1);

        event::ImportCompleted posted;
        const std::vector<Message> messages = drain(&posted);
        std::vector<std::pair<int, intptr_t>> progress;
        for (const Message& m : messages)
            if (m.id == 109 || m.id == 10)
                progress.emplace_back(m.id, m.value);
        // Message 109 carries the number of paths, 3. The values of message 10 follow the files in
        // path order: 0 after the junk, 0 after the X-ray report, 1 once the CT report is in.
        EXPECT_EQ(progress, (std::vector<std::pair<int, intptr_t>>{{109, 3}, {10, 0}, {10, 0}, {10, 1}}));
        // Nothing may be queued after the closing message.
        EXPECT_EQ(messages.back().id, 114);
        EXPECT_EQ(posted.loaded, 1);
        EXPECT_EQ(posted.filteredOut, 1);
        EXPECT_EQ(posted.invalid, 1);
        EXPECT_FALSE(posted.cancelled);
    }
    SessionManager workspace;
    // An empty list of paths is refused with false, unlike a list in which files merely fail to
    // load.
    EXPECT_FALSE(ImportSrFiles({}, QueryCriteria{}, workspace));
}

TEST_F(ImportSrFilesTest, DuplicatesOfTheWorkspaceCountAsDuplicatesNotFilteredOut) {
    // One study sent twice.
    SrHeader header;
    header.patientId = "P1";
    // Both files are written with this one header and the same default report content, which makes
    // the second a repeat of the first.
    header.studyInstanceUid = "1.2.826.0.1.3680043.10.1234.0.2";
    ASSERT_TRUE(writeDoseSr((m_dir / "a.dcm").string(), header, makeCtReport({})));
    ASSERT_TRUE(writeDoseSr((m_dir / "b.dcm").string(), header, makeCtReport({})));
    SessionManager workspace;
    ImportCounts counts;
    ASSERT_TRUE(ImportSrFiles({(m_dir / "a.dcm").string(), (m_dir / "b.dcm").string()}, QueryCriteria{},
                              workspace, &counts, 2));
    // The two files hold the same irradiation events.
    EXPECT_EQ(counts.loaded, 1);
    EXPECT_EQ(counts.filtered, 0);
    EXPECT_EQ(counts.duplicates, 1);
    EXPECT_EQ(workspace.rowCount(), 1);
    // The window's statistic keeps them among the filtered out.
    event::ImportCompleted posted;
    drain(&posted);
    // The posted figure is the sum of the two counts above: 0 filtered plus 1 duplicate.
    EXPECT_EQ(posted.filteredOut, 1);
}

TEST_F(ImportSrFilesTest, AThreadPoolGivesTheOutcomeOfAOneByOneImport) {
    std::vector<std::string> paths;
    for (const auto& file : testsupport::allRdsrFiles())
        paths.push_back(file.string());
    for (const std::string& path : generateCorpus((m_dir / "generated").string(), 60, 7u))
        paths.push_back(path);
    testsupport::writeFile(m_dir / "junk.dcm", "junk");
    // Each insertion goes in behind the earlier ones, so the three odd files end up at indexes 10,
    // 20 and 30, spread among files that load.
    paths.insert(paths.begin() + 10, (m_dir / "junk.dcm").string());
    paths.insert(paths.begin() + 20, testsupport::otherFile("ESR_non-dose.dcm").string());
    paths.insert(paths.begin() + 30, testsupport::otherFile("CT-ESR-GE_Optima.dcm").string());
    // Files met twice: the second copy is a duplicate for the merge.
    paths.push_back(paths[3]);
    // Indexes 3 and 40 miss the three inserted files, so both repeats are of ordinary reports.
    paths.push_back(paths[40]);

    QueryCriteria criteria;
    // Leaving topograms out gives the filter something to reject, so its log lines are compared
    // between the runs too.
    criteria.setIncludeTopogram(false);
    struct Outcome {
        std::string dump, log;
        std::vector<std::pair<int, intptr_t>> messages;
        ImportCounts counts;
    };
    // Each run gets its own workspace and log tail, and empties the queue at its end, so the
    // second run's outcome holds nothing of the first.
    auto run = [&](unsigned threads) {
        Outcome outcome;
        SessionManager workspace;
        LogTail log;
        EXPECT_TRUE(ImportSrFiles(paths, criteria, workspace, &outcome.counts, threads));
        outcome.log = withoutTimestamps(log.text());
        outcome.dump = dumpWorkspace(workspace);
        for (const Message& m : drain())
            outcome.messages.emplace_back(m.id, m.value);
        return outcome;
    };
    const Outcome sequential = run(1);
    const Outcome parallel = run(8);
    // Lower bounds keep the comparison meaningful: two runs that both loaded or dropped next to
    // nothing would also agree.
    EXPECT_GT(sequential.counts.loaded, 40);
    EXPECT_GT(sequential.counts.filtered + sequential.counts.duplicates, 5);
    EXPECT_EQ(sequential.counts.invalid, 2);
    EXPECT_EQ(parallel.counts.loaded, sequential.counts.loaded);
    EXPECT_EQ(parallel.counts.filtered, sequential.counts.filtered);
    EXPECT_EQ(parallel.counts.duplicates, sequential.counts.duplicates);
    EXPECT_EQ(parallel.counts.invalid, sequential.counts.invalid);
    // The vectors compare element by element, so the order of the messages must match as well as
    // their numbers and values.
    EXPECT_EQ(parallel.messages, sequential.messages);
    // A plain truth check, because an equality check would print both whole dumps on failure.
    EXPECT_TRUE(parallel.dump == sequential.dump);
    EXPECT_EQ(parallel.log, sequential.log);
    // The log holds the per-file lines, so the comparison is not vacuous.
    EXPECT_NE(sequential.log.find("Load SR file error!"), std::string::npos);
    EXPECT_NE(sequential.log.find("Filtered(Reason:It is a Topogram)"), std::string::npos);
    EXPECT_NE(sequential.log.find("This kind of SR not supported"), std::string::npos);
    EXPECT_NE(sequential.log.find("dose report in Enhanced SR Storage"), std::string::npos);
}

// Stands in for the window while the column dialog previews other types: each file's turn of
// the event loop switches the current type.
class TypeSwitchingPump : public MessagePump {
public:
    // Odd turns select Mammography and even ones ProjectionXray, never Ct, so code that asks for
    // the current type after the first turn gets a wrong one.
    void pump() override { SelectSrType(++m_turns % 2 ? SrType::Mammography : SrType::ProjectionXray); }
    int turns() const { return m_turns; }

private:
    int m_turns = 0;
};

// The loading threads make the reports of the type current when the import started.
TEST_F(ImportSrFilesTest, ReportsAreOfTheTypeCurrentWhenTheImportStarted) {
    // The generated files are all CT, so the reports must be CT ones in spite of the switching.
    const std::vector<std::string> paths =
        generateCorpus((m_dir / "generated").string(), 40, 11u, SrCorpusKind::Ct);
    for (const unsigned threads : {1u, 8u}) {
        SelectSrType(SrType::Ct);
        SessionManager workspace;
        TypeSwitchingPump pump;
        setMessagePump(&pump);
        ImportCounts counts;
        const bool imported = ImportSrFiles(paths, QueryCriteria{}, workspace, &counts, threads);
        // The pump lives on this loop's stack, and a failing ASSERT leaves the function at once,
        // so it is unregistered before the first check.
        setMessagePump(nullptr);
        SelectSrType(SrType::Ct);
        ASSERT_TRUE(imported) << threads;
        // At least one turn for each of the 40 files; without turns the type would not have been
        // switched and the test would prove nothing.
        EXPECT_GE(pump.turns(), 40);
        // Generated files may repeat one another, so duplicates are allowed, but none of the 40
        // may be filtered out or invalid.
        EXPECT_EQ(counts.loaded + counts.duplicates, 40) << threads;
        ASSERT_EQ(workspace.sessions().size(), 1u);
        EXPECT_EQ(workspace.sessions().front()->type(), SrType::Ct);
        // The session's type alone is not enough: the class of each report shows which type the
        // loading threads used to create it.
        for (const auto& report : workspace.sessions().front()->reports())
            EXPECT_NE(dynamic_cast<const CtDoseReport*>(report.get()), nullptr) << threads;
        drain();
    }
}

TEST_F(ImportSrFilesTest, ReportsLoadedAheadAreImportedWithoutReadingTheFilesAgain) {
    std::vector<std::string> paths;
    // Only names that begin with "CT-" are taken, since every report loaded ahead below is created
    // as a CT one.
    for (const auto& file : testsupport::allRdsrFiles())
        if (file.filename().string().rfind("CT-", 0) == 0)
            paths.push_back(file.string());
    for (const std::string& path : generateCorpus((m_dir / "generated").string(), 20, 11u, SrCorpusKind::Ct))
        paths.push_back(path);
    QueryCriteria criteria;
    criteria.setIncludeTopogram(false);

    // The reference run reads the files itself; the second import must match its counts and its
    // workspace.
    SessionManager read;
    ImportCounts readCounts;
    LogTail readLog;
    ASSERT_TRUE(ImportSrFiles(paths, criteria, read, &readCounts, 4));
    // The text is taken here, before the loading ahead below writes log lines of its own.
    const std::string readText = readLog.text();
    drain();

    // One report for each path, in the same order, so that an index means the same file in both
    // lists.
    std::vector<std::unique_ptr<DoseReport>> preloaded;
    for (const std::string& path : paths) {
        preloaded.push_back(CreateDoseReport(SrType::Ct));
        ASSERT_TRUE(LoadDoseReportFile(path, *preloaded.back())) << path;
    }
    SessionManager taken;
    ImportCounts takenCounts;
    // Opened only after the reports are loaded, so it shows what the import logs and not what
    // loading them logged.
    LogTail takenLog;
    ASSERT_TRUE(ImportSrFiles(paths, criteria, taken, &takenCounts, 4, &preloaded));
    drain();
    EXPECT_EQ(takenCounts.loaded, readCounts.loaded);
    EXPECT_EQ(takenCounts.filtered, readCounts.filtered);
    EXPECT_EQ(takenCounts.duplicates, readCounts.duplicates);
    EXPECT_GT(readCounts.filtered, 0);
    EXPECT_TRUE(dumpWorkspace(taken) == dumpWorkspace(read));
    // Loading logged the faulty document; taking its report does not read it again.
    const std::string faulty = "SR document has errors, its valid content is kept: " +
                               testsupport::rdsrFile("CT-RDSR-GEPixelMed.dcm").string();
    // Finding the line in the reference log proves that it is written at all; its absence from the
    // other log would otherwise mean little.
    EXPECT_NE(readText.find(faulty), std::string::npos);
    EXPECT_EQ(takenLog.text().find(faulty), std::string::npos);
    // The filter still runs on taken reports.
    EXPECT_NE(takenLog.text().find("Filtered(Reason:It is a Topogram)"), std::string::npos);
}

TEST_F(ImportSrFilesTest, CancelStopsBeforeTheNextFileAndKeepsWhatWasLoaded) {
    ASSERT_TRUE(writeDoseSr((m_dir / "ct.dcm").string(), {}, makeCtReport({})));
    SessionManager workspace;
    // Cancelled before the import begins, so the check has to come ahead of the very first file.
    workspace.cancelAll();
    ImportCounts counts;
    // A cancelled import still returns true. The file is a valid CT report, so the zero counts
    // below come from the cancelling alone.
    ASSERT_TRUE(ImportSrFiles({(m_dir / "ct.dcm").string()}, QueryCriteria{}, workspace, &counts, 1));
    EXPECT_EQ(counts.loaded, 0);
    EXPECT_EQ(workspace.rowCount(), 0);
}

} // namespace
