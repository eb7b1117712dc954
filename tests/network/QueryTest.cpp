// The study and series C-FIND of a session against Orthanc and dcmqrscp on 127.0.0.1: the
// series found, the study-level criteria, known series, and how each failure reaches the window.
#include "../shell/FdCapture.h"
#include "LogTail.h"
#include "PeerEnvironment.h"

#include "dicom/CSessionWrapper.h"
#include "shell/EventText.h"

#include <dcmtk/dcmnet/cond.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace {

using nettest::SeriesKey;
constexpr const char* kOwnTitle = PeerEnvironment::kOwnAeTitle;
constexpr int kTimeout = 5;
constexpr AttributeKey kCharacterSetKey{0x0008, 0x0005};
constexpr AttributeKey kLevelKey{0x0008, 0x0052};

// Drops order and duplicates, so the tests compare the list sizes as well.
std::set<SeriesKey> asSet(const std::vector<SeriesKey>& keys) {
    return {keys.begin(), keys.end()};
}

OptionalDate date(const char* text) {
    return CalendarDate::parse(text);
}

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEERS();
        // The message queue is shared by the whole program; anything left by an earlier test would
        // be taken for this test's messages.
        nettest::drainMessages();
    }
    PeerEnvironment& peers() { return PeerEnvironment::instance(); }

    // A session for the node, its criteria set as the search command sets them.
    static std::unique_ptr<CSessionWrapper> session(const DicomNode& node, QueryCriteria criteria = {}) {
        // The criteria come in by value, so naming the node in them leaves the caller's object as
        // it was.
        auto made = std::make_unique<CSessionWrapper>(GetCurrentSrType());
        criteria.setDicomNode(node.name());
        made->setCriteria(criteria);
        made->setNode(node);
        return made;
    }
};

// The expected keys are read from the files with DCMTK, not through the session under test.
// Orthanc must return the corpus and the five generated series, the Implicit VR archive the corpus
// alone.
TEST_F(QueryTest, FindsEverySrSeriesOfThePeerWithTheKeysOfItsFiles) {
    std::vector<SeriesKey> corpus;
    for (const auto& file : peers().corpus())
        corpus.push_back(nettest::seriesKeyOfFile(file));
    std::vector<SeriesKey> everything = corpus;
    for (const auto& series : peers().generated())
        everything.push_back(series.key);

    struct Case {
        const char* name;
        DicomNode node;
        std::set<SeriesKey> expected;
    } cases[] = {
        {"ORTHANC", peers().orthanc().node("ORTHANC"), asSet(everything)},
        // Offered Implicit VR Little Endian as the third choice, this one negotiates it.
        {"IMPLICIT", peers().implicitOnly().node("IMPLICIT"), asSet(corpus)},
    };
    for (const Case& c : cases) {
        QueryCriteria criteria;
        // dcmqrscp answers without a character set: the maps carry ours.
        criteria.setSpecificCharacterSet("ISO_IR 100");
        // A fresh session per peer, so the series list of one case cannot leak into the next.
        auto found = session(c.node, criteria);
        LogTail tail;
        ASSERT_TRUE(found->find(kOwnTitle, kTimeout)) << c.name << "\n" << tail.text();
        const std::vector<SeriesKey> keys = nettest::seriesKeysOf(found->seriesList());
        EXPECT_EQ(asSet(keys), c.expected) << c.name;
        // The set comparison above hides a series listed twice; the size of the raw list shows it.
        EXPECT_EQ(keys.size(), c.expected.size()) << c.name << ": a series was reported twice";
        for (const KeyMap& series : found->seriesList()) {
            EXPECT_EQ(series.get(kLevelKey), "SERIES");
            EXPECT_EQ(series.get(kCharacterSetKey), "ISO_IR 100");
        }
        EXPECT_TRUE(found->studyList().empty());
        const std::vector<CenterMessage> messages = nettest::drainMessages();
        // idsOf() leaves out the running counts, which are checked separately below.
        EXPECT_EQ(nettest::idsOf(messages), (std::vector<int>{1, 2, 3})) << c.name;
        // While the find runs, the counts so far: 1, 2, ... every study, then every series.
        std::set<std::string> studies;
        // Several series can belong to one study, so the study UIDs are collected in a set: the
        // generated A1 and A2 add one study, not two.
        for (const SeriesKey& key : c.expected)
            studies.insert(key.studyUid);
        // upTo(3) is 1, 2, 3 and upTo(0) is empty. Comparing with it demands one message per study
        // or series, rising by one, with no gap and no repeat.
        auto upTo = [](std::size_t n) {
            std::vector<std::intptr_t> counts(n);
            std::iota(counts.begin(), counts.end(), 1);
            return counts;
        };
        EXPECT_EQ(nettest::studiesFound(messages), upTo(studies.size())) << c.name;
        EXPECT_EQ(nettest::seriesFound(messages), upTo(keys.size())) << c.name;
        // Studies are all found before their series are asked for.
        std::size_t lastStudy = 0, firstSeries = messages.size();
        // firstSeries starts one past the last index, so the first SeriesFound lowers it and
        // std::min keeps it there, while lastStudy moves on with each StudiesFound. For messages
        // with studies at 2 and 3 and series at 4 and 5, the result is 3 and 4.
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].is<event::StudiesFound>())
                lastStudy = i;
            if (const auto* found = messages[i].as<event::SeriesFound>()) {
                firstSeries = std::min(firstSeries, i);
                // With the studies of the whole study-level find.
                EXPECT_EQ(found->studies, static_cast<int>(studies.size())) << c.name;
            }
        }
        EXPECT_LT(lastStudy, firstSeries) << c.name;
        EXPECT_TRUE(tail.contains("Initializing find network ok!\n")) << tail.text();
        EXPECT_TRUE(tail.contains("Find request association success!\n")) << tail.text();
    }
}

// Runs one find per row against Orthanc and compares the result with the labels of the row. In the
// June 2022 row, B (20220615) and C (20220620) lie in the range, while A (20220301) and D
// (20221201) fall outside. "GEN-*" keeps the corpus out of the results.
TEST_F(QueryTest, StudyLevelCriteriaSelectTheStudiesQueriedForSeries) {
    struct Case {
        const char* what;
        const char* patientId;
        const char* gender;
        OptionalDate from;
        OptionalDate to;
        std::vector<std::string> expected;
    } cases[] = {
        {"every generated study; A holds two series", "GEN-*", "", {}, {}, {"A1", "A2", "B", "C", "D"}},
        {"one patient", "GEN-B", "", {}, {}, {"B"}},
        {"study dates in June 2022", "GEN-*", "", date("2022-06-01"), date("2022-06-30"), {"B", "C"}},
        {"from a date up to today", "GEN-*", "", date("2022-12-01"), {}, {"D"}},
        {"male", "GEN-*", "Male", {}, {}, {"A1", "A2"}},
        {"female", "GEN-*", "Female", {}, {}, {"B"}},
        // Other ("o") is dropped after the study query; an empty sex is not.
        {"male and female", "GEN-*", "Male & Female", {}, {}, {"A1", "A2", "B", "D"}},
    };
    for (const Case& c : cases) {
        QueryCriteria criteria;
        criteria.setPatientId(c.patientId);
        // An empty gender means that the criterion is not set at all, which differs from passing
        // an empty text.
        if (c.gender[0] != '\0')
            criteria.setGender(c.gender);
        criteria.setStudyDateFrom(c.from);
        criteria.setStudyDateTo(c.to);
        auto found = session(peers().orthanc().node("ORTHANC"), criteria);
        ASSERT_TRUE(found->find(kOwnTitle, kTimeout)) << c.what;
        EXPECT_EQ(asSet(nettest::seriesKeysOf(found->seriesList())), asSet(peers().generatedKeys(c.expected)))
            << c.what;
        // A has two series in one study, so the first row expects five entries from four studies.
        EXPECT_EQ(found->seriesList().size(), c.expected.size()) << c.what;
        // The messages are not checked in this test; emptying the queue keeps them from piling up
        // over the cases.
        nettest::drainMessages();
    }
}

// The list is filled with two known series before the query. Of the five generated series A1 is
// already known, so four must remain; the other known UID, ending in .99, matches nothing on the
// server and must not stay in the list either.
TEST_F(QueryTest, KnownSeriesAreNeitherCountedNorRequestedAgain) {
    QueryCriteria criteria;
    criteria.setPatientId("GEN-*");
    auto found = session(peers().orthanc().node("ORTHANC"), criteria);
    // Labels match exactly, so "A1" yields one key and front() is that series.
    const SeriesKey known = peers().generatedKeys({"A1"}).front();
    // What an Update of a cancelled session carries: only the Series Instance UIDs it holds.
    for (const std::string& uid : {known.seriesUid, std::string("1.2.826.0.1.3680043.10.1234.77.99")}) {
        KeyMap entry;
        // With just the series UID set, such an entry gives empty patient and study texts in
        // seriesKeyOf(). If one stayed in the list, its key would equal none of the generated ones
        // and the comparison below would fail.
        entry.set(nettest::kSeriesUidKey, uid);
        found->seriesList().push_back(entry);
    }

    LogTail tail;
    // query() returns the number of series left to fetch, the same 4 that the WorkTotal message
    // and the log line carry.
    EXPECT_EQ(found->query(kOwnTitle, kTimeout), 4);
    const std::vector<SeriesKey> left = nettest::seriesKeysOf(found->seriesList());
    EXPECT_EQ(asSet(left), asSet(peers().generatedKeys({"A2", "B", "C", "D"})));
    EXPECT_EQ(left.size(), 4u);
    // Being left in the list and being marked as requested have to agree: true for the four new
    // series, false for the known one.
    for (const SeriesKey& key : left)
        EXPECT_TRUE(found->hasRequested(key.seriesUid)) << key.seriesUid;
    EXPECT_FALSE(found->hasRequested(known.seriesUid));

    const std::vector<CenterMessage> messages = nettest::drainMessages();
    // An assertion that ends the test, because the next line dereferences the last message as a
    // WorkTotal.
    ASSERT_EQ(nettest::idsOf(messages), (std::vector<int>{1, 2, 3, 106}));
    EXPECT_EQ(messages.back().as<event::WorkTotal>()->count, 4);
    EXPECT_TRUE(tail.contains("Total dose reports: ( 4 )!\n")) << tail.text();
}

// A pattern that matches no patient still gives a successful find, so ids 1, 2 and 3 come first,
// then a WorkTotal of 0, then 13. The last id depends on the session: 14 for a plain query, 15
// after setUpdate().
TEST_F(QueryTest, NoMatchingStudyEndsWithTheNotFoundMessages) {
    struct Case {
        bool update;
        int notFound;
    } cases[] = {{false, 14}, {true, 15}};
    for (const Case& c : cases) {
        QueryCriteria criteria;
        criteria.setPatientId("NOBODY-*");
        auto found = session(peers().orthanc().node("ORTHANC"), criteria);
        if (c.update)
            found->setUpdate();
        LogTail tail;
        EXPECT_EQ(found->query(kOwnTitle, kTimeout), 0);
        EXPECT_TRUE(found->seriesList().empty());
        const std::vector<CenterMessage> messages = nettest::drainMessages();
        // Must stop the test on a mismatch, since messages[3] is read as the WorkTotal right
        // after.
        ASSERT_EQ(nettest::idsOf(messages), (std::vector<int>{1, 2, 3, 106, 13, c.notFound})) << c.update;
        EXPECT_EQ(messages[3].as<event::WorkTotal>()->count, 0);
        EXPECT_TRUE(tail.contains("No dose reports found!\n\n\n")) << tail.text();
    }
}

// Each case breaks the exchange at a different point and expects a single NetworkFailure (110) as
// the last message. The ids show how far it got: 3 is absent when no association came about, and
// present when Orthanc accepted the association and aborted later.
TEST_F(QueryTest, FailuresArePostedOnceWithTheTextTheWindowShows) {
    const DicomNode orthanc = peers().orthanc().node("ORTHANC");
    // A copy of the working node with the same address and port: the TCP connection succeeds and
    // the called title alone causes the rejection.
    DicomNode wrongTitle = orthanc;
    wrongTitle.setName("WRONG_TITLE");
    wrongTitle.setAeTitle("NOT_ORTHANC");
    DicomNode down = orthanc;
    down.setName("DOWN");
    // A port that was free a moment ago has no listener, so the connection is refused.
    down.setPort(std::to_string(testsupport::freeTcpPort()));

    struct Case {
        DicomNode node;
        const char* ownTitle;
        unsigned short code; // of the dcmnet module
        std::vector<int> ids;
        std::string text;
        const char* stderrPart;
    } cases[] = {
        {wrongTitle,
         kOwnTitle,
         DULC_ASSOCIATIONREJECTED,
         {1, 2, 110},
         "The connection is rejected by the server ( WRONG_TITLE ).\n Please check your DICOM node "
         "configuration. ",
         "Called AE Title Not Recognized"},
        // DCMTK 3.6 reports the refused connect itself rather than a failed request.
        {down, kOwnTitle, DULC_TCPINITERROR, {1, 2, 110}, "Connecting to server ( DOWN ) failed.", ""},
        // Orthanc takes the association from a title it does not know, then aborts its C-FIND.
        {orthanc,
         "STRANGER",
         DULC_PEERABORTEDASSOCIATION,
         {1, 2, 3, 110},
         "Connection to ( ORTHANC ) aborted!",
         ""},
    };
    for (const Case& c : cases) {
        auto found = session(c.node);
        // Descriptor 2 is stderr. The capture starts just before the query and is finished before
        // the checks, so it covers what the query printed.
        FdCapture errors(2);
        EXPECT_EQ(found->query(c.ownTitle, kTimeout), 0) << c.text;
        const std::string printed = errors.finish();
        const std::vector<CenterMessage> messages = nettest::drainMessages();
        // Comparing the whole list also shows that the failure was posted once; a second 110 would
        // make it longer.
        ASSERT_EQ(nettest::idsOf(messages), c.ids) << c.text;
        const auto* posted = messages.back().as<event::NetworkFailure>();
        // The fields of posted are read below, so a last message of another type has to end the
        // test here.
        ASSERT_NE(posted, nullptr);
        EXPECT_EQ(posted->module, OFM_dcmnet) << posted->text;
        EXPECT_EQ(posted->code, c.code) << posted->text;
        EXPECT_TRUE(posted->bad);
        // The text names the node by its configured name, not by its AE title: WRONG_TITLE
        // appears, NOT_ORTHANC does not.
        EXPECT_EQ(NetworkFailureText(*posted, c.node.name()), c.text);
        // An empty stderrPart is found at position 0 of any text, so the two cases without one
        // demand nothing of stderr.
        EXPECT_NE(printed.find(c.stderrPart), std::string::npos) << printed;
    }
}

} // namespace
