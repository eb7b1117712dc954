// How the main window answers the message center's ids.
#include "ui/ReportWindow.h"

#include "dicom/NetworkErrorText.h"
#include "dicom/SeriesMove.h"
#include "shell/CenterMessage.h"
#include "shell/Log.h"
#include "shell/StringTable.h"
#include "ui/ProgressWindow.h"
#include "ui/prompts/UiPrompts.h"
#include "workspace/ImportSrFiles.h"

namespace {

QString text(int id) { return QString::fromUtf8(GetString(id)); }

QString withName(int id, const QString& name) {
    return QString::fromLocal8Bit(StringWithName(id, name.toLocal8Bit().toStdString()).c_str());
}

QString withCounts(int id, int first, int second) { return QString::asprintf(GetString(id), first, second); }

} // namespace

void ReportWindow::onCenterMessage(int id, std::intptr_t value, CenterMessage* message) {
    const QString source = m_progress ? m_progress->sourceText() : QString();
    auto forward = [&] {
        if (m_progress)
            m_progress->progressNotify(id, value);
    };
    switch (id) {
    case 1:
        forward();
        setStatusText(text(129));
        break;
    case 2: {
        const QString status = withName(130, source);
        setStatusText(status);
        writeLog(1, "%s\n", status.toLocal8Bit().constData());
        forward();
        break;
    }
    case 3:
        m_findRunning = true;
        forward();
        break;
    case 7:
        m_findRunning = false;
        forward();
        break;
    case 4:
    case 100:
    case 102:
    case 106:
    case 109:
        forward();
        break;
    case 117:
    case 118:
        // Counts of a find already cancelled change nothing any more.
        if (!m_manager->isCancelled())
            forward();
        break;
    case 5:
        setStatusText(text(138));
        break;
    case 6:
        setStatusText(withCounts(133, firstCount(value), secondCount(value)));
        break;
    case 8:
        forward();
        setStatusText(text(131));
        break;
    case 9:
        setStatusText(text(132));
        writeLog(1, "%s\n", GetString(132));
        forward();
        break;
    case 10:
        // A count arriving after Cancel changes nothing any more.
        if (m_manager->isCancelled())
            return;
        forward();
        setStatusText(QString::asprintf(GetString(134), static_cast<int>(value)));
        break;
    case 11:
        forward();
        setStatusText(QString::asprintf(GetString(150), static_cast<int>(value)));
        if (m_manager->isCancelled())
            return;
        break;
    case 12:
        showProgress(QString());
        break;
    case 13:
        hideProgress();
        break;
    case 14:
    case 15: {
        const QString status = !source.isEmpty() ? withName(id == 14 ? 143 : 148, source) : text(115);
        setStatusText(status);
        UiPrompts::message(this, QMessageBox::Information, status);
        break;
    }
    case 101:
        forward();
        setStatusText(text(121));
        break;
    case 103: {
        m_findRunning = false;
        // The name is ours to free, whether or not the window is shown.
        std::string node = TakeSessionNodeName(value);
        if (message)
            message->freePayload = nullptr;
        showProgress(QString::fromLocal8Bit(node.c_str()));
        m_heldAtSearch = heldCounts();
        break;
    }
    case 104:
        hideProgress();
        break;
    case 105: {
        refreshGrid();
        // The search's result set joined a held one of its node instead of standing apart.
        const QStringList joined = grownNodes(m_heldAtSearch);
        bool added = false;
        {
            const auto guard = lockWorkspace();
            added = m_manager->sessions().size() > m_heldAtSearch.size();
        }
        if (!added && !joined.isEmpty())
            setStatusText(lastStatusText() + QStringLiteral(" Joined to the held result set of ( %1 ).")
                                                 .arg(joined.join(QStringLiteral(", "))));
        m_heldAtSearch.clear();
        break;
    }
    case 107:
    case 108: {
        const int stringId = id == 107 ? 151 : 153;
        // The full counts of the window's own load or merge travel beside the message.
        if (!m_outcomes.empty() &&
            static_cast<std::intptr_t>(packCounts(m_outcomes.front().loaded, m_outcomes.front().filtered)) == value) {
            setStatusText(outcomeText(stringId, m_outcomes.front()));
            m_outcomes.pop_front();
        } else {
            setStatusText(withCounts(stringId, firstCount(value), secondCount(value)));
        }
        break;
    }
    case 110: {
        const OFCondition condition = message ? message->condition : OFCondition(EC_Normal);
        char code[16];
        std::snprintf(code, sizeof code, "%04x:%04x ", condition.module(), condition.code());
        const std::string errorText = code + std::string(condition.text());
        writeLog(1, "Error:%s!\n\n\n", errorText.c_str());
        writeLog(0, "[ Velora AE title:\t\t%s\t\t]\n", m_config.ownAeTitle().c_str());
        writeLog(0, "[ Velora IP port:\t\t%d\t\t]\n", m_config.ownPort());
        writeLog(0, "[ Velora time out:\t\t%d\t\t]\n", m_config.timeoutSeconds());
        if (const DicomNode* node = m_config.findNode(source.toLocal8Bit().toStdString())) {
            writeLog(0, "[ Server Name:\t\t%s\t\t]\n", node->name().c_str());
            writeLog(0, "[ Server AE title:\t%s\t]\n", node->aeTitle().c_str());
            writeLog(0, "[ Server IP address:\t%s\t]\n", node->ipAddress().c_str());
            writeLog(0, "[ Server IP port:\t%s\t\t]\n\n", node->port().c_str());
        }
        hideProgress();
        const bool duringFind = m_findRunning;
        m_findRunning = false;
        if (condition.module() == 0 && condition.code() == 0)
            break;
        QString status = QString::fromLocal8Bit(
            NetworkErrorText(condition, source.toLocal8Bit().toStdString()).c_str());
        if (duringFind) {
            const std::string hint = UnknownCallerHint(condition, m_config.ownAeTitle());
            if (!hint.empty())
                status += QStringLiteral("\n\n") + QString::fromStdString(hint);
        }
        setStatusText(status);
        UiPrompts::message(this, QMessageBox::Warning, status);
        break;
    }
    case 111: {
        const QString status = QString::asprintf(GetString(146), static_cast<int>(value));
        setStatusText(status);
        UiPrompts::message(this, QMessageBox::Warning, status);
        nodeConfigCommand();
        break;
    }
    case 112: {
        QString status = QString::fromLocal8Bit(SeriesMove::failureText(static_cast<DIC_US>(value)).c_str());
        // Refused: move destination unknown. Say what to do about it.
        if (value == 0xA801)
            status = text(144) + QStringLiteral("\n\nThe node does not know Velora's AE title (%1, port %2): add it to the "
                                                "node's modality list.")
                                     .arg(QString::fromStdString(m_config.ownAeTitle()))
                                     .arg(m_config.ownPort());
        setStatusText(status);
        UiPrompts::message(this, QMessageBox::Warning, status);
        break;
    }
    case 114: {
        const ImportCounts counts = TakeImportStatistics(value);
        if (message)
            message->freePayload = nullptr;
        QString status = QString::asprintf(GetString(57370), counts.loaded, counts.filtered, counts.invalid);
        if (m_importCancelled) {
            status = status.trimmed();
            status.chop(status.endsWith(QLatin1Char('.')) ? 1 : 0);
            status += QStringLiteral(", cancelled by the user.");
            m_importCancelled = false;
        }
        setStatusText(status);
        break;
    }
    default:
        break;
    }
    refreshStatus();
}
