// File > Open from registry in the real window on the offscreen platform: the
// Query Criteria dialog in registry mode, answered by the test, loads the
// matching reports of a registry that velora-cli filled as one result set
// named after the registry.
#include "TestSupport.h"
#include "WhenShown.h"

#include "dicom/SessionManager.h"
#include "dose/SrType.h"
#include "shell/MsgCenter.h"
#include "ui/ReportWindow.h"
#include "ui/grid/CVeloraCtrl.h"
#include "ui/prompts/UiPrompts.h"
#include "ui/query/QueryCriteriaDialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <memory>

// Qt Test calls init and cleanup around every test slot and data row, so each one gets a fresh
// window, while the registry file is filled once in initTestCase and shared. The message center,
// the current report type and the dialog's remembered criteria are process-wide and outlive a
// window, which is why init resets them by hand. A test registers its answer with whenShown first
// and triggers the menu action second, so that the answer is in place when the dialog appears.
class WindowRegistryTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<ReportWindow> m_window;
    std::string m_registry;

private slots:
    void initTestCase() {
        m_dir = std::make_unique<testsupport::ScratchDir>();
        m_registry = (*m_dir / "desk.sqlite").string();
        // Each path is quoted and starts with a space, so the whole string can be appended
        // directly after the registry argument.
        std::string files;
        for (const char* name : {"CT-RDSR-Siemens-Multi-1.dcm", "CT-RDSR-Siemens-Multi-3.dcm",
                                 "CT-RDSR-GEPixelMed.dcm", "CT-RDSR-ToshibaPixelMed.dcm"})
            files += " '" + testsupport::rdsrFile(name).string() + "'";
        const auto add = testsupport::runCommand(
            std::string(VELORA_CLI) + " registry add --type ct --registry '" + m_registry + "'" + files);
        QVERIFY2(add.status == 0, add.out.c_str());
        const std::filesystem::path runtime = *m_dir / "runtime";
        std::filesystem::create_directories(runtime);
        // Qt expects the XDG runtime directory to be open to its owner alone. permissions()
        // replaces the mode the umask left, giving 0700.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
        // The dialog takes its registry from this connection, which the first test confirms by
        // reading the field without typing into it.
        testsupport::writeFile(*m_dir / "velora_conf.xml",
                               "<root><Registry Connection=\"" + m_registry + "\"/></root>");
    }
    void init() {
        SelectSrType(SrType::Ct);
        MsgCenter::instance()->clear();
        UiPrompts::clearQueuedAnswers();
        UiPrompts::setUnattended(true);
        // The accepted criteria are kept statically. Left in place, they could put another
        // registry or patient into the next dialog.
        QueryCriteriaDialog::forgetLastAccepted();
        ReportWindow::Options options;
        options.configPath = (*m_dir / "velora_conf.xml").string();
        options.startNetwork = false;
        m_window = std::make_unique<ReportWindow>(options);
        m_window->resize(1200, 700);
        m_window->show();
    }
    void cleanup() {
        // The window goes first, so that anything its destruction queues or reports is cleared as
        // well.
        m_window.reset();
        UiPrompts::clearQueuedAnswers();
        MsgCenter::instance()->clear();
    }
    void cleanupTestCase() { m_dir.reset(); }

    void matchingReportsBecomeOneResultSetNamedAfterTheRegistry_data() {
        QTest::addColumn<QString>("patientId");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("status");
        // Multi-3 replaced Multi-1 when it was added: three reports.
        QTest::newRow("every report")
            << QString() << 3 << "Load completed. [ 3 ] loaded, [ 0 ] filtered out.";
        // The patient of CT-RDSR-GEPixelMed.dcm.
        QTest::newRow("one patient") << "10293847" << 1
                                     << "Load completed. [ 1 ] loaded, [ 2 ] filtered out.";
        QTest::newRow("nobody") << "NOBODY" << 0 << "Load completed. [ 0 ] loaded, [ 3 ] filtered out.";
    }
    // The dialog's values are only captured in the lambda and compared afterwards, because a
    // failing QCOMPARE returns from the function it stands in, which would be the lambda.
    void matchingReportsBecomeOneResultSetNamedAfterTheRegistry() {
        QFETCH(QString, patientId);
        QFETCH(int, rows);
        QFETCH(QString, status);
        QString shownRegistry;
        whenShown<QueryCriteriaDialog>([&](QueryCriteriaDialog& dialog) {
            shownRegistry = dialog.findChild<QLineEdit*>("registry")->text();
            dialog.findChild<QLineEdit*>("patientId")->setText(patientId);
            dialog.findChild<QPushButton*>("action")->click();
        });
        m_window->action(ReportWindow::OpenFromRegistry)->trigger();
        // The grid is filled while the event loop runs, so its rows may be counted only after this
        // wait.
        QTRY_VERIFY(!m_window->isFillingRows());
        QTRY_COMPARE(m_window->lastStatusText(), status);
        QCOMPARE(shownRegistry, QString::fromStdString(m_registry));
        // The grid counts its header as a row, the workspace does not.
        QCOMPARE(m_window->grid()->rowCount() - 1, rows);
        // Saving asks for a file: the reports came from none.
        QVERIFY(m_window->currentFileName().isEmpty());
        // The lock is taken after the waits. They run the event loop, and work done there may need
        // the same lock.
        const std::lock_guard guard(m_window->workspace().lock());
        QCOMPARE(m_window->workspace().rowCount(), rows);
        QCOMPARE(m_window->workspace().isModified(), rows > 0);
        if (rows > 0) {
            QCOMPARE(m_window->workspace().sessions().size(), std::size_t(1));
            QCOMPARE(m_window->workspace().sessions().front()->criteria().dicomNode(),
                     std::string("desk.sqlite"));
        }
        // An empty result asks the user exactly one thing, a successful load nothing.
        const QStringList asked = UiPrompts::takeAskedTexts();
        QCOMPARE(asked.size(), rows == 0 ? 1 : 0);
    }

    void aRegistryThatCannotBeOpenedIsNamedInAWarning() {
        // SQLite creates a missing file but not a missing folder, so opening this path has to
        // fail.
        const std::string missing = (*m_dir / "no-such-folder" / "r.sqlite").string();
        whenShown<QueryCriteriaDialog>([&](QueryCriteriaDialog& dialog) {
            dialog.findChild<QLineEdit*>("registry")->setText(QString::fromStdString(missing));
            dialog.findChild<QPushButton*>("action")->click();
        });
        m_window->action(ReportWindow::OpenFromRegistry)->trigger();
        QStringList asked;
        // QTRY_VERIFY evaluates its expression repeatedly, so the texts are added up. With a plain
        // assignment, a text taken by one evaluation would be gone in the next.
        QTRY_VERIFY((asked += UiPrompts::takeAskedTexts()).size() == 1);
        QVERIFY2(asked.front().contains(QString::fromStdString(missing)), qPrintable(asked.front()));
        QCOMPARE(m_window->workspace().rowCount(), 0);
    }
};

QTEST_MAIN(WindowRegistryTest)
#include "WindowRegistryTest.moc"
