/*
 * Lets the user pick an export template by radio button and limit the patients by weight and age.
 * chosen() and choose() translate between Template and the buttons, and both respect a hidden
 * Summary button. accept() checks both ranges before it stores anything, so the option list
 * changes only when the dialog really closes with OK.
 */
#include "ui/ExportTemplateDialog.h"

#include "dose/QueryCriteria.h"
#include "ui/prompts/UiPrompts.h"
#include "ui/query/LimitRangeEdit.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <iterator>
#include <optional>

ExportTemplateDialog::ExportTemplateDialog(QWidget* parent, bool withSummary) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Select exporting template"));
    auto* group = new QGroupBox(this);
    m_summary = new QRadioButton(QStringLiteral("&Summary"), group);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_details = new QRadioButton(QStringLiteral("&Details"), group);
    m_details->setObjectName(QStringLiteral("details"));
    m_survey = new QRadioButton(tr("S&urvey: statistics and criteria only"), group);
    m_survey->setObjectName(QStringLiteral("survey"));
    (withSummary ? m_summary : m_details)->setChecked(true);
    // The button exists even when hidden, so chosen() and choose() can ask for its visibility
    // without a null check.
    m_summary->setVisible(withSummary);
    auto* choices = new QVBoxLayout(group);
    choices->addWidget(m_summary);
    choices->addWidget(m_details);
    choices->addWidget(m_survey);

    auto* patients = new QGroupBox(tr("Patients"), this);
    m_weight = new LimitRangeEdit(QStringLiteral("weight"), QString(), patients);
    m_age = new LimitRangeEdit(QStringLiteral("age"), QString(), patients);
    auto* ranges = new QFormLayout(patients);
    auto* weightLabel = new QLabel(tr("&Weight (kg):"), patients);
    // The label's shortcut key moves the focus to the lower bound, the first of the two fields.
    weightLabel->setBuddy(m_weight->fromEdit());
    auto* ageLabel = new QLabel(tr("&Age (years):"), patients);
    ageLabel->setBuddy(m_age->fromEdit());
    ranges->addRow(weightLabel, m_weight);
    ranges->addRow(ageLabel, m_age);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportTemplateDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(patients);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Wide enough for its title beside the caption's buttons (the layout fixes the size).
    group->setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 140);

    // The range editors are entered field by field, so their inner line edits are named here
    // rather than the editors themselves.
    QWidget* order[] = {m_summary,          m_details,         m_survey,        m_weight->fromEdit(),
                        m_weight->toEdit(), m_age->fromEdit(), m_age->toEdit(), buttons};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

ExportTemplateDialog::Template ExportTemplateDialog::chosen() const {
    if (m_survey->isChecked())
        return Template::Survey;
    // Without a Summary button the answer is Details, whatever is checked. isVisibleTo() is asked
    // because isVisible() would also be false while the dialog itself is not shown.
    return m_details->isChecked() || !m_summary->isVisibleTo(this) ? Template::Details : Template::Summary;
}

void ExportTemplateDialog::choose(Template which) {
    QRadioButton* button = which == Template::Survey    ? m_survey
                           : which == Template::Details ? m_details
                                                        : m_summary;
    // Choosing Summary in a dialog that hides it leaves the present choice as it is.
    if (button->isVisibleTo(this))
        button->setChecked(true);
}

void ExportTemplateDialog::accept() {
    // Pairs each editor with its options and its messages, so that both ranges go through the same
    // loop.
    const struct {
        LimitRangeEdit* edit;
        const char* fromOption;
        const char* toOption;
        QString notANumber;
        QString inverted;
    } ranges[] = {
        {m_weight, "--weight-from", "--weight-to", tr("The weight must be a number from 0 to 1000 kg."),
         tr("Weight range is invalid.")},
        {m_age, "--age-from", "--age-to", tr("The age must be a number from 0 to 1000 years."),
         tr("Age range is invalid.")},
    };
    // Collected in a local list: if the second range is refused, the options of an earlier
    // acceptance stay untouched.
    QStringList arguments;
    for (const auto& range : ranges) {
        std::optional<double> from;
        std::optional<double> to;
        QLineEdit* where = nullptr;
        const LimitRangeEdit::Problem problem = range.edit->read(from, to, &where);
        if (problem != LimitRangeEdit::Problem::None) {
            // The first problem ends the check. read() has to point where at the field in question
            // for every problem, since it gets the focus below.
            UiPrompts::message(this, QMessageBox::Warning,
                               problem == LimitRangeEdit::Problem::Inverted ? range.inverted
                                                                            : range.notANumber);
            where->setFocus(Qt::OtherFocusReason);
            where->selectAll();
            return;
        }
        // A blank bound adds nothing: weight from 50 with no upper bound gives only --weight-from
        // and 50.
        if (from)
            arguments << QString::fromLatin1(range.fromOption)
                      << QString::fromStdString(QueryCriteria::formatLimit(*from));
        if (to)
            arguments << QString::fromLatin1(range.toOption)
                      << QString::fromStdString(QueryCriteria::formatLimit(*to));
    }
    m_criteriaArguments = arguments;
    QDialog::accept();
}
