#include "ui/ExportTemplateDialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

ExportTemplateDialog::ExportTemplateDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Select exporting template"));
    auto* group = new QGroupBox(this);
    m_summary = new QRadioButton(QStringLiteral("&Summary"), group);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_details = new QRadioButton(QStringLiteral("&Details"), group);
    m_details->setObjectName(QStringLiteral("details"));
    m_summary->setChecked(true);
    auto* choices = new QVBoxLayout(group);
    choices->addWidget(m_summary);
    choices->addWidget(m_details);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Wide enough for its title beside the caption's buttons (the layout fixes the size).
    group->setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 140);
}

ExportTemplateDialog::Template ExportTemplateDialog::chosen() const {
    return m_details->isChecked() ? Template::Details : Template::Summary;
}

void ExportTemplateDialog::choose(Template which) {
    (which == Template::Details ? m_details : m_summary)->setChecked(true);
}
