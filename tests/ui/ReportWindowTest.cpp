// The real main window on the offscreen platform: message ids in, status
// texts, captions and enabling out; the file commands on vendor files with
// the prompts answered by the test.
#include "LogTail.h"
#include "TestSupport.h"

#include "dicom/NetworkErrorText.h"
#include "dose/DoseDictionary.h"
#include "dose/SrType.h"
#include "shell/CenterMessage.h"
#include "shell/MsgCenter.h"
#include "ui/ProgressWindow.h"
#include "ui/ReportWindow.h"
#include "ui/grid/CVeloraCtrl.h"
#include "ui/prompts/UiPrompts.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/diutil.h>

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Lets a CenterMessage travel in a QVariant, which the test tables need for their columns. It has
// to stand at global scope, ahead of the first use in addColumn().
Q_DECLARE_METATYPE(CenterMessage)

namespace {

// Gives the path of a sample dose report by file name, as the QString the window's functions take.
QString rdsr(const char* name) {
    return QString::fromStdString(testsupport::rdsrFile(name).string());
}

} // namespace

// Qt Test calls init() and cleanup() around each row of each test, so a test starts with a new
// window, folder and configuration. What survives between tests is global: the selected report
// type, the message center and the queued prompts. Both functions therefore reset these.
class ReportWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::ScratchDir> m_dir;
    // Declared after the folder so that it is destroyed first; the window's configuration file
    // lies in that folder.
    std::unique_ptr<ReportWindow> m_window;

    // Only builds the path, the file need not exist.
    QString scratch(const char* name) const { return QString::fromStdString((*m_dir / name).string()); }
    ReportWindow& window() { return *m_window; }
    // Row 0 of the grid holds the headings, so reports are counted from row 1.
    int rows() { return window().grid()->rowCount() - 1; }
    // Loads files and returns once the outcome is on the status line. The status is emptied first,
    // because the "Load completed." of an earlier drop would otherwise end the wait at once.
    void drop(const QStringList& files) {
        window().setStatusText(QString());
        window().loadDroppedFiles(files);
        QTRY_VERIFY(!window().isFillingRows());
        // The load outcomes come through the message center; none may arrive later.
        QTRY_VERIFY(window().lastStatusText().startsWith(QStringLiteral("Load completed.")));
        // Leaves time for a late message, since callers compare the status text right afterwards
        // and a second outcome would replace it.
        QTest::qWait(100);
    }
    QString gridText(int row, int column) {
        return QString::fromStdString(window().grid()->itemText(row, column));
    }

private slots:
    // The type is selected before the window is built, and old messages are removed before there
    // is a window to receive them.
    void init() {
        SelectSrType(SrType::Ct);
        MsgCenter::instance()->clear();
        UiPrompts::clearQueuedAnswers();
        UiPrompts::setUnattended(true);
        m_dir = std::make_unique<testsupport::ScratchDir>();
        // The export's private folder goes below the scratch folder.
        const std::filesystem::path runtime = *m_dir / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
        ReportWindow::Options options;
        options.configPath = (*m_dir / "velora_conf.xml").string();
        // The window runs without its network side; the tests hand it the messages that a session
        // would send.
        options.startNetwork = false;
        options.exportProgram = QStringLiteral(VELORA_CLI);
        m_window = std::make_unique<ReportWindow>(options);
        m_window->resize(1200, 700);
        m_window->show();
    }
    // The window goes first, while its folder still exists. A queued answer left over means that
    // an expected prompt was not shown, which fails the test. That check returns early when it
    // fails, which is why init() clears the same state again.
    void cleanup() {
        m_window.reset();
        QVERIFY2(!UiPrompts::hasQueuedAnswers(), "an answer was queued for a prompt that never came");
        UiPrompts::clearQueuedAnswers();
        MsgCenter::instance()->clear();
        m_dir.reset();
    }

    // Row names start with the message number. An empty caption means that the caption is not
    // compared for that message.
    void messagesSetStatusAndCaption_data() {
        QTest::addColumn<CenterMessage>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("caption");
        // Wraps the payload in a CenterMessage and returns the row, so the expected texts can be
        // streamed onto it.
        auto row = [](const char* name, CenterPayload event) -> QTestData& {
            return QTest::newRow(name) << CenterMessage{std::move(event)};
        };
        row("1", event::FindNetworkStart{}) << "Initializing network..."
                                            << "Initializing network...";
        row("2", event::FindConnecting{}) << "Connecting to server ( PACS )..."
                                          << "Connecting to server ( PACS )...";
        row("3", event::FindStart{}) << ""
                                     << "Searching dose report...";
        row("6", event::RetrieveCompleted{3, 1}) << "Search completed.   [ 3 ] retrieved, [ 1 ] filtered out."
                                                 << "";
        // No longer cut to 16 bits.
        row("6 large", event::RetrieveCompleted{70000, 65536})
            << "Search completed.   [ 70000 ] retrieved, [ 65536 ] filtered out."
            << "";
        row("8", event::MoveConnecting{}) << "Requesting server move association..."
                                          << "Requesting Move association...";
        row("9", event::RetrieveStart{}) << "Retrieving report..."
                                         << "Retrieving dose report from ( PACS )...";
        row("10", event::Progress{5}) << "Retrieving dose report 5 ok!"
                                      << "";
        row("11", event::SaveProgress{21}) << "Saving dose report 21 successful!"
                                           << "";
        row("5", event::RetrieveCancelled{}) << "Retrieving cancelled."
                                             << "";
        row("101", event::MergeStart{}) << "Parsing dose report..."
                                        << "Merging dose report...";
        event::MergeCompleted merged;
        merged.loaded = 4;
        merged.filtered = 2;
        row("107", merged) << "Merge completed. [ 4 ] merged, [ 2 ] filtered out."
                           << "";
        event::LoadCompleted loaded;
        loaded.loaded = 7;
        row("108", loaded) << "Load completed. [ 7 ] loaded, [ 0 ] filtered out."
                           << "";
        // Changes the object of the row above. That row keeps its values because the lambda took a
        // copy. Duplicates, invalid files and the cancellation add their parts to the text only
        // when set.
        loaded.duplicates = 2;
        loaded.invalid = 1;
        loaded.cancelled = true;
        row("108 more", loaded) << "Load completed. [ 7 ] loaded, [ 0 ] filtered out, [ 2 ] duplicates, [ 1 "
                                   "] invalid, cancelled by the user."
                                << "";
        // The values are loaded, filtered out, invalid and cancelled, in that order.
        row("114 cancelled", event::ImportCompleted{5, 2, 3, true})
            << "Load SR completed.  [ 5 ] loaded, [ 2 ] filtered out, [ 3 ] invalid, cancelled by the user."
            << "";
    }
    void messagesSetStatusAndCaption() {
        QFETCH(CenterMessage, message);
        QFETCH(QString, status);
        QFETCH(QString, caption);
        // The session start makes the window busy and supplies the node name that texts such as
        // "Connecting to server ( PACS )..." quote. The session's end below must release the
        // window again.
        window().onCenterMessage({event::SessionStart{"PACS"}});
        QVERIFY(window().isBusy());
        window().onCenterMessage(message);
        QCOMPARE(window().lastStatusText(), status);
        QCOMPARE(window().statusPane(4), status);
        if (!caption.isEmpty()) {
            QCOMPARE(window().progressWindow()->windowTitle(), caption);
            // Inside the window as well, whole.
            QCOMPARE(window().progressWindow()->stageText(), caption);
        }
        QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
        window().onCenterMessage({event::SessionDone{}});
        QVERIFY(!window().isBusy());
    }

    void busyDisablesEveryCommandButExit() {
        // With a report loaded these commands are enabled. Checking that first gives the later
        // "disabled" its meaning, as an empty window might disable some of them anyway.
        drop({rdsr("CT-RDSR-Siemens-Multi-1.dcm")});
        QVERIFY(window().action(ReportWindow::SaveToXml)->isEnabled());
        QVERIFY(window().action(ReportWindow::OpenFile)->isEnabled());
        QVERIFY(window().action(ReportWindow::Query)->isEnabled());
        QVERIFY(window().action(ReportWindow::ExportToExcel)->isEnabled());
        window().onCenterMessage({event::FileOperationStart{}});
        for (auto command :
             {ReportWindow::OpenFile, ReportWindow::SaveToXml, ReportWindow::CloseFile,
              ReportWindow::MergeFile, ReportWindow::Help, ReportWindow::About, ReportWindow::DeleteItem})
            QVERIFY2(!window().action(command)->isEnabled(), qPrintable(window().action(command)->text()));
        // Exit must stay usable, or a hanging operation could not be left.
        QVERIFY(window().action(ReportWindow::Exit)->isEnabled());
        // A file dropped while busy is ignored.
        window().loadDroppedFiles({rdsr("CT-RDSR-GEPixelMed.dcm")});
        QCOMPARE(rows(), 1);
        window().onCenterMessage({event::ProgressEnd{}});
        QVERIFY(window().action(ReportWindow::SaveToXml)->isEnabled());
    }

    void emptyWindowSaysWhereToStartAndProgressKeepsExit() {
        QVERIFY(window().startHint()->isVisible());
        QVERIFY(window().startHint()->text().contains(QString::fromUtf8("File \u25B8 Import files\u2026")));
        drop({rdsr("CT-RDSR-GEPixelMed.dcm")});
        QVERIFY(!window().startHint()->isVisible());
        // Closing the report brings the hint back, so it follows the content and is not shown just
        // once.
        window().closeReport();
        QVERIFY(window().startHint()->isVisible());
        // Ctrl+Q reaches Exit from the progress window.
        window().showProgress(QString());
        QVERIFY(window().progressWindow()->actions().contains(window().action(ReportWindow::Exit)));
        QCOMPARE(window().action(ReportWindow::Exit)->shortcut(), QKeySequence(QKeySequence::Quit));
        window().hideProgress();
        // Query has its own access key; Update is for result sets from a node only.
        QCOMPARE(window().action(ReportWindow::Query)->text(), QStringLiteral("&Query..."));
        drop({rdsr("CT-RDSR-GEPixelMed.dcm")});
        // The rows came from a file and not from a node, so there is nothing to query again.
        QVERIFY(!window().action(ReportWindow::Update)->isEnabled());
    }

    // An estimate of 10 with 3 done reads 30 %. After the cancellation the count of 4 must be
    // dropped: status and position stay at 3.
    void countsAfterCancelChangeNothing() {
        window().onCenterMessage({event::FileOperationStart{}});
        window().onCenterMessage({event::WorkEstimate{10}});
        window().onCenterMessage({event::Progress{3}});
        QCOMPARE(window().progressWindow()->percentText(), QStringLiteral("30 %"));
        window().workspace().cancelAll();
        window().onCenterMessage({event::Progress{4}});
        QCOMPARE(window().lastStatusText(), QStringLiteral("Retrieving dose report 3 ok!"));
        QCOMPARE(window().progressWindow()->position(), 3);
        window().onCenterMessage({event::ProgressEnd{}});
    }

    // A long find shows how much it found so far, in the window and not only its caption.
    void findCountsShowInTheStage() {
        window().onCenterMessage({event::SessionStart{"PACS"}});
        window().onCenterMessage({event::FindStart{}});
        // The counts are running totals, not increments: 1 followed by 2 shows 2 studies, not 3.
        window().onCenterMessage({event::StudiesFound{1}});
        window().onCenterMessage({event::StudiesFound{2}});
        QCOMPARE(window().progressWindow()->stageText(),
                 QStringLiteral("Searching dose report... [ 2 ] studies found"));
        window().onCenterMessage({event::SeriesFound{2, 3}});
        const QString both = QStringLiteral("Searching dose report... [ 2 ] studies, [ 3 ] SR series found");
        QCOMPARE(window().progressWindow()->stageText(), both);
        QCOMPARE(window().progressWindow()->windowTitle(), both);
        QVERIFY(window().lastStatusText().isEmpty());
        // After the cancellation a further count (4 series) leaves the text at 3.
        window().workspace().cancelAll();
        window().onCenterMessage({event::SeriesFound{2, 4}});
        QCOMPARE(window().progressWindow()->stageText(), both);
        window().onCenterMessage({event::SessionDone{}});
    }

    // withProgress decides whether a progress window for the node PACS is open when the message
    // arrives. The same message 14 then names the server or leaves it out.
    void outcomeMessagesShowBoxes_data() {
        QTest::addColumn<CenterMessage>("message");
        QTest::addColumn<bool>("withProgress");
        QTest::addColumn<QString>("text");
        auto row = [](const char* name, CenterPayload event) -> QTestData& {
            return QTest::newRow(name) << CenterMessage{std::move(event)};
        };
        row("14 without progress", event::NoReportFound{}) << false << "Report not found.";
        row("14 from a node", event::NoReportFound{}) << true << "Report not found on server ( PACS ).";
        row("15 from a node", event::NoNewReportFound{})
            << true << "New report not found on server ( PACS ).";
        // Status 0xA801 has a text of its own that tells the user what to set up on the node. The
        // next row's status shows the DCMTK description carried in the message.
        row("112 AE title", event::MoveFailed{0xA801, DU_cmoveStatusString(0xA801)})
            << true
            << "Retrieving report failed.\n\nThe node does not know Velora's AE title "
               "(Velora, port 5104): add it to the node's modality list.";
        row("112 other", event::MoveFailed{0xA701, DU_cmoveStatusString(0xA701)})
            << true << "Retrieving report failed.\n\nRefused: OutOfResourcesNumberOfMatches";
        row("111", event::PortInUse{5104})
            << false << "Velora IP port ( 5104 ) already in use.\nPlease use another one!";
    }
    void outcomeMessagesShowBoxes() {
        QFETCH(CenterMessage, message);
        QFETCH(bool, withProgress);
        QFETCH(QString, text);
        if (withProgress)
            window().showProgress(QStringLiteral("PACS"));
        // The answer is queued before the message is sent, since the box is handled inside
        // onCenterMessage().
        UiPrompts::queueButton(QMessageBox::Ok);
        // The port in use is followed by the node configuration dialog.
        const auto dialogShown = closeNextModal();
        window().onCenterMessage(message);
        QCOMPARE(*dialogShown, message.id() == CenterEvent::PortInUse);
        QCOMPARE(UiPrompts::takeAskedTexts().value(0), text);
        QCOMPARE(window().lastStatusText(), text);
        // The status line keeps one line; the whole text is its tooltip.
        QCOMPARE(window().statusPane(4), QString(text).replace("\n\n", " ").replace("\n", " "));
        QCOMPARE(window().findChild<QLabel*>("statusPane4")->toolTip(), text);
        window().hideProgress();
    }

    void networkFailureLogsSettingsAndNames() {
        LogTail log;
        window().showProgress(QStringLiteral("PACS"));
        // A normal condition is logged and ends the busy state but shows no box. The rejected
        // association below does show one.
        window().onCenterMessage({NetworkFailureOf(EC_Normal)});
        QVERIFY(!window().isBusy());
        QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
        QVERIFY(log.contains("Error:0000:0000 Normal!\n\n\n"));
        QVERIFY(log.contains("[ Velora AE title:\t\tVelora\t\t]\n[ Velora IP port:\t\t5104\t\t]\n"));

        // The first message closed the progress window, so it is opened again to supply the server
        // name for the text.
        window().showProgress(QStringLiteral("PACS"));
        UiPrompts::queueButton(QMessageBox::Ok);
        window().onCenterMessage({NetworkFailureOf(DUL_ASSOCIATIONREJECTED)});
        QCOMPARE(UiPrompts::takeAskedTexts(),
                 QStringList{"The connection is rejected by the server ( PACS ).\n Please check your "
                             "DICOM node configuration. "});
    }

    void queuedMessagesArriveInOrderOnce() {
        event::LoadCompleted loaded;
        loaded.loaded = 1;
        event::MergeCompleted merged;
        merged.loaded = 2;
        // Posted messages reach the window through the event loop and not within the call, hence
        // the waiting comparison. The last one in the queue decides the text, so 2 merged reports
        // must be what remains.
        MsgCenter::instance()->post(loaded);
        MsgCenter::instance()->post(merged);
        QTRY_COMPARE(window().lastStatusText(),
                     QStringLiteral("Merge completed. [ 2 ] merged, [ 0 ] filtered out."));
        // Nothing is delivered twice: a later message replaces the text for good.
        MsgCenter::instance()->post(event::RetrieveCancelled{});
        QTRY_COMPARE(window().lastStatusText(), QStringLiteral("Retrieving cancelled."));
        // Gives a repeated delivery the chance to show: one of the earlier texts would then
        // replace "Retrieving cancelled.".
        QTest::qWait(50);
        QCOMPARE(window().lastStatusText(), QStringLiteral("Retrieving cancelled."));
    }

    void importOutcomeIsShown() {
        window().onCenterMessage({event::ImportCompleted{5, 2, 3, false}});
        QCOMPARE(window().lastStatusText(),
                 QStringLiteral("Load SR completed.  [ 5 ] loaded, [ 2 ] filtered out, [ 3 ] invalid."));
    }

    // The heading gets a unit only if the values of the column agree on it. DLP has "mGy.cm" and
    // "mGycm", which count as one unit; the CTDIvol mixes mGy with Gy, and one KVP has no unit, so
    // those two headings stay bare.
    void columnHeadingsNameTheUnitTheirValuesShare() {
        // Two spellings of one unit; a unit and another of its dimension; a value without its unit.
        const std::string file = (*m_dir / "units.xml").string();
        testsupport::writeFile(file,
                               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria "
                               "Procedure_reported=\"Computed Tomography X-ray\" Version=\"2\">"
                               "<DoseInfo PatientID=\"P1\"><CT_Acquisition Irradiation_Event_UID=\"1.1\" "
                               "Mean_CTDIvol=\"12.5 mGy\" DLP=\"300 mGy.cm\" KVP=\"120 kV\"/></DoseInfo>"
                               "<DoseInfo PatientID=\"P2\"><CT_Acquisition Irradiation_Event_UID=\"2.1\" "
                               "Mean_CTDIvol=\"0.01 Gy\" DLP=\"200 mGycm\" KVP=\"100\"/></DoseInfo>"
                               "</Query_Criteria></root>");
        window().loadDroppedFiles({QString::fromStdString(file)});
        QTRY_VERIFY(!window().isFillingRows());
        QCOMPARE(rows(), 2);
        auto heading = [&](const char* label) { return gridText(0, columnOf(label)); };
        // The literal is split after \xB7 because a hex escape takes all hex digits that follow,
        // and the c of "cm" is one.
        QCOMPARE(heading("DLP"), QString::fromUtf8("DLP (mGy\xC2\xB7"
                                                   "cm)"));
        QCOMPARE(heading("Mean CTDIvol"), QStringLiteral("Mean CTDIvol"));
        QCOMPARE(heading("KVP"), QStringLiteral("KVP"));
        QCOMPARE(heading("PatientID"), QStringLiteral("PatientID"));
        // The cells show each value as stored.
        QCOMPARE(gridText(2, columnOf("DLP")), QStringLiteral("200 mGycm||"));
        QCOMPARE(gridText(2, columnOf("Mean CTDIvol")), QStringLiteral("0.01 Gy||"));
        // A heading never cuts its unit.
        const QFontMetrics metrics(window().grid()->font());
        // The text measured includes the unit, so the column must have been widened for the
        // heading as shown, not for the bare label.
        QVERIFY(window().grid()->columnWidth(columnOf("DLP")) >= metrics.horizontalAdvance(heading("DLP")));
        window().closeReport();
    }

    void aHeadingNamesAUnitOnlyWhenEveryValueReadsAsANumberInIt() {
        const char* const shared = "DLP (mGy\xC2\xB7"
                                   "cm)";
        // Each case puts one value next to a fixed "300 mGy.cm" and names the heading expected.
        // Extra blanks, an exponent or a bare decimal point still read as a number. An overflowing
        // 1e999, stray characters, another unit or a missing blank before the unit remove the unit
        // from the heading.
        const struct {
            const char* second;
            const char* heading;
        } cases[] = {
            {"200  mGy.cm ", shared}, {"2.5e2 mGy.cm", shared}, {"+.5 mGy.cm", shared},
            {"-5. mGy.cm", shared},   {"1e999 mGy.cm", "DLP"},  {"x300 mGy.cm", "DLP"},
            {"3 0 mGy.cm", "DLP"},    {"300 Gy.cm", "DLP"},     {"300 mGy.cm / 2", "DLP"},
            {"300 mmGy.cm", "DLP"},   {"300mGy.cm", "DLP"},
        };
        const std::string file = (*m_dir / "unit-cases.xml").string();
        for (const auto& c : cases) {
            testsupport::writeFile(
                file,
                std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria "
                            "Procedure_reported=\"Computed Tomography X-ray\" Version=\"2\">"
                            "<DoseInfo PatientID=\"P1\"><CT_Acquisition Irradiation_Event_UID=\"1.1\" "
                            "DLP=\"300 mGy.cm\"/><CT_Acquisition Irradiation_Event_UID=\"1.2\" DLP=\"") +
                    c.second + "\"/></DoseInfo></Query_Criteria></root>");
            window().loadDroppedFiles({QString::fromStdString(file)});
            QTRY_VERIFY(!window().isFillingRows());
            // Both acquisitions belong to one report, so there is one row whose cells have two
            // lines.
            QCOMPARE(rows(), 1);
            QCOMPARE(window().grid()->rowLineCount(1), 2);
            // The message is the tested value, because a plain comparison would not tell which
            // case of the loop failed.
            QVERIFY2(gridText(0, columnOf("DLP")) == QString::fromUtf8(c.heading), c.second);
            window().closeReport();
        }
    }

    // A thousand reports give the first column a four-digit number, which a width chosen for few
    // rows would cut.
    void rowNumberColumnFitsTheLargestNumber() {
        std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria "
                           "Procedure_reported=\"Computed Tomography X-ray\" Version=\"2\">";
        for (int i = 1; i <= 1000; ++i)
            file += "<DoseInfo PatientID=\"P" + std::to_string(i) +
                    "\"><CT_Acquisition Irradiation_Event_UID=\"1." + std::to_string(i) +
                    "\" DLP=\"1 mGy.cm\"/></DoseInfo>";
        file += "</Query_Criteria></root>";
        testsupport::writeFile((*m_dir / "thousand.xml").string(), file);
        drop({scratch("thousand.xml")});
        QCOMPARE(rows(), 1000);
        QCOMPARE(gridText(1000, 0), QStringLiteral("1000"));
        const QFontMetrics metrics(window().grid()->font());
        // The number, its margins and the cell's raised edges.
        QVERIFY(window().grid()->columnWidth(0) >=
                metrics.horizontalAdvance(QStringLiteral("1000")) + 2 * window().grid()->cellMargin() + 3);
    }

    // Follows one workspace through its life: drop, save, refuse to overwrite, close, reopen. The
    // later steps use the file written by the earlier ones, so their order matters.
    void droppedFilesSaveCloseOpenAndTitle() {
        drop({rdsr("CT-RDSR-Siemens-Multi-1.dcm"), rdsr("CT-RDSR-GEPixelMed.dcm"),
              rdsr("CT-RDSR-Toshiba_DoseCheck.dcm")});
        QCOMPARE(rows(), 3);
        QCOMPARE(window().statusPane(1), QStringLiteral("Total: 3"));
        QCOMPARE(window().statusPane(3), QStringLiteral("Type: Computed Tomography"));
        QCOMPARE(window().resultList()->topLevelItemCount(), 1);
        QCOMPARE(window().resultList()->topLevelItem(0)->text(0), QStringLiteral(" "));
        // An import has no study date range: today is no criterion.
        QCOMPARE(window().resultList()->topLevelItem(0)->text(2), QString());
        // Dropped files join the document without renaming it.
        QCOMPARE(window().windowTitle(), QStringLiteral("Velora"));
        QCOMPARE(window().lastStatusText(),
                 QStringLiteral("Load completed. [ 3 ] loaded, [ 0 ] filtered out."));
        // Row numbers, and the multi-value cells of the grid (GEPixelMed has two acquisitions).
        QCOMPARE(gridText(2, 0), QStringLiteral("2"));
        const int dlp = columnOf("DLP");
        // The two acquisitions of one report share a cell, each value ending in "||", and the row
        // is two lines high to match.
        QCOMPARE(gridText(2, dlp), QStringLiteral("475.04 mGy.cm||111.30 mGy.cm||"));
        QCOMPARE(window().grid()->rowLineCount(2), 2);
        QCOMPARE(gridText(0, dlp), QString::fromUtf8("DLP (mGy\xC2\xB7"
                                                     "cm)"));
        // The first fill sizes the columns to their values: the longest DLP and study UID show whole.
        const QFontMetrics metrics(window().grid()->font());
        QVERIFY(window().grid()->columnWidth(dlp) >= metrics.horizontalAdvance("475.04 mGy.cm"));
        const int uid = columnOf("StudyInstanceUID");
        QVERIFY(uid > 0);
        // A column need not grow without limit: it must show the UID whole or take at least a
        // third of the visible width, whichever is smaller. The separators are removed before
        // measuring because the measured text is the value alone.
        for (int row = 1; row <= 3; ++row)
            QVERIFY2(window().grid()->columnWidth(uid) >=
                         std::min(metrics.horizontalAdvance(gridText(row, uid).remove("||")),
                                  window().grid()->viewport()->width() / 3),
                     qPrintable(gridText(row, uid)));
        QCOMPARE(gridText(0, columnOf("Mean CTDIvol")), QStringLiteral("Mean CTDIvol (mGy)"));

        // Save: the extension is added, the title names the file.
        UiPrompts::queueFiles({scratch("report")});
        QVERIFY(window().saveCommand());
        QVERIFY(QFile::exists(scratch("report.xml")));
        QCOMPARE(window().windowTitle(), "Velora - [ " + scratch("report.xml") + " ]");
        QCOMPARE(window().lastStatusText(),
                 QStringLiteral("Save dose report complete!    File name:  report.xml"));

        // Saving to a name that exists asks before replacing; No keeps it.
        UiPrompts::queueFiles({scratch("report.xml")});
        UiPrompts::queueButton(QMessageBox::No);
        QVERIFY(!window().saveCommand());
        QCOMPARE(
            UiPrompts::takeAskedTexts().last(),
            QStringLiteral("The file report.xml already exists. Do you want to replace the existing file?"));

        window().closeCommand();
        QCOMPARE(rows(), 0);
        QCOMPARE(window().windowTitle(), QStringLiteral("Velora"));
        QCOMPARE(window().lastStatusText(), QStringLiteral("Report is closed."));
        QCOMPARE(window().resultList()->topLevelItemCount(), 0);
        // Close on an empty workspace does nothing at all.
        window().setStatusText(QStringLiteral("untouched"));
        window().closeCommand();
        QCOMPARE(window().lastStatusText(), QStringLiteral("untouched"));

        UiPrompts::queueFiles({scratch("report.xml")});
        window().openFile();
        QTRY_VERIFY(!window().isFillingRows());
        QCOMPARE(rows(), 3);
        QCOMPARE(gridText(2, dlp), QStringLiteral("475.04 mGy.cm||111.30 mGy.cm||"));
        QCOMPARE(window().windowTitle(), "Velora - [ " + scratch("report.xml") + " ]");
        // Posted through the message center: the listener delivers it.
        QTRY_COMPARE(window().lastStatusText(),
                     QStringLiteral("Load completed. [ 3 ] loaded, [ 0 ] filtered out."));
        // Loading alone does not count as a change, or closing right after opening would ask to
        // save.
        QVERIFY(!window().workspace().isModified());
    }

    void saveQuestionGuardsModifiedWork() {
        drop({rdsr("CT-RDSR-Siemens-Multi-1.dcm")});
        window().workspace().setModified();
        // The title is refreshed by hand, since the flag was set directly on the workspace and not
        // by a command of the window.
        window().updateTitle();
        QVERIFY(window().windowTitle().endsWith(QStringLiteral(" *") + " ]"));
        // Yes, then Cancel in the file dialog: the command stops, nothing changes.
        UiPrompts::queueButton(QMessageBox::Yes);
        // An empty list stands for a cancelled file dialog.
        UiPrompts::queueFiles({});
        window().closeCommand();
        QCOMPARE(rows(), 1);
        // Cancel keeps everything too; No closes without saving.
        UiPrompts::queueButton(QMessageBox::Cancel);
        window().closeCommand();
        QCOMPARE(rows(), 1);
        UiPrompts::queueButton(QMessageBox::No);
        window().closeCommand();
        QCOMPARE(rows(), 0);
        // One question for each of the three attempts: Yes without a file, Cancel and No.
        QVERIFY(UiPrompts::takeAskedTexts().count(QStringLiteral("Do you want to save dose report?")) == 3);
    }

    // Four attempts are made to close the window, each ending differently. The exit event of the
    // workspace may be set only by the last one, because it tells background work to end for good.
    void closingTheWindow() {
        drop({rdsr("CT-RDSR-Siemens-Multi-1.dcm")});
        window().workspace().setModified();
        // Busy: the close request is ignored.
        window().showProgress(QString());
        QVERIFY(!window().close());
        window().hideProgress();
        // Cancel keeps it open; so does Yes whose save is cancelled.
        UiPrompts::queueButton(QMessageBox::Cancel);
        QVERIFY(!window().close());
        UiPrompts::queueButton(QMessageBox::Yes);
        UiPrompts::queueFiles({});
        QVERIFY(!window().close());
        QVERIFY(!window().workspace().exitEvent().isSet());
        // Yes with the save done closes it.
        UiPrompts::queueButton(QMessageBox::Yes);
        UiPrompts::queueFiles({scratch("closed.xml")});
        QVERIFY(window().close());
        QVERIFY(QFile::exists(scratch("closed.xml")));
        QVERIFY(window().workspace().exitEvent().isSet());
        // Three questions for four attempts: the attempt made while busy is turned down without
        // asking.
        QCOMPARE(UiPrompts::takeAskedTexts().count(QStringLiteral("Do you want to save dose report?")), 3);
    }

    // Every command that would drop unsaved reports keeps them when the save
    // question's Yes does not end in a saved file, or its own dialog is cancelled.
    void unsavedWorkSurvives_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("saveTo"); // empty: the file dialog is cancelled
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        // The path lies in a folder that does not exist, so the save starts but cannot write its
        // file.
        const QString failing = QStringLiteral("no/such/folder/r.xml");
        QTest::newRow("close, save cancelled")
            << int(ReportWindow::CloseFile) << "" << int(QMessageBox::Yes) << false;
        QTest::newRow("close, save failed")
            << int(ReportWindow::CloseFile) << failing << int(QMessageBox::Yes) << false;
        QTest::newRow("open, save cancelled")
            << int(ReportWindow::OpenFile) << "" << int(QMessageBox::Yes) << false;
        QTest::newRow("open, save failed")
            << int(ReportWindow::OpenFile) << failing << int(QMessageBox::Yes) << false;
        QTest::newRow("exit, save cancelled")
            << int(ReportWindow::Exit) << "" << int(QMessageBox::Yes) << false;
        QTest::newRow("exit, save failed")
            << int(ReportWindow::Exit) << failing << int(QMessageBox::Yes) << false;
        QTest::newRow("exit, cancel") << int(ReportWindow::Exit) << "" << int(QMessageBox::Cancel) << false;
        // The only row in which the window closes: No gives up the changes on purpose.
        QTest::newRow("exit, no") << int(ReportWindow::Exit) << "" << int(QMessageBox::No) << true;
        QTest::newRow("query, save cancelled")
            << int(ReportWindow::Query) << "" << int(QMessageBox::Yes) << false;
        QTest::newRow("query, no, dialog cancelled")
            << int(ReportWindow::Query) << "" << int(QMessageBox::No) << false;
    }
    void unsavedWorkSurvives() {
        QFETCH(int, command);
        QFETCH(QString, saveTo);
        QFETCH(int, answer);
        QFETCH(bool, closes);
        drop({rdsr("CT-RDSR-Siemens-Multi-1.dcm")});
        window().workspace().setModified();
        UiPrompts::queueButton(static_cast<QMessageBox::StandardButton>(answer));
        if (answer == QMessageBox::Yes)
            UiPrompts::queueFiles({saveTo.isEmpty() ? QString() : scratch(qPrintable(saveTo))});
        // Query's own dialog (the node or the criteria dialog) is cancelled.
        const auto dialogShown = closeNextModal();
        window().action(static_cast<ReportWindow::Command>(command))->trigger();
        QCOMPARE(UiPrompts::takeAskedTexts().value(0), QStringLiteral("Do you want to save dose report?"));
        // Query reaches its own dialog only after No. After Yes with a failed save it must stop
        // before that.
        QCOMPARE(*dialogShown, command == ReportWindow::Query && answer == QMessageBox::No);
        QCOMPARE(window().isVisible(), !closes);
        if (closes)
            return;
        QCOMPARE(rows(), 1);
        QVERIFY(window().workspace().isModified());
    }

    void stopSignalRejectsDialogsAndSavesARecoveryCopy() {
        drop({rdsr("CT-RDSR-GEPixelMed.dcm")});
        window().workspace().setModified();
        LogTail log;
        // The stop arrives while a modal dialog waits for the user.
        auto* stopper = new QTimer(m_window.get());
        stopper->setSingleShot(true);
        connect(stopper, &QTimer::timeout, m_window.get(), [this] {
            QVERIFY(QApplication::activeModalWidget() != nullptr);
            window().stopRequested();
        });
        stopper->start(50);
        // Returns only because stopRequested() rejects the dialog; nothing else in the test closes
        // it.
        window().columnConfigCommand();
        QTRY_VERIFY(!window().isVisible());
        QVERIFY(window().workspace().exitEvent().isSet());
        const std::string text = log.text();
        const std::string marker = "Unsaved changes saved to ";
        const std::size_t at = text.find(marker);
        QVERIFY2(at != std::string::npos, text.c_str());
        // The path runs from the end of the marker to the end of that log line.
        const std::string path = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
        QVERIFY2(path.find("/Recovery/velora_recovery_") != std::string::npos, path.c_str());
        const std::string saved = testsupport::readFile(path);
        // Removed as soon as it has been read and before the contents are checked, as a failing
        // check leaves the function and the copy would remain.
        std::filesystem::remove(path);
        QVERIFY(saved.find("Query_Criteria") != std::string::npos);
        QVERIFY(saved.find("DoseInfo") != std::string::npos);
        // Prompts asked while stopping are refused without waiting for anyone.
        QCOMPARE(UiPrompts::message(nullptr, QMessageBox::Question, QStringLiteral("?"),
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel),
                 QMessageBox::Cancel);
    }

    // While busy, Exit asks whether to quit, and No keeps the window. Once idle, the same command
    // goes to the save question instead, where No means closing without saving.
    void exitAsksOnlyWhileBusy() {
        drop({rdsr("CT-RDSR-Siemens-Multi-1.dcm")});
        window().workspace().setModified();
        window().showProgress(QString());
        UiPrompts::queueButton(QMessageBox::No);
        window().action(ReportWindow::Exit)->trigger();
        QVERIFY(window().isVisible());
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{"Do you want to quit?"});
        window().hideProgress();
        // Unsaved changes: Exit asks to save them.
        UiPrompts::queueButton(QMessageBox::No);
        window().action(ReportWindow::Exit)->trigger();
        QVERIFY(!window().isVisible());
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{"Do you want to save dose report?"});
    }

    // One report type per workspace: an empty one takes the first file's type.
    void dropsKeepOneReportType_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rowsAfter");
        QTest::addColumn<QString>("status");
        // The first file sets the type to projection X-ray, the CT file is refused and the DX file
        // joins: 2 loaded, 1 of another type.
        QTest::newRow("empty takes the first type")
            << QStringList()
            << QStringList{"RF-RDSR-Siemens-Zee.dcm", "CT-RDSR-GEPixelMed.dcm", "DX-RDSR-Canon_CXDI.dcm"}
            << int(SrType::ProjectionXray) << 2
            << "Load completed. [ 2 ] loaded, [ 0 ] filtered out, [ 1 ] of another type.";
        QTest::newRow("held type refuses others")
            << QStringList{"CT-RDSR-GEPixelMed.dcm"}
            << QStringList{"RF-RDSR-GE.dcm", "MG-RDSR-Hologic_2D.dcm"} << int(SrType::Ct) << 1
            << "Load completed. [ 0 ] loaded, [ 0 ] filtered out, [ 2 ] of another type.";
        // One file is already held, one is new and one cannot be read, which makes two rows: the
        // held report and the new one.
        QTest::newRow("duplicates and invalid")
            << QStringList{"CT-RDSR-GEPixelMed.dcm"}
            << QStringList{"CT-RDSR-GEPixelMed.dcm", "CT-RDSR-Toshiba_DoseCheck.dcm", "not-a-report.dcm"}
            << int(SrType::Ct) << 2
            << "Load completed. [ 1 ] loaded, [ 0 ] filtered out, [ 1 ] duplicates, [ 1 ] invalid.";
    }
    void dropsKeepOneReportType() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, dropped);
        QFETCH(int, type);
        QFETCH(int, rowsAfter);
        QFETCH(QString, status);
        // Written for each row of the table, though only the last one drops it.
        testsupport::writeFile(scratch("not-a-report.dcm").toStdString(), "neither DICOM nor XML");
        auto paths = [&](const QStringList& names) {
            QStringList list;
            // Names beginning with "not-" are in the scratch folder, the others among the sample
            // reports.
            for (const QString& name : names)
                list << (name.startsWith("not-") ? scratch(qPrintable(name)) : rdsr(qPrintable(name)));
            return list;
        };
        if (!before.isEmpty())
            drop(paths(before));
        LogTail log;
        drop(paths(dropped));
        QCOMPARE(int(GetCurrentSrType()), type);
        QCOMPARE(rows(), rowsAfter);
        QCOMPARE(window().lastStatusText(), status);
        // The log names every refused file.
        for (const QString& name : dropped) {
            // The type is taken from the file name's prefix. RF and DX both fall to projection
            // X-ray, which is why they may share a workspace.
            const SrType own = name.startsWith("CT")   ? SrType::Ct
                               : name.startsWith("MG") ? SrType::Mammography
                                                       : SrType::ProjectionXray;
            // An unreadable file counts as invalid and not as refused. The comparison below works
            // both ways: a refused file must be in the log, and an accepted one must not.
            const bool refused = !name.startsWith("not-") && int(own) != type;
            QCOMPARE(log.contains("): " + rdsr(qPrintable(name)).toStdString() + "\n"), refused);
        }
    }

    void openSwitchesToTheTypeOfTheFile() {
        SelectSrType(SrType::ProjectionXray);
        // Selecting the type changes only the global setting. The window takes over its columns
        // and status text with this call.
        window().applySrTypeChange();
        drop({rdsr("RF-RDSR-Siemens-Zee.dcm")});
        UiPrompts::queueFiles({scratch("xray.xml")});
        QVERIFY(window().saveCommand());
        window().closeCommand();
        // The saved file is of the projection type and the window is set back to CT, so opening it
        // has to switch the type by itself.
        SelectSrType(SrType::Ct);
        window().applySrTypeChange();
        QCOMPARE(window().statusPane(3), QStringLiteral("Type: Computed Tomography"));

        UiPrompts::queueFiles({scratch("xray.xml")});
        window().openFile();
        QTRY_VERIFY(!window().isFillingRows());
        QCOMPARE(GetCurrentSrType(), SrType::ProjectionXray);
        QCOMPARE(window().statusPane(3), QStringLiteral("Type: Projection X-Ray"));
        QCOMPARE(rows(), 1);
        // The columns must change along with the type: this heading belongs to projection reports,
        // and columnOf() gives -1 when it is absent.
        QVERIFY(columnOf("Dose Area Product Total") > 0);
        // The switch is remembered in the configuration.
        QVERIFY(testsupport::readFile(*m_dir / "velora_conf.xml").find("Projection X-Ray") !=
                std::string::npos);

        // Merging a file of another type merges nothing.
        window().closeReport();
        SelectSrType(SrType::Ct);
        window().applySrTypeChange();
        // A held CT report fixes the type. Opening may switch it, but merging and dropping may
        // not.
        drop({rdsr("CT-RDSR-GEPixelMed.dcm")});
        UiPrompts::queueFiles({scratch("xray.xml")});
        UiPrompts::queueButton(QMessageBox::Ok);
        window().mergeFiles();
        QCOMPARE(UiPrompts::takeAskedTexts().last(),
                 QStringLiteral("Different SR reports cannot be merged!"));
        QCOMPARE(rows(), 1);
        // Dropped, or named on the command line with another file, it is refused too.
        window().setStatusText(QString());
        // The refused file comes first in the list, and the CT file after it must still be loaded,
        // which gives two rows.
        window().openFromCommandLine({scratch("xray.xml"), rdsr("CT-RDSR-Toshiba_DoseCheck.dcm")});
        QTRY_VERIFY(window().lastStatusText().startsWith(QStringLiteral("Load completed.")));
        QCOMPARE(window().lastStatusText(),
                 QStringLiteral("Load completed. [ 1 ] loaded, [ 0 ] filtered out, [ 1 ] of another type."));
        QCOMPARE(rows(), 2);
        QCOMPARE(GetCurrentSrType(), SrType::Ct);
    }

    void mergeAddsTheFileToTheWorkspace() {
        drop({rdsr("CT-RDSR-GEPixelMed.dcm")});
        UiPrompts::queueFiles({scratch("one.xml")});
        QVERIFY(window().saveCommand());
        // The workspace is emptied, so the report now exists only in one.xml and comes back by
        // merging.
        window().closeCommand();
        drop({rdsr("CT-RDSR-Siemens-Multi-1.dcm")});
        UiPrompts::queueFiles({scratch("one.xml")});
        window().mergeFiles();
        QTRY_VERIFY(!window().isFillingRows());
        QCOMPARE(rows(), 2);
        // The file's result set (no node, as the dropped file's) joined the one held: the status says so.
        QTRY_COMPARE(
            window().lastStatusText(),
            QStringLiteral("Merge completed. [ 1 ] merged, [ 0 ] filtered out, [ 1 ] result sets joined "
                           "to held ones of their node ( local files )."));
        QCOMPARE(window().resultList()->topLevelItemCount(), 1);
        QVERIFY(window().workspace().isModified());
        // The same file again: nothing new, and the status says why.
        UiPrompts::queueFiles({scratch("one.xml"), scratch("one.xml")});
        window().mergeFiles();
        QTRY_VERIFY(!window().isFillingRows());
        QCOMPARE(rows(), 2);
        QTRY_COMPARE(
            window().lastStatusText(),
            QStringLiteral("Merge completed. [ 0 ] merged, [ 0 ] filtered out, [ 2 ] duplicates, [ 2 ] "
                           "result sets joined to held ones of their node."));
    }

    void deleteRenumbersAndSelectsTheNextRow() {
        drop({rdsr("CT-RDSR-Siemens-Multi-1.dcm"), rdsr("CT-RDSR-GEPixelMed.dcm"),
              rdsr("CT-RDSR-Toshiba_DoseCheck.dcm"), rdsr("CT-RDSR-Siemens-Continued-1.dcm"),
              rdsr("CT-RDSR-ToshibaPixelMed.dcm")});
        QCOMPARE(rows(), 5);
        // Remembered before the deletion: with rows 2 and 4 removed, the old row 3 must be found
        // at row 2 and the old row 5 at row 3.
        const QString third = gridText(3, columnOf("Irradiation Event UID"));
        CVeloraCtrl* grid = window().grid();
        grid->selectRow(2);
        // Ctrl+click adds row 4 to the selection and keeps row 2 selected.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, cellCentre(4));
        QCOMPARE(window().countSelection(), 2);
        QCOMPARE(window().statusPane(2), QStringLiteral("Selected: 2"));
        QVERIFY(window().action(ReportWindow::DeleteItem)->isEnabled());

        UiPrompts::queueButton(QMessageBox::Yes);
        QTest::keyClick(grid, Qt::Key_Delete);
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{"Do you want to delete?"});
        QCOMPARE(rows(), 3);
        QCOMPARE(gridText(3, 0), QStringLiteral("3"));
        QCOMPARE(gridText(2, columnOf("Irradiation Event UID")), third);
        // The selection moves to the row that took the place of the first deleted one, so the user
        // can carry on from there.
        QVERIFY(grid->isCellSelected(2, 1));
        QCOMPARE(window().statusPane(1), QStringLiteral("Total: 3"));
        QCOMPARE(window().lastStatusText(), QStringLiteral("Deleted: 2"));
        QVERIFY(window().workspace().isModified());

        // No keeps the rows.
        UiPrompts::queueButton(QMessageBox::No);
        window().deleteSelectedRows();
        QCOMPARE(rows(), 3);
    }

    void loadByExtensionRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QStringList>("asked");
        // Only the XML loader shows a box. The other failures are told by the log and the status
        // line alone.
        const QStringList invalid{"Invalid xml file!"};
        QTest::newRow("too short") << "a.x"
                                   << "Filename too short!\n"
                                   << QStringList();
        // The ending decides which loader is tried, without regard to case and, as the next row
        // shows, even without a dot. Other names go to the SR loader.
        QTest::newRow("XML in capitals") << "report.XML"
                                         << "Loading xml dose report error\n"
                                         << invalid;
        QTest::newRow("xml without dot") << "reportxml"
                                         << "Loading xml dose report error\n"
                                         << invalid;
        QTest::newRow("SR file") << "report.dsr"
                                 << "Loading dsr dose report error\n"
                                 << QStringList();
        QTest::newRow("no extension") << "report"
                                      << "Loading dsr dose report error\n"
                                      << QStringList();
    }
    void loadByExtensionRules() {
        QFETCH(QString, name);
        QFETCH(QString, logLine);
        QFETCH(QStringList, asked);
        // Neither a dose-report file nor a DICOM file.
        const QString path = name.size() < 4 ? name : scratch(qPrintable(name));
        testsupport::writeFile(path.toStdString(), "<root><Other/></root>");
        LogTail log;
        QVERIFY(!window().loadFile(path));
        QVERIFY2(log.contains(logLine.toStdString()), log.text().c_str());
        QCOMPARE(UiPrompts::takeAskedTexts(), asked);
        QCOMPARE(window().lastStatusText(), QStringLiteral("Unable to load report."));
        // A failed load must not leave its name behind, or a later save could aim at that file.
        QCOMPARE(window().currentFileName(), QString());
        if (name.size() < 4)
            QFile::remove(path);
    }

    void exportWritesAWorkbookUnderAFreshName() {
        // Nothing at all for an empty workspace.
        window().exportCommand();
        QVERIFY(UiPrompts::takeAskedTexts().isEmpty());

        SelectSrType(SrType::ProjectionXray);
        window().applySrTypeChange();
        drop({rdsr("RF-RDSR-Siemens-Zee.dcm")});
        const QString folder = scratch("runtime") + "/velora/";
        // Projection asks for details or the survey; a second export keeps the first workbook.
        for (const char* name : {"Velora_temp0.xlsx", "Velora_temp1.xlsx"}) {
            acceptNextModal();
            window().exportCommand();
            // The request to open the workbook is recorded by the prompts, which gives the test
            // the full path to compare.
            const auto asked = UiPrompts::takeAsked();
            QCOMPARE(int(asked.size()), 1);
            QCOMPARE(asked.front().kind, UiPrompts::Asked::OpenDocument);
            QCOMPARE(asked.front().text, folder + name);
            QVERIFY(QFileInfo(folder + name).size() > 1000);
            QVERIFY(!window().isBusy());
        }
        // The folder holds patient data, so neither the group nor others may read it.
        QCOMPARE(QFile(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        // The Criteria sheet names the workspace, not the temporary copy the generator read.
        const auto unzipped = testsupport::runCommand(
            "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
            "print(''.join(z.read(n).decode() for n in z.namelist() if n.endswith('.xml')))\" '" +
            (folder + "Velora_temp0.xlsx").toStdString() + "'");
        QCOMPARE(unzipped.status, 0);
        QVERIFY(unzipped.out.find("unsaved workspace") != std::string::npos);
        QVERIFY(unzipped.out.find("Velora_temp.xml") == std::string::npos);

        // No program takes the workbook: the user is told where it is.
        UiPrompts::queueButton(QMessageBox::Abort);
        acceptNextModal();
        window().exportCommand();
        const QStringList asked = UiPrompts::takeAskedTexts();
        // Two entries: the attempt to open the file, then the message with its path.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.last(),
                 "No program opened the workbook. It is saved as:\n" + folder + "Velora_temp2.xlsx");
    }

    void ctExportAsksForTheTemplateAndCancelStartsNothing() {
        drop({rdsr("CT-RDSR-GEPixelMed.dcm")});
        const QString folder = scratch("runtime") + "/velora/";
        // Cancelling the template dialog must happen before anything is written, so neither the
        // report copy nor a workbook may exist.
        const auto dialogShown = closeNextModal();
        window().exportCommand();
        QVERIFY(*dialogShown);
        QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
        QVERIFY(!QFile::exists(folder + "Velora_temp.xml"));
        QVERIFY(!QFile::exists(folder + "Velora_temp0.xlsx"));

        acceptNextModal();
        window().exportCommand();
        // The cancelled export used up no number, so the first workbook still gets 0.
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{folder + "Velora_temp0.xlsx"});
        // The reports' copy for the generator is gone once it has ended.
        QVERIFY(!QFile::exists(folder + "Velora_temp.xml"));
    }

    void ctExportKeepsThePatientsOfTheDialogsRanges() {
        // 75 kg and no weight at all.
        drop({rdsr("CT-RDSR-ToshibaPixelMed.dcm"), rdsr("CT-RDSR-GEPixelMed.dcm")});
        const QString folder = scratch("runtime") + "/velora/";
        // Sets the range 70 to 80 in the dialog and accepts it. The 75 kg patient is inside; the
        // report without a weight cannot meet the range and is left out, so one report remains and
        // one is filtered.
        const auto dialogShown = onNextModal([](QDialog& dialog) {
            dialog.findChild<QLineEdit*>(QStringLiteral("weightFrom"))->setText(QStringLiteral("70"));
            dialog.findChild<QLineEdit*>(QStringLiteral("weightTo"))->setText(QStringLiteral("80"));
            dialog.accept();
        });
        window().exportCommand();
        QVERIFY(*dialogShown);
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{folder + "Velora_temp0.xlsx"});
        const auto read = testsupport::runCommand(std::string(VELORA_PYTHON) + " " VELORA_READ_WORKBOOK " '" +
                                                  (folder + "Velora_temp0.xlsx").toStdString() + "'");
        QCOMPARE(read.status, 0);
        // The Criteria sheet's cells, as "label=value" of its two columns.
        std::map<int, std::string> labels;
        std::vector<std::string> entries;
        std::istringstream lines(read.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '\t');)
                fields.push_back(field);
            // Skips lines that are not cells of the Criteria sheet, and short ones, so the indexes
            // used below exist.
            if (fields.size() < 6 || fields[0] != "cell" || fields[1] != "Criteria")
                continue;
            const int row = std::stoi(fields[2]);
            if (fields[3] == "1")
                labels[row] = fields[5];
            else if (fields[3] == "2")
                entries.push_back(labels[row] + "=" + fields[5]);
        }
        for (const char* entry :
             {"Reports=1.0", "Weight from (kg)=70.0", "Weight to (kg)=80.0", "Filtered out=1.0"})
            QVERIFY2(std::find(entries.begin(), entries.end(), entry) != entries.end(), entry);
    }

    void helpOpensTheFileBesideTheProgram() {
        const QString help = QCoreApplication::applicationDirPath() + "/velora_help.pdf";
        // Removes a file left from an earlier run, since the first part needs the help file to be
        // missing.
        QFile::remove(help);
        window().helpCommand();
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{"Can't find help file!"});
        testsupport::writeFile(help.toStdString(), "%PDF-1.4");
        window().helpCommand();
        const auto asked = UiPrompts::takeAsked();
        // Deleted before the checks, because a failing check ends the test and the file would stay
        // beside the program.
        QFile::remove(help);
        QCOMPARE(int(asked.size()), 1);
        QCOMPARE(asked.front().kind, UiPrompts::Asked::OpenDocument);
        QCOMPARE(asked.front().text, help);
        // No program for it: a message gives the full path.
        testsupport::writeFile(help.toStdString(), "%PDF-1.4");
        UiPrompts::queueButton(QMessageBox::Abort);
        window().helpCommand();
        QFile::remove(help);
        QCOMPARE(UiPrompts::takeAskedTexts(),
                 (QStringList{help, "No program opened the help file. It is:\n" + help}));
    }

    // The percentage is rounded down, 1 of 3 giving 33, and stops at 99 even when 3 of 3 are done,
    // as the work ends only with its own message. Without a total the bare count is shown, and
    // nothing for a count of 0.
    void progressWindowPercentages_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        QTest::newRow("33") << 3 << 1 << "33 %";
        QTest::newRow("never 100") << 3 << 3 << "99 %";
        QTest::newRow("count only") << 0 << 5 << "5";
        QTest::newRow("nothing") << 0 << 0 << "";
    }
    void progressWindowPercentages() {
        QFETCH(int, total);
        QFETCH(int, position);
        QFETCH(QString, text);
        window().showProgress(QString());
        ProgressWindow* progress = window().progressWindow();
        // A total of 0 stands for "not known", so no total is sent in those rows.
        if (total)
            progress->progressNotify({event::WorkTotal{total}});
        progress->progressNotify({event::Progress{position}});
        QCOMPARE(progress->percentText(), text);
        // Escape does not end the window the main window relies on.
        QTest::keyClick(progress, Qt::Key_Escape);
        QVERIFY(window().isBusy());
        window().hideProgress();
    }

    // Cancelling is only a request: the title changes at once and the workspace gets its flag, but
    // the window stays busy until the operation itself reports its end.
    void cancelAsksTheWorkspaceToStop() {
        window().showProgress(QStringLiteral("PACS"));
        window().progressWindow()->progressNotify({event::RetrieveStart{}});
        QTest::mouseClick(window().progressWindow()->findChild<QPushButton*>(), Qt::LeftButton);
        QCOMPARE(window().progressWindow()->windowTitle(), QStringLiteral("Quitting search..."));
        QTRY_VERIFY(window().workspace().isCancelled());
        QCOMPARE(window().lastStatusText(), QStringLiteral("User cancelled!"));
        // Still shown: the operation ends in its own time.
        QVERIFY(window().isBusy());
        window().hideProgress();
    }

private:
    // Acts on the next modal dialog as soon as it is shown, within the test:
    // the watch ends with the fixture's window. The flag tells whether one came.
    std::shared_ptr<bool> onNextModal(const std::function<void(QDialog&)>& act) {
        // Shared by the timer's function and the caller, so the flag stays valid whichever of them
        // ends first. The function returns before any dialog exists; read the flag after the
        // command that opens one.
        auto shown = std::make_shared<bool>(false);
        auto* poll = new QTimer(m_window.get());
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [poll, shown, act] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                *shown = true;
                // The timer is stopped before acting, because the action may run an event loop and
                // would then be called again. It is deleted later, not here, since this code runs
                // inside its own signal.
                poll->stop();
                poll->deleteLater();
                act(*dialog);
            }
        });
        poll->start();
        return shown;
    }
    // Closes the next dialog as Cancel would. Arm it before the blocking call.
    std::shared_ptr<bool> closeNextModal() {
        return onNextModal([](QDialog& dialog) { dialog.done(QDialog::Rejected); });
    }
    std::shared_ptr<bool> acceptNextModal() {
        return onNextModal([](QDialog& dialog) { dialog.accept(); });
    }
    // The column of the label, whose heading may add a unit.
    int columnOf(const char* label) {
        // The blank and bracket belong to the match, so "DLP" finds "DLP (mGy·cm)" but not a
        // longer label that merely begins with DLP.
        const std::string unitAdded = std::string(label) + " (";
        // Column 0 holds the row numbers and is left out, so a found column is above 0, and -1
        // means there is none.
        for (int column = 1; column < window().grid()->columnCount(); ++column) {
            const std::string heading = window().grid()->itemText(0, column);
            if (heading == label || heading.rfind(unitAdded, 0) == 0)
                return column;
        }
        return -1;
    }
    // Gives a point for a mouse click in the first data column. Rows differ in height: each is its
    // line height times its number of lines, so the rows above, heading included, are added up. A
    // row of two 20-pixel lines is hit 20 pixels below its top. The grid must not be scrolled.
    QPoint cellCentre(int row) {
        CVeloraCtrl* grid = window().grid();
        int y = 0;
        for (int r = 0; r < row; ++r)
            y += grid->rowHeight(r) * grid->rowLineCount(r);
        return QPoint(grid->columnWidth(0) + 10, y + grid->rowHeight(row) * grid->rowLineCount(row) / 2);
    }
};

QTEST_MAIN(ReportWindowTest)
#include "ReportWindowTest.moc"
