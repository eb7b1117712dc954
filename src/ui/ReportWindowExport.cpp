// Export to Excel: the workspace is written as a dose-report file, which
// velora-cli's generator turns into a workbook in a child process, and the
// workbook is opened with the desktop's program for it.
#include "ui/ReportWindow.h"

#include "dose/SrType.h"
#include "shell/AppFolders.h"
#include "shell/Log.h"
#include "shell/StringTable.h"
#include "ui/ExportTemplateDialog.h"
#include "ui/ProgressWindow.h"
#include "ui/prompts/UiPrompts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

QString text(int id) {
    return QString::fromUtf8(GetString(id));
}

// The most data rows a sheet holds, below its heading row.
constexpr int kSheetRows = 1048575;

} // namespace

QString ReportWindow::exportProgram() const {
    if (!m_exportProgram.isEmpty())
        return m_exportProgram;
    // Installed or built, velora-cli lies beside the window program.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/velora-cli");
    return QFileInfo::exists(beside) ? beside : QStringLiteral("velora-cli");
}

void ReportWindow::exportCommand() {
    if (isBusy())
        return;
    int rows = 0;
    {
        const auto guard = lockWorkspace();
        rows = m_manager->rowCount();
    }
    if (rows == 0)
        return;
    if (rows > kSheetRows &&
        UiPrompts::message(this, QMessageBox::Question, text(57365), QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return;
    // Not the shared temporary folder: the reports are patients' data.
    const QString folder = QString::fromLocal8Bit(privateTempFolder().c_str());
    if (folder.isEmpty())
        return;
    writeLog(1, "Exporting to Excel...\n");
    // Every type has its details and the survey; only CT has a summary.
    ExportTemplateDialog dialog(this, GetCurrentSrType() == SrType::Ct);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const ExportTemplateDialog::Template chosen = dialog.chosen();
    const QString templateName = chosen == ExportTemplateDialog::Template::Summary ? QStringLiteral("summary")
                                 : chosen == ExportTemplateDialog::Template::Survey
                                     ? QStringLiteral("survey")
                                     : QStringLiteral("details");
    const QStringList criteria = dialog.criteriaArguments();
    m_manager->resetCancel();
    const QString input = folder + QStringLiteral("Velora_temp.xml");
    onCenterMessage({event::FileOperationStart{}});
    onCenterMessage({event::SaveStart{}});
    onCenterMessage({event::WorkTotal{rows}});
    const bool written = SaveDoseReportFile(input.toLocal8Bit().toStdString(), *m_manager);
    if (!written) {
        hideProgress();
        setStatusText(text(57356));
        UiPrompts::message(this, QMessageBox::Warning, text(57356));
        return;
    }
    // An earlier workbook may be open in a spreadsheet program, which on
    // this platform does not stop us from overwriting it: never reuse a name.
    QString output;
    for (int n = 0;; ++n) {
        output = folder + QStringLiteral("Velora_temp%1.xlsx").arg(n);
        if (!QFileInfo::exists(output))
            break;
    }
    // The Criteria sheet names the user's file, not our temporary copy.
    const QString source =
        m_currentFile.isEmpty() ? QStringLiteral("unsaved workspace") : QFileInfo(m_currentFile).fileName();
    QStringList arguments{QStringLiteral("export"),
                          QStringLiteral("--template"),
                          templateName,
                          QStringLiteral("--config"),
                          QString::fromLocal8Bit(m_config.path().c_str()),
                          QStringLiteral("--source-name"),
                          source,
                          QStringLiteral("-o"),
                          output,
                          input};
    arguments << criteria;
    QProcess generator;
    generator.setProcessChannelMode(QProcess::SeparateChannels);
    QEventLoop waiting;
    QString reason;
    connect(&generator, &QProcess::readyReadStandardError, this, [&] {
        // Progress lines, and the one-line reason of a failure.
        const QString chunk = QString::fromUtf8(generator.readAllStandardError());
        for (const QString& line :
             chunk.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts))
            reason = line.trimmed();
    });
    connect(&generator, &QProcess::finished, &waiting, &QEventLoop::quit);
    connect(&generator, &QProcess::errorOccurred, &waiting, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            waiting.quit();
    });
    connect(m_progress, &ProgressWindow::cancelRequest, &generator, &QProcess::terminate);
    generator.start(exportProgram(), arguments);
    // The window stays live while the child works; commands stay refused (busy).
    if (generator.waitForStarted(-1))
        waiting.exec();
    if (generator.state() != QProcess::NotRunning)
        generator.waitForFinished(-1);
    // The child has read it: patients' data must not stay behind.
    QFile::remove(input);
    hideProgress();
    // Status 3: written, with a sheet cut at its row limit, as the user agreed to.
    const bool exported = generator.exitStatus() == QProcess::NormalExit &&
                          (generator.exitCode() == 0 || generator.exitCode() == 3) &&
                          generator.error() != QProcess::FailedToStart && QFileInfo::exists(output);
    if (!exported) {
        writeLog(1, "Export failed: %s\n", reason.toLocal8Bit().constData());
        const QString message = QStringLiteral("Failed to export result to excel!");
        setStatusText(message);
        UiPrompts::message(this, QMessageBox::Warning,
                           reason.isEmpty() ? message : message + "\n\n" + reason);
        return;
    }
    setStatusText(QStringLiteral("Exported to %1").arg(output));
    openOrSay(output, QStringLiteral("No program opened the workbook. It is saved as:\n%1").arg(output));
    writeLog(1, "Export to Excel done!\n");
    refreshStatus();
}
