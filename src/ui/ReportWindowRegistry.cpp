// The window's side of the dose registry: File > Open from registry.
#include "ui/ReportWindow.h"

#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "model/DoseReport.h"
#include "registry/DoseRegistry.h"
#include "shell/AppFolders.h"
#include "shell/CenterMessage.h"
#include "shell/MsgCenter.h"
#include "shell/StringTable.h"
#include "ui/WorkspaceGridSource.h"
#include "ui/prompts/UiPrompts.h"
#include "ui/query/QueryCriteriaDialog.h"
#include "workspace/TemporaryFiles.h"

#include <unistd.h>

namespace {

QString text(int id) {
    return QString::fromUtf8(GetString(id));
}

} // namespace

void ReportWindow::openFromRegistry() {
    if (isBusy())
        return;
    m_manager->resetCancel();
    if (!confirmSaveBeforeReplace())
        return;
    QueryCriteriaDialog dialog(QueryCriteriaDialog::Mode::Registry, m_config, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const RegistryLocation location =
        RegistryLocation::resolve(dialog.registryLocation(), m_config.registryConnection());
    std::string error;
    std::unique_ptr<DoseRegistry> registry = DoseRegistry::open(location, &error);
    if (!registry) {
        UiPrompts::message(this, QMessageBox::Warning, QString::fromStdString(error));
        return;
    }
    closeReport();
    switchToShortName(dialog.srTypeShortName());

    // The registry's reports reach the workspace as a dose-report file of the private
    // temporary folder: patients' data, gone when the load ends.
    const std::string folder = privateTempFolder();
    if (folder.empty()) {
        UiPrompts::message(this, QMessageBox::Warning,
                           tr("No private temporary folder for the registry's reports."));
        return;
    }
    const std::string path = folder + "registry-open-" + std::to_string(::getpid()) + ".xml";
    const TemporaryFiles::Scoped copy(path);
    QueryCriteria session = dialog.criteria();
    session.setDicomNode(location.resultSetName(QueryCriteria::kDicomNodeCapacity));
    // The criteria act on the reports' own values, as an import's do, before the workspace
    // holds any: only the matching reports are ever loaded whole.
    QueryCriteria criteria = dialog.criteria();
    int filtered = 0;
    const auto matches = [&](DoseReport& report) {
        const bool rejected = report.IsFilteredOut(&criteria);
        filtered += rejected ? 1 : 0;
        return !rejected;
    };
    long long kept = 0;
    if (!registry->writeDoseReportFile(path, GetCurrentSrType(), session, matches, &kept, &error)) {
        UiPrompts::message(this, QMessageBox::Warning, QString::fromStdString(error));
        return;
    }
    registry.reset();

    LoadOutcome outcome;
    // Nothing matched: no empty result set to join to a held one.
    const bool loaded = kept == 0 || loadCounted(QString::fromStdString(path), outcome);
    // The workspace came from no file: Save asks where to put it.
    m_currentFile.clear();
    outcome.filtered += filtered;
    int found = 0;
    {
        const auto guard = lockWorkspace();
        found = m_manager->rowCount();
    }
    outcome.loaded = found;
    if (!loaded)
        return;
    if (found > 0)
        m_manager->setModified();
    else
        m_manager->clearModified();
    refreshGrid();
    refreshStatus();
    updateTitle();
    if (MsgCenter* center = MsgCenter::instance())
        center->post(event::LoadCompleted{outcome});
    if (found == 0)
        UiPrompts::message(this, QMessageBox::Information, text(115));
}
