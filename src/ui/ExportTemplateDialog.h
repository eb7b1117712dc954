// Asks which workbook to export: the summary of one row per report (CT
// only), the details of one row per irradiation event, or the survey of
// statistics alone; and, for each, the patient's weight and age ranges of
// the reports to export.
#pragma once

#include <QDialog>
#include <QStringList>

class LimitRangeEdit;
class QRadioButton;

class ExportTemplateDialog : public QDialog {
    Q_OBJECT
public:
    enum class Template { Summary, Details, Survey };

    // [in] withSummary: the report type has a summary (CT); without it Details is the default.
    explicit ExportTemplateDialog(QWidget* parent = nullptr, bool withSummary = true);
    Template chosen() const;
    void choose(Template which);
    // After acceptance: the export's options for the bounds given, such as
    // {"--weight-from", "50", "--age-to", "15"}; empty when none is.
    QStringList criteriaArguments() const { return m_criteriaArguments; }

public slots:
    // Refuses a bound that is no number or a range that is inverted.
    void accept() override;

private:
    QRadioButton* m_summary = nullptr;
    QRadioButton* m_details = nullptr;
    QRadioButton* m_survey = nullptr;
    LimitRangeEdit* m_weight = nullptr;
    LimitRangeEdit* m_age = nullptr;
    QStringList m_criteriaArguments;
};
