// Searches end to end: the query worker runs queued sessions against Orthanc and dcmqrscp on
// 127.0.0.1, which move the reports to Velora's own storage SCP; Update, cancel, failure
// statuses, queue order and shutdown.
#include "CenterMessages.h"
#include "LogTail.h"
#include "PeerEnvironment.h"
#include "extract/DoseReportReader.h"

#include "config/AppConfig.h"
#include "dicom/SessionManager.h"
#include "dicom/StorageScp.h"
#include "dicom/Update.h"
#include "dose/DoseDictionary.h"
#include "dose/SrType.h"
#include "model/CreateDoseReport.h"
#include "shell/EventText.h"

#include <dcmtk/dcmnet/diutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr const char* kOwnTitle = PeerEnvironment::kOwnAeTitle;
constexpr int kTimeout = 5;
constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr int kSessionStart = 103;
constexpr int kSessionAdded = 105;

OptionalDate date(const char* text) {
    return CalendarDate::parse(text);
}

QueryCriteria range(const char* from, const char* to) {
    QueryCriteria criteria;
    criteria.setStudyDateFrom(date(from));
    criteria.setStudyDateTo(date(to));
    // dcmqrscp answers without a character set.
    criteria.setSpecificCharacterSet("ISO_IR 100");
    return criteria;
}

std::string studyDateOf(const fs::path& file) {
    DcmFileFormat format;
    OFString value;
    if (format.loadFile(file.c_str()).good())
        format.getDataset()->findAndGetOFString(DCM_StudyDate, value);
    return value.c_str();
}

// The corpus files whose study date lies in [from, to] ("YYYYMMDD").
std::vector<fs::path> corpusBetween(const std::string& from, const std::string& to) {
    std::vector<fs::path> files;
    for (const fs::path& file : PeerEnvironment::instance().corpus()) {
        const std::string day = studyDateOf(file);
        if (day >= from && day <= to)
            files.push_back(file);
    }
    return files;
}

// Every value of every attribute of the current dictionary, as the grid shows them.
std::string fingerprint(const DoseReport& report) {
    std::string text;
    for (const DoseAttribute& attribute : CurrentDictionary())
        text += report.GetJoinedValues(attribute.GetKey()) + "\t";
    return text;
}

std::vector<std::string> fingerprints(const ResultSet& session) {
    std::vector<std::string> all;
    for (const auto& report : session.reports())
        all.push_back(fingerprint(*report));
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<std::string> eventUids(const ResultSet& session) {
    const DoseAttribute* uid = FindAttributeByName("Irradiation Event UID", AnyKind);
    std::vector<std::string> all;
    std::vector<std::string> lines;
    for (const auto& report : session.reports())
        if (uid && report->GetValues(uid->GetKey(), lines))
            for (const std::string& line : lines)
                if (line != "fake_line" && line != " " && !line.empty())
                    all.push_back(line);
    return all;
}

// What loading the files directly, in the given order of their series, leaves in one result set
// of the workspace (the same filter and the same removal of repeated events).
std::vector<std::string> expectedFingerprints(const std::vector<std::string>& seriesOrder,
                                              const QueryCriteria& criteria) {
    std::map<std::string, fs::path> bySeries;
    for (const fs::path& file : PeerEnvironment::instance().corpus())
        bySeries[nettest::seriesKeyOfFile(file).seriesUid] = file;
    auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
    session->setCriteria(criteria);
    for (const std::string& series : seriesOrder) {
        std::unique_ptr<DoseReport> report = CreateDoseReport(GetCurrentSrType());
        if (report && bySeries.count(series) && LoadDoseReportFile(bySeries[series].string(), *report) &&
            !report->IsEmpty())
            session->addReport(std::move(report));
    }
    // A workspace of its own; it ends the message center when it goes, so only once the
    // manager under test is gone.
    SessionManager workspace;
    workspace.addSession(std::move(session));
    return workspace.sessions().empty() ? std::vector<std::string>{}
                                        : fingerprints(*workspace.sessions().front());
}

// The messages the worker posted, as the window's listener would take them.
class MessageLog {
public:
    // Drains the message center until the condition holds over everything collected so far;
    // false when the limit passed first.
    bool waitFor(const std::function<bool(const MessageLog&)>& condition,
                 std::chrono::milliseconds limit = kRunLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            MsgCenter* center = MsgCenter::instance();
            while (auto message = center->pop()) {
                if (const auto* start = message->as<event::SessionStart>())
                    m_nodeNames.push_back(start->node);
                m_messages.push_back(*message);
            }
            if (condition(*this))
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            center->semaphore().tryAcquireFor(
                std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                         std::chrono::milliseconds(200)));
        }
    }
    // Until count sessions have been added to the workspace, or one run ended without a result
    // (nothing found, a failure status).
    bool waitForSessions(int count) {
        return waitFor([count](const MessageLog& log) {
            return log.count(kSessionAdded) >= count || log.count(14) + log.count(15) + log.count(112) > 0;
        });
    }
    int count(int id) const {
        return static_cast<int>(std::count_if(m_messages.begin(), m_messages.end(),
                                              [id](const CenterMessage& m) { return numberOf(m) == id; }));
    }
    // The ids in order, without the find's running counts.
    std::vector<int> ids() const {
        std::vector<int> ids;
        for (const CenterMessage& message : m_messages)
            if (!message.is<event::StudiesFound>() && !message.is<event::SeriesFound>())
                ids.push_back(numberOf(message));
        return ids;
    }
    // The payloads of the messages of that event, in order.
    template <class Event> std::vector<Event> events() const {
        std::vector<Event> events;
        for (const CenterMessage& message : m_messages)
            if (const Event* event = message.as<Event>())
                events.push_back(*event);
        return events;
    }
    // The values of the messages of that id, in order.
    std::vector<std::intptr_t> values(int id) const {
        std::vector<std::intptr_t> values;
        for (const CenterMessage& message : m_messages)
            if (numberOf(message) == id)
                values.push_back(countOf(message));
        return values;
    }
    const std::vector<std::string>& nodeNames() const { return m_nodeNames; }
    void clear() {
        m_messages.clear();
        m_nodeNames.clear();
    }

private:
    std::vector<CenterMessage> m_messages;
    std::vector<std::string> m_nodeNames;
};

// What the storage SCP received, in arrival order, and an optional hook on the first kept report.
struct Arrivals {
    std::mutex lock;
    std::vector<std::string> keptSeries; // guarded by lock
    std::function<void()> onFirstKept;   // called once, on the SCP thread
    std::atomic<bool> fired{false};

    std::vector<std::string> snapshot() {
        const std::lock_guard<std::mutex> guard(lock);
        return keptSeries;
    }
};

// Velora as the window runs it: a started manager whose SCP accepts the peers' stores.
std::unique_ptr<SessionManager> startVelora(const std::shared_ptr<Arrivals>& arrivals,
                                            const std::string& ownTitle = kOwnTitle, int port = 0) {
    auto manager = std::make_unique<SessionManager>();
    manager->setStorageCallers({"ORTHANC_QR", "QR_IMPLICIT", "QR_ARCHIVE"});
    StorageObserver observer;
    observer.report = [arrivals](const std::string&, const std::string& series, bool kept) {
        if (!kept)
            return;
        {
            const std::lock_guard<std::mutex> guard(arrivals->lock);
            arrivals->keptSeries.push_back(series);
        }
        if (arrivals->onFirstKept && !arrivals->fired.exchange(true))
            arrivals->onFirstKept();
    };
    manager->setStorageObserver(observer);
    if (!manager->start(ownTitle, port ? port : PeerEnvironment::instance().ownPort(), kTimeout))
        return nullptr;
    return manager;
}

// The window's search command.
void search(SessionManager& manager, const DicomNode& node, QueryCriteria criteria) {
    auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
    criteria.setDicomNode(node.name());
    {
        const std::lock_guard<std::mutex> guard(manager.lock());
        session->setCriteria(criteria);
        session->setNode(node);
        manager.enqueue(std::move(session));
    }
    manager.newRequestEvent().set();
}

int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEERS();
        SelectSrType(SrType::Ct);
        nettest::drainMessages();
    }
    PeerEnvironment& peers() { return PeerEnvironment::instance(); }
};

TEST_F(SessionTest, ASearchRetrievesTheCtReportsOfItsRangeAndARepeatAddsNoEventTwice) {
    const std::vector<fs::path> inRange = corpusBetween("20180101", "20181231");
    struct Case {
        const char* name;
        DicomNode node;
    } cases[] = {
        {"ORTHANC", peers().orthanc().node("ORTHANC")},
        {"IMPLICIT", peers().implicitOnly().node("IMPLICIT")},
    };
    const QueryCriteria criteria = range("2018-01-01", "2018-12-31");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto arrivals = std::make_shared<Arrivals>();
        auto velora = startVelora(arrivals);
        ASSERT_TRUE(velora);
        MessageLog log;
        search(*velora, c.node, criteria);
        ASSERT_TRUE(log.waitForSessions(1));

        const int series = static_cast<int>(inRange.size());
        std::vector<int> expectedIds{103, 1, 2, 3, 106, 7, 8, 9};
        // Each series' outcome, then its count.
        for (int i = 0; i < series; ++i)
            expectedIds.insert(expectedIds.end(), {116, 10});
        expectedIds.insert(expectedIds.end(), {13, 6, 104, 105});
        EXPECT_EQ(log.ids(), expectedIds);
        EXPECT_EQ(log.nodeNames(), std::vector<std::string>{c.name});
        EXPECT_EQ(log.values(106), std::vector<std::intptr_t>{series});
        std::vector<std::intptr_t> moved;
        for (int i = 1; i <= series; ++i)
            moved.push_back(i);
        EXPECT_EQ(log.values(10), moved);
        // Every report is read; those of other types count as filtered out.
        const std::vector<std::string> arrived = arrivals->snapshot();
        const auto ctFiles = std::count_if(inRange.begin(), inRange.end(), [](const fs::path& file) {
            return file.filename().string().rfind("CT-", 0) == 0;
        });
        EXPECT_EQ(static_cast<long>(arrived.size()), ctFiles);
        const auto completed = log.events<event::RetrieveCompleted>();
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].retrieved, series);
        EXPECT_EQ(completed[0].filteredOut, series - static_cast<int>(ctFiles));

        std::vector<std::string> first;
        std::vector<std::string> firstEvents;
        {
            const std::lock_guard<std::mutex> guard(velora->lock());
            ASSERT_EQ(velora->sessions().size(), 1u);
            first = fingerprints(*velora->sessions()[0]);
            firstEvents = eventUids(*velora->sessions()[0]);
        }
        EXPECT_FALSE(first.empty());

        // The same search again joins the same result set; every event stays once.
        log.clear();
        search(*velora, c.node, criteria);
        ASSERT_TRUE(log.waitForSessions(1));
        EXPECT_EQ(log.count(6), 1);
        {
            const std::lock_guard<std::mutex> guard(velora->lock());
            ASSERT_EQ(velora->sessions().size(), 1u);
            std::vector<std::string> events = eventUids(*velora->sessions()[0]);
            EXPECT_EQ(events.size(), firstEvents.size());
            EXPECT_EQ(std::set<std::string>(events.begin(), events.end()).size(), events.size());
            EXPECT_EQ(std::set<std::string>(events.begin(), events.end()),
                      std::set<std::string>(firstEvents.begin(), firstEvents.end()));
        }
        velora.reset();
        EXPECT_EQ(first, expectedFingerprints(arrived, criteria));
    }
}

TEST_F(SessionTest, AnUpdateAfterACompletedSearchAsksFromItsDateToOnwardAndEndsWithNothingNew) {
    auto arrivals = std::make_shared<Arrivals>();
    auto velora = startVelora(arrivals);
    ASSERT_TRUE(velora);
    MessageLog log;
    // Up to a day after every study of the peers.
    search(*velora, peers().orthanc().node("ORTHANC"), range("2019-01-01", "2023-12-31"));
    ASSERT_TRUE(log.waitForSessions(1));
    ASSERT_EQ(log.count(kSessionAdded), 1) << ::testing::PrintToString(log.ids());
    const int rows = velora->rowCount();
    EXPECT_GT(rows, 0);

    AppConfig config;
    EXPECT_EQ(PlanUpdate(*velora, config).action, UpdatePlan::Action::Refuse);
    EXPECT_EQ(PlanUpdate(*velora, config).text, "Couldn't find server ( ORTHANC ) in configuration. ");
    const DicomNode node = peers().orthanc().node("ORTHANC");
    config.addNode(&node);
    const UpdatePlan plan = PlanUpdate(*velora, config);
    EXPECT_EQ(plan.action, UpdatePlan::Action::Run);
    EXPECT_EQ(plan.found, "ORTHANC");

    log.clear();
    LogTail tail;
    EXPECT_EQ(QueueUpdate(*velora, config), 1);
    ASSERT_TRUE(log.waitForSessions(1));
    EXPECT_EQ(log.ids(), (std::vector<int>{103, 1, 2, 3, 106, 13, 15}));
    EXPECT_EQ(log.values(106), std::vector<std::intptr_t>{0});
    const CalendarDate today = CalendarDate::today();
    char expectedRange[64];
    std::snprintf(expectedRange, sizeof expectedRange, "Date range: 20231231-%d%02d%02d\n", today.year,
                  today.month, today.day);
    EXPECT_TRUE(tail.contains(expectedRange)) << tail.text();
    const std::lock_guard<std::mutex> guard(velora->lock());
    EXPECT_EQ(velora->sessions().size(), 1u);
    EXPECT_EQ(velora->rowCount(), rows);
}

TEST_F(SessionTest, ACancelAfterTheFirstSeriesKeepsItAndTheUpdateMovesOnlyTheRest) {
    // Four CT series in three studies.
    const std::vector<fs::path> inRange = corpusBetween("20180101", "20180109");
    ASSERT_EQ(inRange.size(), 4u);
    auto arrivals = std::make_shared<Arrivals>();
    std::atomic<SessionManager*> running{nullptr};
    // Pressed while the first series is still being moved: that C-MOVE runs to its end.
    arrivals->onFirstKept = [&running] { running.load()->cancelAll(); };
    auto velora = startVelora(arrivals);
    ASSERT_TRUE(velora);
    running = velora.get();
    const DicomNode node = peers().orthanc().node("ORTHANC");
    MessageLog log;
    search(*velora, node, range("2018-01-01", "2018-01-09"));
    ASSERT_TRUE(log.waitForSessions(1));
    EXPECT_EQ(log.ids(), (std::vector<int>{103, 1, 2, 3, 106, 7, 8, 9, 116, 10, 13, 5, 104, 105}));
    const std::vector<std::string> held = arrivals->snapshot();
    ASSERT_EQ(held.size(), 1u);
    {
        const std::lock_guard<std::mutex> guard(velora->lock());
        ASSERT_EQ(velora->sessions().size(), 1u);
        EXPECT_EQ(velora->sessions()[0]->reportCount(), 1);
        EXPECT_TRUE(velora->sessions()[0]->isRetrieveCancelled());
    }

    AppConfig config;
    config.addNode(&node);
    log.clear();
    LogTail tail;
    EXPECT_EQ(QueueUpdate(*velora, config), 1);
    ASSERT_TRUE(log.waitForSessions(1));
    // The same range again, the held series dropped after the find.
    EXPECT_TRUE(tail.contains("Date range: 20180101-20180109\n")) << tail.text();
    EXPECT_EQ(log.values(106), std::vector<std::intptr_t>{3});
    EXPECT_EQ(log.values(10), (std::vector<std::intptr_t>{1, 2, 3}));
    EXPECT_EQ(log.count(kSessionAdded), 1);
    std::vector<std::string> arrived = arrivals->snapshot();
    EXPECT_EQ(arrived.size(), 4u);
    EXPECT_EQ(std::count(arrived.begin(), arrived.end(), held[0]), 1);
    std::vector<std::string> merged;
    {
        const std::lock_guard<std::mutex> guard(velora->lock());
        ASSERT_EQ(velora->sessions().size(), 1u);
        EXPECT_FALSE(velora->sessions()[0]->isRetrieveCancelled());
        merged = fingerprints(*velora->sessions()[0]);
    }
    velora.reset();
    EXPECT_EQ(merged, expectedFingerprints(arrived, range("2018-01-01", "2018-01-09")));
}

TEST_F(SessionTest, ARetrieveTheNodeRefusesEndsWithTheFailureStatusAndNoResult) {
    struct Case {
        const char* name;
        DicomNode node;
        std::string ownTitle;
        bool ownPortKnown;
        bool destinationUnknown;
    } cases[] = {
        // dcmqrscp takes any calling title but moves only to the titles of its host table.
        {"IMPLICIT", peers().implicitOnly().node("IMPLICIT"), "STRANGER", true, true},
        // Orthanc knows the title, but nobody listens where it sends the reports.
        {"ORTHANC", peers().orthanc().node("ORTHANC"), kOwnTitle, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto arrivals = std::make_shared<Arrivals>();
        auto velora = startVelora(arrivals, c.ownTitle, c.ownPortKnown ? 0 : testsupport::freeTcpPort());
        ASSERT_TRUE(velora);
        MessageLog log;
        LogTail tail;
        search(*velora, c.node, range("2018-01-01", "2018-01-09"));
        ASSERT_TRUE(log.waitForSessions(1));
        EXPECT_EQ(log.ids(), (std::vector<int>{103, 1, 2, 3, 106, 7, 8, 9, 13, 112}));
        const auto failed = log.events<event::MoveFailed>();
        ASSERT_EQ(failed.size(), 1u);
        const auto status = static_cast<Uint16>(failed[0].status);
        EXPECT_EQ(failed[0].statusText, DU_cmoveStatusString(status));
        EXPECT_TRUE(tail.contains(std::string("Move error: ") + DU_cmoveStatusString(status))) << tail.text();
        EventContext context;
        context.ownAeTitle = c.ownTitle;
        context.ownPort = velora->port();
        const std::string text = MoveFailureText(failed[0], context);
        EXPECT_EQ(text.rfind("Retrieving report failed.\n\n", 0), 0u) << text;
        if (c.destinationUnknown) {
            EXPECT_EQ(status, 0xA801);
            EXPECT_EQ(text, "Retrieving report failed.\n\nThe node does not know Velora's AE title (" +
                                std::string(c.ownTitle) + ", port " + std::to_string(velora->port()) +
                                "): add it to the node's modality list.");
        } else {
            EXPECT_NE(status, 0xA801);
            EXPECT_NE(status, 0);
            EXPECT_EQ(text, std::string("Retrieving report failed.\n\n") + DU_cmoveStatusString(status));
        }
        const std::lock_guard<std::mutex> guard(velora->lock());
        EXPECT_TRUE(velora->sessions().empty());
    }
}

TEST_F(SessionTest, TwoSearchesQueuedWhileTheWorkerIsBusyRunInQueueOrder) {
    auto arrivals = std::make_shared<Arrivals>();
    auto velora = startVelora(arrivals);
    ASSERT_TRUE(velora);
    MessageLog log;
    search(*velora, peers().orthanc().node("ORTHANC"), range("2018-01-01", "2018-01-09"));
    ASSERT_TRUE(log.waitFor([](const MessageLog& l) { return l.count(kSessionStart) == 1; }));
    // Two more while the first runs; the last goes to another node.
    search(*velora, peers().implicitOnly().node("IMPLICIT"), range("2013-01-01", "2013-12-31"));
    search(*velora, peers().orthanc().node("ORTHANC2"), range("2016-12-01", "2016-12-31"));
    ASSERT_TRUE(log.waitForSessions(3));
    EXPECT_EQ(log.nodeNames(), (std::vector<std::string>{"ORTHANC", "IMPLICIT", "ORTHANC2"}));
    EXPECT_EQ(log.count(6), 3);
    const std::lock_guard<std::mutex> guard(velora->lock());
    ASSERT_EQ(velora->sessions().size(), 3u);
    EXPECT_EQ(velora->sessions()[0]->criteria().dicomNode(), "ORTHANC");
    EXPECT_EQ(velora->sessions()[1]->criteria().dicomNode(), "IMPLICIT");
    EXPECT_EQ(velora->sessions()[1]->reportCount(),
              static_cast<int>(corpusBetween("20130101", "20131231").size()));
    EXPECT_EQ(velora->sessions()[2]->criteria().dicomNode(), "ORTHANC2");
    EXPECT_EQ(velora->sessions()[2]->reportCount(), 1); // ToshibaPixelMed
}

TEST_F(SessionTest, AnEnhancedSrDoseReportInThePacsIsFoundRetrievedAndKept) {
    // A PACS of its own, holding the GE Optima's CT dose report, an Enhanced SR.
    const int ownPort = testsupport::freeTcpPort();
    OrthancPeer pacs("ORTHANC_QR", kOwnTitle, ownPort);
    std::string error;
    ASSERT_TRUE(pacs.start(error)) << error;
    const fs::path optima = testsupport::otherFile("CT-ESR-GE_Optima.dcm");
    ASSERT_TRUE(pacs.store({optima}, error)) << error;

    auto arrivals = std::make_shared<Arrivals>();
    auto velora = startVelora(arrivals, kOwnTitle, ownPort);
    ASSERT_TRUE(velora);
    MessageLog log;
    LogTail tail;
    search(*velora, pacs.node("PACS"), range("2006-08-23", "2006-08-23"));
    ASSERT_TRUE(log.waitForSessions(1));
    EXPECT_TRUE(tail.contains("dose report in Enhanced SR Storage\n")) << tail.text();
    EXPECT_EQ(arrivals->snapshot(), std::vector<std::string>{nettest::seriesKeyOfFile(optima).seriesUid});
    const std::lock_guard<std::mutex> guard(velora->lock());
    ASSERT_EQ(velora->sessions().size(), 1u);
    const ResultSet& session = *velora->sessions().front();
    ASSERT_EQ(session.reports().size(), 1u);
    const DoseReport& report = *session.reports().front();
    EXPECT_EQ(report.GetJoinedValues(FindAttributeByName("System Name", AnyKind)->GetKey()),
              "Optima CT660||");
    EXPECT_EQ(report.GetJoinedValues(FindAttributeByName("CT Dose Length Product Total", AnyKind)->GetKey()),
              "415.82 mGycm||");
}

TEST_F(SessionTest, ShutdownDuringARetrieveReturnsPromptlyAndLeavesNoThread) {
    const int before = threadCount();
    auto arrivals = std::make_shared<Arrivals>();
    auto velora = startVelora(arrivals);
    ASSERT_TRUE(velora);
    // The query worker, and the storage SCP's accepting and association threads.
    const int running = before + 1 + StorageScp::threadCount();
    for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         threadCount() < running && std::chrono::steady_clock::now() < limit;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(threadCount(), running);
    MessageLog log;
    search(*velora, peers().orthanc().node("ORTHANC"), range("2018-01-01", "2018-12-31"));
    // A second one waits in the queue and must not run.
    search(*velora, peers().orthanc().node("ORTHANC"), range("2013-01-01", "2013-12-31"));
    ASSERT_TRUE(log.waitFor([](const MessageLog& l) { return l.count(10) >= 1; }));
    const auto start = std::chrono::steady_clock::now();
    velora.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // The C-MOVE in progress ends within its time-out, the SCP within its poll.
    EXPECT_LT(took, std::chrono::seconds(kTimeout + 3));
    // A joined thread leaves the process's task list a moment after the join returns.
    for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         threadCount() > before && std::chrono::steady_clock::now() < limit;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadCount(), before);
}

} // namespace
