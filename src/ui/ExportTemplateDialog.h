// Asks which CT workbook to export: the summary of one row per report, or
// the details of one row per irradiation event.
#pragma once

#include <QDialog>

class QRadioButton;

class ExportTemplateDialog : public QDialog {
    Q_OBJECT
public:
    enum class Template { Summary, Details };

    explicit ExportTemplateDialog(QWidget* parent = nullptr);
    Template chosen() const;
    void choose(Template which);

private:
    QRadioButton* m_summary = nullptr;
    QRadioButton* m_details = nullptr;
};
