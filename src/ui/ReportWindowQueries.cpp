// The main window's commands behind its dialogs: Query, Update, Import
// files, the DICOM node configuration and the column configuration.
#include "ui/ReportWindow.h"

#include "dicom/Update.h"
#include "dose/SrType.h"
#include "shell/StringTable.h"
#include "ui/columns/ColumnConfigDialog.h"
#include "ui/grid/CVeloraCtrl.h"
#include "ui/nodes/NodeConfigDialog.h"
#include "ui/prompts/UiPrompts.h"
#include "ui/query/QueryCriteriaDialog.h"
#include "workspace/ImportSrFiles.h"

namespace {

// Carries out the commands that start from a dialog. Query and Import settle unsaved changes, let
// the user accept the criteria, and only then close the workspace and switch the report type.
// Query queues a session and signals the request event, and Update queues through QueueUpdate,
// while Import reads its files within the command itself. Changed node settings reach the
// workspace through applyNodeSettings.
QString text(int id) {
    return QString::fromUtf8(GetString(id));
}

std::string pathOf(const QString& path) {
    return path.toLocal8Bit().toStdString();
}

} // namespace

// An unknown name or the type already in use changes nothing. Callers close the workspace first,
// so no reports are held under the old type.
void ReportWindow::switchToShortName(const std::string& shortName) {
    const SrType type = FindSrTypeByShortName(shortName);
    if (type != SrType::None && type != GetCurrentSrType() && SelectSrType(type))
        applySrTypeChange();
}

// Has to run after the node dialog has changed the configuration, as m_manager keeps its own title
// and caller list. The list is replaced as a whole, so a removed node loses its right to store.
void ReportWindow::applyNodeSettings() {
    m_manager->setOwnAeTitle(m_config.ownAeTitle());
    // Storage is accepted from the configured nodes only; the list may have changed.
    std::vector<std::string> callers;
    for (const DicomNode& node : m_config.nodes())
        callers.emplace_back(node.aeTitle());
    m_manager->setStorageCallers(std::move(callers));
}

void ReportWindow::queryCommand() {
    if (isBusy())
        return;
    m_manager->resetCancel();
    bool replace = false;
    {
        const auto guard = lockWorkspace();
        replace = !m_manager->isEmpty() && m_manager->isModified();
    }
    if (replace) {
        const auto answer = UiPrompts::message(this, QMessageBox::Question, text(140),
                                               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel)
            return;
        // A save that fails or is abandoned ends the query with the workspace untouched.
        if (answer == QMessageBox::Yes && !saveCommand())
            return;
        // The workspace goes only once the criteria dialog was accepted.
    }
    if (m_config.nodeCount() == 0) {
        UiPrompts::message(this, QMessageBox::Information, text(117));
        // Shown once; the command's own steps follow when it was not cancelled.
        const int port = m_config.ownPort();
        NodeConfigDialog dialog(m_config, this);
        connect(&dialog, &NodeConfigDialog::statusText, this, &ReportWindow::setStatusText);
        // Without a node there is nothing to ask, so leaving this dialog ends the command.
        if (dialog.exec() != QDialog::Accepted)
            return;
        if (m_config.ownPort() != port)
            UiPrompts::message(this, QMessageBox::Information, text(57369));
        applyNodeSettings();
    }
    QueryCriteriaDialog dialog(QueryCriteriaDialog::Mode::Search, m_config, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QueryCriteria criteria = dialog.criteria();
    // Tested before closeReport, so criteria without a node cost the user nothing.
    if (criteria.dicomNode().empty())
        return;
    closeReport();
    switchToShortName(dialog.srTypeShortName());
    // Made after the switch, because the session takes its type when it is built.
    auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
    const DicomNode* node = m_config.findNode(criteria.dicomNode());
    // The node may have left the configuration meanwhile.
    if (!node)
        return;
    // A character set in the configuration takes precedence over the one in the criteria; an empty
    // one leaves them alone.
    if (!m_config.characterSet().empty())
        criteria.setSpecificCharacterSet(m_config.characterSet());
    {
        const auto guard = lockWorkspace();
        session->setCriteria(criteria);
        session->setNode(*node);
        m_manager->enqueue(std::move(session));
    }
    // Signalled only after the session is queued and the lock released, so whoever waits for the
    // event finds the request and can take the lock.
    m_manager->newRequestEvent().set();
}

// PlanUpdate only decides what should happen; nothing is queued before QueueUpdate at the end,
// which is reached by Run or by a Yes to Ask.
void ReportWindow::updateCommand() {
    if (isBusy())
        return;
    m_manager->resetCancel();
    const UpdatePlan plan = PlanUpdate(*m_manager, m_config);
    const QString message = QString::fromStdString(plan.text);
    switch (plan.action) {
    case UpdatePlan::Action::Nothing:
        return;
    case UpdatePlan::Action::Refuse:
        // One of the refusals is worded as a question and gets that icon, but its answer is not
        // used.
        UiPrompts::message(this, plan.stringId == 57353 ? QMessageBox::Question : QMessageBox::Warning,
                           message);
        return;
    case UpdatePlan::Action::Ask:
        if (UiPrompts::message(this, QMessageBox::Question, message, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) != QMessageBox::Yes)
            return;
        break;
    case UpdatePlan::Action::Run:
        break;
    }
    QueueUpdate(*m_manager, m_config);
}

// The closing comes after both the save question and the dialog, so backing out of either keeps
// the workspace.
void ReportWindow::importFiles() {
    if (isBusy())
        return;
    m_manager->resetCancel();
    if (!confirmSaveBeforeReplace())
        return;
    QueryCriteriaDialog dialog(QueryCriteriaDialog::Mode::Import, m_config, this);
    if (dialog.exec() != QDialog::Accepted || dialog.files().isEmpty())
        return;
    closeReport();
    switchToShortName(dialog.srTypeShortName());
    std::vector<std::string> paths;
    for (const QString& file : dialog.files())
        paths.push_back(pathOf(file));
    onCenterMessage({event::FileOperationStart{}});
    onCenterMessage({event::LoadStart{}});
    ImportSrFiles(paths, dialog.criteria(), *m_manager);
    onCenterMessage({event::ProgressEnd{}});
    bool found = false;
    {
        const auto guard = lockWorkspace();
        found = m_manager->rowCount() > 0;
    }
    // Imported reports are in no dose-report file yet, so they count as unsaved and closing will
    // ask about them.
    if (found)
        m_manager->setModified();
    else
        UiPrompts::message(this, QMessageBox::Information, text(115));
    refreshGrid();
}

void ReportWindow::nodeConfigCommand() {
    if (isBusy())
        return;
    // Kept to compare with the port after the dialog, which edits m_config directly.
    const int port = m_config.ownPort();
    NodeConfigDialog dialog(m_config, this);
    connect(&dialog, &NodeConfigDialog::statusText, this, &ReportWindow::setStatusText);
    dialog.exec();
    // The storage service keeps its port until the next start.
    if (m_config.ownPort() != port)
        UiPrompts::message(this, QMessageBox::Information, text(57369));
    // Runs however the dialog was closed, so the workspace matches whatever the configuration now
    // holds.
    applyNodeSettings();
}

void ReportWindow::columnConfigCommand() {
    if (isBusy())
        return;
    // The type is put back before the result is looked at, so a cancelled dialog restores it as
    // well.
    const SrType shown = GetCurrentSrType();
    ColumnConfigDialog dialog(m_config, this);
    const int result = dialog.exec();
    // The dialog may have switched types to show their columns.
    SelectSrType(shown);
    if (result != QDialog::Accepted)
        return;
    // A failed save only warns; the new columns still apply to this run.
    if (!m_config.save())
        UiPrompts::message(this, QMessageBox::Warning, text(141));
    buildGridColumns();
    refreshGrid();
}
