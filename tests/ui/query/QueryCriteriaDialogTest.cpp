// The real Query Criteria dialog on the offscreen platform: opening
// defaults, the remembered criteria, the date fields' rules, the report type
// rules, validation and the serial-number history file.
#include "TestSupport.h"

#include "config/AppConfig.h"
#include "config/XmlDocument.h"
#include "dose/SrType.h"
#include "shell/StringTable.h"
#include "ui/prompts/UiPrompts.h"
#include "ui/query/DateEdit.h"
#include "ui/query/QueryCriteriaDialog.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionFrame>
#include <QtTest>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(QLocale)

namespace {

using Mode = QueryCriteriaDialog::Mode;

// Expected prompt texts come from the string table by number, so rewording a message there does
// not break a test that names only its number.
QString text(int id) {
    return QString::fromUtf8(GetString(id));
}

// The fixed pattern does not depend on the default locale, so it matches the one form the date
// fields show in every test.
QString dayText(const QDate& day) {
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// Looks through all descendants for an object name and a type together, so a control of another
// type under the right name counts as missing too. qFatal ends the whole test program, which is
// why callers use the result without a null check.
template <typename T> T* control(QWidget* dialog, const char* name) {
    T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("the dialog has no control %s", name);
    return widget;
}

// The object name belongs to the DateEdit as a whole, while text, focus and selection live in the
// line edit inside it. Tests that type or read dates go through here.
QLineEdit* dateEdit(QWidget* dialog, const char* name) {
    return control<DateEdit>(dialog, name)->lineEdit();
}

QStringList items(QComboBox* box) {
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

} // namespace

// Each test drives a shown dialog as a user would and then reads its result, its criteria and the
// prompts it raised. The last accepted criteria, the current report type, the default locale and
// the prompt queue are global and outlive a dialog, so init() resets them before every test
// function and every data row.
class QueryCriteriaDialogTest : public QObject {
    Q_OBJECT

private:
    // A new scratch directory for each test holds both the configuration and the serial history,
    // so no history leaks from one test into the next.
    std::unique_ptr<testsupport::ScratchDir> m_dir;
    // Must be loaded before open() is called, which dereferences it. A test that needs another
    // configuration calls loadConfig() again before it opens its dialog.
    std::unique_ptr<AppConfig> m_config;

    // Nothing is written here by the fixture. The file appears once a dialog is accepted with a
    // serial number, and several tests check that it is still absent.
    std::string historyPath() const { return (*m_dir / "temp.xml").string(); }

    // Replaces whatever configuration init() loaded. A failed QVERIFY returns only from this
    // helper; the failure is still recorded for the running test.
    void loadConfig(const std::string& xml) {
        testsupport::writeFile(*m_dir / "velora_conf.xml", xml);
        m_config = std::make_unique<AppConfig>();
        QVERIFY(m_config->load((*m_dir / "velora_conf.xml").string()));
    }

    // Uses show() rather than exec(), so control comes back at once and the test itself clicks,
    // types and reads result(). The dialog has no parent, so the returned pointer is its only
    // owner and the end of its scope closes and destroys it.
    std::unique_ptr<QueryCriteriaDialog> open(Mode mode) {
        auto dialog = std::make_unique<QueryCriteriaDialog>(mode, *m_config, nullptr, historyPath());
        dialog->show();
        return dialog;
    }

    // An active window, so that focus moves and focus-out events happen as with a user.
    std::unique_ptr<QueryCriteriaDialog> openActive(Mode mode) {
        auto dialog = open(mode);
        dialog->activateWindow();
        // Activation arrives through the event loop, so it has to be waited for. A timeout only
        // warns here; the focus checks in the calling test are what fail then.
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("the dialog did not become active");
        return dialog;
    }

    // Runs a whole dialog life, from opening to acceptance and destruction. Repeated calls
    // therefore pass serial numbers on only through what the dialog stores outside itself.
    void acceptWithSerial(const QString& serial) {
        auto dialog = open(Mode::Search);
        control<QComboBox>(dialog.get(), "serialNumber")->setEditText(serial);
        control<QPushButton>(dialog.get(), "action")->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

private slots:
    // The locale has to be set back because dateEditLeavingRule() changes it for the whole
    // process. Forgetting the last accepted criteria makes the next search dialog a first one,
    // with its six-day default. Prompts run unattended: tests queue the answers beforehand and
    // read back afterwards what was asked.
    void init() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SelectSrType(SrType::Ct);
        QueryCriteriaDialog::forgetLastAccepted();
        UiPrompts::clearQueuedAnswers();
        UiPrompts::setUnattended(true);
        m_dir = std::make_unique<testsupport::ScratchDir>();
        // Name1 is empty on purpose: the dialog must skip it and offer just Scanner A and Scanner
        // B. The second node's element name, Archive, differs from its title, ARCH, so a test can
        // tell that the list shows the element name.
        loadConfig("<root><Remote_PACS>"
                   "<PACS1 AE_Title=\"PACS1\" IP_Addr=\"127.0.0.1\" IP_Port=\"104\"/>"
                   "<Archive AE_Title=\"ARCH\" IP_Addr=\"127.0.0.1\" IP_Port=\"105\"/>"
                   "</Remote_PACS><System_Name Name0=\"Scanner A\" Name1=\"\" Name2=\"Scanner B\"/></root>");
    }
    // Runs after each test and data row. If the check fails, the rest of this function is skipped,
    // but the next init() clears the queue and replaces both the configuration and the directory
    // anyway.
    void cleanup() {
        QVERIFY2(!UiPrompts::hasQueuedAnswers(), "an answer was queued for a prompt that never came");
        UiPrompts::clearQueuedAnswers();
        m_config.reset();
        m_dir.reset();
    }

    void firstSearchOpensSixDaysBack() {
        auto dialog = open(Mode::Search);
        QWidget* d = dialog.get();
        // Six days back plus today makes a span of seven days: opened on the 10th, the field shows
        // the 4th. The end stays empty, so the range is open towards the future.
        QCOMPARE(dateEdit(d, "studyDateFrom")->text(), dayText(QDate::currentDate().addDays(-6)));
        QCOMPARE(dateEdit(d, "studyDateTo")->text(), QString());
        QCOMPARE(dateEdit(d, "birthDateFrom")->text(), QString());
        QCOMPARE(control<QComboBox>(d, "srType")->currentText(), QStringLiteral("Computed Tomography"));
        QCOMPARE(items(control<QComboBox>(d, "srType")),
                 QStringList({"Computed Tomography", "Projection X-Ray", "Mammography"}));
        QCOMPARE(control<QComboBox>(d, "gender")->currentText(), QStringLiteral("All"));
        QCOMPARE(control<QComboBox>(d, "organ")->currentText(), QString());
        QCOMPARE(control<QComboBox>(d, "organ")->count(), 16);
        QVERIFY(!control<QCheckBox>(d, "topogram")->isChecked());
        QCOMPARE(items(control<QComboBox>(d, "dicomNode")), QStringList({"PACS1", "Archive"}));
        QCOMPARE(control<QComboBox>(d, "dicomNode")->currentText(), QStringLiteral("PACS1"));
        QCOMPARE(items(control<QComboBox>(d, "systemName")), QStringList({"Scanner A", "Scanner B"}));
        // The list is filled but nothing is preselected. An editable combo box takes over its
        // first item when filled, so the dialog has to clear the text, or Scanner A would end up
        // in the criteria unasked.
        QCOMPARE(control<QComboBox>(d, "systemName")->currentText(), QString());
        QCOMPARE(control<QPushButton>(d, "action")->text(), QStringLiteral("&Search"));
        // isVisible() is true only when the ancestors are shown as well, so these checks depend on
        // open() having called show().
        QVERIFY(control<QComboBox>(d, "dicomNode")->isVisible());
        QVERIFY(!control<QLineEdit>(d, "importFrom")->isVisible());
        QVERIFY(!control<QPushButton>(d, "select")->isVisible());
        // With nodes configured, opening raises no prompt; searchWithoutNodesSaysSo() covers the
        // opposite case.
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList());
    }

    void searchWithoutNodesSaysSo() {
        // This configuration replaces the one from init() and has neither nodes nor system names.
        loadConfig("<root/>");
        auto dialog = open(Mode::Search);
        // The message comes while the dialog opens, before any click, and exactly once.
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList({text(117)}));
        QCOMPARE(control<QComboBox>(dialog.get(), "dicomNode")->count(), 0);
        // Missing nodes do not block acceptance; the criteria then carry an empty node name.
        control<QPushButton>(dialog.get(), "action")->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(dialog->criteria().dicomNode(), std::string());
    }

    void secondSearchShowsLastAcceptedCriteria() {
        {
            // The inner block destroys the first dialog before the second opens, so the values can
            // reach the second one only through the remembered criteria.
            auto dialog = open(Mode::Search);
            QWidget* d = dialog.get();
            // Every value set here differs from what a first search shows, so a field that is not
            // carried over shows up as a mismatch below.
            dateEdit(d, "studyDateFrom")->setText("2011-01-02");
            dateEdit(d, "studyDateTo")->setText("2011-03-04");
            dateEdit(d, "birthDateFrom")->setText("1940-05-06");
            dateEdit(d, "birthDateTo")->setText("1960-07-08");
            control<QLineEdit>(d, "patientId")->setText("P-1");
            control<QLineEdit>(d, "performingPhysician")->setText("Dr. Who");
            control<QLineEdit>(d, "studyDescription")->setText("Chest");
            control<QComboBox>(d, "systemName")->setEditText("Scanner B");
            control<QComboBox>(d, "serialNumber")->setEditText("SN9");
            control<QComboBox>(d, "gender")->setCurrentText("Female");
            control<QComboBox>(d, "organ")->setCurrentText("Thorax");
            control<QComboBox>(d, "dicomNode")->setCurrentText("Archive");
            control<QCheckBox>(d, "topogram")->setChecked(true);
            control<QPushButton>(d, "action")->click();
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
        }
        auto dialog = open(Mode::Search);
        QWidget* d = dialog.get();
        QCOMPARE(dateEdit(d, "studyDateFrom")->text(), QStringLiteral("2011-01-02"));
        QCOMPARE(dateEdit(d, "studyDateTo")->text(), QStringLiteral("2011-03-04"));
        QCOMPARE(dateEdit(d, "birthDateFrom")->text(), QStringLiteral("1940-05-06"));
        QCOMPARE(dateEdit(d, "birthDateTo")->text(), QStringLiteral("1960-07-08"));
        QCOMPARE(control<QLineEdit>(d, "patientId")->text(), QStringLiteral("P-1"));
        QCOMPARE(control<QLineEdit>(d, "performingPhysician")->text(), QStringLiteral("Dr. Who"));
        QCOMPARE(control<QLineEdit>(d, "studyDescription")->text(), QStringLiteral("Chest"));
        QCOMPARE(control<QComboBox>(d, "systemName")->currentText(), QStringLiteral("Scanner B"));
        QCOMPARE(control<QComboBox>(d, "serialNumber")->currentText(), QStringLiteral("SN9"));
        QCOMPARE(control<QComboBox>(d, "gender")->currentText(), QStringLiteral("Female"));
        QCOMPARE(control<QComboBox>(d, "organ")->currentText(), QStringLiteral("Thorax"));
        QCOMPARE(control<QComboBox>(d, "dicomNode")->currentText(), QStringLiteral("Archive"));
        QVERIFY(control<QCheckBox>(d, "topogram")->isChecked());
    }

    void cancelLeavesLastAcceptedCriteria() {
        {
            auto dialog = open(Mode::Search);
            control<QLineEdit>(dialog.get(), "patientId")->setText("changed");
            control<QPushButton>(dialog.get(), "cancel")->click();
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            // Null means that nothing has been accepted since init() forgot the criteria.
            // Cancelling must neither remember anything nor create the history file.
            QVERIFY(QueryCriteriaDialog::lastAccepted() == nullptr);
            QVERIFY(!QFile::exists(QString::fromStdString(historyPath())));
        }
        {
            auto dialog = open(Mode::Search);
            control<QLineEdit>(dialog.get(), "patientId")->setText("kept");
            control<QPushButton>(dialog.get(), "action")->click();
        }
        {
            // This dialog opens with "kept" already in the field. Overwriting it and pressing
            // Escape checks that a cancelled edit does not replace criteria remembered earlier,
            // which is a different case from cancelling when none exist.
            auto dialog = open(Mode::Search);
            control<QLineEdit>(dialog.get(), "patientId")->setText("cancelled");
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
        }
        auto dialog = open(Mode::Search);
        QCOMPARE(control<QLineEdit>(dialog.get(), "patientId")->text(), QStringLiteral("kept"));
        QCOMPARE(QueryCriteriaDialog::lastAccepted()->patientId(), std::string("kept"));
    }

    void importModeOpensEmptyAndImportsTheChosenFiles() {
        {
            // An accepted search comes first so that there are remembered criteria which the
            // import dialog could wrongly show.
            auto dialog = open(Mode::Search);
            dateEdit(dialog.get(), "studyDateFrom")->setText("2011-01-02");
            dateEdit(dialog.get(), "studyDateTo")->setText("2011-03-04");
            dateEdit(dialog.get(), "birthDateFrom")->setText("1940-05-06");
            control<QLineEdit>(dialog.get(), "patientId")->setText("P-1");
            control<QComboBox>(dialog.get(), "serialNumber")->setEditText("SN9");
            control<QPushButton>(dialog.get(), "action")->click();
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
        }
        auto dialog = open(Mode::Import);
        QWidget* d = dialog.get();
        for (const char* name : {"studyDateFrom", "studyDateTo", "birthDateFrom", "birthDateTo"})
            QCOMPARE(dateEdit(d, name)->text(), QString());
        QCOMPARE(control<QLineEdit>(d, "patientId")->text(), QString());
        QCOMPARE(control<QComboBox>(d, "serialNumber")->currentText(), QString());
        auto* action = control<QPushButton>(d, "action");
        QCOMPARE(action->text(), QStringLiteral("&Import"));
        // Import stays disabled until files are chosen, and the cancelled choice further down
        // disables it again.
        QVERIFY(!action->isEnabled());
        QVERIFY(!control<QComboBox>(d, "dicomNode")->isVisible());
        QVERIFY(control<QLineEdit>(d, "importFrom")->isVisible());

        // Enter does not import while there is nothing to import.
        QTest::keyClick(control<QLineEdit>(d, "patientId"), Qt::Key_Return);
        // A new dialog's result is already 0, the value of Rejected, so this line only rules out
        // acceptance. The visibility check is what shows that Enter did not close the dialog.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(dialog->isVisible());

        // The files lie in two different folders so that the folder check below can tell which one
        // is remembered.
        UiPrompts::queueFiles({"/data/sr/one.dcm", "/data/other/two"});
        control<QPushButton>(d, "select")->click();
        // Only file names are shown, each in quotes and followed by a space, the last one
        // included: /data/sr/one.dcm becomes "one.dcm" and a space.
        QCOMPARE(control<QLineEdit>(d, "importFrom")->text(), QStringLiteral("\"one.dcm\" \"two\" "));
        QVERIFY(action->isEnabled());
        // The remembered folder is that of the last file in the list, not of the first, which
        // would give /data/sr.
        QCOMPARE(QueryCriteriaDialog::lastImportFolder(), QStringLiteral("/data/other"));

        // A cancelled choice forgets the earlier one.
        UiPrompts::queueFiles({});
        control<QPushButton>(d, "select")->click();
        // An empty answer stands for a cancelled file prompt. It drops the chosen files but keeps
        // the folder, since no new one was picked.
        QCOMPARE(dialog->files(), QStringList());
        QVERIFY(!action->isEnabled());
        QCOMPARE(QueryCriteriaDialog::lastImportFolder(), QStringLiteral("/data/other"));

        UiPrompts::queueFiles({"/data/sr/three.dcm"});
        control<QPushButton>(d, "select")->click();
        action->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(dialog->files(), QStringList({"/data/sr/three.dcm"}));
        // An import has no node, although the configuration lists two and the search accepted
        // above had one.
        QCOMPARE(dialog->criteria().dicomNode(), std::string());
        // The dates accepted by the search must not slip into the import's criteria either; an
        // unset date tests as false.
        QVERIFY(!dialog->criteria().studyDateFrom());
        QVERIFY(!dialog->criteria().birthDateFrom());
        QCOMPARE(dialog->criteria().patientId(), std::string());
        const auto asked = UiPrompts::takeAsked();
        // One prompt for each click on the select button: two files, the cancelled choice, then
        // one file. A fourth would mean that the Import button asks for files as well.
        QCOMPARE(asked.size(), std::size_t(3));
        QCOMPARE(asked.front().kind, UiPrompts::Asked::OpenFiles);
    }

    // Column names and types must match the QFETCH lines of dateEditLeavingRule(). An empty
    // "shown" means that the text is refused, the field is emptied and a message appears.
    void dateEditLeavingRule_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale de(QLocale::German, QLocale::Germany);
        // A bare year is completed according to the end of the range it stands for: 1950 becomes 1
        // January in the lower birth field and 31 December in the upper one, so the same year in
        // both covers all of it.
        QTest::newRow("bare year as first birth day") << us << "birthDateFrom"
                                                      << "1950"
                                                      << "1950-01-01";
        QTest::newRow("bare year as last birth day") << us << "birthDateTo"
                                                     << "1950"
                                                     << "1950-12-31";
        QTest::newRow("birth year before 1900") << us << "birthDateFrom"
                                                << "1850"
                                                << "";
        QTest::newRow("birth year after 2100") << us << "birthDateTo"
                                               << "2101"
                                               << "";
        // Only the birth fields complete a bare year; in a study date field the same 1950 is
        // refused.
        QTest::newRow("bare year is no study date") << us << "studyDateFrom"
                                                    << "1950"
                                                    << "";
        // The text has the right form, but 30 February does not exist. It must be refused rather
        // than rolled over into March.
        QTest::newRow("day that does not exist") << us << "studyDateFrom"
                                                 << "2011-02-30"
                                                 << "";
        QTest::newRow("study date before 1900") << us << "studyDateTo"
                                                << "1899-12-31"
                                                << "";
        QTest::newRow("short year-month-day") << us << "studyDateTo"
                                              << "2011-4-3"
                                              << "2011-04-03";
        // Read month first, 4/3/2011 is 3 April. The German row below reaches the same day from
        // 3.4.2011, so the pair shows that the order follows the locale.
        QTest::newRow("US month first") << us << "studyDateTo"
                                        << "4/3/2011"
                                        << "2011-04-03";
        // A year of 11 must give 2011, not 1911.
        QTest::newRow("US two-digit year") << us << "studyDateFrom"
                                           << "4/3/11"
                                           << "2011-04-03";
        QTest::newRow("German day first") << de << "studyDateFrom"
                                          << "3.4.2011"
                                          << "2011-04-03";
        QTest::newRow("German year-month-day") << de << "birthDateTo"
                                               << "1961-12-01"
                                               << "1961-12-01";
        // Slashes are not the German form, so the text is refused instead of guessed at. The
        // year-month-day form works in both locales.
        QTest::newRow("US form in German locale") << de << "studyDateTo"
                                                  << "4/3/2011"
                                                  << "";
        QTest::newRow("no date at all") << us << "studyDateTo"
                                        << "soon"
                                        << "";
    }
    void dateEditLeavingRule() {
        QFETCH(QLocale, locale);
        QFETCH(QString, edit);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        // The locale must be set before the dialog is opened, so that the date fields are built
        // and used under it.
        QLocale::setDefault(locale);
        auto dialog = openActive(Mode::Search);
        QLineEdit* field = dateEdit(dialog.get(), edit.toLatin1().constData());
        // The field must really have the focus first. Without it, moving the focus away below
        // would send no focus-out event and the rule under test would never run.
        field->setFocus();
        QVERIFY(field->hasFocus());
        field->setText(typed);
        // Drops whatever was asked up to now, so that the list read below holds only what leaving
        // the field caused.
        UiPrompts::takeAskedTexts();
        // Moving the focus to another field is what triggers the reading of the typed text.
        control<QLineEdit>(dialog.get(), "patientId")->setFocus();
        QCOMPARE(field->text(), shown);
        // A text that gives no date is not dropped silently: the message names the forms that work.
        const QStringList asked = UiPrompts::takeAskedTexts();
        if (shown.isEmpty()) {
            QCOMPARE(asked.size(), 1);
            // The message quotes the text as typed, for example "soon" is not a date, so the user
            // still sees it although the field has been emptied.
            QVERIFY2(asked.front().startsWith("\"" + typed + "\" is not a date. Type it as 2011-03-05"),
                     qPrintable(asked.front()));
            // The locale's own form of the same day.
            const QString localForm = locale.name().startsWith("de") ? "5.3.2011" : "3/5/2011";
            QVERIFY2(asked.front().endsWith("or as " + localForm + "."), qPrintable(asked.front()));
        } else {
            QVERIFY(asked.isEmpty());
        }
    }

    void calendarWritesTheChosenDay() {
        auto dialog = open(Mode::Search);
        auto* edit = control<DateEdit>(dialog.get(), "birthDateTo");
        // Emits the calendar's own signal instead of opening the popup and clicking a cell, which
        // checks the connection without depending on the calendar's layout.
        emit edit->calendar()->clicked(QDate(1970, 3, 9));
        QCOMPARE(edit->lineEdit()->text(), QStringLiteral("1970-03-09"));
    }

    void typeWithoutCtControlsClearsThem_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("projection") << "Projection X-Ray";
        QTest::newRow("mammography") << "Mammography";
    }
    void typeWithoutCtControlsClearsThem() {
        QFETCH(QString, type);
        auto dialog = open(Mode::Search);
        QWidget* d = dialog.get();
        auto* organ = control<QComboBox>(d, "organ");
        auto* topogram = control<QCheckBox>(d, "topogram");
        auto* systemName = control<QComboBox>(d, "systemName");
        // The three controls get values first, so that the checks below prove that they are
        // cleared and not merely disabled.
        organ->setCurrentText("Head");
        topogram->setChecked(true);
        systemName->setEditText("Scanner A");

        control<QComboBox>(d, "srType")->setCurrentText(type);
        // Index 0 is the blank entry, so no organ remains chosen.
        QCOMPARE(organ->currentIndex(), 0);
        QCOMPARE(organ->currentText(), QString());
        QVERIFY(!topogram->isChecked());
        QCOMPARE(systemName->currentText(), QString());
        // The list itself is emptied, not just the text. It is filled again once the type goes
        // back to Computed Tomography.
        QCOMPARE(systemName->count(), 0);
        QVERIFY(!organ->isEnabled());
        QVERIFY(!topogram->isEnabled());
        QVERIFY(!systemName->isEnabled());

        control<QComboBox>(d, "srType")->setCurrentText("Computed Tomography");
        QVERIFY(organ->isEnabled());
        QVERIFY(topogram->isEnabled());
        QVERIFY(systemName->isEnabled());
        // Going back enables the controls and restores the list, but the earlier choice, Scanner
        // A, stays lost.
        QCOMPARE(systemName->currentText(), QString());
        QCOMPARE(items(systemName), QStringList({"Scanner A", "Scanner B"}));
    }

    void serialHistoryKeepsFiveNewestFirst() {
        // After S6 the five newest are S6, S5, S4, S3, S2, and S1 has dropped out. Entering S2
        // again moves it to the front instead of adding a second copy, which gives S2, S6, S5, S4,
        // S3.
        for (const char* serial : {"S1", "S2", "S3", "S4", "S5", "S6", "S2"})
            acceptWithSerial(QString::fromLatin1(serial));
        // Reads the file directly, so that the stored format is checked as well as what the dialog
        // makes of it.
        XmlDocument file;
        QVERIFY(file.load(historyPath()));
        const XmlNode serials = file.documentElement().select("Query_Serial_Number");
        QCOMPARE(file.documentElement().elementName(), std::string("root"));
        QCOMPARE(serials.attributeCount(), 5);
        const char* expected[] = {"S2", "S6", "S5", "S4", "S3"};
        for (int i = 0; i < 5; ++i) {
            // The attributes are numbered from Serial00 to Serial04, newest first, so their order
            // in the file is the order in the list.
            QCOMPARE(serials.attributeName(i), "Serial0" + std::to_string(i));
            QCOMPARE(serials.attributeValue(i), std::string(expected[i]));
        }
        auto dialog = open(Mode::Search);
        QCOMPARE(items(control<QComboBox>(dialog.get(), "serialNumber")),
                 QStringList({"S2", "S6", "S5", "S4", "S3"}));
    }

    void unreadableHistoryIsEmpty() {
        // The text breaks off inside an attribute, so it cannot be parsed. The dialog must still
        // open, with an empty history.
        testsupport::writeFile(historyPath(), "<root><Query_Serial_Number Serial00=");
        auto dialog = open(Mode::Search);
        QCOMPARE(control<QComboBox>(dialog.get(), "serialNumber")->count(), 0);
    }

    void invalidRangeIsRefused_data() {
        QTest::addColumn<QString>("birthFrom");
        QTest::addColumn<QString>("studyFrom");
        QTest::addColumn<int>("message");
        QTest::addColumn<QString>("focused");
        // Both ranges are inverted here, yet only the birth message is expected: the birth range
        // is checked first and the check stops at the first failure.
        QTest::newRow("both ranges inverted") << "1960-01-01"
                                              << "2012-01-01" << 57371 << "birthDateFrom";
        // From 1960 counts as 1960-01-01 and to 1950 as 1950-12-31, so the range is inverted. The
        // study range, 2010-01-01 to 2011-01-01, is valid.
        QTest::newRow("bare birth years inverted") << "1960"
                                                   << "2010-01-01" << 57371 << "birthDateFrom";
        // With birth dates from 1940-01-01 to 1950-12-31 in order, the check goes on to the study
        // range, where 2012-01-01 lies after 2011-01-01.
        QTest::newRow("study range inverted") << "1940-01-01"
                                              << "2012-01-01" << 57346 << "studyDateFrom";
    }
    void invalidRangeIsRefused() {
        QFETCH(QString, birthFrom);
        QFETCH(QString, studyFrom);
        QFETCH(int, message);
        QFETCH(QString, focused);
        auto dialog = openActive(Mode::Search);
        QWidget* d = dialog.get();
        dateEdit(d, "birthDateFrom")->setText(birthFrom);
        dateEdit(d, "birthDateTo")->setText("1950");
        dateEdit(d, "studyDateFrom")->setText(studyFrom);
        dateEdit(d, "studyDateTo")->setText("2011-01-01");
        // Enter is pressed in a field that is not at fault, so the focus check below proves that
        // the dialog moved the focus itself.
        control<QLineEdit>(d, "patientId")->setFocus();
        QTest::keyClick(control<QLineEdit>(d, "patientId"), Qt::Key_Return);
        // Comparing the whole list also rules out a second message.
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList({text(message)}));
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(dialog->isVisible());
        QVERIFY(QueryCriteriaDialog::lastAccepted() == nullptr);
        QLineEdit* edit = dateEdit(d, focused.toLatin1().constData());
        QVERIFY(edit->hasFocus());
        // Without this check the next comparison would also pass for an emptied field, where the
        // text and the selection are both empty. The refused text must stay, fully selected, so
        // that typing replaces it.
        QVERIFY(!edit->text().isEmpty());
        QCOMPARE(edit->selectedText(), edit->text());
    }

    void importRangesAreTypedAndAccepted() {
        auto dialog = openActive(Mode::Import);
        QWidget* d = dialog.get();
        // Keys a number has no use for never reach the field.
        QTest::keyClicks(control<QLineEdit>(d, "weightFrom"), "5x0-");
        // The comma is dropped and the digit after it is kept, so the field ends up with 90.51.
        QTest::keyClicks(control<QLineEdit>(d, "weightTo"), "90.5,1");
        QTest::keyClicks(control<QLineEdit>(d, "ageTo"), "1.5");
        QCOMPARE(control<QLineEdit>(d, "weightFrom")->text(), QStringLiteral("50"));
        QCOMPARE(control<QLineEdit>(d, "weightTo")->text(), QStringLiteral("90.51"));
        // Files are needed here only because the Import button stays disabled without them.
        UiPrompts::queueFiles({"/data/sr/one.dcm"});
        control<QPushButton>(d, "select")->click();
        UiPrompts::takeAsked();
        control<QPushButton>(d, "action")->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        using Limit = QueryCriteria::Limit;
        const QueryCriteria& criteria = dialog->criteria();
        QCOMPARE(criteria.limit(Limit::WeightFrom), std::optional<double>(50));
        QCOMPARE(criteria.limit(Limit::WeightTo), std::optional<double>(90.51));
        // A bound left empty has no value instead of zero, so the age range is open at the bottom
        // and ends at 1.5.
        QCOMPARE(criteria.limit(Limit::AgeFrom), std::optional<double>());
        QCOMPARE(criteria.limit(Limit::AgeTo), std::optional<double>(1.5));

        // A search has no such fields and no such ranges, whatever the import had.
        auto search = open(Mode::Search);
        for (const char* name : {"weightFrom", "weightTo", "ageFrom", "ageTo"})
            QVERIFY(!control<QLineEdit>(search.get(), name)->isVisible());
        // Accepting this search also makes it the last accepted criteria, so the import opened
        // next follows a search without ranges.
        control<QPushButton>(search.get(), "action")->click();
        QCOMPARE(search->result(), int(QDialog::Accepted));
        QVERIFY(!search->criteria().hasWeightRange());
        QVERIFY(!search->criteria().hasAgeRange());
        // The next import opens with empty fields, as its other fields do.
        auto again = open(Mode::Import);
        for (const char* name : {"weightFrom", "weightTo", "ageFrom", "ageTo"}) {
            QVERIFY(control<QLineEdit>(again.get(), name)->isVisible());
            QCOMPARE(control<QLineEdit>(again.get(), name)->text(), QString());
        }
    }

    void importRangesReachableByKeyboard() {
        auto dialog = openActive(Mode::Import);
        QWidget* d = dialog.get();
        // Each shortcut leads to the lower bound of its range: Alt+W to the weight, Alt+R to the
        // age. The key goes to the dialog because shortcuts are matched for the window, not for
        // one field.
        QTest::keyClick(d, Qt::Key_W, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), control<QLineEdit>(d, "weightFrom"));
        QTest::keyClick(d, Qt::Key_R, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), control<QLineEdit>(d, "ageFrom"));
        // Tab goes from the organ through the four bounds to the import row.
        control<QComboBox>(d, "organ")->setFocus();
        // Each Tab is sent to the widget that has the focus at that moment, so the loop follows
        // the real tab order and stops at the first step that goes elsewhere.
        for (const char* name : {"weightFrom", "weightTo", "ageFrom", "ageTo", "importFrom"}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
        }
        // The longest text a bound takes is shown whole.
        for (const char* name : {"weightFrom", "weightTo", "ageFrom", "ageTo"}) {
            QLineEdit* edit = control<QLineEdit>(d, name);
            edit->setText(QStringLiteral("1000.000"));
            // setText() cuts a text to the field's maximum length, so this confirms that all eight
            // characters were kept before their width is measured.
            QCOMPARE(edit->text(), QStringLiteral("1000.000"));
            const QStyleOptionFrame frame = [&] {
                QStyleOptionFrame option;
                option.initFrom(edit);
                return option;
            }();
            // The style knows how much of the field its frame takes up, so the text is compared
            // with the rectangle left inside the frame and not with the full width of the widget.
            const QRect text = edit->style()->subElementRect(QStyle::SE_LineEditContents, &frame, edit);
            QVERIFY2(edit->fontMetrics().horizontalAdvance(edit->text()) <= text.width(), name);
        }
    }

    void invalidImportRangeIsRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        // The lower bounds are both 80, so 70 as the upper one inverts the range. The focus then
        // goes to the lower field, although the upper one was typed last.
        QTest::newRow("weight inverted") << "weightTo"
                                         << "70"
                                         << "Weight range is invalid."
                                         << "weightFrom";
        QTest::newRow("age inverted") << "ageTo"
                                      << "70"
                                      << "Age range is invalid."
                                      << "ageFrom";
        // Here a single value is wrong, not the order of two, so the focus goes to that very
        // field. 1000.5 is just over the limit of 1000.
        QTest::newRow("weight too large") << "weightTo"
                                          << "1000.5"
                                          << "The weight must be a number from 0 to 1000 kg."
                                          << "weightTo";
        // A lone point can be typed, since it may begin a number, but it is no number by itself
        // and is refused on acceptance.
        QTest::newRow("age only a point") << "ageTo"
                                          << "."
                                          << "The age must be a number from 0 to 1000 years."
                                          << "ageTo";
    }
    void invalidImportRangeIsRefused() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        auto dialog = openActive(Mode::Import);
        QWidget* d = dialog.get();
        // Both lower bounds are set, but each row fills just one upper bound. The other range
        // stays open at the top, which is valid, so exactly one message is due.
        control<QLineEdit>(d, "weightFrom")->setText("80");
        control<QLineEdit>(d, "ageFrom")->setText("80");
        control<QLineEdit>(d, field.toLatin1().constData())->setText(typed);
        UiPrompts::queueFiles({"/data/sr/one.dcm"});
        control<QPushButton>(d, "select")->click();
        // Discards the file prompt, so that the list below holds only the refusal.
        UiPrompts::takeAsked();
        control<QPushButton>(d, "action")->click();
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList({message}));
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(dialog->isVisible());
        QVERIFY(QueryCriteriaDialog::lastAccepted() == nullptr);
        QLineEdit* edit = control<QLineEdit>(d, focused.toLatin1().constData());
        QVERIFY(edit->hasFocus());
        QCOMPARE(edit->selectedText(), edit->text());
    }

    void acceptReturnsCriteriaAndType() {
        auto dialog = open(Mode::Search);
        QWidget* d = dialog.get();
        // Removes the six-day default, so that the criteria can be checked for a missing start
        // date.
        dateEdit(d, "studyDateFrom")->clear();
        dateEdit(d, "studyDateTo")->setText("2011-03-04");
        dateEdit(d, "birthDateFrom")->setText("1950");
        // The same bare year at both ends is a valid range, because it is completed to 1950-01-01
        // and 1950-12-31.
        dateEdit(d, "birthDateTo")->setText("1950");
        // The spaces around the text must be gone from the criteria, as with the description and
        // the system name below.
        control<QLineEdit>(d, "patientId")->setText("  123 ");
        // This text is longer than the criteria can hold for the physician. It is expected to come
        // out empty, not cut short.
        control<QLineEdit>(d, "performingPhysician")->setText(QString(64, 'x'));
        control<QLineEdit>(d, "studyDescription")->setText(" Head routine ");
        control<QComboBox>(d, "systemName")->setEditText(" Scanner B ");
        control<QComboBox>(d, "gender")->setCurrentText("Male & Female");
        control<QComboBox>(d, "organ")->setCurrentText("Cardio");
        control<QComboBox>(d, "dicomNode")->setCurrentText("Archive");
        control<QCheckBox>(d, "topogram")->setChecked(true);
        // Enter pressed in an editable combo box must accept the dialog too, not just finish the
        // edit in the box.
        QTest::keyClick(control<QComboBox>(d, "systemName"), Qt::Key_Return);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));

        const QueryCriteria& criteria = dialog->criteria();
        // The type is returned under the same text that the srType box shows.
        QCOMPARE(dialog->srTypeShortName(), std::string("Computed Tomography"));
        QCOMPARE(criteria.dicomNode(), std::string("Archive"));
        QCOMPARE(criteria.patientId(), std::string("123"));
        QCOMPARE(criteria.performingPhysician(), std::string()); // over its capacity
        QCOMPARE(criteria.studyDescription(), std::string("Head routine"));
        QCOMPARE(criteria.systemNamesText(), std::string("Scanner B"));
        QCOMPARE(criteria.bodyPartsText(), std::string("Cardio"));
        QCOMPARE(criteria.gender(), std::string("Male & Female"));
        QVERIFY(criteria.includeTopogram());
        QVERIFY(!criteria.studyDateFrom());
        QCOMPARE(criteria.dateText(QueryCriteria::Date::StudyTo), std::string("2011-03-04"));
        QCOMPARE(criteria.dateText(QueryCriteria::Date::BirthFrom), std::string("1950-01-01"));
        QCOMPARE(criteria.dateText(QueryCriteria::Date::BirthTo), std::string("1950-12-31"));
        QCOMPARE(criteria.serialNumber(), std::string());
        // No serial number was entered, so acceptance must not create a history file.
        QVERIFY(!QFile::exists(QString::fromStdString(historyPath())));
        QCOMPARE(QueryCriteriaDialog::lastAccepted()->patientId(), std::string("123"));
    }

    void acceptedTypeIsNotMadeCurrent() {
        auto dialog = open(Mode::Search);
        QWidget* d = dialog.get();
        control<QComboBox>(d, "srType")->setCurrentText("Projection X-Ray");
        control<QPushButton>(d, "action")->click();
        QCOMPARE(dialog->srTypeShortName(), std::string("Projection X-Ray"));
        // Changing the type has cleared the controls that only Computed Tomography uses, so
        // nothing of them reaches the criteria.
        QVERIFY(dialog->criteria().bodyParts().empty());
        QVERIFY(dialog->criteria().systemNames().empty());
        QVERIFY(!dialog->criteria().includeTopogram());
        // The dialog only reports the chosen type. The global current type remains what init()
        // selected.
        QCOMPARE(GetCurrentSrType(), SrType::Ct);
    }

    void clearEmptiesFieldsButKeepsNode() {
        auto dialog = open(Mode::Search);
        QWidget* d = dialog.get();
        // Starts from a type that disables the organ, so that clearing has to bring back Computed
        // Tomography and enable the organ again.
        control<QComboBox>(d, "srType")->setCurrentText("Mammography");
        control<QComboBox>(d, "dicomNode")->setCurrentText("Archive");
        control<QLineEdit>(d, "patientId")->setText("P-1");
        control<QComboBox>(d, "gender")->setCurrentText("Other");
        dateEdit(d, "birthDateTo")->setText("1950-01-01");
        control<QPushButton>(d, "clear")->click();
        QCOMPARE(control<QComboBox>(d, "srType")->currentText(), QStringLiteral("Computed Tomography"));
        QVERIFY(control<QComboBox>(d, "organ")->isEnabled());
        // The node says where to search and not what to search for, and it is the one choice here
        // that clearing leaves alone.
        QCOMPARE(control<QComboBox>(d, "dicomNode")->currentText(), QStringLiteral("Archive"));
        QCOMPARE(control<QLineEdit>(d, "patientId")->text(), QString());
        QCOMPARE(control<QComboBox>(d, "gender")->currentText(), QStringLiteral("All"));
        // Clearing empties the start date; it does not bring back the six-day default of a first
        // search.
        QCOMPARE(dateEdit(d, "studyDateFrom")->text(), QString());
        QCOMPARE(dateEdit(d, "birthDateTo")->text(), QString());
        QVERIFY(!control<QCheckBox>(d, "topogram")->isChecked());
    }
};

// Creates the QApplication that widgets need and runs the private slots. The moc file has to be
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(QueryCriteriaDialogTest)
#include "QueryCriteriaDialogTest.moc"
