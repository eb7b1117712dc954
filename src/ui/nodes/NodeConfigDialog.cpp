/*
 * Edits this program's own AE title and port and the list of DICOM nodes. It works on m_nodes,
 * whose order matches the list rows, and only writeConfiguration passes the changes to the
 * configuration. Leaving a row validates the edits, stores them under their name and shows the
 * next node; a refusal puts the selection back. m_lastRead holds the last seen field texts, from
 * which trackChanges tells typing from the dialog's own filling. Verification runs on a worker
 * thread while a local event loop keeps the window painting.
 */
#include "ui/nodes/NodeConfigDialog.h"

#include "config/AppConfig.h"
#include "dicom/PortProbe.h"
#include "dicom/Verification.h"
#include "shell/StringTable.h"
#include "ui/nodes/IpAddressEdit.h"
#include "ui/prompts/UiPrompts.h"

#include <QEventLoop>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <climits>
#include <cstdlib>
#include <thread>

namespace {

// Bytes, not characters, as tooLong counts them. The address edit has its own limit.
constexpr int kMaxFieldLength = 16;
constexpr const char* kEmptyAddress = "0.0.0.0";

// String ids for GetString. The texts of kResponding, kNotResponding and kNameExists go through
// withName, that of kPortInUse through withNumber.
constexpr int kEnterNodeName = 106;
constexpr int kEnterNodeAeTitle = 107;
constexpr int kTooLong = 108;
constexpr int kEnterNodePort = 109;
constexpr int kInvalidNodePort = 110;
constexpr int kAskDelete = 116;
constexpr int kSaveFailed = 141;
constexpr int kAskDiscard = 142;
constexpr int kPortInUse = 146;
constexpr int kEnterIpAddress = 147;
constexpr int kNameStartsWithDigit = 57350;
constexpr int kNotResponding = 57351;
constexpr int kResponding = 57352;
constexpr int kNameExists = 57362;

QString text(int id) {
    return QString::fromUtf8(GetString(id));
}

QString withName(int id, const QString& name) {
    // A plain replacement rather than printf formatting, so a percent sign in the name has no
    // effect. A text without the placeholder stays as it is.
    return text(id).replace(QStringLiteral("%s"), name);
}

QString withNumber(int id, int number) {
    return text(id).replace(QStringLiteral("%d"), QString::number(number));
}

// Spaces never belong to a name, title or port; they are dropped wherever a field is read.
QString withoutSpaces(const QString& value) {
    // Works on a copy, since remove() changes the string in place. Only the space character goes;
    // tabs stay.
    return QString(value).remove(QLatin1Char(' '));
}

// The fields are 8-bit text in the configuration, so their limit counts bytes.
bool tooLong(const QString& value) {
    // toStdString gives UTF-8, so ten letters "ä" make 20 bytes and are too long.
    return value.toStdString().size() > kMaxFieldLength;
}

// Leading-digit conversion, as the configuration reads ports.
int leadingInt(const QString& value) {
    const std::string digits = value.toStdString();
    // "104x" gives 104, while text without leading digits gives 0, which is outside the port
    // range.
    const long number = std::strtol(digits.c_str(), nullptr, 10);
    return number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : static_cast<int>(number);
}

QPushButton* button(const QString& label, QWidget* parent) {
    auto* pushButton = new QPushButton(label, parent);
    // Enter does nothing in this dialog, so no button may become the default one.
    pushButton->setAutoDefault(false);
    pushButton->setDefault(false);
    return pushButton;
}

// Wide enough for 16 characters of the widest kind commonly typed.
void setFieldWidth(QLineEdit* edit) {
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("WWWWWWWWWWWW")) + 12);
}

} // namespace

NodeConfigDialog::NodeConfigDialog(AppConfig& config, QWidget* parent) : QDialog(parent), m_config(config) {
    setWindowTitle(QStringLiteral("DICOM Node Configuration"));
    createControls();
    layOutControls();

    // The edits are filled before any signal is connected, so that filling the list does not run
    // selectionChanged, which would validate half-filled fields.
    m_ownAeTitle->setText(QString::fromStdString(m_config.ownAeTitle()));
    m_ownPort->setText(QString::number(m_config.ownPort()));
    // The port that save() compares with to decide whether a probe is needed.
    m_referencePort = m_config.ownPort();
    m_nodes = m_config.nodes();
    refreshList();
    // showNode has moved the reference for the node fields only; this takes in the own title and
    // port as well, or the first trackChanges would see them as typed.
    m_lastRead = readEdits();

    connect(m_list, &QListWidget::currentRowChanged, this, &NodeConfigDialog::selectionChanged);
    connect(m_new, &QPushButton::clicked, this, &NodeConfigDialog::newServer);
    connect(m_delete, &QPushButton::clicked, this, &NodeConfigDialog::deleteServer);
    connect(m_save, &QPushButton::clicked, this, &NodeConfigDialog::save);
    connect(m_verify, &QPushButton::clicked, this, &NodeConfigDialog::verify);
    connect(m_close, &QPushButton::clicked, this, &NodeConfigDialog::reject);
}

void NodeConfigDialog::createControls() {
    m_ownAeTitle = new QLineEdit(this);
    m_ownPort = new QLineEdit(this);
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_nodeName = new QLineEdit(this);
    m_nodeAeTitle = new QLineEdit(this);
    m_nodePort = new QLineEdit(this);
    m_nodeIpAddress = new IpAddressEdit(this);
    // The cast gives all entries one type, which the braced list needs for its element type to be
    // deduced.
    for (QLineEdit* edit : {m_ownAeTitle, m_ownPort, m_nodeName, m_nodeAeTitle, m_nodePort,
                            static_cast<QLineEdit*>(m_nodeIpAddress)})
        setFieldWidth(edit);
    m_delete = button(QStringLiteral("&Delete Server"), this);
    m_new = button(QStringLiteral("&New Server"), this);
    m_verify = button(QStringLiteral("&Verify"), this);
    m_save = button(QStringLiteral("&Save"), this);
    m_close = button(QStringLiteral("&Close"), this);

    // Runs after all the widgets exist, since control() hands out the members and its result is
    // used without a null check.
    for (int id : {OwnAeTitleId, OwnPortId, NodeListId, NodeNameId, NodeAeTitleId, NodePortId,
                   NodeIpAddressId, DeleteServerId, NewServerId, VerifyId, SaveId, CloseId})
        control(id)->setObjectName(QStringLiteral("control%1").arg(id));
}

void NodeConfigDialog::layOutControls() {
    auto* own = new QFormLayout;
    own->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    own->addRow(QStringLiteral("Velora AE title:"), m_ownAeTitle);
    own->addRow(QStringLiteral("Velora IP port:"), m_ownPort);

    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(m_delete);
    listButtons->addWidget(m_new);
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(m_list, 1);
    listColumn->addLayout(listButtons);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("DICOM node name:"), m_nodeName);
    fields->addRow(QStringLiteral("DICOM node AE title:"), m_nodeAeTitle);
    fields->addRow(QStringLiteral("DICOM node port:"), m_nodePort);
    fields->addRow(QStringLiteral("DICOM node IP address:"), m_nodeIpAddress);
    auto* verifyRow = new QHBoxLayout;
    verifyRow->addStretch(1);
    verifyRow->addWidget(m_verify);
    auto* fieldColumn = new QVBoxLayout;
    fieldColumn->addLayout(fields);
    fieldColumn->addStretch(1);
    fieldColumn->addLayout(verifyRow);

    auto* group = new QGroupBox(QStringLiteral("DICOM node list"), this);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addLayout(listColumn, 1);
    groupLayout->addSpacing(8);
    groupLayout->addLayout(fieldColumn);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_save);
    bottom->addWidget(m_close);

    // Created on the dialog itself, which installs it as the dialog's layout; the layouts added to
    // it become its children.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(own);
    layout->addWidget(group, 1);
    layout->addLayout(bottom);

    // Each call puts the second widget right after the first, so the pairs form one chain and must
    // stay in this order. Verify follows the address directly, ahead of the buttons under the
    // list.
    setTabOrder(m_ownAeTitle, m_ownPort);
    setTabOrder(m_ownPort, m_list);
    setTabOrder(m_list, m_nodeName);
    setTabOrder(m_nodeName, m_nodeAeTitle);
    setTabOrder(m_nodeAeTitle, m_nodePort);
    setTabOrder(m_nodePort, m_nodeIpAddress);
    setTabOrder(m_nodeIpAddress, m_verify);
    setTabOrder(m_verify, m_delete);
    setTabOrder(m_delete, m_new);
    setTabOrder(m_new, m_save);
    setTabOrder(m_save, m_close);
}

QWidget* NodeConfigDialog::control(int id) const {
    switch (id) {
    case OwnAeTitleId:
        return m_ownAeTitle;
    case OwnPortId:
        return m_ownPort;
    case NodeListId:
        return m_list;
    case NodeNameId:
        return m_nodeName;
    case NodeAeTitleId:
        return m_nodeAeTitle;
    case NodePortId:
        return m_nodePort;
    case NodeIpAddressId:
        return m_nodeIpAddress;
    case DeleteServerId:
        return m_delete;
    case NewServerId:
        return m_new;
    case VerifyId:
        return m_verify;
    case SaveId:
        return m_save;
    case CloseId:
        return m_close;
    // An id outside the list gives null, so callers with ids of their own must check.
    default:
        return nullptr;
    }
}

void NodeConfigDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the event ends it here, so it does not travel on to a parent. Other keys reach
        // QDialog, where Escape leads to reject().
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

NodeConfigDialog::Edits NodeConfigDialog::readEdits() const {
    // The values are matched by position, so their order must follow that of Edits.
    return {m_ownAeTitle->text(), m_ownPort->text(), m_nodeAeTitle->text(), m_nodePort->text(),
            m_nodeName->text()};
}

// Only what the user typed counts: the dialog's own filling of the node edits moves the
// reference along (showNode), so a mere change of selection marks nothing.
void NodeConfigDialog::trackChanges() {
    // m_changed is only ever raised here; a successful save() lowers it. The reference moves on
    // each call, so one edit is noticed once.
    const Edits now = readEdits();
    if (!(now == m_lastRead))
        m_changed = true;
    m_lastRead = now;
}

bool NodeConfigDialog::refuse(int stringId, QWidget* focus) {
    UiPrompts::message(this, QMessageBox::Warning, text(stringId));
    focus->setFocus(Qt::OtherFocusReason);
    // A widget that is not a line edit gives null and just gets the focus.
    if (auto* edit = qobject_cast<QLineEdit*>(focus))
        edit->selectAll();
    // Always false, so that validate() can report, move the focus and fail in one return
    // statement.
    return false;
}

bool NodeConfigDialog::validate() {
    // The checks stop at the first failure, so the user sees one message at a time. Missing values
    // come before lengths, and lengths before the port range.
    if (tooLong(withoutSpaces(m_ownAeTitle->text())))
        return refuse(kTooLong, m_ownAeTitle);
    const QString name = withoutSpaces(m_nodeName->text());
    const QString aeTitle = withoutSpaces(m_nodeAeTitle->text());
    const QString port = withoutSpaces(m_nodePort->text());
    if (name.isEmpty())
        return refuse(kEnterNodeName, m_nodeName);
    // front() needs a character, which the check for an empty name above ensures.
    if (name.front() >= QLatin1Char('0') && name.front() <= QLatin1Char('9'))
        return refuse(kNameStartsWithDigit, m_nodeName);
    if (aeTitle.isEmpty())
        return refuse(kEnterNodeAeTitle, m_nodeAeTitle);
    if (port.isEmpty())
        return refuse(kEnterNodePort, m_nodePort);
    if (tooLong(name))
        return refuse(kTooLong, m_nodeName);
    if (tooLong(aeTitle))
        return refuse(kTooLong, m_nodeAeTitle);
    if (tooLong(port))
        return refuse(kTooLong, m_nodePort);
    // Port "70000" is refused for its size and "abc" because it reads as 0.
    const int portValue = leadingInt(port);
    if (portValue < 1 || portValue > 65535)
        return refuse(kInvalidNodePort, m_nodePort);
    // Asked before isValid(), which would refuse an empty edit with the less fitting message and
    // accept a typed 0.0.0.0.
    if (m_nodeIpAddress->address() == QLatin1String(kEmptyAddress))
        return refuse(kEnterIpAddress, m_nodeIpAddress);
    if (!m_nodeIpAddress->isValid()) {
        UiPrompts::message(
            this, QMessageBox::Warning,
            QStringLiteral("\"%1\" is neither an IPv4 address (such as 192.168.1.30) nor a host name.")
                .arg(m_nodeIpAddress->text().trimmed()));
        m_nodeIpAddress->setFocus(Qt::OtherFocusReason);
        m_nodeIpAddress->selectAll();
        return false;
    }
    return true;
}

std::optional<DicomNode> NodeConfigDialog::readEditedNode() {
    // Comes before validation, so that typing that is then refused still counts as a change when
    // the dialog closes.
    trackChanges();
    // validate() has already told the user why, so callers simply stop on an empty result.
    if (!validate())
        return std::nullopt;
    DicomNode node;
    node.setName(withoutSpaces(m_nodeName->text()).toStdString());
    node.setAeTitle(withoutSpaces(m_nodeAeTitle->text()).toStdString());
    node.setPort(withoutSpaces(m_nodePort->text()).toStdString());
    node.setIpAddress(m_nodeIpAddress->address().toStdString());
    return node;
}

// A node renamed in the edits finds no namesake, so its edits are dropped: a rename takes
// effect only through Save.
void NodeConfigDialog::overwriteByName(const DicomNode& node) {
    for (DicomNode& working : m_nodes)
        if (working.name() == node.name()) {
            working = node;
            return;
        }
}

void NodeConfigDialog::selectRowQuietly(int row) {
    // Without the blocker the list would call selectionChanged, which validates and stores the
    // edits.
    const QSignalBlocker blocker(m_list);
    m_list->setCurrentRow(row);
}

void NodeConfigDialog::refreshList() {
    // Read first, because clearing the list loses the current row.
    int row = m_list->currentRow();
    {
        const QSignalBlocker blocker(m_list);
        m_list->clear();
        for (const DicomNode& node : m_nodes)
            m_list->addItem(QString::fromStdString(node.name()));
    }
    m_delete->setEnabled(false);
    // With no nodes there is no row to return to, the edits are cleared and Delete stays disabled.
    if (m_nodes.empty()) {
        m_lastIndex = -1;
        showNode(QString());
        return;
    }
    // Keeps the former row where it still exists and otherwise falls back to the first.
    if (row < 0 || row >= m_list->count())
        row = 0;
    selectRowQuietly(row);
    m_lastIndex = row;
    showNode(m_list->item(row)->text());
    m_delete->setEnabled(true);
}

void NodeConfigDialog::showNode(const QString& name) {
    const std::string wanted = name.toStdString();
    // Stays a default node when the name is empty or unknown, and the edits then show its values.
    // Among equal names the first one wins.
    DicomNode shown;
    if (!wanted.empty())
        for (const DicomNode& node : m_nodes)
            if (node.name() == wanted) {
                shown = node;
                break;
            }
    m_nodeIpAddress->setAddress(QString::fromStdString(shown.ipAddress()));
    m_nodeAeTitle->setText(QString::fromStdString(shown.aeTitle()));
    m_nodePort->setText(QString::fromStdString(shown.port()));
    m_nodeName->setText(QString::fromStdString(shown.name()));
    // Read back from the edits, so that the next trackChanges compares like with like. The own
    // title and port are left out, so pending typing there still counts.
    m_lastRead.nodeAeTitle = m_nodeAeTitle->text();
    m_lastRead.nodePort = m_nodePort->text();
    m_lastRead.nodeName = m_nodeName->text();
}

void NodeConfigDialog::selectionChanged(int row) {
    // The list has already moved to the new row, but the edits still hold the node being left, and
    // that is the one read here.
    const std::optional<DicomNode> node = readEditedNode();
    if (!node) {
        // Goes back to the row whose node the edits still show; a signal from this move would
        // start the validation again.
        selectRowQuietly(m_lastIndex);
        return;
    }
    overwriteByName(*node);
    m_lastIndex = row;
    // The row is -1 when nothing is selected, and an empty name clears the edits.
    showNode(row >= 0 ? m_list->item(row)->text() : QString());
}

void NodeConfigDialog::newServer() {
    // With an empty list the edits belong to no node, so there is nothing to keep or validate.
    if (!m_nodes.empty()) {
        const std::optional<DicomNode> node = readEditedNode();
        if (!node)
            return;
        overwriteByName(*node);
    }
    QString name;
    // Finds the lowest free number: with NewServer0 and NewServer2 in the list the new node is
    // NewServer1. It ends because the list is finite.
    for (int number = 0;; ++number) {
        name = QStringLiteral("NewServer%1").arg(number);
        const std::string candidate = name.toStdString();
        bool taken = false;
        for (const DicomNode& node : m_nodes)
            taken = taken || node.name() == candidate;
        if (!taken)
            break;
    }
    DicomNode added;
    added.setName(name.toStdString());
    m_nodes.push_back(added);
    {
        // The new row is made current before refreshList, which keeps the current row and so shows
        // the new node. The blocker is needed as the edits were already stored above.
        const QSignalBlocker blocker(m_list);
        m_list->addItem(name);
        m_list->setCurrentRow(m_list->count() - 1);
    }
    refreshList();
    m_nodeName->setFocus(Qt::OtherFocusReason);
    m_nodeName->selectAll();
}

void NodeConfigDialog::deleteServer() {
    const int row = m_list->currentRow();
    // The list row also indexes m_nodes, so it must lie within both.
    if (row < 0 || row >= static_cast<int>(m_nodes.size()))
        return;
    if (UiPrompts::message(this, QMessageBox::Question, text(kAskDelete),
                           QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    m_nodes.erase(m_nodes.begin() + row);
    {
        // Taking the current item away moves the selection, which would otherwise validate the
        // edits of the deleted node. takeItem hands the item over, so it is deleted here.
        const QSignalBlocker blocker(m_list);
        delete m_list->takeItem(row);
    }
    // Set directly, because refreshList moves the reference along and trackChanges would not
    // notice a deletion.
    m_changed = true;
    // The following node takes the place of the deleted one. Deleting row 2 of three selects row
    // 1, and deleting the only row gives -1.
    selectRowQuietly(row < m_list->count() ? row : m_list->count() - 1);
    refreshList();
}

void NodeConfigDialog::save() {
    trackChanges();
    const int ownPort = leadingInt(withoutSpaces(m_ownPort->text()));
    // The storage SCP of this very program holds the configured port, so only a new one is probed.
    if (ownPort != m_referencePort && !PortProbe::canBindAllInterfaces(ownPort)) {
        UiPrompts::message(this, QMessageBox::Warning, withNumber(kPortInUse, ownPort));
        m_ownPort->setFocus(Qt::OtherFocusReason);
        m_ownPort->selectAll();
        return;
    }

    // With no nodes and nothing typed for one, the node part is skipped, so that the own title and
    // port can be saved alone.
    const bool fieldsEmpty = withoutSpaces(m_nodeName->text()).isEmpty() &&
                             withoutSpaces(m_nodeAeTitle->text()).isEmpty() &&
                             withoutSpaces(m_nodePort->text()).isEmpty() &&
                             m_nodeIpAddress->address() == QLatin1String(kEmptyAddress);
    int selectAfter = -1;
    if (!(m_nodes.empty() && fieldsEmpty)) {
        const std::optional<DicomNode> node = readEditedNode();
        if (!node)
            return;
        // The selected row is left out of the name check, or a node could not be saved under its
        // own name.
        const int selected = m_list->currentRow();
        const QString name = QString::fromStdString(node->name());
        for (int row = 0; row < m_list->count(); ++row)
            if (row != selected && m_list->item(row)->text() == name) {
                UiPrompts::message(this, QMessageBox::Warning, withName(kNameExists, name));
                m_nodeName->setFocus(Qt::OtherFocusReason);
                m_nodeName->selectAll();
                return;
            }
        // Stored by row rather than by name, which is how a rename takes effect. Without a
        // selected row, as with an empty list, the edits become a new node.
        if (selected >= 0 && selected < static_cast<int>(m_nodes.size())) {
            m_nodes[selected] = *node;
            selectAfter = selected;
        } else {
            m_nodes.push_back(*node);
            selectAfter = static_cast<int>(m_nodes.size()) - 1;
        }
    }
    // On failure m_changed is left as it is, so that closing can still ask about unsaved changes.
    if (!writeConfiguration())
        return;
    m_changed = false;
    // Makes reject() close the dialog as accepted, even if later changes are discarded.
    m_saved = true;
    if (!m_nodes.empty()) {
        // Rebuilds the rows from m_nodes, so that a new name or an added node appears in the list.
        refreshList();
        selectRowQuietly(selectAfter >= 0 ? selectAfter : m_list->count() - 1);
        // The row was set quietly, so the handler is called by hand: it stores the node shown by
        // refreshList under its own name and then shows the selected one.
        selectionChanged(m_list->currentRow());
    }
}

bool NodeConfigDialog::writeConfiguration() {
    // The whole list is replaced, which carries over deletions, renames and order without
    // comparing old and new nodes.
    m_config.clearNodes();
    for (const DicomNode& node : m_nodes)
        m_config.addNode(&node);
    // Both setters refuse what the configuration cannot hold (an empty title, a port outside
    // 1..65535); the old value then stays.
    m_config.setOwnAeTitle(withoutSpaces(m_ownAeTitle->text()).toStdString());
    m_config.setOwnPort(leadingInt(withoutSpaces(m_ownPort->text())));
    // Read back rather than taken from the edit, since the setter may have refused the value; the
    // next save() compares with the port really in force.
    m_referencePort = m_config.ownPort();
    if (!m_config.save()) {
        UiPrompts::message(this, QMessageBox::Warning, text(kSaveFailed));
        return false;
    }
    return true;
}

void NodeConfigDialog::verify() {
    // Checks the node as typed, without storing it in m_nodes or the configuration.
    const std::optional<DicomNode> node = readEditedNode();
    if (!node)
        return;
    trackChanges();
    // Disabling moves the focus on; it comes back with the button.
    const bool hadFocus = focusWidget() == m_verify;
    m_verify->setEnabled(false);
    // Override cursors are stacked, so this call must be matched by one restore, which comes
    // before the message is shown.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool answered = runVerification(*node);
    QGuiApplication::restoreOverrideCursor();
    const QString name = QString::fromStdString(node->name());
    if (answered)
        UiPrompts::message(this, QMessageBox::Information, withName(kResponding, name));
    else
        UiPrompts::message(this, QMessageBox::NoIcon, withName(kNotResponding, name));
    m_verify->setEnabled(true);
    if (hadFocus)
        m_verify->setFocus(Qt::OtherFocusReason);
}

// The C-ECHO blocks for up to its connect time-out, so it runs on a thread of its own while
// this one keeps painting and shows the status texts; user input waits until it is over.
bool NodeConfigDialog::runVerification(const DicomNode& node) {
    // While this is set, reject() ignores requests to close, since the worker still uses the
    // dialog.
    m_verifying = true;
    bool answered = false;
    // Title and time-out are fetched before the thread starts, so the worker does not touch the
    // configuration.
    const std::string ownAeTitle = m_config.ownAeTitle();
    const int timeoutSeconds = m_config.timeoutSeconds();
    QEventLoop loop;
    // The locals captured by reference must outlive the worker, which the join below ensures.
    std::thread worker([this, &node, &ownAeTitle, timeoutSeconds, &answered, &loop] {
        answered =
            VerifyNode(node.name(), node.aeTitle(), node.port(), node.ipAddress(), ownAeTitle, timeoutSeconds,
                       [this](const std::string& status) {
                           // The status callback may run on the worker, so the signal is queued to
                           // the dialog's thread. The text is converted and copied into the queued
                           // call, as the reference may not last that long.
                           QMetaObject::invokeMethod(
                               this, [this, line = QString::fromStdString(status)] { emit statusText(line); },
                               Qt::QueuedConnection);
                       });
        // Posted after the last status text, so the loop ends once that text is out.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // A worker that finishes before the loop starts does no harm: its quit is a queued event,
    // which is delivered once the loop runs.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // answered is written by the worker and read only after this join, so it needs no lock.
    worker.join();
    m_verifying = false;
    return answered;
}

// Reached from the Close button, from Escape and, through QDialog, from closing the window, so the
// question about unsaved changes is asked in one place.
void NodeConfigDialog::reject() {
    if (m_verifying)
        return;
    trackChanges();
    if (m_changed && UiPrompts::message(this, QMessageBox::Question, text(kAskDiscard),
                                        QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // The result tells the caller whether anything was saved while the dialog was open, not how it
    // was closed.
    done(m_saved ? Accepted : Rejected);
}
