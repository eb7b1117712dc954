// How the main window answers the message center's events.
#include "ui/ReportWindow.h"

#include "shell/CenterMessage.h"
#include "shell/EventText.h"
#include "shell/Log.h"
#include "shell/StringTable.h"
#include "ui/ProgressWindow.h"
#include "ui/prompts/UiPrompts.h"

// Takes each event through three stages: the progress window is told, the status line gets the
// event's text if it has one, and the switch does what is particular to the event. Counts that
// arrive after a cancel are held back from the progress window. Two members carry state from one
// event to the next: m_findRunning shapes the status texts, and m_heldAtSearch keeps the result
// sets as they stood when a session started. Most events end in refreshStatus.
void ReportWindow::onCenterMessage(const CenterMessage& message) {
    // Read before the event is passed on, so the texts name the source as it was when the event
    // arrived.
    const QString source = m_progress ? m_progress->sourceText() : QString();
    const CenterEvent id = message.id();
    // A count arriving after Cancel changes nothing any more.
    if (id == CenterEvent::Progress && m_manager->isCancelled())
        return;
    // Nor do the counts of a find already cancelled.
    const bool staleFindCount =
        (id == CenterEvent::StudiesFound || id == CenterEvent::SeriesFound) && m_manager->isCancelled();
    if (m_progress && !staleFindCount)
        m_progress->progressNotify(message);

    EventContext context;
    context.source = source.toLocal8Bit().toStdString();
    context.ownAeTitle = m_config.ownAeTitle();
    context.ownPort = m_config.ownPort();
    // The value from before this event: the switch below changes it only after the text is made.
    context.findRunning = m_findRunning;
    const std::optional<std::string> status = EventStatusText(message, context);
    const QString statusText = status ? QString::fromLocal8Bit(status->c_str()) : QString();
    if (status)
        setStatusText(statusText);

    switch (id) {
    case CenterEvent::FindConnecting:
    case CenterEvent::RetrieveStart:
        writeLog(1, "%s\n", status->c_str());
        break;
    case CenterEvent::FindStart:
        m_findRunning = true;
        break;
    case CenterEvent::MoveNetworkStart:
        m_findRunning = false;
        break;
    case CenterEvent::SaveProgress:
        // Leaves without the status refresh at the end.
        if (m_manager->isCancelled())
            return;
        break;
    case CenterEvent::FileOperationStart:
        showProgress(QString());
        break;
    case CenterEvent::ProgressEnd:
    case CenterEvent::SessionDone:
        hideProgress();
        break;
    case CenterEvent::NoReportFound:
    case CenterEvent::NoNewReportFound:
        UiPrompts::message(this, QMessageBox::Information, statusText);
        break;
    case CenterEvent::SessionStart:
        m_findRunning = false;
        showProgress(QString::fromLocal8Bit(message.as<event::SessionStart>()->node.c_str()));
        // SessionAdded compares against this to tell a new result set from one that joined a held
        // one.
        m_heldAtSearch = heldCounts();
        break;
    case CenterEvent::SessionAdded: {
        refreshGrid();
        // The search's result set joined a held one of its node instead of standing apart.
        const QStringList joined = grownNodes(m_heldAtSearch);
        bool added = false;
        {
            const auto guard = lockWorkspace();
            // With 3 sets held at the start, 4 now means a new one stands apart; still 3, with one
            // grown, means the result joined it and the status line says so.
            added = m_manager->sessions().size() > m_heldAtSearch.size();
        }
        if (!added && !joined.isEmpty())
            setStatusText(lastStatusText() + QStringLiteral(" Joined to the held result set of ( %1 ).")
                                                 .arg(joined.join(QStringLiteral(", "))));
        m_heldAtSearch.clear();
        break;
    }
    case CenterEvent::NetworkFailure: {
        const auto& failure = *message.as<event::NetworkFailure>();
        writeLog(1, "Error:%s!\n\n\n", NetworkFailureCode(failure).c_str());
        writeLog(0, "[ Velora AE title:\t\t%s\t\t]\n", m_config.ownAeTitle().c_str());
        writeLog(0, "[ Velora IP port:\t\t%d\t\t]\n", m_config.ownPort());
        writeLog(0, "[ Velora time out:\t\t%d\t\t]\n", m_config.timeoutSeconds());
        // The source is the progress window's text, which SessionStart set to the node's name. If
        // no configured node has that name, the server lines are left out of the log.
        if (const DicomNode* node = m_config.findNode(context.source)) {
            writeLog(0, "[ Server Name:\t\t%s\t\t]\n", node->name().c_str());
            writeLog(0, "[ Server AE title:\t%s\t]\n", node->aeTitle().c_str());
            writeLog(0, "[ Server IP address:\t%s\t]\n", node->ipAddress().c_str());
            writeLog(0, "[ Server IP port:\t%s\t\t]\n\n", node->port().c_str());
        }
        hideProgress();
        m_findRunning = false;
        if (status)
            UiPrompts::message(this, QMessageBox::Warning, statusText);
        break;
    }
    case CenterEvent::PortInUse:
        UiPrompts::message(this, QMessageBox::Warning, statusText);
        // Lets the user choose another port at once; the command does nothing while the window is
        // busy.
        nodeConfigCommand();
        break;
    case CenterEvent::MoveFailed:
        UiPrompts::message(this, QMessageBox::Warning, statusText);
        break;
    default:
        break;
    }
    refreshStatus();
}
