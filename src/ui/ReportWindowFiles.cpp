// The file commands of the main window: open, merge, save, close, delete
// and dropped files, on top of the dose-report file and the result sets.
#include "ui/ReportWindow.h"

#include "dose/DoseDictionary.h"
#include "dose/SrType.h"
#include "model/DoseReport.h"
#include "shell/CenterMessage.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"
#include "shell/StringTable.h"
#include "ui/ProgressWindow.h"
#include "ui/WorkspaceGridSource.h"
#include "ui/grid/CVeloraCtrl.h"
#include "ui/prompts/UiPrompts.h"
#include "workspace/DoseReportFile.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

// Opens, merges, saves, closes and deletes on the workspace in m_manager, and brings grid, title
// and status in line afterwards. A load runs from loadCounted through loadByExtension to the
// dose-report reader or loadSrFile; these leave their findings in m_lastRead and m_otherType,
// which loadCounted turns into the counts of a LoadOutcome. Merging calls the reader directly but
// keeps the same counts. The summary is posted to the message center at the end. User commands
// first refuse while busy and reset an old cancel, and counts are read from the workspace under
// its lock.
QString text(int id) {
    return QString::fromUtf8(GetString(id));
}

const QString kXmlFilter = QStringLiteral("Dose report xml Files (*.xml)");
// Both probeFile and reportedTypeOf fall back to this name and then look it up, so it has to match
// a reported name in the type table.
constexpr const char* kDefaultReportType = "Computed Tomography X-ray";

std::string pathOf(const QString& path) {
    return path.toLocal8Bit().toStdString();
}

// Looks at the last three characters only, in any case and without asking for a dot: "a.XML"
// counts, and so does "axml".
bool endsWithXml(const QString& path) {
    return path.right(3).compare(QStringLiteral("xml"), Qt::CaseInsensitive) == 0;
}

// Shown when the message arrives, after what the operation queued before it.
void post(CenterPayload event) {
    // With no message center the event is dropped and the caller goes on as usual.
    if (MsgCenter* center = MsgCenter::instance())
        center->post(std::move(event));
}

// The report type a dose-report file declares; its encoding goes to the workspace.
SrType probeFile(const QString& path, SessionManager& workspace) {
    std::string type = ProbeReportType(pathOf(path));
    if (type.empty())
        type = kDefaultReportType;
    // A file that declares no encoding leaves the workspace's setting as it was. The setting
    // changes on probing, before any report is read.
    const std::string encoding = ProbeEncoding(pathOf(path));
    if (!encoding.empty())
        workspace.setFileEncoding(encoding);
    return FindSrTypeByReportedName(type);
}

// The type a name of the three types stands for, compared as the report filter
// compares it; None for any other name.
SrType typeNamed(const std::string& name) {
    // Lowers ASCII letters only and leaves other bytes alone, so the result does not depend on the
    // locale.
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    // The lookup gets the table's own spelling, not the caller's, so a difference in case cannot
    // make it miss.
    for (int i = 0; i < GetSrTypeCount(); ++i)
        if (lower(GetSrTypeReportedName(i)) == lower(name))
            return FindSrTypeByReportedName(GetSrTypeReportedName(i));
    return SrType::None;
}

// The type a loaded report names in its "Procedure reported"; CT when it names none.
SrType reportedTypeOf(const DoseReport& report) {
    std::string name;
    // An unknown attribute or one without values leaves the name empty, which leads to the default
    // type below. Of several values only the first counts.
    if (const DoseAttribute* procedure = FindAttributeByName("Procedure reported", AnyKind)) {
        std::vector<std::string> lines;
        if (report.GetValues(procedure->GetKey(), lines) && !lines.empty())
            name = lines.front();
    }
    // Trims blanks at both ends: for " CT \n" the first kept character is at 1 and the last at 2,
    // giving a length of 2. A name of blanks only becomes empty and so means CT, while a name that
    // is present but unknown gives None.
    const std::size_t first = name.find_first_not_of(" \t\r\n");
    name = first == std::string::npos ? std::string()
                                      : name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
    return typeNamed(name.empty() ? kDefaultReportType : name);
}

// Each node once, in the order they joined.
void addJoinedNodes(ReportWindow::LoadOutcome& outcome, const QStringList& nodes) {
    for (const QString& node : nodes) {
        std::string name = node.toLocal8Bit().toStdString();
        if (std::find(outcome.joinedNodes.begin(), outcome.joinedNodes.end(), name) ==
            outcome.joinedNodes.end())
            outcome.joinedNodes.push_back(std::move(name));
    }
}

} // namespace

// True means the caller may discard the workspace: nothing is unsaved, the user answered No, or
// the save went through. A save that fails or is abandoned counts as false, so the reports are
// kept.
bool ReportWindow::confirmSaveBeforeReplace() {
    {
        // The lock ends with this block, before the question waits for the user and before
        // saveCommand takes the lock itself.
        const auto guard = lockWorkspace();
        if (m_manager->isEmpty() || !m_manager->isModified())
            return true;
    }
    const auto answer = UiPrompts::message(this, QMessageBox::Question, text(140),
                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::Yes)
        return saveCommand();
    return true;
}

// Posts the counts only for a load that succeeded. Dropped files go to loadCounted directly, so
// that one summary covers them all.
bool ReportWindow::loadFile(const QString& path) {
    LoadOutcome outcome;
    const bool loaded = loadCounted(path, outcome);
    if (loaded)
        post(event::LoadCompleted{outcome});
    return loaded;
}

// Loads one file and adds its result to the outcome, which may already hold the counts of earlier
// files. What was added is found by comparing the workspace's rows and sessions before and after
// the read.
bool ReportWindow::loadCounted(const QString& path, LoadOutcome& outcome) {
    if (path.isEmpty())
        return false;
    // Holds the path while the file is read; a failure clears it again, and loadDroppedFiles puts
    // its own value back after each file.
    m_currentFile = path;
    onCenterMessage({event::FileOperationStart{}});
    onCenterMessage({event::LoadStart{}});
    setStatusText(text(121));
    int before = 0;
    int sessionsBefore = 0;
    {
        const auto guard = lockWorkspace();
        before = m_manager->rowCount();
        sessionsBefore = static_cast<int>(m_manager->sessions().size());
    }
    // The loading methods only ever set this flag, so without the reset one refused file would
    // make a later failure count as another type too.
    m_otherType = false;
    const HeldCounts held = endsWithXml(path) ? heldCounts() : HeldCounts{};
    if (loadByExtension(path)) {
        if (endsWithXml(path))
            addJoinedNodes(outcome, grownNodes(held));
        int after = 0;
        int sessionsAfter = 0;
        {
            const auto guard = lockWorkspace();
            after = m_manager->rowCount();
            sessionsAfter = static_cast<int>(m_manager->sessions().size());
        }
        // Sessions the file offered but the workspace did not gain have joined held ones: 3
        // offered while the list grows from 2 to 4 gives 1 joined.
        if (endsWithXml(path))
            outcome.joined += std::max(0, m_lastRead.sessionsOffered - (sessionsAfter - sessionsBefore));
        // What landed in the workspace; the rest of what the file held were duplicates.
        const int landed = std::max(0, after - before);
        // A file that is not xml holds one report. With 10 offered and rows going from 50 to 57, 7
        // are loaded and 3 are duplicates; an SR file that adds no row is one duplicate.
        const int offered = endsWithXml(path) ? m_lastRead.reportsOffered : 1;
        outcome.loaded += landed;
        outcome.duplicates += std::max(0, offered - landed);
        refreshGrid();
        setStatusText(text(119));
        refreshStatus();
        onCenterMessage({event::ProgressEnd{}});
        return true;
    }
    m_currentFile.clear();
    onCenterMessage({event::ProgressEnd{}});
    // A refusal comes before any report is added, so the grid needs no refill, and the file counts
    // as another type rather than as invalid.
    if (m_otherType) {
        ++outcome.otherType;
        refreshStatus();
        return false;
    }
    // Tested before the invalid case, because a cancelled read also comes back as a failure.
    if (m_manager->isCancelled()) {
        outcome.cancelled = true;
        m_manager->clearModified();
        refreshStatus();
        setStatusText(text(57359));
    } else {
        // The message box appears only when the reader marked the file as invalid; other failures
        // show in the status line alone.
        ++outcome.invalid;
        if (m_lastRead.invalidFile)
            UiPrompts::message(this, QMessageBox::Warning, QStringLiteral("Invalid xml file!"));
        setStatusText(text(120));
    }
    // Sessions read completely before the failure stay.
    refreshGrid();
    return false;
}

// Decides whether a file of this type may join the workspace. It can switch the current type on
// the way, so callers must ask for GetCurrentSrType again afterwards. None passes and the file is
// read under the current type; loadSrFile turns None away before it gets here.
bool ReportWindow::acceptsType(SrType type, const QString& path) {
    if (type == SrType::None || type == GetCurrentSrType())
        return true;
    bool empty = false;
    {
        const auto guard = lockWorkspace();
        empty = m_manager->isEmpty();
    }
    // An empty workspace takes the type of the first file, as Open file does.
    if (empty && SelectSrType(type)) {
        writeLog(1, "Report type is now %s, the type of %s\n", GetReportedNameOf(type).c_str(),
                 pathOf(path).c_str());
        applySrTypeChange();
        return true;
    }
    writeLog(1, "Refused (report type %s, the workspace holds %s): %s\n", GetReportedNameOf(type).c_str(),
             GetCurrentReportedName().c_str(), pathOf(path).c_str());
    // Tells loadCounted, and loadByExtension for an SR file, that this was a refusal and not a
    // read error.
    m_otherType = true;
    return false;
}

// Picks the reader by the file's ending: xml goes to the dose-report reader, everything else is
// tried as an SR file.
bool ReportWindow::loadByExtension(const QString& path) {
    const std::string file = pathOf(path);
    writeLog(1, "Loading dose report: %s...\n", file.c_str());
    if (path.size() < 4) {
        writeLog(1, "Filename too short!\n");
        return false;
    }
    // Emptied before the type check, so a file refused there does not show the counts of the file
    // before it.
    m_lastRead = DoseReportReadResult{};
    if (endsWithXml(path)) {
        // The type has to be settled first, because the reader puts its reports straight into the
        // workspace, which holds one type.
        if (!acceptsType(probeFile(path, *m_manager), path))
            return false;
        if (!ReadDoseReportFile(file, *m_manager, &m_lastRead)) {
            writeLog(1, "Loading xml dose report error\n");
            return false;
        }
    } else if (!loadSrFile(path)) {
        // The refusal was logged with its reason already, so it is not logged as a load error as
        // well.
        if (m_otherType)
            return false;
        writeLog(1, "Loading dsr dose report error\n");
        return false;
    }
    writeLog(1, "Loading file %s ok!\n", file.c_str());
    return true;
}

// Reads the report into a session of its own, outside the workspace, and hands it over only once
// its type is accepted. The type is known only from the report's content, so the first read uses
// the current type and a second one follows if the report names another.
bool ReportWindow::loadSrFile(const QString& path) {
    auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
    if (!session->addReportFromFile(pathOf(path)))
        return false;
    const SrType type = reportedTypeOf(*session->reports().front());
    if (type != GetCurrentSrType()) {
        if (type == SrType::None) {
            writeLog(1, "Refused (no known report type): %s\n", pathOf(path).c_str());
            m_otherType = true;
            return false;
        }
        // When this returns true for a differing type, the current type has become the report's
        // own, which is what the new session below picks up.
        if (!acceptsType(type, path))
            return false;
        // Read again with the dictionary of its own type.
        session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
        if (!session->addReportFromFile(pathOf(path)))
            return false;
    }
    int duplicates = 0;
    {
        const auto guard = lockWorkspace();
        // The workspace takes ownership here; the session pointer is empty afterwards and must not
        // be used.
        duplicates = m_manager->addSession(std::move(session));
    }
    // The load outcome counts the file's one report, as loaded or as a duplicate.
    m_lastRead.lastMerge = duplicates > 0 ? MergeCounts{0, 1} : MergeCounts{1, 0};
    refreshGrid();
    return true;
}

void ReportWindow::openFile() {
    if (isBusy())
        return;
    // A cancel left over from an earlier command would make a failed load count as cancelled.
    m_manager->resetCancel();
    if (!confirmSaveBeforeReplace())
        return;
    const QString path = UiPrompts::openFile(this, kXmlFilter);
    if (path.isEmpty())
        return;
    openXmlFile(path);
}

// Replaces the workspace without asking, so callers must have settled unsaved changes first.
// Closing comes before the type switch, so no held reports are left under a type that is not
// theirs.
void ReportWindow::openXmlFile(const QString& path) {
    closeReport();
    const SrType type = probeFile(path, *m_manager);
    // A name of none of the three types keeps the current type.
    if (type != SrType::None && type != GetCurrentSrType() && SelectSrType(type))
        applySrTypeChange();
    loadFile(path);
    // What was just read is already in the file, so it must not lead to a save question at the
    // next replace.
    m_manager->clearModified();
    refreshStatus();
}

// Adds the chosen files to the workspace. One file of a wrong type stops the whole merge before
// anything is read, while a read failure later on keeps what was merged up to then.
void ReportWindow::mergeFiles() {
    if (isBusy())
        return;
    m_manager->resetCancel();
    const QStringList paths = UiPrompts::openFiles(this, kXmlFilter);
    if (paths.isEmpty())
        return;
    // Every file is checked before anything is read.
    for (const QString& path : paths) {
        // Stricter than acceptsType: a file of unknown type is refused too, and an empty workspace
        // does not take over the file's type.
        if (probeFile(path, *m_manager) != GetCurrentSrType()) {
            UiPrompts::message(this, QMessageBox::Warning, text(57368));
            return;
        }
    }
    onCenterMessage({event::FileOperationStart{}});
    onCenterMessage({event::MergeStart{}});
    LoadOutcome outcome;
    for (const QString& path : paths) {
        writeLog(1, "Merge file %s...\n", pathOf(path).c_str());
        // Emptied for each file, because its counts are used below even when the read fails.
        m_lastRead = DoseReportReadResult{};
        int before = 0;
        int sessionsBefore = 0;
        {
            const auto guard = lockWorkspace();
            before = m_manager->rowCount();
            sessionsBefore = static_cast<int>(m_manager->sessions().size());
        }
        const HeldCounts held = heldCounts();
        const bool read = ReadDoseReportFile(pathOf(path), *m_manager, &m_lastRead);
        // Counted before the result is looked at, since sessions read completely before a failure
        // stay in the workspace.
        addJoinedNodes(outcome, grownNodes(held));
        int after = 0;
        int sessionsAfter = 0;
        {
            const auto guard = lockWorkspace();
            after = m_manager->rowCount();
            sessionsAfter = static_cast<int>(m_manager->sessions().size());
        }
        // A result set of the file that joined a held one of its node is no longer listed apart.
        outcome.joined += std::max(0, m_lastRead.sessionsOffered - (sessionsAfter - sessionsBefore));
        const int landed = std::max(0, after - before);
        outcome.loaded += landed;
        outcome.duplicates += std::max(0, m_lastRead.reportsOffered - landed);
        // Later files are not tried after a failure, but the grid refresh and the summary below
        // still take place.
        if (!read) {
            if (m_manager->isCancelled())
                outcome.cancelled = true;
            else
                ++outcome.invalid;
            setStatusText(text(123));
            break;
        }
    }
    // Reports may have joined earlier sessions: every row is written anew.
    m_grid->setRowCount(1);
    refreshGrid();
    refreshStatus();
    onCenterMessage({event::ProgressEnd{}});
    post(event::MergeCompleted{outcome});
}

// True only when a file was written; confirmSaveBeforeReplace relies on this before the workspace
// is discarded. An empty workspace gives false.
bool ReportWindow::saveCommand() {
    if (isBusy())
        return false;
    {
        const auto guard = lockWorkspace();
        if (m_manager->isEmpty())
            return false;
    }
    m_manager->resetCancel();
    const QString chosen = UiPrompts::saveFile(this, kXmlFilter);
    if (chosen.isEmpty())
        return false;
    QString path = chosen;
    // Only an exact "xml" counts: report.XML becomes report.XML.xml.
    if (QFileInfo(path).suffix() != QStringLiteral("xml"))
        path += QStringLiteral(".xml");
    // Tests the final path, after the suffix was added. Opening with ReadWrite shows whether the
    // file can be written without emptying it, which WriteOnly alone would do. A file that cannot
    // be opened gets no question, and the save itself reports the result.
    QFile existing(path);
    if (existing.exists() && existing.open(QIODevice::ReadWrite)) {
        existing.close();
        const QString question =
            QString::fromUtf8(GetString(57361)).replace(QStringLiteral("%s"), QFileInfo(chosen).fileName());
        if (UiPrompts::message(this, QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) != QMessageBox::Yes)
            return false;
    }
    return saveToXml(path);
}

// Only a successful save makes the path the current file and clears the modified mark; after a
// failure both stay as they were, so the changes still count as unsaved.
bool ReportWindow::saveToXml(const QString& path) {
    onCenterMessage({event::FileOperationStart{}});
    onCenterMessage({event::SaveStart{}});
    int rows = 0;
    {
        const auto guard = lockWorkspace();
        rows = m_manager->rowCount();
    }
    onCenterMessage({event::WorkTotal{rows}});
    if (SaveDoseReportFile(pathOf(path), *m_manager)) {
        m_currentFile = path;
        m_manager->clearModified();
        // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path.
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        setStatusText(QString::fromUtf8(GetString(136)).replace(QStringLiteral("%s"), name));
        onCenterMessage({event::ProgressEnd{}});
        return true;
    }
    hideProgress();
    setStatusText(text(112));
    UiPrompts::message(this, QMessageBox::Warning, text(112));
    refreshStatus();
    return false;
}

// Empties the workspace without asking; callers confirm first. The fill timer stops before
// anything else, so that it cannot fill rows for reports being removed. One grid row remains, the
// heading.
void ReportWindow::closeReport() {
    m_fillTimer->stop();
    m_grid->setRowCount(1);
    m_grid->redraw();
    {
        // Clearing and rebuilding share one lock, so nobody who takes it finds the grid source out
        // of step with the workspace.
        const auto guard = lockWorkspace();
        m_manager->clear();
        m_source->rebuild();
    }
    m_manager->clearModified();
    fillResultList();
    m_currentFile.clear();
    refreshStatus();
    setStatusText(text(128));
}

void ReportWindow::closeCommand() {
    if (isBusy())
        return;
    {
        const auto guard = lockWorkspace();
        if (m_manager->isEmpty())
            return;
    }
    m_manager->resetCancel();
    if (!confirmSaveBeforeReplace())
        return;
    closeReport();
}

void ReportWindow::deleteSelectedRows() {
    if (isBusy())
        return;
    const CVeloraCtrl::CellRange range = m_grid->selectedCellRange();
    if (!range.isValid())
        return;
    std::set<int> positions;
    // The range is only the span of the selection, so each row is asked for itself. Grid row 0 is
    // the heading, hence position = row - 1: with rows 3 and 5 selected, the positions are 2 and
    // 4.
    for (int row = range.minRow; row <= range.maxRow; ++row)
        if (row >= 1 && m_grid->isCellSelected(row, 1))
            positions.insert(row - 1);
    if (positions.empty())
        return;
    if (UiPrompts::message(this, QMessageBox::Question, text(116), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    int removed = 0;
    {
        const auto guard = lockWorkspace();
        removed = m_manager->removeRows(positions);
        m_source->rebuild();
    }
    // Rows still waiting for the background fill move up with the rest.
    const int before = static_cast<int>(std::distance(positions.begin(), positions.lower_bound(m_fillNext)));
    // Only removed rows before the fill point shift it, while the end shifts by all of them. With
    // next 100, end 300 and positions 10, 50 and 120 removed, next becomes 98 and end 297.
    m_fillNext -= before;
    m_fillEnd -= static_cast<int>(positions.size());
    std::vector<int> gridRows;
    gridRows.reserve(positions.size());
    for (const int position : positions)
        gridRows.push_back(position + 1);
    m_grid->deleteRows(std::move(gridRows));
    sizeNumberColumn();
    if (removed > 0) {
        // The selection goes to the row that moved into the first deleted place. Of 10 rows,
        // deleting 4 to 6 leaves 7 and selects row 4; deleting 9 and 10 leaves 8, so row 1 is
        // selected instead. With no rows left nothing is selected.
        const int dataRows = m_grid->rowCount() - 1;
        if (dataRows >= range.minRow && range.minRow >= 1) {
            m_grid->selectRow(range.minRow);
            m_grid->setFocusCell(range.minRow, 0);
        } else if (dataRows >= 1) {
            m_grid->selectRow(1);
            m_grid->setFocusCell(1, 0);
        }
    }
    m_grid->redraw();
    refreshStatus();
    // The string serves as a printf format, so its text must hold exactly one integer conversion.
    setStatusText(QString::asprintf(GetString(126), removed));
    countSelection();
}

// To be called after SelectSrType, since it works from the type now current. A failed save only
// warns; the columns still change for this run. They are built before the grid is filled again.
void ReportWindow::applySrTypeChange() {
    m_config.setLastSrType(GetCurrentReportedName());
    if (!m_config.save())
        UiPrompts::message(this, QMessageBox::Warning, text(141));
    buildGridColumns();
    refreshGrid();
    refreshStatus();
}

// Unlike a merge, a file that fails does not stop the ones after it; only a cancel does.
void ReportWindow::loadDroppedFiles(const QStringList& paths) {
    if (isBusy())
        return;
    m_manager->resetCancel();
    // Dropped files join the document: its name stays that of the file opened or saved.
    const QString document = m_currentFile;
    LoadOutcome outcome;
    for (const QString& path : paths) {
        if (m_manager->isCancelled()) {
            outcome.cancelled = true;
            break;
        }
        loadCounted(path, outcome);
        m_currentFile = document;
    }
    updateTitle();
    post(event::LoadCompleted{outcome});
}

// A single xml file replaces the workspace, as Open does; several files, or one of another kind,
// join it as if dropped. While busy a single xml file also takes the second way, where
// loadDroppedFiles refuses it.
void ReportWindow::openFromCommandLine(const QStringList& paths) {
    if (paths.size() == 1 && endsWithXml(paths.front()) && !isBusy()) {
        m_manager->resetCancel();
        if (confirmSaveBeforeReplace())
            openXmlFile(paths.front());
        return;
    }
    loadDroppedFiles(paths);
}

void ReportWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// Addresses that are not local files are left out. The list is copied into the timer's function,
// because this call has ended by the time that runs.
void ReportWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    event->acceptProposedAction();
    // After the drop returns, so the dragging program is not held up.
    QTimer::singleShot(0, this, [this, paths] { loadDroppedFiles(paths); });
}
