// The real export template dialog on the offscreen platform: the template
// choice and the patient's weight and age ranges, typed, checked and turned
// into the export's options.
#include "ui/ExportTemplateDialog.h"
#include "ui/prompts/UiPrompts.h"

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

#include <memory>

namespace {

// Looks a control up by object name and type; a control of another type under that name does not
// count. qFatal() ends the run, so callers may use the pointer unchecked.
template <typename T> T* control(QWidget* dialog, const char* name) {
    T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("the dialog has no control %s", name);
    return widget;
}

} // namespace

class ExportTemplateDialogTest : public QObject {
    Q_OBJECT

private:
    // Focus and access keys work only in an active window, hence the wait. A timeout only warns,
    // and the checks of the calling test then decide.
    std::unique_ptr<ExportTemplateDialog> openActive() {
        auto dialog = std::make_unique<ExportTemplateDialog>();
        dialog->show();
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("the dialog did not become active");
        return dialog;
    }

private slots:
    // The prompts' state is static and outlives a test, so queued answers are dropped first.
    // Unattended mode keeps a message from waiting for a user.
    void init() {
        UiPrompts::clearQueuedAnswers();
        UiPrompts::setUnattended(true);
    }
    // Empties the record of prompts, so the next test does not find this one's messages.
    void cleanup() { UiPrompts::takeAsked(); }

    // Each row gives the four texts typed and the arguments they must become. An empty field
    // contributes no argument at all.
    void rangesBecomeTheExportOptions_data() {
        QTest::addColumn<QString>("weightFrom");
        QTest::addColumn<QString>("weightTo");
        QTest::addColumn<QString>("ageFrom");
        QTest::addColumn<QString>("ageTo");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << ""
                              << ""
                              << ""
                              << "" << QStringList();
        QTest::newRow("all") << "50"
                             << "90.5"
                             << "0.5"
                             << "15" << QStringList{"--weight-from", "50",  "--weight-to", "90.5",
                                                    "--age-from",    "0.5", "--age-to",    "15"};
        // The argument carries the number as understood, not as typed: " 070.250" loses its blank,
        // leading zero and trailing zero and becomes 70.25.
        QTest::newRow("one bound, written as read") << ""
                                                    << ""
                                                    << ""
                                                    << " 070.250" << QStringList{"--age-to", "70.25"};
        // A range from 70 to 70 is not inverted, so equal bounds have to be accepted.
        QTest::newRow("equal bounds") << "70"
                                      << "70"
                                      << ""
                                      << "" << QStringList{"--weight-from", "70", "--weight-to", "70"};
    }
    void rangesBecomeTheExportOptions() {
        QFETCH(QString, weightFrom);
        QFETCH(QString, weightTo);
        QFETCH(QString, ageFrom);
        QFETCH(QString, ageTo);
        QFETCH(QStringList, arguments);
        auto dialog = openActive();
        QWidget* d = dialog.get();
        control<QLineEdit>(d, "weightFrom")->setText(weightFrom);
        control<QLineEdit>(d, "weightTo")->setText(weightTo);
        control<QLineEdit>(d, "ageFrom")->setText(ageFrom);
        control<QLineEdit>(d, "ageTo")->setText(ageTo);
        // The dialog opened here starts on the summary, so the choice is changed to show that it
        // comes back through chosen().
        control<QRadioButton>(d, "details")->setChecked(true);
        // Return in a line edit accepts the dialog, with no button clicked.
        QTest::keyClick(control<QLineEdit>(d, "ageTo"), Qt::Key_Return);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(dialog->criteriaArguments(), arguments);
        QCOMPARE(dialog->chosen(), ExportTemplateDialog::Template::Details);
        QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
    }

    // The last column names the field that must have the focus after the refusal: the lower bound
    // for an inverted range, the faulty field itself for a text that is no valid number.
    void badRangesAreRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        QTest::newRow("weight inverted") << "weightTo"
                                         << "70"
                                         << "Weight range is invalid."
                                         << "weightFrom";
        QTest::newRow("age inverted") << "ageTo"
                                      << "7"
                                      << "Age range is invalid."
                                      << "ageFrom";
        QTest::newRow("weight too large") << "weightTo"
                                          << "2000"
                                          << "The weight must be a number from 0 to 1000 kg."
                                          << "weightTo";
        QTest::newRow("age only a point") << "ageTo"
                                          << "."
                                          << "The age must be a number from 0 to 1000 years."
                                          << "ageTo";
    }
    void badRangesAreRefused() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        auto dialog = openActive();
        QWidget* d = dialog.get();
        // Both lower bounds are filled before the row's own field, so "70" as the upper weight is
        // below 80 and "7" as the upper age below 8. The other range keeps only its lower bound,
        // which is valid.
        control<QLineEdit>(d, "weightFrom")->setText("80");
        control<QLineEdit>(d, "ageFrom")->setText("8");
        control<QLineEdit>(d, field.toLatin1().constData())->setText(typed);
        QTest::keyClick(control<QLineEdit>(d, "weightFrom"), Qt::Key_Return);
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList({message}));
        QVERIFY(dialog->isVisible());
        // Rejected is also the result a dialog has before it ends, so the visibility check above
        // is what shows that it stayed open.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QLineEdit* edit = control<QLineEdit>(d, focused.toLatin1().constData());
        QVERIFY(edit->hasFocus());
        // The whole text is selected, so typing replaces the refused value.
        QCOMPARE(edit->selectedText(), edit->text());
    }

    void everyTypeOffersTheSurveyOnlyCtTheSummary() {
        for (const bool ct : {true, false}) {
            // The second argument tells whether the reports are CT. Without CT the summary is
            // hidden and the details are the first choice.
            ExportTemplateDialog dialog(nullptr, ct);
            dialog.show();
            QCOMPARE(control<QRadioButton>(&dialog, "summary")->isVisible(), ct);
            QCOMPARE(dialog.chosen(),
                     ct ? ExportTemplateDialog::Template::Summary : ExportTemplateDialog::Template::Details);
            dialog.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            // The access key is pressed from inside a text field, where a plain letter would be
            // input.
            control<QLineEdit>(&dialog, "weightFrom")->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, Qt::AltModifier);
            // An access key clicks its button after a short animation.
            QTRY_COMPARE(dialog.chosen(), ExportTemplateDialog::Template::Survey);
            // A summary asked of a type without one keeps the choice.
            dialog.choose(ExportTemplateDialog::Template::Summary);
            QCOMPARE(dialog.chosen(),
                     ct ? ExportTemplateDialog::Template::Summary : ExportTemplateDialog::Template::Survey);
        }
    }

    void keyboardReachesEveryField() {
        auto dialog = openActive();
        QWidget* d = dialog.get();
        // The letter and the minus sign are swallowed while typing, so "7a0-" leaves 70.
        QTest::keyClicks(control<QLineEdit>(d, "weightFrom"), "7a0-");
        QCOMPARE(control<QLineEdit>(d, "weightFrom")->text(), QStringLiteral("70"));
        // Each range has one access key, and it leads to the lower bound of that range.
        QTest::keyClick(d, Qt::Key_A, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), control<QLineEdit>(d, "ageFrom"));
        QTest::keyClick(d, Qt::Key_W, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), control<QLineEdit>(d, "weightFrom"));
        // Tabbing starts at the template choice and must then pass the four fields in the order
        // listed.
        control<QRadioButton>(d, "summary")->setFocus();
        // The template choice is one tab stop (arrow keys move within it).
        for (const char* name : {"weightFrom", "weightTo", "ageFrom", "ageTo"}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
        }
        QTest::keyClick(d, Qt::Key_Escape);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(ExportTemplateDialogTest)
#include "ExportTemplateDialogTest.moc"
