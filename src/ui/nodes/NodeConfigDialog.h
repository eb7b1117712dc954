// The DICOM node configuration dialog: the application's own AE title and port and the list
// of remote nodes, edited on a working copy that reaches the configuration only on Save.
#pragma once

#include "config/DicomNode.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class AppConfig;
class IpAddressEdit;
class QLineEdit;
class QListWidget;
class QPushButton;

class NodeConfigDialog : public QDialog {
    Q_OBJECT
public:
    // The dialog's control ids.
    enum ControlId {
        NodeListId = 1002,
        NodeIpAddressId = 1003,
        NodeAeTitleId = 1004,
        NodePortId = 1005,
        OwnAeTitleId = 1006,
        OwnPortId = 1007,
        NodeNameId = 1016,
        SaveId = 1017,
        DeleteServerId = 1018,
        NewServerId = 1019,
        VerifyId = 1026,
        CloseId = 2,
    };

    // [in] config: edited in place and saved by Save; not owned, outlives the dialog.
    // exec() gives Accepted when at least one Save wrote the configuration during the run and
    // Rejected when nothing was saved; either way the dialog ends only through Close (the
    // button, Escape or the close box).
    NodeConfigDialog(AppConfig& config, QWidget* parent = nullptr);

    // The control of a dialog id; nullptr for an unknown id.
    QWidget* control(int id) const;
    // The working copy of the node list, in list order.
    const std::vector<DicomNode>& workingNodes() const { return m_nodes; }
    bool isChanged() const { return m_changed; }

public slots:
    // Close, Escape and the close box: asks before dropping unsaved changes.
    void reject() override;

signals:
    // Each status-line text of a running verification ("Checking for Server ( %s )...", ...).
    void statusText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The five tracked edits as read last.
    struct Edits {
        QString ownAeTitle;
        QString ownPort;
        QString nodeAeTitle;
        QString nodePort;
        QString nodeName;
        friend bool operator==(const Edits&, const Edits&) = default;
    };

    void createControls();
    void layOutControls();

    Edits readEdits() const;
    void trackChanges();
    bool validate();
    bool refuse(int stringId, QWidget* focus);
    std::optional<DicomNode> readEditedNode();
    void overwriteByName(const DicomNode& node);

    void refreshList();
    void showNode(const QString& name);
    void selectRowQuietly(int row);

    void selectionChanged(int row);
    void newServer();
    void deleteServer();
    void save();
    bool writeConfiguration();
    void verify();
    bool runVerification(const DicomNode& node);

    AppConfig& m_config;
    std::vector<DicomNode> m_nodes; // the working list
    Edits m_lastRead;
    bool m_changed = false;
    bool m_saved = false;     // a Save succeeded: the run ends Accepted
    bool m_verifying = false; // a C-ECHO is running; the dialog must stay open
    int m_lastIndex = -1;     // the list row the node edits belong to
    int m_referencePort = 0;  // own port when opened or last saved

    QLineEdit* m_ownAeTitle = nullptr;
    QLineEdit* m_ownPort = nullptr;
    QListWidget* m_list = nullptr;
    QLineEdit* m_nodeName = nullptr;
    QLineEdit* m_nodeAeTitle = nullptr;
    QLineEdit* m_nodePort = nullptr;
    IpAddressEdit* m_nodeIpAddress = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_verify = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_close = nullptr;
};
