/*
 * Builds and runs the main window, which shows the workspace's reports in a grid and starts the
 * commands on them. SessionManager holds the reports under one mutex, and CenterListener posts the
 * message center's events to the window thread. refreshGrid() takes in a changed list, writes the
 * first rows and leaves the rest to a timer that calls fillNextRows() in short slices. A visible
 * progress window is the busy state that the commands and closing depend on. Leaving either asks
 * about unsaved changes or, after a stop request, writes a recovery copy.
 */
#include "ui/ReportWindow.h"

#include "dose/DoseDictionary.h"
#include "dose/SrType.h"
#include "shell/AppFolders.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"
#include "shell/StringTable.h"
#include "ui/CenterListener.h"
#include "ui/ProgressWindow.h"
#include "ui/WorkspaceGridSource.h"
#include "ui/grid/CVeloraCtrl.h"
#include "ui/prompts/UiPrompts.h"
#include "ui/resources/ResourcesInit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include <filesystem>

namespace {

constexpr int kProductTitle = 57344;
// Rows written at once by a refresh; the rest follow in the background.
constexpr int kFirstRows = 20;
// The background fill gives the event loop back after this long: each turn
// repaints, so shorter slices cost the fill a third of its time again.
constexpr int kFillSliceMs = 20;

QString text(int id) {
    return QString::fromUtf8(GetString(id));
}

// The string serves as a printf format, so its entry in the table must hold exactly one int
// conversion, such as %d.
QString formatted(int id, int value) {
    return QString::asprintf(GetString(id), value);
}

// Replaces every %s as plain text instead of formatting, so a percent sign elsewhere in the string
// or in the value does no harm.
QString formatted(int id, const QString& value) {
    return QString::fromUtf8(GetString(id)).replace(QStringLiteral("%s"), value);
}

struct ToolButton {
    ReportWindow::Command command;
    const char* icon;
};

// The toolbar's order.
const ToolButton kToolButtons[] = {
    {ReportWindow::Query, "query"},
    {ReportWindow::ImportFiles, "import"},
    {ReportWindow::Update, "update"},
    {ReportWindow::OpenFile, "open"},
    {ReportWindow::MergeFile, "merge"},
    {ReportWindow::ExportToExcel, "export"},
    {ReportWindow::SaveToXml, "save"},
    {ReportWindow::CloseFile, "close"},
    {ReportWindow::DeleteItem, "delete"},
    {ReportWindow::ColumnConfiguration, "columns"},
    {ReportWindow::NodeConfiguration, "nodes"},
    {ReportWindow::Help, "help"},
};

// Month and day are not padded: year 2024, month 3, day 5 gives 2024-3-5. A missing date gives an
// empty text.
QString dateWithoutZeros(const OptionalDate& date) {
    if (!date)
        return {};
    return QStringLiteral("%1-%2-%3").arg(date->year).arg(date->month).arg(date->day);
}

// Joins lines with one space, taking in the blanks around each break and runs of breaks: "a \n\n
// b" becomes "a b". Text without a break is returned as it is, untrimmed.
QString oneLine(const QString& text) {
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    static const QRegularExpression breaks(QStringLiteral("\\s*[\\r\\n]+\\s*"));
    return QString(text).replace(breaks, QStringLiteral(" ")).trimmed();
}

QString local8(const std::string& value) {
    return QString::fromStdString(WorkspaceGridSource::DisplayText(value, std::string()));
}

} // namespace

// Lets a long operation on the window thread handle waiting events. User input is among them, so a
// command can arrive while another is still on the stack; the commands therefore look at isBusy().
void ReportWindow::EventLoopPump::pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The order matters. The source needs the manager, the grid made in createCentralArea() needs the
// source, and menus and toolbar need the actions. buildGridColumns() stops the fill timer, so the
// timer must exist by then, and refreshStatus() comes last because it writes to the panes, the
// grid and the actions.
ReportWindow::ReportWindow(const Options& options) {
    initVeloraResources();
    setMessagePump(&m_pump);
    m_exportProgram = options.exportProgram;
    setWindowTitle(text(kProductTitle));
    setWindowIcon(QIcon(QStringLiteral(":/icons/velora.svg")));
    setMinimumSize(720, 340);
    setAcceptDrops(true);

    m_config.load(options.configPath.empty() ? AppConfig::defaultPath() : options.configPath);
    m_manager = std::make_unique<SessionManager>();
    m_source = std::make_unique<WorkspaceGridSource>(*m_manager);

    createActions();
    createMenus();
    createToolBar();
    createCentralArea();
    createStatusBar();

    m_fillTimer = new QTimer(this);
    // With an interval of 0 the timer fires whenever the event loop has handled what was waiting,
    // so filling goes on without blocking input.
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, &ReportWindow::fillNextRows);

    // Without a message center neither the listener nor the network is started. The listener comes
    // first, so that it is already waiting when the network threads begin to work.
    if (MsgCenter* center = MsgCenter::instance()) {
        m_listener = std::make_unique<CenterListener>(
            this, [this](const std::shared_ptr<CenterMessage>& message) { onCenterMessage(*message); });
        m_listener->start(*center, m_manager->exitEvent());
        if (options.startNetwork) {
            applyNodeSettings();
            m_manager->start(m_config.ownAeTitle(), m_config.ownPort(), m_config.timeoutSeconds());
        }
    }

    buildGridColumns();
    writeLog(0, "\n\n");
    writeLog(1, "======================================\n");
    writeLog(1, "= Velora V%s %s =\n", "2", __DATE__);
    writeLog(1, "======================================\n\n");
    refreshStatus();
}

ReportWindow::~ReportWindow() {
    // The pump is a member of this window, so it must be withdrawn before it is destroyed.
    setMessagePump(nullptr);
    if (m_stopping)
        UiPrompts::setStopping(false);
    m_fillTimer->stop();
    // The listener and the network threads end on the exit event; the
    // listener is joined before the window it posts to goes away.
    m_manager->cancelAll();
    m_manager->exitEvent().set();
    // This joins the thread. waitAny() prefers the semaphore to the exit event, so the listener
    // still takes the messages already queued before it ends; what it posts to this window is
    // dropped with the window.
    m_listener.reset();
    // The grid is a child widget, deleted only by the base class after the members are gone. It
    // must not ask a destroyed source for cells in between.
    m_grid->setCellSource(nullptr);
    m_manager.reset();
}

void ReportWindow::createActions() {
    struct Entry {
        Command command;
        const char* menuText;
        QKeySequence shortcut;
    } entries[] = {
        {Query, "&Query...", {}},
        {Update, "&Update", {}},
        {OpenFile, "&Open file...", QKeySequence::Open},
        {ImportFiles, "&Import files...", {}},
        {OpenFromRegistry, "Open from &registry...", {}},
        {MergeFile, "&Merge file...", {}},
        {SaveToXml, "&Save to xml...", QKeySequence::Save},
        {ExportToExcel, "Ex&port to Excel...", {}},
        {CloseFile, "&Close file", {}},
        {Exit, "E&xit", QKeySequence::Quit},
        {DeleteItem, "&Delete item", {}},
        {NodeConfiguration, "&DICOM node configuration...", {}},
        {ColumnConfiguration, "&Column configuration...", {}},
        {Help, "Velora &Help", QKeySequence::HelpContents},
        {About, "&About Velora", {}},
    };
    for (const Entry& entry : entries) {
        auto* action = new QAction(QString::fromUtf8(entry.menuText), this);
        if (!entry.shortcut.isEmpty())
            action->setShortcut(entry.shortcut);
        // A Command's value is also the id of its tooltip in the string table. With an empty
        // string the action keeps the tooltip that Qt derives from its menu text.
        const QString tip = text(entry.command);
        if (!tip.isEmpty())
            action->setToolTip(tip.left(79));
        m_actions[entry.command] = action;
    }
    connect(action(Query), &QAction::triggered, this, &ReportWindow::queryCommand);
    connect(action(Update), &QAction::triggered, this, &ReportWindow::updateCommand);
    connect(action(ImportFiles), &QAction::triggered, this, &ReportWindow::importFiles);
    connect(action(OpenFromRegistry), &QAction::triggered, this, &ReportWindow::openFromRegistry);
    connect(action(NodeConfiguration), &QAction::triggered, this, &ReportWindow::nodeConfigCommand);
    connect(action(ColumnConfiguration), &QAction::triggered, this, &ReportWindow::columnConfigCommand);
    connect(action(ExportToExcel), &QAction::triggered, this, &ReportWindow::exportCommand);
    connect(action(OpenFile), &QAction::triggered, this, &ReportWindow::openFile);
    connect(action(MergeFile), &QAction::triggered, this, &ReportWindow::mergeFiles);
    connect(action(SaveToXml), &QAction::triggered, this, [this] { saveCommand(); });
    connect(action(CloseFile), &QAction::triggered, this, &ReportWindow::closeCommand);
    connect(action(DeleteItem), &QAction::triggered, this, &ReportWindow::deleteSelectedRows);
    connect(action(Help), &QAction::triggered, this, &ReportWindow::helpCommand);
    connect(action(About), &QAction::triggered, this, &ReportWindow::aboutCommand);
    connect(action(Exit), &QAction::triggered, this, &ReportWindow::exitCommand);
}

// Null for a command that createActions() did not enter. setCommandEnabled() allows for that,
// while the menus, the toolbar and the connections use the result directly.
QAction* ReportWindow::action(Command command) const {
    const auto found = m_actions.find(command);
    return found == m_actions.end() ? nullptr : found->second;
}

void ReportWindow::createMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(action(Query));
    file->addAction(action(Update));
    file->addSeparator();
    for (Command command :
         {OpenFile, OpenFromRegistry, ImportFiles, MergeFile, SaveToXml, ExportToExcel, CloseFile})
        file->addAction(action(command));
    file->addSeparator();
    file->addAction(action(Exit));
    menuBar()->addMenu(tr("&Edit"))->addAction(action(DeleteItem));
    QMenu* setup = menuBar()->addMenu(tr("&Setup"));
    setup->addAction(action(NodeConfiguration));
    setup->addAction(action(ColumnConfiguration));
    QMenu* help = menuBar()->addMenu(tr("&?"));
    help->addAction(action(Help));
    help->addAction(action(About));
}

void ReportWindow::createToolBar() {
    QToolBar* bar = addToolBar(tr("Commands"));
    bar->setObjectName(QStringLiteral("commands"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(36, 36));
    // The main window's own context menu would let the user hide the toolbar.
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setContentsMargins(15, 0, 0, 0);
    for (const ToolButton& button : kToolButtons) {
        // The same action object sits in the menu, so enabling or disabling a command acts on both
        // places at once.
        QAction* command = action(button.command);
        command->setIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(button.icon))));
        bar->addAction(command);
    }
    // An empty widget that takes all spare width and so pushes the logo to the right edge.
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    auto* logo = new QLabel(bar);
    logo->setPixmap(QIcon(QStringLiteral(":/icons/logo.svg")).pixmap(QSize(150, 40)));
    logo->setContentsMargins(0, 0, 16, 0);
    bar->addWidget(logo);
}

void ReportWindow::createCentralArea() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(15, 5, 15, 0);
    layout->setSpacing(15);

    m_grid = new CVeloraCtrl(central);
    m_grid->setObjectName(QStringLiteral("resultGrid"));
    m_grid->setCellSource(m_source.get());
    m_grid->setListMode(true);
    connect(m_grid, &CVeloraCtrl::selectionChanged, this, [this] {
        if (m_manager->rowCount() > 0)
            refreshStatus();
    });
    layout->addWidget(m_grid, 1);
    m_startHint = new QLabel(tr("Drop dose SR files or dose-report files here,\nor use File \u25B8 Import "
                                "files\u2026 or File \u25B8 Query\u2026"),
                             m_grid->viewport());
    m_startHint->setObjectName(QStringLiteral("startHint"));
    m_startHint->setAlignment(Qt::AlignCenter);
    // The hint covers the whole viewport, so mouse events have to pass through it to the grid.
    m_startHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_startHint->setStyleSheet(QStringLiteral("color: palette(mid); font-size: 13pt;"));
    // eventFilter() keeps the hint as large as the viewport when that is resized.
    m_grid->viewport()->installEventFilter(this);

    m_resultList = new QTreeWidget(central);
    m_resultList->setObjectName(QStringLiteral("resultSetList"));
    m_resultList->setRootIsDecorated(false);
    m_resultList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_resultList->setUniformRowHeights(true);
    m_resultList->setFixedHeight(85);
    m_resultList->setStyleSheet(QStringLiteral("QTreeView::item { height: 20px; }"));
    QFont itemFont = m_resultList->font();
    itemFont.setPointSizeF(9);
    itemFont.setBold(true);
    m_resultList->setFont(itemFont);
    QFont headerFont = itemFont;
    headerFont.setBold(false);
    headerFont.setPointSizeF(8.6);
    m_resultList->header()->setFont(headerFont);
    // The order of these columns is the order in which fillResultList() lists its values; a column
    // added here needs a value at the same place there.
    const std::pair<const char*, int> columns[] = {
        {"DICOM Node", 80},          {"Study Date From", 92}, {"Study Date To", 80},
        {"Birth Date From", 95},     {"Birth Date To", 85},   {"Patient ID", 60},
        {"Performing Phy", 95},      {"Study Desc", 72},      {"System Name", 80},
        {"Serial Number", 80},       {"Gender", 60},          {"Organ Characteristic", 120},
        {"Show Topogram Data", 120},
    };
    QStringList headings;
    for (const auto& [heading, width] : columns)
        headings << QString::fromUtf8(heading);
    m_resultList->setHeaderLabels(headings);
    // At least the width the heading needs in this font.
    const QFontMetrics headerMetrics(headerFont);
    for (int i = 0; i < static_cast<int>(std::size(columns)); ++i)
        m_resultList->setColumnWidth(
            i, std::max(columns[i].second, headerMetrics.horizontalAdvance(headings[i]) + 16));
    // Selection is not kept.
    connect(m_resultList, &QTreeWidget::itemSelectionChanged, m_resultList, &QTreeWidget::clearSelection);
    layout->addWidget(m_resultList);
    setCentralWidget(central);
    // The filter catches the Delete key on the window, the grid and the result list alike.
    installEventFilter(this);
    m_grid->installEventFilter(this);
    m_resultList->installEventFilter(this);
}

void ReportWindow::createStatusBar() {
    // Right edges 0, 100, 220, 600, then the rest.
    const int widths[] = {0, 100, 120, 380};
    // Pane 0 stays hidden, pane 1 shows the number of rows, pane 2 the number selected, pane 3 the
    // report type and pane 4 the last status text, which takes the remaining width.
    for (int i = 0; i < 5; ++i) {
        m_panes[i] = new QLabel(this);
        m_panes[i]->setObjectName(QStringLiteral("statusPane%1").arg(i));
        if (i < 4) {
            m_panes[i]->setFixedWidth(widths[i]);
            statusBar()->addWidget(m_panes[i]);
        } else {
            statusBar()->addWidget(m_panes[i], 1);
        }
    }
    m_panes[0]->hide();
    // A long text is cut at the window's edge rather than widening the window.
    m_panes[4]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->setSizeGripEnabled(true);
}

QString ReportWindow::statusPane(int pane) const {
    return pane >= 0 && pane < 5 ? m_panes[pane]->text() : QString();
}

// The caller holds the workspace until the returned lock goes out of scope. The mutex is not
// recursive, so a method that locks for itself, such as refreshStatus(), fillGridRows() or
// fillResultList(), must not be called while the lock is held.
std::unique_lock<std::mutex> ReportWindow::lockWorkspace() const {
    return std::unique_lock(m_manager->lock());
}

// A snapshot to be given to grownNodes() later. The session pointers serve only as identities
// there and are not followed, so a session may have gone by then.
ReportWindow::HeldCounts ReportWindow::heldCounts() const {
    const auto guard = lockWorkspace();
    HeldCounts counts;
    for (const auto& session : m_manager->sessions())
        counts.emplace_back(session.get(), session->reportCount());
    return counts;
}

// Names the nodes whose sessions hold more reports than in the snapshot: a session that went from
// 3 reports to 5 is named, one still at 3 is not. Sessions missing from the snapshot are passed
// over, and a node shared by several sessions is named once.
QStringList ReportWindow::grownNodes(const HeldCounts& before) const {
    const auto guard = lockWorkspace();
    QStringList names;
    for (const auto& session : m_manager->sessions()) {
        const auto held = std::find_if(before.begin(), before.end(), [&session](const auto& entry) {
            return entry.first == session.get();
        });
        if (held == before.end() || session->reportCount() <= held->second)
            continue;
        const std::string& node = session->criteria().dicomNode();
        // A result set of files has no node: it is named as the result list's own blank would not.
        const QString name =
            node.empty() ? QStringLiteral("local files") : QString::fromLocal8Bit(node.c_str());
        if (!names.contains(name))
            names.push_back(name);
    }
    return names;
}

void ReportWindow::setCommandEnabled(Command command, bool enabled) {
    if (QAction* entry = action(command))
        entry->setEnabled(enabled);
}

void ReportWindow::refreshStatus() {
    // There is nothing to refresh until createCentralArea() has made the grid.
    if (!m_grid)
        return;
    int rows = 0;
    {
        const auto guard = lockWorkspace();
        rows = m_manager->rowCount();
    }
    const bool busy = isBusy();
    m_panes[1]->setText(formatted(127, rows));
    m_panes[3]->setText(formatted(152, QString::fromStdString(GetShortNameOf(GetCurrentSrType()))));
    m_panes[4]->setText(oneLine(m_lastStatus));
    bool fromNetwork = false;
    bool empty = false;
    {
        const auto guard = lockWorkspace();
        for (const auto& session : m_manager->sessions())
            fromNetwork = fromNetwork || !session->criteria().dicomNode().empty();
        empty = m_manager->isEmpty();
    }
    // These commands work on the reports held, so they need at least one row and no running
    // operation.
    for (Command command : {CloseFile, SaveToXml, ExportToExcel, MergeFile})
        setCommandEnabled(command, rows > 0 && !busy);
    // Update asks the nodes again: only a result set from a node has one to ask.
    setCommandEnabled(Update, rows > 0 && !busy && fromNetwork);
    for (Command command :
         {Query, ImportFiles, OpenFile, NodeConfiguration, ColumnConfiguration, Help, About})
        setCommandEnabled(command, !busy);
    // Exit stays available while busy, because exitCommand() then asks whether to give up the
    // operation.
    setCommandEnabled(Exit, true);
    // isVisibleTo() tells whether the hint itself is switched on, even before the window is shown,
    // so it is touched only when the workspace becomes empty or stops being so.
    if (m_startHint->isVisibleTo(m_grid) != empty) {
        m_startHint->setGeometry(m_grid->viewport()->rect());
        m_startHint->setVisible(empty);
    }
    countSelection();
    updateTitle();
}

void ReportWindow::setStatusText(const QString& status) {
    // Kept so that refreshStatus() can write the same text into the pane again.
    m_lastStatus = status;
    // One line in the pane; the whole text in its tooltip and, when it had more lines, the log.
    const QString line = oneLine(status);
    m_panes[4]->setText(line);
    m_panes[4]->setToolTip(status);
    if (line != status.trimmed())
        writeLog(1, "%s\n", status.toLocal8Bit().constData());
    updateTitle();
}

// A changed file dose.xml adds " - [ dose.xml * ]" to the product title, and the same file
// unchanged adds " - [ dose.xml ]". Changes that belong to no file add " - [ * ]".
void ReportWindow::updateTitle() {
    QString title = text(kProductTitle);
    const bool modified = m_manager->isModified();
    if (!m_currentFile.isEmpty())
        title += QStringLiteral(" - [ ") + m_currentFile + (modified ? QStringLiteral(" *") : QString()) +
                 QStringLiteral(" ]");
    else if (modified)
        title += QStringLiteral(" - [ * ]");
    setWindowTitle(title);
}

// Counts a row as selected when its cell in column 1 is, since column 0 holds only the row
// numbers. Besides returning the count it updates pane 2 and the Delete command, so it must run
// after every change of the selection or the busy state.
int ReportWindow::countSelection() {
    int count = 0;
    const CVeloraCtrl::CellRange range = m_grid->selectedCellRange();
    if (range.isValid())
        for (int row = range.minRow; row <= range.maxRow; ++row)
            if (m_grid->isCellSelected(row, 1))
                ++count;
    m_panes[2]->setText(formatted(125, count));
    setCommandEnabled(DeleteItem, !isBusy() && count > 0);
    return count;
}

// Leaves the grid with its heading row and number column but no reports. A refreshGrid() has to
// follow to bring the rows back; it finds none shown and so starts at the first.
void ReportWindow::buildGridColumns() {
    // A fill still under way would write line counts into rows that are about to be removed.
    m_fillTimer->stop();
    m_grid->deleteAllItems();
    m_grid->setColumnCount(0);
    m_grid->setRowCount(1);
    m_grid->insertColumn(QString(), -1);
    m_grid->setFixedRowCount(1);
    m_grid->setFixedColumnCount(1);
    m_grid->setColumnWidth(0, 30);
    m_grid->setRowHeight(0, 25);
    std::vector<AttributeKey> keys;
    m_columnLabels.clear();
    const QFontMetrics metrics(m_grid->font());
    const AttributeList& columns = m_config.currentColumns();
    for (int i = 0; i < columns.GetCount(); ++i) {
        const DoseAttribute* attribute = columns.GetAt(i);
        // Keys and labels are added only for columns really inserted, so entry i of both lists
        // belongs to grid column i + 1. showColumnUnits() counts on that.
        if (!attribute)
            continue;
        const QString heading = QString::fromUtf8(attribute->GetLabel());
        const int column = m_grid->insertColumn(heading, -1);
        if (column < 0)
            continue;
        // The text width plus the cell's margins and edges, so that no heading is cut.
        m_grid->setColumnWidth(
            column, std::max(50, metrics.horizontalAdvance(heading) + 2 * m_grid->cellMargin() + 4));
        const AttributeKey key = attribute->GetKey();
        // Packs the key into one number, the group in the upper 16 bits: group 0x0010 with element
        // 0x0020 gives 0x00100020.
        m_grid->setItemData(0, column, static_cast<quint32>(key.group) << 16 | key.element);
        keys.push_back(key);
        m_columnLabels.push_back(heading);
    }
    m_source->setColumnKeys(std::move(keys));
    m_grid->redraw();
}

// Shows the workspace's present list, keeping the grid's rows before the first changed position.
// It must be called without the workspace lock, which it takes for the rebuild and which the
// methods it calls take again.
void ReportWindow::refreshGrid() {
    hideProgress();
    m_fillTimer->stop();
    int rows = 0;
    int firstChanged = 0;
    {
        const auto guard = lockWorkspace();
        rows = m_manager->rowCount();
        firstChanged = m_source->rebuild();
        // Any change of the list may change which units the columns share.
        m_source->resetUnits();
    }
    // The units were reset above, so their survey starts again at the first report.
    m_unitNext = 0;
    // The grid's row count includes the heading row, which is no report.
    const int shown = std::max(0, m_grid->rowCount() - 1);
    m_grid->clearSelection();
    // Rows from the first changed position on need their line counts anew;
    // the rows before keep theirs (their reports are the same objects).
    const int start = std::min(firstChanged, shown);
    // Cutting the rows off and adding them again is what clears their line counts. With 100 rows
    // shown, a first change at position 40 and 90 reports now, the grid goes to 41 rows with its
    // heading and then to 91.
    if (start < shown)
        m_grid->setRowCount(start + 1);
    m_grid->setRowCount(rows + 1);
    fillResultList();
    sizeNumberColumn();
    fillGridRows(start, kFirstRows);
    // A grid filled from empty shows its values whole where the view allows,
    // once the rows of this fill (a drop's every file) are in.
    if (shown == 0 && rows > 0)
        m_autosizePending = true;
    // fillGridRows() has covered the positions from start to start + kFirstRows inclusive: from 0
    // these are 0 to 20, and the background goes on at 21.
    m_fillNext = start + kFirstRows + 1;
    m_fillEnd = rows;
    // The timer runs even when all rows are already written, because fillNextRows() also surveys
    // the units and sizes the columns. Only an empty list gets its headings at once.
    if (m_fillNext < m_fillEnd || rows > 0)
        m_fillTimer->start();
    else
        showColumnUnits();
}

void ReportWindow::sizeNumberColumn() {
    // As wide as the largest row number.
    const int rows = m_grid->rowCount() - 1;
    m_grid->setColumnWidth(0, std::max(30, m_grid->textWidth(QString::number(std::max(rows, 1)))));
}

// Adds to each heading the unit that the source reports as shared by its column, so that DLP
// becomes DLP (mGycm). An empty unit restores the plain label.
void ReportWindow::showColumnUnits() {
    const QFontMetrics metrics(m_grid->font());
    for (std::size_t i = 0; i < m_columnLabels.size(); ++i) {
        const int column = static_cast<int>(i) + 1;
        const std::string unit = m_source->sharedUnit(column);
        const QString heading =
            unit.empty() ? m_columnLabels[i] : m_columnLabels[i] + " (" + QString::fromUtf8(unit) + ")";
        m_grid->setItemText(0, column, heading.toStdString());
        // A heading grown by its unit is not cut; a narrower one keeps the width the user may have set.
        const int needed = metrics.horizontalAdvance(heading) + 2 * m_grid->cellMargin() + 4;
        if (m_grid->columnWidth(column) < needed)
            m_grid->setColumnWidth(column, needed);
    }
    m_grid->redraw();
}

// Sets the line counts for count + 1 positions from start on, or for all remaining ones when count
// is negative. Position p is grid row p + 1, below the heading.
void ReportWindow::fillGridRows(int start, int count) {
    const auto guard = lockWorkspace();
    const int reports = m_source->reportCount();
    const int end = count < 0 ? reports : std::min(reports, start + count + 1);
    for (int position = std::max(0, start); position < end; ++position) {
        m_grid->raiseRowLineCount(position + 1, m_source->lineCount(position));
        // The scroll bars follow the growing height in steps, since computing them anew for every
        // row would cost far more.
        if ((position - start + 1) % 300 == 0)
            m_grid->recomputeScrollBars();
    }
    m_grid->recomputeScrollBars();
    m_grid->redraw();
}

// Does one timer turn of the background work: first the line counts, then the units, then the
// column widths and headings. m_fillNext and m_unitNext remember the place, and an early return
// leaves the timer running for the next turn. The workspace lock is held for the slice, so short
// slices also let the worker threads in.
void ReportWindow::fillNextRows() {
    QElapsedTimer slice;
    slice.start();
    auto guard = lockWorkspace();
    // A list changed by the worker since the refresh is filled by the
    // refresh its message 105 brings.
    if (m_source->generation() != m_manager->generation()) {
        m_fillTimer->stop();
        return;
    }
    int filled = 0;
    while (m_fillNext < m_fillEnd && m_fillNext < m_source->reportCount()) {
        m_grid->raiseRowLineCount(m_fillNext + 1, m_source->lineCount(m_fillNext));
        ++m_fillNext;
        // The clock is read only after every 300 rows, so each turn makes progress even when it is
        // slow, but may last longer than the slice.
        if (++filled % 300 == 0) {
            m_grid->recomputeScrollBars();
            if (slice.elapsed() >= kFillSliceMs)
                break;
        }
    }
    m_grid->recomputeScrollBars();
    // Rows are left, so the units wait for a later turn.
    if (m_fillNext < m_fillEnd && m_fillNext < m_source->reportCount())
        return;
    // Then the units the columns share, for their headings.
    while (m_unitNext < m_source->reportCount()) {
        m_source->surveyUnits(m_unitNext++);
        // filled goes on from the row loop, so the time spent on rows counts toward this slice
        // too.
        if (++filled % 200 == 0 && slice.elapsed() >= kFillSliceMs)
            return;
    }
    m_fillTimer->stop();
    if (m_autosizePending) {
        // Cleared only when a fill has finished: a refresh that interrupts the first fill still
        // leaves the sizing to be done.
        m_autosizePending = false;
        // The grid asks the source, which takes the lock itself.
        guard.unlock();
        m_grid->autosizeColumnsToView();
        guard.lock();
    }
    showColumnUnits();
}

bool ReportWindow::isFillingRows() const {
    return m_fillTimer->isActive();
}

// Writes one line for each session, with its criteria in the order of the list's headings. The
// topogram column stays blank unless the current report type is CT.
void ReportWindow::fillResultList() {
    m_resultList->clear();
    const bool ct = GetCurrentSrType() == SrType::Ct;
    const auto guard = lockWorkspace();
    for (const auto& session : m_manager->sessions()) {
        const QueryCriteria& criteria = session->criteria();
        QStringList values;
        values << (criteria.dicomNode().empty() ? QStringLiteral(" ") : local8(criteria.dicomNode()))
               << dateWithoutZeros(criteria.studyDateFrom())
               // A to-date nobody gave (the day of an import or search) is no criterion.
               << (criteria.studyDateToFilledIn() ? QString() : dateWithoutZeros(criteria.studyDateTo()))
               << local8(criteria.dateText(QueryCriteria::Date::BirthFrom))
               << local8(criteria.dateText(QueryCriteria::Date::BirthTo)) << local8(criteria.patientId())
               << local8(criteria.performingPhysician()) << local8(criteria.studyDescription())
               << local8(criteria.systemNamesText()) << local8(criteria.serialNumber())
               << local8(criteria.gender()) << local8(criteria.bodyPartsText())
               << (ct ? (criteria.includeTopogram() ? QStringLiteral("Y") : QStringLiteral("N")) : QString());
        m_resultList->addTopLevelItem(new QTreeWidgetItem(values));
    }
}

// icon must be a value of QMessageBox::Icon, as it is cast without a check.
void ReportWindow::showMessageBox(const QString& message, int icon) {
    UiPrompts::message(this, static_cast<QMessageBox::Icon>(icon), message);
}

// Makes the window on first use and keeps it for later operations. Showing it is what makes
// isBusy() true, so refreshStatus() has to come after it to disable the commands.
void ReportWindow::showProgress(const QString& sourceText) {
    if (!m_progress) {
        m_progress = new ProgressWindow(this);
        // Exit's key works while the progress window has the focus.
        m_progress->addAction(action(Exit));
        connect(m_progress, &ProgressWindow::cancelRequest, this, &ReportWindow::cancelRequest,
                Qt::QueuedConnection);
    }
    m_progress->reset();
    m_progress->setSourceText(sourceText);
    m_progress->show();
    m_progress->move(geometry().center() - m_progress->rect().center());
    refreshStatus();
}

// Ends the busy state but does not touch the commands; they stay disabled until refreshStatus()
// runs.
void ReportWindow::hideProgress() {
    if (!m_progress)
        return;
    m_progress->reset();
    m_progress->hide();
}

bool ReportWindow::isBusy() const {
    return m_progress && m_progress->isVisible();
}

// Only asks the operations to stop. The progress window stays, and the window counts as busy,
// until it is hidden elsewhere.
void ReportWindow::cancelRequest() {
    m_manager->cancelAll();
    setStatusText(text(57359));
}

void ReportWindow::helpCommand() {
    if (isBusy())
        return;
    const QString path = QString::fromLocal8Bit(resourceFile("velora_help.pdf").c_str());
    // Opened just to learn whether the file can be read, so that a missing file gets its own
    // message instead of the opener's failure.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showMessageBox(text(57366), QMessageBox::Warning);
        return;
    }
    openOrSay(path, QStringLiteral("No program opened the help file. It is:\n%1").arg(path));
}

void ReportWindow::openOrSay(const QString& path, const QString& failure) {
    // The opener may fail at once or report its failure when it ends.
    QPointer<ReportWindow> self(this);
    // The opener may call this long after openOrSay() has returned. The QPointer is null by then
    // if the window has been destroyed, and nothing is shown.
    const auto say = [self, failure] {
        if (!self)
            return;
        writeLog(1, "%s\n", failure.toLocal8Bit().constData());
        self->setStatusText(failure);
        UiPrompts::message(self, QMessageBox::Warning, failure);
    };
    if (!UiPrompts::openDocument(path, say))
        say();
}

void ReportWindow::aboutCommand() {
    if (isBusy())
        return;
    UiPrompts::about(this, tr("About Velora"), QStringLiteral("Velora Version V2"),
                     windowIcon().pixmap(64, 64));
}

void ReportWindow::exitCommand() {
    if (isBusy()) {
        if (UiPrompts::message(this, QMessageBox::Question, text(139), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) != QMessageBox::Yes)
            return;
        // The user gives up the running operation; what it brought is not asked about.
        m_manager->cancelAll();
    } else if (!confirmSaveBeforeLeaving()) {
        return;
    }
    m_manager->cancelAll();
    // Set before close(), so that closeEvent() accepts at once instead of asking a second time or
    // refusing while busy.
    m_closing = true;
    close();
}

// Returns true when the window may go. Without changes or after No it may, after Cancel it may
// not, and after Yes it depends on the save.
bool ReportWindow::confirmSaveBeforeLeaving() {
    if (!m_manager->isModified())
        return true;
    const auto answer = UiPrompts::message(this, QMessageBox::Question, text(140),
                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer != QMessageBox::Yes)
        return true;
    bool empty = false;
    {
        const auto guard = lockWorkspace();
        empty = m_manager->isEmpty();
    }
    // A save cancelled or failed keeps the window; an empty workspace has nothing to save.
    return saveCommand() || empty;
}

void ReportWindow::stopRequested() {
    writeLog(1, "Stop requested, closing.\n");
    // Comes before the check for a stop already under way, so a repeated request cancels again
    // whatever has been started since.
    m_manager->cancelAll();
    if (m_stopping)
        return;
    m_stopping = true;
    // Prompts opened from now on are refused at once.
    UiPrompts::setStopping(true);
    m_stopWaits = 0;
    // Left to the event loop, so that the caller returns before dialogs are rejected and the
    // window closes.
    QTimer::singleShot(0, this, &ReportWindow::finishStop);
}

// Calls itself again through a timer until no dialog is open and no operation runs, then closes
// without any question.
void ReportWindow::finishStop() {
    // Every dialog open is rejected; the commands that opened them return before the close.
    bool open = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        // The progress window is left out because its reject() does nothing; it would count as
        // open in every round. isBusy() below covers it.
        if (dialog && dialog != m_progress && dialog->isVisible()) {
            dialog->reject();
            open = true;
        }
    }
    // A cancelled operation ends in its own time; one that does not is not waited for long.
    constexpr int kStopWaitMs = 10;
    constexpr int kMaxStopWaits = 300;
    // Waits at most 299 rounds of 10 ms, about 3 seconds in all; after that the window closes even
    // if something is still running.
    if ((open || QApplication::activeModalWidget() || isBusy()) && ++m_stopWaits < kMaxStopWaits) {
        QTimer::singleShot(kStopWaitMs, this, &ReportWindow::finishStop);
        return;
    }
    hideProgress();
    // Takes the place of the question about unsaved changes, since prompts are refused by now.
    saveRecoveryCopy();
    m_closing = true;
    close();
}

// Returns the path written, or an empty text when there was nothing to save or the save failed.
QString ReportWindow::saveRecoveryCopy() {
    bool empty = false;
    {
        const auto guard = lockWorkspace();
        empty = m_manager->isEmpty();
    }
    if (!m_manager->isModified() || empty)
        return {};
    // The folder name is simply appended, so dataFolder() has to end in a slash.
    const std::string folder = dataFolder() + "Recovery/";
    std::error_code error;
    // The error_code form does not throw. A folder that could not be made shows itself in the
    // failing save below.
    std::filesystem::create_directories(folder, error);
    // The name carries the local time to the second: 14:07:09 on 5 March 2024 gives
    // velora_recovery_20240305_140709.xml.
    const std::string path = folder + QDateTime::currentDateTime()
                                          .toString(QStringLiteral("'velora_recovery_'yyyyMMdd_HHmmss'.xml'"))
                                          .toStdString();
    if (!SaveDoseReportFile(path, *m_manager)) {
        writeLog(1, "Unsaved changes could not be saved to %s\n", path.c_str());
        return {};
    }
    // Only after a successful save; a failed one leaves the workspace marked as changed.
    m_manager->clearModified();
    writeLog(1, "Unsaved changes saved to %s\n", path.c_str());
    return QString::fromLocal8Bit(path.c_str());
}

void ReportWindow::closeEvent(QCloseEvent* event) {
    // exitCommand() and finishStop() have settled everything already, so neither the busy state
    // nor unsaved changes hold up the close here.
    if (m_closing) {
        m_manager->exitEvent().set();
        event->accept();
        return;
    }
    // The close button does nothing while an operation runs; the Exit command is the way to leave
    // then, as it asks first.
    if (isBusy()) {
        event->ignore();
        return;
    }
    if (!confirmSaveBeforeLeaving()) {
        event->ignore();
        return;
    }
    m_manager->cancelAll();
    // Set only once the close is certain: the listener ends on this event, and a window that
    // stayed open would get no more messages.
    m_manager->exitEvent().set();
    event->accept();
}

// Swallows these keys when no shortcut or child widget has used them, so that they go no further
// than this window. All others get the usual treatment.
void ReportWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F1:
        event->accept();
        return;
    default:
        QMainWindow::keyPressEvent(event);
    }
}

bool ReportWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_grid->viewport() && event->type() == QEvent::Resize)
        m_startHint->setGeometry(m_grid->viewport()->rect());
    // The Delete key works wherever the focus is in the window.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        // Returning true keeps the key from the watched widget. Delete with a modifier, such as
        // Shift, is passed on as usual.
        deleteSelectedRows();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void ReportWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    refreshStatus();
}

void ReportWindow::raiseMaximised() {
    // A minimised window has to be shown again before raise() and activateWindow() can bring it to
    // the front.
    showMaximized();
    raise();
    activateWindow();
}
