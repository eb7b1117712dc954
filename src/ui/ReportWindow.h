// The main window: the result grid of the loaded dose reports, the list of
// the result sets they came from, the toolbar and menus of every command,
// the status bar, and the progress window driven by the message center.
#pragma once

#include "config/AppConfig.h"
#include "dicom/SessionManager.h"
#include "shell/CenterMessage.h"
#include "shell/MessagePump.h"
#include "workspace/DoseReportFile.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

enum class SrType : int32_t;
class CVeloraCtrl;
class CenterListener;
class ProgressWindow;
class QAction;
class QLabel;
class QTimer;
class QTreeWidget;
class WorkspaceGridSource;

class ReportWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        // Empty: the configuration beside the executable (or the user's).
        std::string configPath;
        // Off for tests that need no storage SCP or query worker.
        bool startNetwork = true;
        // The generator of the export; empty: velora-cli beside the executable.
        QString exportProgram;
    };

    using LoadOutcome = event::FileCounts;

    explicit ReportWindow(const Options& options);
    ~ReportWindow() override;

    // Command ids of the menus and the toolbar.
    enum Command {
        Query = 32771,
        OpenFile = 32772,
        CloseFile = 32773,
        SaveToXml = 32774,
        DeleteItem = 32775,
        NodeConfiguration = 32776,
        ColumnConfiguration = 32777,
        About = 32778,
        MergeFile = 32779,
        Update = 32781,
        Exit = 32782,
        ExportToExcel = 32783,
        Help = 32785,
        ImportFiles = 32786,
        OpenFromRegistry = 32787,
    };
    QAction* action(Command command) const;

    // Status and presentation.
    void refreshStatus();
    void setStatusText(const QString& text);
    void updateTitle();
    int countSelection();
    void buildGridColumns();
    void refreshGrid();
    void fillGridRows(int start, int count);
    void fillResultList();
    QString statusPane(int pane) const;
    const QString& lastStatusText() const { return m_lastStatus; }

    // The message center's messages, on the window thread.
    void onCenterMessage(const CenterMessage& message);

    // Progress window.
    void showProgress(const QString& sourceText);
    void hideProgress();
    bool isBusy() const;
    ProgressWindow* progressWindow() const { return m_progress; }

    // File commands.
    bool confirmSaveBeforeReplace();
    bool loadFile(const QString& path);
    bool loadByExtension(const QString& path);
    bool loadSrFile(const QString& path);
    void openFile();
    // Open file after its dialog: close, switch to the file's type, load.
    void openXmlFile(const QString& path);
    void mergeFiles();
    bool saveCommand();
    bool saveToXml(const QString& path);
    void closeReport();
    void closeCommand();
    void deleteSelectedRows();
    void applySrTypeChange();
    // Files dropped on the window, or handed over by a second start.
    void loadDroppedFiles(const QStringList& paths);
    // A single dose-report file opens as Open file does; other files load as dropped.
    void openFromCommandLine(const QStringList& paths);

    // Commands behind the dialogs.
    void queryCommand();
    void updateCommand();
    void importFiles();
    // The Query Criteria dialog in registry mode, then the matching reports of the registry as
    // one result set named after it, in place of the workspace.
    void openFromRegistry();
    void nodeConfigCommand();
    void columnConfigCommand();
    void exportCommand();
    QString exportProgram() const;

    void helpCommand();
    void aboutCommand();
    void exitCommand();
    // Asked to stop from outside (SIGTERM, SIGINT): cancel, reject the dialogs, then close as
    // Exit does, with unsaved changes saved to a recovery file in the data folder.
    void stopRequested();
    // The save question before the window goes: false when the user cancelled, or said Yes
    // and the save did not happen.
    bool confirmSaveBeforeLeaving();

    const QString& currentFileName() const { return m_currentFile; }
    SessionManager& workspace() { return *m_manager; }
    AppConfig& config() { return m_config; }
    CVeloraCtrl* grid() const { return m_grid; }
    QTreeWidget* resultList() const { return m_resultList; }
    QLabel* startHint() const { return m_startHint; }
    // True while rows are still being filled in the background.
    bool isFillingRows() const;

    // Shows maximised and brings the window to the front.
    void raiseMaximised();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Long file operations on the window thread keep the window alive with it.
    class EventLoopPump : public MessagePump {
    public:
        void pump() override;
    };

    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void createCentralArea();
    void fillNextRows();
    void sizeNumberColumn();
    // One load counted into outcome; the status of its outcome is left to the caller.
    bool loadCounted(const QString& path, LoadOutcome& outcome);
    // A file of type may join the workspace: its own type, or an empty workspace that
    // switches to it. Logs a refusal.
    bool acceptsType(SrType type, const QString& path);
    void finishStop();
    // Opens the file with the desktop's program; failure is said when none did.
    void openOrSay(const QString& path, const QString& failure);
    // The path written (logged), or empty when nothing needed saving or the save failed.
    QString saveRecoveryCopy();
    // Column headings with the unit all their values share.
    void showColumnUnits();
    // The type a dialog chose, by its short name; applied when it differs.
    void switchToShortName(const std::string& shortName);
    // The own AE title and the storage callers after the node list changed.
    void applyNodeSettings();
    void cancelRequest();
    void setCommandEnabled(Command command, bool enabled);
    // Returns with the lock held by the caller's guard.
    std::unique_lock<std::mutex> lockWorkspace() const;
    // The held result sets with their report counts, to tell afterwards which ones a merge joined.
    using HeldCounts = std::vector<std::pair<const ResultSet*, int>>;
    HeldCounts heldCounts() const;
    // The node names of the held result sets that grew since, each once; takes the workspace lock.
    QStringList grownNodes(const HeldCounts& before) const;
    void showMessageBox(const QString& text, int icon);

    AppConfig m_config;
    std::unique_ptr<SessionManager> m_manager;
    std::unique_ptr<WorkspaceGridSource> m_source;
    std::unique_ptr<CenterListener> m_listener;
    CVeloraCtrl* m_grid = nullptr;
    QTreeWidget* m_resultList = nullptr;
    ProgressWindow* m_progress = nullptr;
    QLabel* m_startHint = nullptr; // over the empty grid: where to start
    QLabel* m_panes[5] = {};
    QTimer* m_fillTimer = nullptr;
    std::map<int, QAction*> m_actions;
    // The outcome of the last dose-report file read.
    DoseReportReadResult m_lastRead;
    QString m_currentFile;
    QString m_lastStatus;
    // The background fill: next position to fill and the end.
    int m_fillNext = 0;
    int m_fillEnd = 0;
    int m_unitNext = 0;                  // the next report whose units the headings learn
    std::vector<QString> m_columnLabels; // of columns 1..n, without a unit
    bool m_closing = false;
    bool m_autosizePending = false; // the columns fit the values once the fill ends
    bool m_stopping = false;
    int m_stopWaits = 0;
    bool m_otherType = false; // the last load refused its file's type
    // Between the start of a C-FIND and the retrieve or the end: an abort then is most often the
    // node refusing an AE title it does not know.
    bool m_findRunning = false;
    // The result sets as a search started (SessionStart): its result may join one of them.
    HeldCounts m_heldAtSearch;
    QString m_exportProgram;
    EventLoopPump m_pump;
};
