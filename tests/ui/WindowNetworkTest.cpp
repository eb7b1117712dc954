// The main window against a real Orthanc on 127.0.0.1, driven as a user
// drives it: the node set up and verified in its dialog, a search with a
// date range, a cancelled retrieve and the Update after it, an import with
// a patient-ID criterion.
#include "PeerEnvironment.h"
#include "PeerProcess.h"
#include "SrCorpus.h"
#include "WhenShown.h"

#include "dicom/CSessionWrapper.h"
#include "dicom/SessionManager.h"
#include "dose/DoseDictionary.h"
#include "dose/SrType.h"
#include "model/CtDoseReport.h"
#include "shell/MsgCenter.h"
#include "ui/ProgressWindow.h"
#include "ui/ReportWindow.h"
#include "ui/grid/CVeloraCtrl.h"
#include "ui/nodes/IpAddressEdit.h"
#include "ui/nodes/NodeConfigDialog.h"
#include "ui/prompts/UiPrompts.h"
#include "ui/query/DateEdit.h"
#include "ui/query/QueryCriteriaDialog.h"
#include "workspace/DoseReportFile.h"
#include <QTreeWidget>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the event loop until the condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, int seconds = 90) {
    // The condition is tested before the clock, so one that already holds returns true without
    // running any events, even with no time left.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The seconds are widened to 64 bits before the multiplication; 90 becomes 90000
        // milliseconds.
        if (timer.elapsed() > qint64{seconds} * 1000)
            return false;
        // Timers, queued signals and repaints of the window are delivered here, on the test's own
        // thread. A call handles pending events for up to 20 ms and does not sleep when there are
        // none, so the condition is polled often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Finds the button by its object name. A failed ASSERT returns from this helper alone and marks
// the test as failed; the calling test goes on to its next line.
void click(QDialog& dialog, const char* name) {
    auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

// The text must match an entry exactly, case included. findText gives -1 when there is none, which
// the check turns into a failure naming the text, before setCurrentIndex could clear the
// selection.
void choose(QComboBox* box, const QString& text) {
    ASSERT_NE(box, nullptr);
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box->setCurrentIndex(index);
}

// Joins the values of the current dictionary's attributes into one line, with a tab after each.
// The text therefore depends on the report type selected at the time: two fingerprints can be
// compared only when both were made under the same type.
std::string fingerprint(const DoseReport& report) {
    std::string text;
    for (const DoseAttribute& attribute : CurrentDictionary())
        text += report.GetJoinedValues(attribute.GetKey()) + "\t";
    return text;
}

// Sorted, because two workspaces may hold the same reports in a different order. Equal reports
// stay as separate entries, so comparing two lists also compares how often a report occurs.
std::vector<std::string> fingerprints(SessionManager& workspace) {
    std::vector<std::string> all;
    // Held for the whole walk, so that sessions and their reports do not change under the loops.
    const std::lock_guard guard(workspace.lock());
    for (const auto& session : workspace.sessions())
        for (const auto& report : session->reports())
            all.push_back(fingerprint(*report));
    std::sort(all.begin(), all.end());
    return all;
}

// Collects the UIDs in workspace order and keeps repeats, so a caller can find an event held twice
// by comparing the list's size with that of a set made from it. The values "fake_line" and a
// single blank are not counted as events.
std::vector<std::string> eventUids(SessionManager& workspace) {
    const DoseAttribute* uid = FindAttributeByName("Irradiation Event UID", AnyKind);
    std::vector<std::string> all, lines;
    const std::lock_guard guard(workspace.lock());
    for (const auto& session : workspace.sessions())
        for (const auto& report : session->reports())
            if (report->GetValues(uid->GetKey(), lines))
                for (const std::string& line : lines)
                    if (line != "fake_line" && line != " ")
                        all.push_back(line);
    return all;
}

// Gives each test its own scratch folder, configuration file and window. A test that needs the
// node in its configuration rewrites the file before it opens the window.
class WindowNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEERS();
        SelectSrType(SrType::Ct);
        // The criteria dialog, the prompts and the message centre keep state outside the fixture,
        // so what an earlier test left there is dropped before the window exists.
        QueryCriteriaDialog::forgetLastAccepted();
        UiPrompts::clearQueuedAnswers();
        UiPrompts::setUnattended(true);
        MsgCenter::instance()->clear();
        m_config = (m_dir / "velora_conf.xml").string();
        // The starting configuration knows no node; the import tests use it as it is.
        writeConfig(false);
    }
    void TearDown() override {
        // The window goes first, so a prompt raised while it closes still finds the answers queued
        // for it.
        m_window.reset();
        UiPrompts::clearQueuedAnswers();
    }

    PeerEnvironment& peers() { return PeerEnvironment::instance(); }
    DicomNode orthanc() { return peers().orthanc().node("ORTHANC"); }

    // Writes the whole file anew. With "STRANGER" the text begins <root><Velora_param
    // AE_Title="STRANGER" IP_Port=; without a node the Remote_PACS element is left out altogether.
    void writeConfig(bool withNode, const std::string& ownAeTitle = PeerEnvironment::kOwnAeTitle) {
        std::string text = std::string("<root><Velora_param AE_Title=\"") + ownAeTitle + "\" IP_Port=\"" +
                           std::to_string(peers().ownPort()) + "\" Time_out=\"5\"/>";
        if (withNode)
            text += "<Remote_PACS><ORTHANC AE_Title=\"" + orthanc().aeTitle() +
                    "\" IP_Addr=\"127.0.0.1\" IP_Port=\"" + orthanc().port() + "\"/></Remote_PACS>";
        testsupport::writeFile(m_config, text + "</root>");
    }
    // The fixture owns the window and the reference is good until m_window is reset. A second call
    // would build the new window before the assignment destroys the old one, so a test that wants
    // one after the other resets m_window first.
    ReportWindow& openWindow() {
        ReportWindow::Options options;
        options.configPath = m_config;
        m_window = std::make_unique<ReportWindow>(options);
        m_window->resize(1200, 700);
        m_window->show();
        return *m_window;
    }
    // A search of 2018 on the node, through the query dialog.
    void search(ReportWindow& window) {
        // Armed before the command, because a modal dialog keeps the command from returning until
        // it is closed. The poll timer fires inside the dialog's own event loop, fills it in and
        // presses the button that ends it.
        whenShown<QueryCriteriaDialog>([](QueryCriteriaDialog& dialog) {
            choose(dialog.findChild<QComboBox*>("srType"),
                   QString::fromStdString(GetShortNameOf(SrType::Ct)));
            // The same first and last day as the command line's --study-date-from and
            // --study-date-to, so that both searches can be compared.
            dialog.findChild<DateEdit*>("studyDateFrom")->setDate(CalendarDate{2018, 1, 1});
            dialog.findChild<DateEdit*>("studyDateTo")->setDate(CalendarDate{2018, 12, 31});
            choose(dialog.findChild<QComboBox*>("dicomNode"), QStringLiteral("ORTHANC"));
            // As the command line searches by default.
            dialog.findChild<QCheckBox*>("topogram")->setChecked(true);
            click(dialog, "action");
        });
        window.queryCommand();
    }
    // The text alone is not enough: the window may still be busy or adding rows to the grid. Only
    // the start of the status is compared, since more may follow it, such as the note about a
    // joined result set.
    bool searchCompleted(ReportWindow& window) {
        return window.lastStatusText().startsWith(QStringLiteral("Search completed.")) && !window.isBusy() &&
               !window.isFillingRows();
    }

    // Declared first and so destroyed last: the folder outlives the window that uses the files in
    // it.
    testsupport::ScratchDir m_dir;
    std::string m_config;
    std::unique_ptr<ReportWindow> m_window;
};

TEST_F(WindowNetworkTest, ANodeSetUpInTheDialogIsVerifiedAndSearchedLikeTheCommandLineDoes) {
    // What velora-cli retrieves for the same criteria, before the window takes the own port.
    writeConfig(true);
    const std::string cliOut = (m_dir / "cli.xml").string();
    // Runs to its end before the window is opened, so the two do not compete for the port.
    const auto cli = testsupport::runCommand(
        std::string(VELORA_CLI) + " search ORTHANC --config '" + m_config +
        "' --study-date-from 2018-01-01 --study-date-to 2018-12-31 -o '" + cliOut + "'");
    ASSERT_EQ(cli.status, 0) << cli.out;
    std::vector<std::string> expected;
    {
        // This workspace lives only in the inner block. Its fingerprints are plain strings and
        // outlast it.
        SessionManager fromCli;
        ASSERT_TRUE(ReadDoseReportFile(cliOut, fromCli));
        expected = fingerprints(fromCli);
        MsgCenter::instance()->clear();
    }
    // Without this, a search that found nothing on either side would pass the comparison below.
    ASSERT_FALSE(expected.empty());

    // Takes the node out of the file again, so that the window can know it only through the
    // dialog.
    writeConfig(false);
    ReportWindow& window = openWindow();
    QString verified;
    // The slot keeps the last status text the dialog sent. It writes to a local of the test, which
    // outlives the dialog because nodeConfigCommand returns after Close.
    whenShown<NodeConfigDialog>([this, &verified](NodeConfigDialog& dialog) {
        QObject::connect(&dialog, &NodeConfigDialog::statusText,
                         [&verified](const QString& text) { verified = text; });
        qobject_cast<QPushButton*>(dialog.control(NodeConfigDialog::NewServerId))->click();
        qobject_cast<QLineEdit*>(dialog.control(NodeConfigDialog::NodeNameId))->setText("ORTHANC");
        qobject_cast<QLineEdit*>(dialog.control(NodeConfigDialog::NodeAeTitleId))
            ->setText(QString::fromStdString(orthanc().aeTitle()));
        qobject_cast<IpAddressEdit*>(dialog.control(NodeConfigDialog::NodeIpAddressId))
            ->setAddress("127.0.0.1");
        qobject_cast<QLineEdit*>(dialog.control(NodeConfigDialog::NodePortId))
            ->setText(QString::fromStdString(orthanc().port()));
        // The order matters: the new node is saved, then verified, and the dialog closed last. The
        // status is checked right after the command returns, with no further wait, so the answer
        // has to come before Close.
        qobject_cast<QPushButton*>(dialog.control(NodeConfigDialog::SaveId))->click();
        qobject_cast<QPushButton*>(dialog.control(NodeConfigDialog::VerifyId))->click();
        qobject_cast<QPushButton*>(dialog.control(NodeConfigDialog::CloseId))->click();
    });
    window.nodeConfigCommand();
    EXPECT_EQ(verified, QStringLiteral("Server ( ORTHANC ) is responding."));
    ASSERT_NE(window.config().findNode("ORTHANC"), nullptr);

    search(window);
    ASSERT_TRUE(waitUntil([&] { return searchCompleted(window); })) << window.lastStatusText().toStdString();
    // One grid row is not a report: 12 reports make a rowCount of 13.
    EXPECT_EQ(window.grid()->rowCount() - 1, static_cast<int>(expected.size()));
    // Compares the contents as well as the number, so a report with one differing attribute value
    // fails here.
    EXPECT_EQ(fingerprints(window.workspace()), expected);
    EXPECT_EQ(window.resultList()->topLevelItemCount(), 1);
    EXPECT_TRUE(window.workspace().isModified());
}

TEST_F(WindowNetworkTest, ACancelledRetrieveIsCompletedByUpdateWithEverySeriesOnce) {
    writeConfig(true);
    ReportWindow& window = openWindow();
    // Cancel as soon as the first series has arrived.
    bool cancelled = false;
    // Started before the search so that the first series is not missed. isBusy is asked before the
    // progress window is used, and the flag limits the timer to one click.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!cancelled && window.isBusy() && window.progressWindow()->position() >= 1) {
            cancelled = true;
            window.progressWindow()->findChild<QPushButton*>()->click();
        }
    });
    watch.start();
    search(window);
    // Until the cancelled set has joined the workspace (message 105).
    ASSERT_TRUE(waitUntil([&] {
        return cancelled && !window.isBusy() && !window.isFillingRows() &&
               window.resultList()->topLevelItemCount() == 1;
    }));
    EXPECT_EQ(window.lastStatusText(), QStringLiteral("Retrieving cancelled."));
    // The flag already keeps the timer from clicking again, so the Update below can run to its
    // end.
    watch.stop();
    // Taken after the cancelled set has joined. The later count may be equal to it, when nothing
    // was left to fetch, but not smaller.
    const std::size_t afterCancel = eventUids(window.workspace()).size();

    window.updateCommand();
    // The status still reads "Retrieving cancelled." from before, which does not match, so the
    // wait cannot end on the old text.
    ASSERT_TRUE(waitUntil([&] { return searchCompleted(window); })) << window.lastStatusText().toStdString();
    const std::vector<std::string> events = eventUids(window.workspace());
    EXPECT_GE(events.size(), afterCancel);
    // A set drops repeats: five events with one held twice would give 4 against 5.
    EXPECT_EQ(std::set<std::string>(events.begin(), events.end()).size(), events.size());
    // The update's reports joined the cancelled result set of the node: the status names it.
    EXPECT_EQ(window.resultList()->topLevelItemCount(), 1);
    // The join is told when its message arrives, which may be just after the search's end.
    if (events.size() > afterCancel) {
        EXPECT_TRUE(waitUntil([&] {
            return window.lastStatusText().endsWith(
                QStringLiteral(" Joined to the held result set of ( ORTHANC )."));
        })) << window.lastStatusText().toStdString();
    }

    // A full search in a fresh window holds the same events.
    m_window.reset();
    // The earlier window reference is dead after the reset; from here on only this one may be
    // used.
    ReportWindow& fresh = openWindow();
    search(fresh);
    ASSERT_TRUE(waitUntil([&] { return searchCompleted(fresh); }));
    const std::vector<std::string> all = eventUids(fresh.workspace());
    // Compared as sets because the two windows may have received the events in a different order.
    // That the update brought no repeats was checked above.
    EXPECT_EQ(std::set<std::string>(events.begin(), events.end()),
              std::set<std::string>(all.begin(), all.end()));
}

// Orthanc accepts the association of a caller it does not know and aborts its C-FIND.
TEST_F(WindowNetworkTest, ASearchAbortedByANodeThatDoesNotKnowTheCallerSaysWhatToDo) {
    // The window calls itself STRANGER, and the same title must come back in the message's advice.
    writeConfig(true, "STRANGER");
    ReportWindow& window = openWindow();
    search(window);
    QStringList asked;
    // Each round adds the texts asked since the last one, so none is lost between polls. The wait
    // also guarantees that asked.last() below has an entry to return.
    ASSERT_TRUE(waitUntil([&] {
        asked += UiPrompts::takeAskedTexts();
        return !asked.isEmpty() && !window.isBusy();
    }));
    EXPECT_EQ(asked.last(),
              QStringLiteral("Connection to ( ORTHANC ) aborted!\n\nThe node ended the search: it may not "
                             "know Velora's AE title (STRANGER): add it to the node's modality list."));
    EXPECT_TRUE(window.lastStatusText().startsWith(QStringLiteral("Connection to ( ORTHANC ) aborted!")));
}

TEST_F(WindowNetworkTest, ImportOfTheCorpusKeepsThePatientOfTheCriterion) {
    ReportWindow& window = openWindow();
    QStringList corpus;
    for (const auto& file : testsupport::allRdsrFiles())
        corpus << QString::fromStdString(file.string());
    whenShown<QueryCriteriaDialog>([corpus](QueryCriteriaDialog& dialog) {
        choose(dialog.findChild<QComboBox*>("srType"), QString::fromStdString(GetShortNameOf(SrType::Ct)));
        // The patient of CT-RDSR-GEPixelMed.dcm.
        dialog.findChild<QLineEdit*>("patientId")->setText("10293847");
        // Queued before "select" is pressed: with the prompts unattended, the answer to the file
        // question has to be there when the button asks it.
        UiPrompts::queueFiles(corpus);
        click(dialog, "select");
        click(dialog, "action");
    });
    window.importFiles();
    ASSERT_TRUE(waitUntil([&] { return !window.isFillingRows() && !window.isBusy(); }, 30));
    // The result is not asserted, since the exact comparison below fails with the actual text if
    // the status never came.
    waitUntil([&] { return window.lastStatusText().startsWith("Load SR completed."); }, 10);
    EXPECT_EQ(window.grid()->rowCount() - 1, 1);
    // With 20 files in the corpus the text must say 1 loaded and 19 filtered out: each file is
    // accounted for and none counts as invalid.
    EXPECT_EQ(window.lastStatusText(),
              QStringLiteral("Load SR completed.  [ 1 ] loaded, [ %1 ] filtered out, [ 0 ] invalid.")
                  .arg(corpus.size() - 1));
    EXPECT_TRUE(window.workspace().isModified());
}

TEST_F(WindowNetworkTest, ACancelledImportSaysSoWithWhatItLoaded) {
    ReportWindow& window = openWindow();
    // Enough files that Cancel lands while they are read.
    QStringList files;
    // Lists the same paths 40 times over; 10 files would make 400 entries.
    for (int copy = 0; copy < 40; ++copy)
        for (const auto& file : testsupport::allRdsrFiles())
            files << QString::fromStdString(file.string());
    whenShown<QueryCriteriaDialog>([files](QueryCriteriaDialog& dialog) {
        choose(dialog.findChild<QComboBox*>("srType"), QString::fromStdString(GetShortNameOf(SrType::Ct)));
        UiPrompts::queueFiles(files);
        click(dialog, "select");
        click(dialog, "action");
    });
    bool cancelled = false;
    QTimer watch;
    watch.setInterval(1);
    // Runs while importFiles is still at work, through the events handled during the import. The
    // timer is stopped as soon as that call returns, so a cancel that came too late fails the test
    // at the check of the flag.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!cancelled && window.isBusy() && window.progressWindow()->position() >= 1) {
            cancelled = true;
            window.progressWindow()->findChild<QPushButton*>()->click();
        }
    });
    watch.start();
    window.importFiles();
    watch.stop();
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(waitUntil([&] { return window.lastStatusText().startsWith("Load SR completed."); }, 10));
    const QString status = window.lastStatusText();
    EXPECT_TRUE(status.endsWith(QStringLiteral(", cancelled by the user."))) << status.toStdString();
    // What came before the cancel stays, and the counts say how much that was.
    const int loaded =
        QRegularExpression(QStringLiteral("\\[ (\\d+) \\] loaded")).match(status).captured(1).toInt();
    // Compares two yes-or-no answers: the grid has report rows exactly when the status speaks of
    // loaded ones. Zero loaded is allowed, as the files read before the cancel may all have been
    // filtered out or invalid.
    EXPECT_EQ(window.grid()->rowCount() - 1 > 0, loaded > 0) << status.toStdString();
    QRegularExpressionMatch counts =
        QRegularExpression(
            QStringLiteral("\\[ (\\d+) \\] loaded, \\[ (\\d+) \\] filtered out, \\[ (\\d+) \\] invalid"))
            .match(status);
    ASSERT_TRUE(counts.hasMatch()) << status.toStdString();
    // Shows that the import really stopped early: of 400 files, counts of 20, 4 and 1 add up to
    // 25. Equal sums would mean that all had been read.
    EXPECT_LT(counts.captured(1).toInt() + counts.captured(2).toInt() + counts.captured(3).toInt(),
              files.size());
    // Another import afterwards is not told it was cancelled.
    whenShown<QueryCriteriaDialog>([](QueryCriteriaDialog& dialog) {
        choose(dialog.findChild<QComboBox*>("srType"), QString::fromStdString(GetShortNameOf(SrType::Ct)));
        UiPrompts::queueFiles(
            {QString::fromStdString(testsupport::rdsrFile("CT-RDSR-GEPixelMed.dcm").string())});
        click(dialog, "select");
        click(dialog, "action");
    });
    // Queued ahead of the command, so that a question asked during this second import finds its
    // answer waiting.
    UiPrompts::queueButton(QMessageBox::No);
    window.importFiles();
    ASSERT_TRUE(waitUntil([&] { return window.lastStatusText().startsWith("Load SR completed."); }, 10));
    EXPECT_EQ(window.lastStatusText(),
              QStringLiteral("Load SR completed.  [ 1 ] loaded, [ 0 ] filtered out, [ 0 ] invalid."));
}

// Reports a node sends on its own, as they arrive during a retrieve: a session stands for the
// search and takes every series. Each 500 of them, while the grid repaints a full screen every
// few milliseconds; with changeType the window thread also switches the current report type
// and back between paints, as the column dialog does.
class StorageWhilePaintingTest : public WindowNetworkTest {
protected:
    // Fills the grid, puts a listening session into the workspace, then lets a separate process
    // send the files while a timer repaints. Failed ASSERTs return from here to the test, which
    // does nothing more afterwards.
    void sendWhilePainting(bool changeType) {
        writeConfig(true);
        ReportWindow& window = openWindow();
        // A grid with something to paint: the vendor reports, loaded as dropped.
        QStringList shown;
        for (const auto& file : testsupport::allRdsrFiles())
            shown << QString::fromStdString(file.string());
        window.loadDroppedFiles(shown);
        ASSERT_TRUE(waitUntil([&] { return !window.isFillingRows() && !window.isBusy(); }, 30));
        ASSERT_GT(window.grid()->rowCount(), 1);

        const std::vector<std::string> files =
            generateCorpus((m_dir / "sent").string(), kReports, 20261223u, SrCorpusKind::Ct);
        auto listening = std::make_unique<CSessionWrapper>(SrType::Ct);
        // Empty criteria filter nothing, which is why the filtered count must be 0 at the end.
        listening->setCriteria(QueryCriteria{});
        // enqueue takes over the ownership, so this plain pointer is kept for the checks. It is
        // good as long as the workspace holds the session.
        CSessionWrapper* session = listening.get();
        // Set before the sender starts, because no search has announced the series that are about
        // to arrive.
        window.workspace().setAcceptEverySeries(true);
        {
            // The inner block releases the lock at once; held, further down, takes it again on
            // this same thread.
            const std::lock_guard guard(window.workspace().lock());
            ASSERT_TRUE(window.workspace().enqueue(std::move(listening)));
        }

        // The sender calls itself by Orthanc's AE title and calls Velora by its own, so to the
        // window the reports come from its configured node.
        std::vector<std::string> argv{"storescu",
                                      "-aet",
                                      orthanc().aeTitle(),
                                      "-aec",
                                      PeerEnvironment::kOwnAeTitle,
                                      "-to",
                                      "10",
                                      "-ta",
                                      "10",
                                      "-td",
                                      "10",
                                      "127.0.0.1",
                                      std::to_string(peers().ownPort())};
        argv.insert(argv.end(), files.begin(), files.end());
        testsupport::PeerProcess sender;
        ASSERT_TRUE(sender.start(argv, m_dir.path(), m_dir / "storescu.log")) << sender.error();

        int paints = 0;
        QTimer painter;
        painter.setInterval(2);
        QObject::connect(&painter, &QTimer::timeout, [&] {
            // Even paints run as Mammography and odd ones as ProjectionXray, with CT restored
            // after each, so reports can arrive under a current type that is not their own.
            if (changeType)
                SelectSrType(paints % 2 ? SrType::ProjectionXray : SrType::Mammography);
            // repaint paints before it returns, so the painting happens under the switched type;
            // update would put it off until CT was back.
            window.grid()->viewport()->repaint();
            if (changeType)
                SelectSrType(SrType::Ct);
            ++paints;
        });
        painter.start();
        // Locks anew for each count, so that reports can be added between two polls.
        auto held = [&] {
            const std::lock_guard guard(window.workspace().lock());
            return session->reportCount();
        };
        const bool sent = waitUntil([&] { return !sender.running(); }, 120);
        // The sender's exit does not show that the last report is already in the session, hence a
        // second wait. Both results are kept, so the painter is stopped before an ASSERT can leave
        // the method.
        const bool allHeld = waitUntil([&] { return held() == kReports; }, 30);
        painter.stop();
        ASSERT_TRUE(sent) << sender.output();
        EXPECT_EQ(sender.stop(), 0) << sender.output();
        // "E: " begins an error line in the log of the DCMTK tools, so an error is noticed even
        // when the exit code is 0.
        EXPECT_EQ(sender.output().find("E: "), std::string::npos) << sender.output();
        EXPECT_TRUE(allHeld) << held() << " of " << kReports;
        // The grid was painted all along, not once at the end.
        EXPECT_GT(paints, 20);

        // Held to the end of the method. The painter is stopped and no event loop runs below, so
        // nothing on this thread asks for the lock again.
        const std::lock_guard guard(window.workspace().lock());
        EXPECT_EQ(session->filteredCount(), 0);
        std::set<std::string> patients;
        for (const auto& report : session->reports()) {
            patients.insert(report->GetPatientId());
            // Built as its session's type whatever type was current meanwhile.
            EXPECT_EQ(report->KnownType(), SrType::Ct) << report->GetPatientId();
            // The type a report names and the class it was built as are checked separately, since
            // one could be right without the other.
            EXPECT_NE(dynamic_cast<const CtDoseReport*>(report.get()), nullptr) << report->GetPatientId();
        }
        // 500 different patients mean that no report was stored twice in place of another.
        EXPECT_EQ(patients.size(), static_cast<std::size_t>(kReports));
    }

    static constexpr int kReports = 500;
};

TEST_F(StorageWhilePaintingTest, EveryReportArrivingThroughTheScpIsKeptWhileTheGridRepaints) {
    sendWhilePainting(false);
}

TEST_F(StorageWhilePaintingTest, ReportsAreBuiltAsTheirSessionsTypeWhileTheWindowChangesTheCurrentType) {
    sendWhilePainting(true);
}

// The desktop ends the session while Velora shows a modal box (its port is taken): the program
// ends by itself, with its unsaved work in a recovery copy named in the log.
TEST(WindowProcessTest, AStopSignalWhileAModalBoxIsOpenEndsTheProgramWithItsWorkSaved) {
    testsupport::ScratchDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    // Beside its own copy, the program keeps its configuration, log and recovery copies.
    fs::copy_file(VELORA_GUI, bin / "velora");
    fs::permissions(bin / "velora", fs::perms::owner_all);
    // Holds a port for the whole life of the program so that the program cannot listen on it.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port in the zeroed address is 0, which lets the system pick a free one; getsockname then
    // reads back which it was.
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Converts from network byte order: the bytes 1F 90 are port 8080, while a little-endian
    // machine would read them unconverted as 36895.
    const int port = ntohs(address.sin_port);
    testsupport::writeFile(bin / "velora_conf.xml", "<root><Velora_param AE_Title=\"VELORA\" IP_Port=\"" +
                                                        std::to_string(port) + "\" Time_out=\"5\"/></root>");
    // Two files of dose reports: the second joins the first one's workspace, which is then unsaved.
    std::vector<std::string> files;
    for (const char* name : {"CT-RDSR-GEPixelMed.dcm", "CT-RDSR-Siemens-Multi-1.dcm"}) {
        files.push_back((dir.path() / (std::string(name) + ".xml")).string());
        // The error output is folded into the normal one, so a failed import shows its reason in
        // the assertion.
        const auto made = testsupport::runCommand(std::string(VELORA_CLI) + " import '" +
                                                  testsupport::rdsrFile(name).string() + "' -o '" +
                                                  files.back() + "' 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
    }
    // Its own instance lock and socket, apart from any other Velora of this user.
    const QByteArray previousTmp = qgetenv("TMPDIR");
    // The child inherits the environment as it is when started, so the variable is changed around
    // that call alone. It is put back before the ASSERT on the outcome, which could leave the
    // test.
    qputenv("TMPDIR", QByteArray::fromStdString(dir.path().string()));
    testsupport::PeerProcess velora;
    const bool started =
        velora.start({(bin / "velora").string(), files[0], files[1]}, dir.path(), dir.path() / "velora.out");
    qputenv("TMPDIR", previousTmp);
    ASSERT_TRUE(started) << velora.error();

    const fs::path logFolder = bin / "Log";
    // Reads the log files anew on each call. The error code keeps a folder that does not exist yet
    // from throwing: the text is then empty and the next poll tries again.
    auto logText = [&] {
        std::string text;
        std::error_code error;
        for (fs::directory_iterator it(logFolder, error), end; !error && it != end; it.increment(error))
            text += testsupport::readFile(it->path());
        return text;
    };
    // Waits for the second file, since its joining is what leaves the workspace unsaved. A signal
    // sent earlier might find nothing to recover.
    const bool loaded = waitUntil(
        [&] { return logText().find("Loading file " + files[1] + " ok!") != std::string::npos; }, 30);
    ASSERT_TRUE(loaded) << logText() << velora.output();
    // The box about the port comes up on its own; give it the time to.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A program that had already ended by itself would make the wait after the signal meaningless.
    ASSERT_TRUE(velora.running()) << velora.output();
    ::kill(velora.pid(), SIGTERM);
    EXPECT_TRUE(velora.waitForExit(std::chrono::seconds(20))) << logText();
    ::close(taken);
    const std::string text = logText();
    const std::string marker = "Unsaved changes saved to ";
    const std::size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << text;
    // Takes the rest of the line after the marker. With the marker, 25 characters long, at 100 and
    // the line's end at 160, the path starts at 125 and is 35 characters long.
    const std::string path = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
    EXPECT_EQ(fs::path(path).parent_path(), bin / "Recovery");
    // The log line only names the file; this shows that it exists and holds dose data.
    EXPECT_NE(testsupport::readFile(path).find("<DoseInfo"), std::string::npos);
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which chooses its platform plugin when it is built. With
    // "offscreen" the windows need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives until main returns, since widgets and timers in the tests need an application object.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
