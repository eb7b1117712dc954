// Result sets in the workspace: merging by node, de-duplication by
// Irradiation Event UID, topogram hand-over and removal by position.
#include "LogTail.h"
#include "TestSupport.h"

#include "SrPresets.h"
#include "SrWriter.h"
#include "dicom/SessionManager.h"
#include "dose/DoseDictionary.h"
#include "model/CreateDoseReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// Counts occurrences without overlap, since each search resumes behind the previous match. It
// matches substrings, so a caller may pass just the fixed start of a message. The text searched
// for must not be empty: an empty match has no length to step over and the loop would not advance.
int countOfLines(const std::string& text, const std::string& line) {
    int count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}

// Holds borrowed pointers only, so the strings behind them must live until report() has stored
// them.
struct Event {
    const char* protocol;
    const char* uid;
};

class SessionManagerTest : public ::testing::Test {
protected:
    // The helpers below ask for the current type when they create reports and look up attributes,
    // so it has to be selected before a test builds its first report.
    void SetUp() override { SelectSrType(SrType::Ct); }

    // Builds a finished CT report with one row per event. All values go in before FinishDocument,
    // and the caller owns the result, which a set takes over by move.
    static std::unique_ptr<DoseReport> report(const char* patient, const char* series,
                                              const std::vector<Event>& events) {
        auto made = CreateDoseReport(GetCurrentSrType());
        made->StoreValue(FindAttributeByName("PatientID", AnyKind), patient);
        made->StoreValue(FindAttributeByName("SeriesInstanceUID", AnyKind), series);
        made->StoreValue(FindAttributeByName("Procedure reported", AnyKind), "Computed Tomography X-Ray");
        for (const Event& event : events) {
            // Each pass stores a further value under the same two attributes. The rows keep this
            // order, so the events 1 and 2 read back as "1,2," in layout().
            made->StoreValue(FindAttributeByName("Acquisition Protocol", AnyKind), event.protocol);
            made->StoreValue(FindAttributeByName("Irradiation Event UID", AnyKind), event.uid);
        }
        made->FinishDocument();
        return made;
    }
    // Puts reports into a set as a query to one node would. The criteria are set before the
    // reports because addReport filters against them; with only a node and a date here, each
    // report is expected to pass.
    static std::unique_ptr<CSessionWrapper> session(const char* node,
                                                    std::vector<std::unique_ptr<DoseReport>> reports,
                                                    OptionalDate dateTo = std::nullopt) {
        QueryCriteria criteria;
        criteria.setDicomNode(node);
        criteria.setStudyDateTo(dateTo);
        auto made = std::make_unique<CSessionWrapper>(GetCurrentSrType());
        made->setCriteria(criteria);
        for (auto& r : reports)
            EXPECT_TRUE(made->addReport(std::move(r)));
        return made;
    }
    // Takes the reports by value and moves them in argument order. An initializer list would not
    // do, because its elements can only be copied and a unique_ptr cannot be.
    template <typename... R> static std::vector<std::unique_ptr<DoseReport>> list(R... reports) {
        std::vector<std::unique_ptr<DoseReport>> out;
        (out.push_back(std::move(reports)), ...);
        return out;
    }
    // Each report as "patient:uid,uid".
    static std::vector<std::string> layout(const SessionManager& workspace) {
        std::vector<std::string> out;
        const AttributeKey uid = FindAttributeByName("Irradiation Event UID", AnyKind)->GetKey();
        for (const auto& s : workspace.sessions()) {
            // A set reads "PACS[A:1,2,;B:3,;]". Separators follow each item instead of standing
            // between items, so a set without reports shows as "PACS[]" and a report without rows
            // as "A:;".
            std::string text = s->criteria().dicomNode() + "[";
            for (const auto& r : s->reports()) {
                std::vector<std::string> lines;
                r->GetValues(uid, lines);
                text += r->GetPatientId() + ":";
                for (const auto& line : lines)
                    text += line + ",";
                text += ";";
            }
            out.push_back(text + "]");
        }
        return out;
    }
};

TEST_F(SessionManagerTest, TheSameNodeMergesAndTheNewestCopyOfAnEventStays) {
    SessionManager workspace;
    workspace.addSession(session(
        "PACS", list(report("A", "s1", {{"Head", "1"}, {"Neck", "2"}}), report("B", "s2", {{"Chest", "3"}})),
        CalendarDate{2024, 1, 31}));
    LogTail log;
    // The result counts whole reports dropped, whichever side they come from: here the new A,
    // whose event 2 the old A already has, and the old B, replaced by its equal.
    const int duplicates = workspace.addSession(
        session("PACS", list(report("B", "s2", {{"Chest", "3"}}), report("A", "s1", {{"Neck", "2"}})),
                CalendarDate{2024, 2, 29}));
    // The new A holds only events the old one holds too: it goes whole, and the old A stays
    // complete. Of the two equal B, the one added last stays.
    EXPECT_EQ(duplicates, 2);
    // B stands behind A because the old A kept its place while the surviving B came in with the
    // second set.
    EXPECT_EQ(layout(workspace), std::vector<std::string>{"PACS[A:1,2,;B:3,;]"});
    // B was exchanged as a whole and lost no single row, so it must not carry the mark of a cut
    // report.
    EXPECT_EQ(workspace.sessions()[0]->reports()[1]->RowsRemovedAsRepeats(), false);
    EXPECT_TRUE(log.contains("Filtered (Reason:Identical IrradiationEventUID)PatientID = A\n")) << log.text();
    EXPECT_TRUE(log.contains("Filtered (Reason:Identical IrradiationEventUID)PatientID = B\n")) << log.text();
    // Only the date-to of the receiving set changes.
    EXPECT_EQ(*workspace.sessions()[0]->criteria().studyDateTo(), (CalendarDate{2024, 2, 29}));
    // Rows are counted per report, not per event: A holds two events and B one, yet the count is
    // 2.
    EXPECT_EQ(workspace.rowCount(), 2);
}

// Sets of different nodes are not merged, but their events are still compared. Once its only
// report is gone, set ONE disappears from the workspace too, unlike a set emptied by removeRows.
TEST_F(SessionManagerTest, AReportHeldByTwoNodesStaysInTheLaterSet) {
    SessionManager workspace;
    workspace.addSession(session("ONE", list(report("A", "s1", {{"Head", "1"}}))));
    workspace.addSession(session("TWO", list(report("A", "s1", {{"Head", "1"}}))));
    EXPECT_EQ(layout(workspace), std::vector<std::string>{"TWO[A:1,;]"});

    // Empty node names are equal names.
    workspace.addSession(session("", list(report("C", "s3", {{"Head", "7"}}))));
    // The second unnamed set joins the first instead of forming a third. Both reports stay, since
    // the events 7 and 8 differ.
    workspace.addSession(session("", list(report("D", "s4", {{"Head", "8"}}))));
    EXPECT_EQ(layout(workspace), (std::vector<std::string>{"TWO[A:1,;]", "[C:7,;D:8,;]"}));
}

TEST_F(SessionManagerTest, ALoneTopogramMovesToTheReportOfItsSeries) {
    SessionManager workspace;
    workspace.addSession(session("PACS", list(report("A", "series", {{"Topogram", "T"}, {"Head", "H"}}))));
    // A later report of the same series repeats the head scan, not the topogram, and adds a scan.
    LogTail log;
    // The later report keeps H, which leaves only the topogram T in the first one. As both belong
    // to the same series, T moves over and the emptied first report is dropped, which makes the
    // count 1.
    EXPECT_EQ(
        workspace.addSession(session("OTHER", list(report("A", "series", {{"Head", "H"}, {"Neck", "N"}})))),
        1);
    // The topogram is placed ahead of the rows the report already had, so T comes before H and N.
    EXPECT_EQ(layout(workspace), std::vector<std::string>{"OTHER[A:T,H,N,;]"});
    EXPECT_TRUE(log.contains("Filtered (Reason:Identical IrradiationEventUID)PatientID = A\n"));

    // Without another report of the series, the topogram report keeps its topogram, marked as cut.
    SessionManager alone;
    // The same events as above, but in the series s1 and s2, so T has no report to move to.
    alone.addSession(session("PACS", list(report("A", "s1", {{"Topogram", "T"}, {"Head", "H"}}))));
    alone.addSession(session("OTHER", list(report("A", "s2", {{"Head", "H"}, {"Neck", "N"}}))));
    EXPECT_EQ(layout(alone), (std::vector<std::string>{"PACS[A:T,;]", "OTHER[A:H,N,;]"}));
    // The mark belongs to the report that lost H, not to the one that holds the copy kept.
    EXPECT_TRUE(alone.sessions()[0]->reports()[0]->RowsRemovedAsRepeats());
    EXPECT_FALSE(alone.sessions()[1]->reports()[0]->RowsRemovedAsRepeats());
}

TEST_F(SessionManagerTest, TheMostCompleteReportOfAStudyStaysWhateverTheOrder) {
    // Cumulative reports of one study: each holds the events of the one before.
    const std::vector<std::vector<Event>> cumulative = {{{"Topogram", "1"}},
                                                        {{"Topogram", "1"}, {"Head", "2"}},
                                                        {{"Topogram", "1"}, {"Head", "2"}, {"Neck", "3"}}};
    // Must start in ascending order: next_permutation returns false after the last arrangement, so
    // only a sorted start visits all six.
    std::vector<int> order{0, 1, 2};
    do {
        SCOPED_TRACE(::testing::PrintToString(order));
        // All in one set, one set per report of one node, and one set per node.
        SessionManager together, sameNode, nodes;
        // Left empty here and filled in the loop, so that one addSession call has to settle
        // repeats inside the incoming set itself.
        auto one = session("PACS", {});
        int removed = 0;
        for (int index : order) {
            EXPECT_TRUE(one->addReport(report("A", "s", cumulative[index])));
            // Each path builds its own reports because adding a set gives them away. In the order
            // 2, 0, 1 the full report comes first and the two smaller ones are dropped on arrival,
            // giving 0 + 1 + 1 = 2.
            removed += sameNode.addSession(session("PACS", list(report("A", "s", cumulative[index]))));
            // The index serves as the node name, so the layout tells which report survived. It has
            // to be node 2, the one with three events, even when it was added first.
            nodes.addSession(
                session(std::to_string(index).c_str(), list(report("A", "s", cumulative[index]))));
        }
        // Created after the other two workspaces have done their merging, so that the two messages
        // counted below are those of the single set.
        LogTail log;
        EXPECT_EQ(together.addSession(std::move(one)), 2);
        EXPECT_EQ(removed, 2);
        EXPECT_EQ(countOfLines(log.text(), "Filtered (Reason:Identical IrradiationEventUID)PatientID = A\n"),
                  2);
        EXPECT_EQ(layout(together), std::vector<std::string>{"PACS[A:1,2,3,;]"});
        EXPECT_EQ(layout(sameNode), std::vector<std::string>{"PACS[A:1,2,3,;]"});
        EXPECT_EQ(layout(nodes), std::vector<std::string>{"2[A:1,2,3,;]"});
        // The survivor lost nothing itself, so being chosen over shorter reports must not mark it
        // as cut.
        EXPECT_FALSE(together.sessions()[0]->reports()[0]->RowsRemovedAsRepeats());
    } while (std::next_permutation(order.begin(), order.end()));
}

// Event 1 occurs under patient A and under patient B. Dropping either would lose another person's
// dose, so both stay, the result is 0 and neither the mark nor the filter message may appear.
TEST_F(SessionManagerTest, AnEventUidInAnotherPatientsStudyIsACollisionNotARepeat) {
    SessionManager workspace;
    LogTail log;
    workspace.addSession(session("PACS", list(report("A", "s1", {{"Head", "1"}, {"Neck", "2"}}))));
    EXPECT_EQ(workspace.addSession(session("PACS", list(report("B", "s2", {{"Head", "1"}})))), 0);
    EXPECT_EQ(layout(workspace), std::vector<std::string>{"PACS[A:1,2,;B:1,;]"});
    EXPECT_FALSE(workspace.sessions()[0]->reports()[0]->RowsRemovedAsRepeats());
    // The expected text stops before the patient ID, so the test does not fix which of the two
    // patients the message names.
    EXPECT_TRUE(log.contains("Irradiation Event UID collision, kept in both studies: 1 PatientID = "))
        << log.text();
    EXPECT_FALSE(log.contains("Filtered (Reason:Identical IrradiationEventUID)")) << log.text();
}

TEST_F(SessionManagerTest, AMergeOfThousandsOfReportsDecidesAsEachStudyAloneWould) {
    // Studies of their own patients, series and UIDs: a partial repeat, a cumulative report,
    // a lone topogram handed over, a UID in another patient's study. A large merge takes its
    // keys on several threads; each study must end as it ends merged alone.
    struct Study {
        // The two halves go in through separate addSession calls, so the second is the newer one.
        std::vector<std::unique_ptr<DoseReport>> first, second;
    };
    // Gives the same study for the same number on each call. That is needed because the reports
    // are moved into a workspace, and both the single merges and the large one need their own set
    // of them.
    auto study = [](int c) {
        // These are named strings, not temporaries, so that the c_str() pointers in the events
        // stay valid while the reports are built.
        const std::string p = "P" + std::to_string(c), q = "Q" + std::to_string(c),
                          s = "S" + std::to_string(c);
        const std::string u1 = std::to_string(c) + ".1", u2 = std::to_string(c) + ".2",
                          u3 = std::to_string(c) + ".3";
        Study made;
        // Four kinds in turn, so 800 studies hold 200 of each.
        switch (c % 4) {
        // Partial repeat: the later report keeps the shared Neck event, and the first is cut to
        // its Head event. Study 0 ends as "P0 cut:0.1," and "P0:0.2,0.3,".
        case 0:
            made.first = list(report(p.c_str(), s.c_str(), {{"Head", u1.c_str()}, {"Neck", u2.c_str()}}));
            made.second = list(report(p.c_str(), s.c_str(), {{"Neck", u2.c_str()}, {"Chest", u3.c_str()}}));
            break;
        // Cumulative: the second report holds all the first one has, so the first is dropped
        // whole.
        case 1:
            made.first = list(report(p.c_str(), s.c_str(), {{"Head", u1.c_str()}}));
            made.second = list(report(p.c_str(), s.c_str(), {{"Head", u1.c_str()}, {"Neck", u2.c_str()}}));
            break;
        // Only the topogram is left in the first report, and the second is of the same series and
        // receives it: one report with three events remains.
        case 2:
            made.first = list(report(p.c_str(), s.c_str(), {{"Topogram", u1.c_str()}, {"Head", u2.c_str()}}));
            made.second = list(report(p.c_str(), s.c_str(), {{"Head", u2.c_str()}, {"Neck", u3.c_str()}}));
            break;
        // The series is the same on both sides and only the patient differs, so this also shows
        // that a shared series does not turn a collision into a repeat.
        default:
            made.first = list(report(p.c_str(), s.c_str(), {{"Head", u1.c_str()}, {"Neck", u2.c_str()}}));
            made.second = list(report(q.c_str(), s.c_str(), {{"Head", u1.c_str()}}));
        }
        return made;
    };
    // Each report as its layout and whether it lost rows as repeats, sorted: the large set
    // holds every study's first reports before their second ones.
    auto reportsOf = [](const SessionManager& workspace, std::vector<std::string>& out) {
        const AttributeKey uid = FindAttributeByName("Irradiation Event UID", AnyKind)->GetKey();
        for (const auto& set : workspace.sessions())
            for (const auto& r : set->reports()) {
                std::vector<std::string> lines;
                r->GetValues(uid, lines);
                // The mark goes into the text so that two reports with equal rows but different
                // marks do not compare equal.
                std::string text = r->GetPatientId() + (r->RowsRemovedAsRepeats() ? " cut:" : ":");
                for (const auto& line : lines)
                    text += line + ",";
                out.push_back(text);
            }
    };
    // Has to be a multiple of four, or the expected counts of a half and a quarter below would not
    // be exact.
    const int studies = 800;
    std::vector<std::string> alone;
    int aloneRemoved = 0;
    for (int c = 0; c < studies; ++c) {
        SessionManager workspace;
        Study one = study(c);
        workspace.addSession(session("PACS", std::move(one.first)));
        // Only the second merge is counted. The first puts a single report into an empty
        // workspace, where it has nothing to repeat.
        aloneRemoved += workspace.addSession(session("PACS", std::move(one.second)));
        reportsOf(workspace, alone);
    }
    std::vector<std::unique_ptr<DoseReport>> first, second;
    for (int c = 0; c < studies; ++c) {
        Study one = study(c);
        std::move(one.first.begin(), one.first.end(), std::back_inserter(first));
        std::move(one.second.begin(), one.second.end(), std::back_inserter(second));
    }
    SessionManager together;
    // Created after the single merges, so that the collisions counted below come from the large
    // merge alone.
    LogTail log;
    together.addSession(session("PACS", std::move(first)));
    const int removed = together.addSession(session("PACS", std::move(second)));
    std::vector<std::string> large;
    reportsOf(together, large);
    std::sort(alone.begin(), alone.end());
    // Sorting makes the two lists comparable and is also what the binary_search below requires.
    std::sort(large.begin(), large.end());
    EXPECT_EQ(large, alone);
    // Each cumulative study and each topogram study loses a report.
    EXPECT_EQ(removed, studies / 2);
    EXPECT_EQ(aloneRemoved, studies / 2);
    // Each of the 200 collision studies shares one event and is expected to log it once.
    EXPECT_EQ(countOfLines(log.text(), "Irradiation Event UID collision, kept in both studies: "),
              studies / 4);
    // The comparison above would also hold if both ways went wrong alike, so known results of each
    // kind of study are checked by value.
    for (const char* expected : {"P0 cut:0.1,", "P4:4.2,4.3,", "P1:1.1,1.2,", "P2:2.1,2.2,2.3,", "Q3:3.1,"})
        EXPECT_TRUE(std::binary_search(large.begin(), large.end(), expected)) << expected;
}

TEST_F(SessionManagerTest, RemoveRowsCountsPositionsAcrossSets) {
    SessionManager workspace;
    workspace.addSession(
        session("ONE", list(report("a0", "s", {{"x", "10"}}), report("a1", "s", {{"x", "11"}}),
                            report("a2", "s", {{"x", "12"}}))));
    workspace.addSession(
        session("TWO", list(report("b0", "s", {{"x", "20"}}), report("b1", "s", {{"x", "21"}}),
                            report("b2", "s", {{"x", "22"}}), report("b3", "s", {{"x", "23"}}))));
    workspace.clearModified();
    // Positions run on from set to set: ONE holds 0 to 2 and TWO holds 3 to 6, so 5 is b2. Both
    // positions refer to the state before the call; if removing 0 shifted the rest, b3 would go
    // instead.
    EXPECT_EQ(workspace.removeRows({0, 5}), 2);
    EXPECT_TRUE(workspace.isModified());
    EXPECT_EQ(layout(workspace),
              (std::vector<std::string>{"ONE[a1:11,;a2:12,;]", "TWO[b0:20,;b1:21,;b3:23,;]"}));

    // A set emptied by removal stays: the workspace is not empty.
    EXPECT_EQ(workspace.removeRows({0, 1}), 2);
    EXPECT_EQ(workspace.sessions().size(), 2u);
    EXPECT_FALSE(workspace.isEmpty());
    EXPECT_TRUE(workspace.sessions()[0]->isEmpty());
    workspace.clearModified();
    // Three rows are left, so 17 lies past the end. It is ignored, and a call that removes nothing
    // does not mark the workspace as modified.
    EXPECT_EQ(workspace.removeRows({17}), 0);
    EXPECT_FALSE(workspace.isModified());
}

TEST_F(SessionManagerTest, SetsFilterTheirReportsAndSingleFilesBypassTheFilter) {
    QueryCriteria criteria;
    criteria.setPatientId("WANTED");
    CSessionWrapper set(GetCurrentSrType());
    set.setCriteria(criteria);
    // A report refused by the criteria is counted but not stored.
    EXPECT_FALSE(set.addReport(report("OTHER", "s", {{"Head", "1"}})));
    EXPECT_EQ(set.filteredCount(), 1);
    EXPECT_TRUE(set.isEmpty());

    testsupport::ScratchDir dir;
    SrHeader header;
    header.patientId = "OTHER";
    ASSERT_TRUE(writeDoseSr((dir / "ct.dcm").string(), header, makeCtReport({})));
    // The file carries the same patient ID that addReport has just refused, so its acceptance
    // shows that this path does not apply the criteria.
    EXPECT_TRUE(set.addReportFromFile((dir / "ct.dcm").string()));
    // A file that cannot be read gives false and adds nothing, which the count of 1 below
    // confirms.
    EXPECT_FALSE(set.addReportFromFile((dir / "missing.dcm").string()));
    EXPECT_EQ(set.reportCount(), 1);
    EXPECT_EQ(set.reports()[0]->GetPatientId(), "OTHER");

    CSessionWrapper empty(GetCurrentSrType());
    // The result tells whether anything was taken: false for an empty source. Otherwise the
    // reports change owner and the source is left empty.
    EXPECT_FALSE(set.takeReportsFrom(empty));
    EXPECT_TRUE(empty.takeReportsFrom(set));
    EXPECT_EQ(empty.reportCount(), 1);
    EXPECT_TRUE(set.isEmpty());
}

TEST_F(SessionManagerTest, ExtendDateToOnlyRaisesTheDate) {
    // Sets without reports are enough, because only the dates of the criteria are compared.
    auto mine = session("N", {}, CalendarDate{2024, 5, 1});
    auto earlier = session("N", {}, CalendarDate{2024, 4, 1});
    auto later = session("N", {}, CalendarDate{2024, 6, 1});
    mine->extendDateTo(*earlier);
    EXPECT_EQ(*mine->criteria().studyDateTo(), (CalendarDate{2024, 5, 1}));
    mine->extendDateTo(*later);
    EXPECT_EQ(*mine->criteria().studyDateTo(), (CalendarDate{2024, 6, 1}));
    // The element reflects the raised date, not the one the set was created with, and writes it as
    // year-month-day.
    EXPECT_EQ(mine->criteriaElement().attribute("Query_Date_To"), "2024-06-01");
}

TEST_F(SessionManagerTest, CancelReachesEverySet) {
    SessionManager workspace;
    workspace.addSession(session("ONE", list(report("A", "s", {{"x", "1"}}))));
    // One call has to set the flag of the workspace and of the set inside it, and resetCancel has
    // to clear the set's flag again.
    workspace.cancelAll();
    EXPECT_TRUE(workspace.isCancelled());
    EXPECT_TRUE(workspace.sessions()[0]->isCancelled());
    workspace.resetCancel();
    EXPECT_FALSE(workspace.sessions()[0]->isCancelled());
    // Unlike removeRows, clear drops the sets themselves, so the workspace then counts as empty.
    workspace.clear();
    EXPECT_TRUE(workspace.isEmpty());
}

} // namespace
