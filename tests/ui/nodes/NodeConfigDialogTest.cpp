// The real node configuration dialog on the offscreen platform, with its configuration file in
// a scratch folder: validation and its focus, New Server naming, Save with the port test and
// the name check, Close with unsaved changes, Verify against a storescp on 127.0.0.1.
#include "PeerProcess.h"
#include "TestSupport.h"

#include "config/AppConfig.h"
#include "shell/StringTable.h"
#include "ui/nodes/NodeConfigDialog.h"
#include "ui/prompts/UiPrompts.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

using Id = NodeConfigDialog::ControlId;

// Looks a message up by its number and decodes it as UTF-8, so expected prompts are named by id
// and a changed wording in the string table needs no change here.
QString text(int id) {
    return QString::fromUtf8(GetString(id));
}

// The title is derived from the name, so "PACS" gets "PACS_AE". Names passed here must be short
// enough for the result to stay within the 16 characters that Save accepts for a title. Port 104
// is the value later checks expect on a node nobody edited.
DicomNode makeNode(const std::string& name, const std::string& port = "104") {
    DicomNode node;
    node.setName(name);
    node.setAeTitle(name + "_AE");
    node.setPort(port);
    node.setIpAddress("127.0.0.1");
    return node;
}

// Keeps the order of the nodes, so comparing two of these lists checks positions as well as
// membership.
QStringList namesOf(const std::vector<DicomNode>& nodes) {
    QStringList names;
    for (const DicomNode& node : nodes)
        names << QString::fromStdString(node.name());
    return names;
}

// Holds a port, so that a verification can connect and wait for an answer that never comes.
using BusyPort = testsupport::LoopbackListener;

} // namespace

// Drives the dialog through its controls as a user would and compares the outcome in up to four
// places: the prompts recorded by UiPrompts, the dialog's working list, the AppConfig in memory
// and the bytes of the file on disk. init() gives each test, and each data row, a new scratch
// folder; the test then calls open() before it uses any control helper, because the dialog does
// not exist until then. Prompts are answered from a queue, so an answer has to be queued before
// the click or key that raises its prompt.
class NodeConfigDialogTest : public QObject {
    Q_OBJECT

private:
    // The order of these three matters: the dialog works on the AppConfig it is given, and that
    // one on a file in the folder. Members are destroyed in reverse order, so the dialog goes
    // first, as it also does in cleanup().
    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<AppConfig> m_config;
    std::unique_ptr<NodeConfigDialog> m_dialog;
    std::string m_savedFile; // the configuration file as the dialog found it

    std::filesystem::path configFile() const { return *m_dir / "velora_conf.xml"; }
    NodeConfigDialog& dialog() { return *m_dialog; }
    // qobject_cast gives null when the id belongs to another kind of control, and callers use the
    // result directly, so the id has to be that of a line edit. The same holds for list() and
    // button() with their types.
    QLineEdit* edit(int id) { return qobject_cast<QLineEdit*>(dialog().control(id)); }
    QListWidget* list() { return qobject_cast<QListWidget*>(dialog().control(Id::NodeListId)); }
    QPushButton* button(int id) { return qobject_cast<QPushButton*>(dialog().control(id)); }
    void click(int id) { QTest::mouseClick(button(id), Qt::LeftButton); }
    // Empties the edit and then types key by key, because setText() would bypass validators and
    // send no textEdited signal. An empty value stops after the clearing, which is how tests
    // produce an empty field.
    void setEdit(int id, const QString& value) {
        edit(id)->selectAll();
        edit(id)->del();
        if (!value.isEmpty())
            QTest::keyClicks(edit(id), value);
    }
    // Compares every byte with the snapshot that open() took, so even a rewrite with the same
    // nodes but another layout would count as a change.
    bool fileUnchanged() const { return testsupport::readFile(configFile()) == m_savedFile; }
    // The configuration file written with these nodes, then the dialog opened on it.
    void open(const std::vector<DicomNode>& nodes, int ownPort = 5104) {
        // The scratch folder is new, so there is no file to read yet and the result of load() is
        // not looked at. The call still matters: it tells the configuration its path, which save()
        // does not take as an argument.
        m_config = std::make_unique<AppConfig>();
        m_config->load(configFile().string());
        for (const DicomNode& node : nodes)
            m_config->addNode(&node);
        QVERIFY(m_config->setOwnPort(ownPort));
        QVERIFY(m_config->save());
        // The snapshot is taken after the save and before the dialog is built, so anything the
        // dialog wrote while opening would show up in fileUnchanged().
        m_savedFile = testsupport::readFile(configFile());
        m_dialog = std::make_unique<NodeConfigDialog>(*m_config);
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    }
    // The node edits filled with a valid node.
    void fillNode(const QString& name, const QString& port) {
        // Overwrites all four edits of whichever node is shown. The title PEER_AE is also the one
        // storescp is started with in the verification test, so the two have to change together.
        setEdit(Id::NodeNameId, name);
        setEdit(Id::NodeAeTitleId, QStringLiteral("PEER_AE"));
        setEdit(Id::NodePortId, port);
        setEdit(Id::NodeIpAddressId, QStringLiteral("127.0.0.1"));
    }

private slots:
    // Runs before every test function and every data row. Answers left over from a failed row are
    // dropped here, and unattended mode lets a prompt return without a user, its text being
    // recorded for takeAskedTexts().
    void init() {
        UiPrompts::clearQueuedAnswers();
        UiPrompts::setUnattended(true);
        m_dir = std::make_unique<testsupport::ScratchDir>();
    }
    void cleanup() {
        // The dialog is destroyed before the configuration it refers to, and the folder goes last,
        // once nothing uses the file in it.
        m_dialog.reset();
        m_config.reset();
        // Catches a test that expected a question which was not asked. QVERIFY2 returns on
        // failure, so the lines below are then skipped; the next init() clears the queue again and
        // replaces the folder.
        QVERIFY2(!UiPrompts::hasQueuedAnswers(), "an answer was queued for a prompt that never came");
        UiPrompts::clearQueuedAnswers();
        m_dir.reset();
    }

    void openingShowsTheConfigurationAndItsFirstNode() {
        open({makeNode("CT_PACS", "11112"), makeNode("ARCHIVE")}, 4006);
        QCOMPARE(dialog().windowTitle(), QStringLiteral("DICOM Node Configuration"));
        // open() sets the own port but not the own title, so "Velora" is the value an AppConfig
        // has before anyone sets one.
        QCOMPARE(edit(Id::OwnAeTitleId)->text(), QStringLiteral("Velora"));
        QCOMPARE(edit(Id::OwnPortId)->text(), QStringLiteral("4006"));
        QCOMPARE(list()->count(), 2);
        QCOMPARE(list()->currentRow(), 0);
        QCOMPARE(edit(Id::NodeNameId)->text(), QStringLiteral("CT_PACS"));
        QCOMPARE(edit(Id::NodeAeTitleId)->text(), QStringLiteral("CT_PACS_AE"));
        QCOMPARE(edit(Id::NodePortId)->text(), QStringLiteral("11112"));
        QCOMPARE(edit(Id::NodeIpAddressId)->text(), QStringLiteral("127.0.0.1"));
        QVERIFY(button(Id::DeleteServerId)->isEnabled());
        // Moving through the list is no change.
        list()->setCurrentRow(1);
        QCOMPARE(edit(Id::NodeNameId)->text(), QStringLiteral("ARCHIVE"));
        QVERIFY(!dialog().isChanged());
        QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
    }

    // The number is the lowest one whose exact name is free, not the count of nodes and not the
    // highest number plus one.
    void newServerTakesTheFirstFreeNumber_data() {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("created");
        QTest::newRow("empty list") << QStringList{} << "NewServer0";
        // 0 is taken and 1 is free, so the result is NewServer1 even though NewServer2 exists and
        // the list holds three entries.
        QTest::newRow("gap between 0 and 2")
            << QStringList{"NewServer0", "PACS", "NewServer2"} << "NewServer1";
        // Names are compared with their case: "newserver0" does not occupy "NewServer0", so number
        // 0 is still free.
        QTest::newRow("case counts") << QStringList{"newserver0", "NewServer1"} << "NewServer0";
    }
    void newServerTakesTheFirstFreeNumber() {
        QFETCH(QStringList, existing);
        QFETCH(QString, created);
        std::vector<DicomNode> nodes;
        for (const QString& name : existing)
            nodes.push_back(makeNode(name.toStdString()));
        open(nodes);
        click(Id::NewServerId);
        QCOMPARE(namesOf(dialog().workingNodes()), QStringList(existing) << created);
        QCOMPARE(list()->count(), existing.size() + 1);
        QCOMPARE(list()->currentItem()->text(), created);
        QCOMPARE(edit(Id::NodeNameId)->text(), created);
        // The whole proposed name is selected and has the focus, so the first key typed replaces
        // it.
        QCOMPARE(edit(Id::NodeNameId)->selectedText(), created);
        QCOMPARE(dialog().focusWidget(), dialog().control(Id::NodeNameId));
        for (int id : {Id::NodeAeTitleId, Id::NodePortId, Id::NodeIpAddressId})
            QVERIFY(edit(id)->text().isEmpty());
        // The new entry is already in the working list, yet it does not count as an unsaved change
        // by itself.
        QVERIFY(!dialog().isChanged());
        QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
        QVERIFY(fileUnchanged());
    }

    void newServerAddsNothingWhileTheShownNodeIsInvalid() {
        open({makeNode("PACS")});
        // 70000 lies above 65535, the highest port. New Server validates the shown node before it
        // adds one, so the refusal must leave the list at one entry and put the focus on the port.
        setEdit(Id::NodePortId, QStringLiteral("70000"));
        click(Id::NewServerId);
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{text(110)});
        QCOMPARE(namesOf(dialog().workingNodes()), QStringList{"PACS"});
        QCOMPARE(list()->count(), 1);
        QCOMPARE(dialog().focusWidget(), dialog().control(Id::NodePortId));
    }

    // The rows fix the order of the checks by breaking several fields at once and expecting only
    // the first message. The own title's length comes first; then empty name, leading digit in the
    // name, empty title and empty port; then the lengths of name, title and port; then the port's
    // value; and last the address. Reordering the validation in the dialog will fail the rows
    // named "before".
    void saveValidatesInOrderAndFocusesTheOffendingEdit_data() {
        QTest::addColumn<QString>("ownAeTitle");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("aeTitle");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("message");
        QTest::addColumn<int>("focus");
        // A to Q is 17 letters, one more than the 16 that are allowed.
        const QString long17 = QStringLiteral("ABCDEFGHIJKLMNOPQ");
        // The unary plus turns the enumerator into a plain integer, because QTest checks the type
        // of each streamed value against the column, which was declared as int.
        QTest::newRow("own title too long, before all") << long17 << ""
                                                        << ""
                                                        << ""
                                                        << "" << 108 << +Id::OwnAeTitleId;
        // 17 characters as typed but 16 once the space is removed, so the length is measured after
        // the removal. The proof is that validation gets past the own title and stops at the empty
        // name with 106.
        QTest::newRow("own title of 16 without its spaces passes") << "ABCDEFGH IJKLMNOP"
                                                                   << ""
                                                                   << "AE"
                                                                   << "104"
                                                                   << "10.0.0.1" << 106 << +Id::NodeNameId;
        QTest::newRow("empty name before empty title") << "Velora"
                                                       << ""
                                                       << ""
                                                       << ""
                                                       << "" << 106 << +Id::NodeNameId;
        // Spaces are removed before the check, so three of them leave nothing and give the same
        // message as an empty name.
        QTest::newRow("name of spaces only") << "Velora"
                                             << "   "
                                             << "AE"
                                             << "104"
                                             << "10.0.0.1" << 106 << +Id::NodeNameId;
        QTest::newRow("leading digit before empty title") << "Velora"
                                                          << "1PACS"
                                                          << ""
                                                          << ""
                                                          << "" << 57350 << +Id::NodeNameId;
        QTest::newRow("empty title before empty port") << "Velora"
                                                       << "PACS"
                                                       << ""
                                                       << ""
                                                       << "" << 107 << +Id::NodeAeTitleId;
        // Name and title are both too long here, yet the empty port is reported: all three fields
        // are checked for being empty before the length of any is looked at.
        QTest::newRow("empty port before long name") << "Velora" << long17 << long17 << ""
                                                     << "" << 109 << +Id::NodePortId;
        QTest::newRow("long name before long title") << "Velora" << long17 << long17 << "104"
                                                     << "10.0.0.1" << 108 << +Id::NodeNameId;
        // Message 108 is shared by all the length checks, so in this row and its neighbours the
        // focused edit is what tells which field was refused.
        QTest::newRow("long title before long port") << "Velora"
                                                     << "PACS" << long17 << "00000000000000104"
                                                     << "10.0.0.1" << 108 << +Id::NodeAeTitleId;
        // As a number this is 104, a valid port, so it is the length of the text that gets it
        // refused. The empty address is not reported because lengths are checked earlier.
        QTest::newRow("long port") << "Velora"
                                   << "PACS"
                                   << "AE"
                                   << "00000000000000104"
                                   << "" << 108 << +Id::NodePortId;
        // 0 and 65536 are the nearest values outside the accepted range of 1 to 65535, one on each
        // side.
        QTest::newRow("port 0") << "Velora"
                                << "PACS"
                                << "AE"
                                << "0"
                                << "10.0.0.1" << 110 << +Id::NodePortId;
        QTest::newRow("port 65536") << "Velora"
                                    << "PACS"
                                    << "AE"
                                    << "65536"
                                    << "10.0.0.1" << 110 << +Id::NodePortId;
        // The edit lets letters through, since an edit that dropped them would be empty and give
        // 109. Text that is no number gets the same message as a number out of range.
        QTest::newRow("port without digits, before empty address") << "Velora"
                                                                   << "PACS"
                                                                   << "AE"
                                                                   << "abc"
                                                                   << "" << 110 << +Id::NodePortId;
        QTest::newRow("empty address") << "Velora"
                                       << "PACS"
                                       << "AE"
                                       << "104"
                                       << "" << 147 << +Id::NodeIpAddressId;
    }
    // The expected list holds a single message, so validation has to stop at the first failure
    // instead of reporting them all.
    void saveValidatesInOrderAndFocusesTheOffendingEdit() {
        QFETCH(QString, ownAeTitle);
        QFETCH(QString, name);
        QFETCH(QString, aeTitle);
        QFETCH(QString, port);
        QFETCH(QString, ip);
        QFETCH(int, message);
        QFETCH(int, focus);
        open({makeNode("ARCHIVE")});
        setEdit(Id::OwnAeTitleId, ownAeTitle);
        setEdit(Id::NodeNameId, name);
        setEdit(Id::NodeAeTitleId, aeTitle);
        setEdit(Id::NodePortId, port);
        setEdit(Id::NodeIpAddressId, ip);
        click(Id::SaveId);
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{text(message)});
        QCOMPARE(dialog().focusWidget(), dialog().control(focus));
        QVERIFY(fileUnchanged());
        // A refused save changes nothing at all. In the row with the 16-character own title that
        // title is valid, and still it must not reach the configuration, because the name after it
        // was refused.
        QCOMPARE(m_config->ownAeTitle(), std::string("Velora"));
        QCOMPARE(namesOf(m_config->nodes()), QStringList{"ARCHIVE"});
        QCOMPARE(namesOf(dialog().workingNodes()), QStringList{"ARCHIVE"});
        QVERIFY(dialog().isVisible());
    }

    // What is typed is kept or refused, never rewritten into another address.
    void addressIsSavedAsTypedOrRefused_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved"); // empty: refused
        QTest::newRow("IPv4") << "192.168.1.30"
                              << "192.168.1.30";
        // The fields are read as decimal numbers and written without their leading zeros: 010
        // becomes 10, not the 8 that an octal reading would give.
        QTest::newRow("leading zeros") << "010.001.1.1"
                                       << "10.1.1.1";
        QTest::newRow("host name") << "pacs-1.example.org"
                                   << "pacs-1.example.org";
        // Digits and dots would also fit the letters allowed in a host name, so a dotted number
        // that fails as IPv4 must not be let in as a name.
        QTest::newRow("field above 255") << "999.1.1.1"
                                         << "";
        QTest::newRow("last field above 255") << "192.168.1.300"
                                              << "";
        // Some address parsers accept three fields and fill in the fourth, reading this as
        // 192.168.0.1. Here it has to be refused.
        QTest::newRow("three fields") << "192.168.1"
                                      << "";
        QTest::newRow("underscore") << "my_pacs"
                                    << "";
        QTest::newRow("label ends with a hyphen") << "pacs-.local"
                                                  << "";
    }
    void addressIsSavedAsTypedOrRefused() {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        open({makeNode("ARCHIVE")});
        setEdit(Id::NodeIpAddressId, typed);
        // Checked before Save, so that an input mask or validator altering the text during typing
        // is told apart from what saving does to it.
        QCOMPARE(edit(Id::NodeIpAddressId)->text(), typed);
        click(Id::SaveId);
        const QStringList asked = UiPrompts::takeAskedTexts();
        if (saved.isEmpty()) {
            QCOMPARE(asked,
                     QStringList{"\"" + typed +
                                 "\" is neither an IPv4 address (such as 192.168.1.30) nor a host name."});
            QCOMPARE(dialog().focusWidget(), dialog().control(Id::NodeIpAddressId));
            QVERIFY(fileUnchanged());
        } else {
            QVERIFY2(asked.isEmpty(), qPrintable(asked.join('|')));
            QCOMPARE(QString::fromStdString(m_config->nodes().front().ipAddress()), saved);
        }
    }

    // Leaving a node runs the same validation as Save. When it fails, the list goes back to the
    // row it came from and the edits keep showing that node.
    void selectionChangeStaysOnAnInvalidNode() {
        open({makeNode("PACS"), makeNode("ARCHIVE")});
        setEdit(Id::NodeAeTitleId, QString());
        list()->setCurrentRow(1);
        // One message only: putting the row back is itself a change of selection and must not
        // validate and ask a second time.
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{text(107)});
        QCOMPARE(list()->currentRow(), 0);
        QCOMPARE(edit(Id::NodeNameId)->text(), QStringLiteral("PACS"));
        QCOMPARE(dialog().focusWidget(), dialog().control(Id::NodeAeTitleId));
    }

    // A change of selection stores the edits only while the name edit still holds the entry's own
    // name. With another name typed, the other edits are dropped with it, so port 4242 falls back
    // to 104; only Save carries out a rename.
    void renameIsDroppedBySelectionChangeAndKeptBySave() {
        open({makeNode("PACS"), makeNode("ARCHIVE")});
        setEdit(Id::NodeNameId, QStringLiteral("NEW PACS"));
        setEdit(Id::NodePortId, QStringLiteral("4242"));
        list()->setCurrentRow(1);
        list()->setCurrentRow(0);
        QCOMPARE(edit(Id::NodeNameId)->text(), QStringLiteral("PACS"));
        QCOMPARE(edit(Id::NodePortId)->text(), QStringLiteral("104"));
        // Typing has marked the dialog as changed, and it stays so although the typed values were
        // dropped.
        QVERIFY(dialog().isChanged());

        // Edits of a node under its own name survive the change of selection.
        setEdit(Id::NodePortId, QStringLiteral("4242"));
        list()->setCurrentRow(1);
        list()->setCurrentRow(0);
        QCOMPARE(edit(Id::NodePortId)->text(), QStringLiteral("4242"));

        setEdit(Id::NodeNameId, QStringLiteral("NEW PACS"));
        click(Id::SaveId);
        QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
        // "NEW PACS" is stored without its space, and the renamed node keeps its place in front of
        // ARCHIVE.
        QCOMPARE(namesOf(m_config->nodes()), (QStringList{"NEWPACS", "ARCHIVE"}));
        QCOMPARE(m_config->nodes()[0].port(), std::string("4242"));
        QCOMPARE(list()->item(0)->text(), QStringLiteral("NEWPACS"));
        QCOMPARE(list()->currentRow(), 0);
        QVERIFY(!dialog().isChanged());
        // A second AppConfig reads the file from the start, which proves that the rename was
        // written and not just held in memory.
        AppConfig reread;
        QVERIFY(reread.load(configFile().string()));
        QCOMPARE(namesOf(reread.nodes()), (QStringList{"NEWPACS", "ARCHIVE"}));
    }

    void saveWithoutNodesWritesNoRemotePacs_data() {
        QTest::addColumn<bool>("deleteTheOnlyNode");
        QTest::newRow("empty from the start") << false;
        QTest::newRow("only node deleted") << true;
    }
    void saveWithoutNodesWritesNoRemotePacs() {
        QFETCH(bool, deleteTheOnlyNode);
        open(deleteTheOnlyNode ? std::vector<DicomNode>{makeNode("PACS")} : std::vector<DicomNode>{});
        // Shows that the element is in the file before the deletion, so that its absence at the
        // end means something. The row that starts empty has nothing to show and passes on the
        // first operand.
        QVERIFY(!deleteTheOnlyNode ||
                testsupport::readFile(configFile()).find("<Remote_PACS") != std::string::npos);
        if (deleteTheOnlyNode) {
            // The prompt comes up and is answered while the click is being handled, so its answer
            // must already be waiting.
            UiPrompts::queueButton(QMessageBox::Ok);
            click(Id::DeleteServerId);
            QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{text(116)});
            QVERIFY(dialog().isChanged());
        }
        QCOMPARE(list()->count(), 0);
        QVERIFY(!button(Id::DeleteServerId)->isEnabled());
        for (int id : {Id::NodeNameId, Id::NodeAeTitleId, Id::NodePortId, Id::NodeIpAddressId})
            QVERIFY(edit(id)->text().isEmpty());
        // Both the outer spaces and the inner one are removed, so " MY AE " is saved as "MYAE".
        // With no node in the list, the empty node edits are not validated, and this save goes
        // through without a prompt.
        setEdit(Id::OwnAeTitleId, QStringLiteral(" MY AE "));
        click(Id::SaveId);
        QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
        QVERIFY(!dialog().isChanged());
        const std::string saved = testsupport::readFile(configFile());
        // Searched without the opening bracket, unlike above, so that no trace of the name is
        // accepted, whether in an opening or a closing tag.
        QVERIFY2(saved.find("Remote_PACS") == std::string::npos, saved.c_str());
        QVERIFY2(saved.find("AE_Title=\"MYAE\"") != std::string::npos, saved.c_str());
        QCOMPARE(m_config->nodeCount(), 0);
        QCOMPARE(m_config->ownAeTitle(), std::string("MYAE"));
    }

    void deleteCancelledKeepsTheNode() {
        open({makeNode("PACS"), makeNode("ARCHIVE")});
        list()->setCurrentRow(1);
        UiPrompts::queueButton(QMessageBox::Cancel);
        click(Id::DeleteServerId);
        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{text(116)});
        QCOMPARE(namesOf(dialog().workingNodes()), (QStringList{"PACS", "ARCHIVE"}));
        QVERIFY(!dialog().isChanged());
        // Deleting the last entry selects the one before it.
        UiPrompts::queueButton(QMessageBox::Ok);
        click(Id::DeleteServerId);
        QCOMPARE(namesOf(dialog().workingNodes()), QStringList{"PACS"});
        QCOMPARE(list()->currentRow(), 0);
        QCOMPARE(edit(Id::NodeNameId)->text(), QStringLiteral("PACS"));
        // Deleting affects the working list alone; the file changes only on Save.
        QVERIFY(fileUnchanged());
    }

    void saveProbesOnlyAChangedOwnPort_data() {
        QTest::addColumn<bool>("configuredOnBusyPort");
        QTest::addColumn<bool>("typeBusyPort");
        QTest::addColumn<bool>("refused");
        QTest::newRow("unchanged port in use is not probed") << true << false << false;
        QTest::newRow("changed to a port in use is refused") << false << true << true;
        QTest::newRow("changed to a free port is saved") << false << false << false;
    }
    // The port is tested by whether it differs from the configured one, not by whether the edit
    // was touched: the first row types the configured number again and must pass although another
    // socket holds it.
    void saveProbesOnlyAChangedOwnPort() {
        QFETCH(bool, configuredOnBusyPort);
        QFETCH(bool, typeBusyPort);
        QFETCH(bool, refused);
        // The listener has to live until the end of the function, since its destruction would free
        // the port before Save tests it.
        const BusyPort busy;
        QVERIFY(busy.port() != 0);
        const int freePort = testsupport::freeTcpPort();
        QVERIFY(freePort != 0);
        open({makeNode("PACS")}, configuredOnBusyPort ? busy.port() : 5104);
        // By row this gives the busy port (same as configured), the busy port (configured is 5104)
        // and the free port.
        const int typed = configuredOnBusyPort ? busy.port() : typeBusyPort ? busy.port() : freePort;
        setEdit(Id::OwnPortId, QString::number(typed));
        // A second, valid change that has nothing to do with the own port. If the port test
        // refuses, this one must be held back too, so the node keeps 104.
        setEdit(Id::NodePortId, QStringLiteral("4242"));
        click(Id::SaveId);
        if (refused) {
            QCOMPARE(
                UiPrompts::takeAskedTexts(),
                QStringList{QStringLiteral("Velora IP port ( %1 ) already in use.\nPlease use another one!")
                                .arg(typed)});
            QCOMPARE(dialog().focusWidget(), dialog().control(Id::OwnPortId));
            QVERIFY(fileUnchanged());
            QCOMPARE(m_config->ownPort(), 5104);
            QCOMPARE(m_config->nodes()[0].port(), std::string("104"));
        } else {
            QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
            QCOMPARE(m_config->ownPort(), typed);
            QCOMPARE(m_config->nodes()[0].port(), std::string("4242"));
            AppConfig reread;
            QVERIFY(reread.load(configFile().string()));
            QCOMPARE(reread.ownPort(), typed);
        }
    }

    void saveRefusesANameAnotherEntryHas_data() {
        QTest::addColumn<bool>("viaNewServer");
        QTest::newRow("selected node renamed") << false;
        QTest::newRow("new node named like another") << true;
    }
    // A duplicate can arise from renaming ARCHIVE or from naming a fresh entry, and both are
    // caught at Save. In the second case the new node exists only in the working list, so the
    // configuration still has two.
    void saveRefusesANameAnotherEntryHas() {
        QFETCH(bool, viaNewServer);
        open({makeNode("PACS"), makeNode("ARCHIVE")});
        if (viaNewServer)
            click(Id::NewServerId);
        else
            list()->setCurrentRow(1);
        fillNode(QStringLiteral("PACS"), QStringLiteral("104"));
        click(Id::SaveId);
        QCOMPARE(UiPrompts::takeAskedTexts(),
                 QStringList{QStringLiteral("DICOM node name ( PACS ) already exists!")});
        QCOMPARE(dialog().focusWidget(), dialog().control(Id::NodeNameId));
        QVERIFY(fileUnchanged());
        QCOMPARE(namesOf(m_config->nodes()), (QStringList{"PACS", "ARCHIVE"}));
    }

    void closeAsksOnlyAfterAChange_data() {
        QTest::addColumn<int>(
            "change");                // 0 none, 1 own title typed, 2 node port typed, 3 node deleted, 4 saved
        QTest::addColumn<int>("via"); // 0 Close button, 1 Escape, 2 close box
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("stayOpen");
        QTest::addColumn<int>("result");
        // Copied into int variables because the columns are declared as int and QTest compares the
        // streamed types.
        const int none = QMessageBox::NoButton, ok = QMessageBox::Ok, cancel = QMessageBox::Cancel;
        const int rejected = QDialog::Rejected, accepted = QDialog::Accepted;
        QTest::newRow("unchanged closes at once") << 0 << 0 << none << false << false << rejected;
        QTest::newRow("own title typed, Cancel keeps it open")
            << 1 << 0 << cancel << true << true << rejected;
        QTest::newRow("node port typed, OK closes unsaved") << 2 << 0 << ok << true << false << rejected;
        QTest::newRow("node deleted, Escape asks") << 3 << 1 << cancel << true << true << rejected;
        QTest::newRow("node port typed, close box asks") << 2 << 2 << cancel << true << true << rejected;
        // Once something was saved, the dialog ends as accepted even though Close is what ends it.
        // The rows that close without a save end as rejected.
        QTest::newRow("saved, then closed unchanged") << 4 << 0 << none << false << false << accepted;
    }
    void closeAsksOnlyAfterAChange() {
        QFETCH(int, change);
        QFETCH(int, via);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, stayOpen);
        QFETCH(int, result);
        open({makeNode("PACS")});
        if (change == 1)
            setEdit(Id::OwnAeTitleId, QStringLiteral("OTHER"));
        if (change == 2 || change == 4)
            setEdit(Id::NodePortId, QStringLiteral("4242"));
        // Deleting raises a prompt of its own. It is answered and its text taken out here, so that
        // the check after closing sees nothing but the question about unsaved changes.
        if (change == 3) {
            UiPrompts::queueButton(QMessageBox::Ok);
            click(Id::DeleteServerId);
            UiPrompts::takeAskedTexts();
        }
        if (change == 4) {
            click(Id::SaveId);
            QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
        }
        // Read here rather than taken from open(), because the row that saves first has
        // legitimately changed the file by now.
        const std::string before = testsupport::readFile(configFile());
        // Rows that expect no question queue no answer; cleanup() would otherwise fail on the
        // unused one.
        if (answer != QMessageBox::NoButton)
            UiPrompts::queueButton(static_cast<QMessageBox::StandardButton>(answer));
        // All three ways out must ask the same question. Escape is sent to the focused control, as
        // a real key would be, and has to find its way from there to the dialog.
        if (via == 0)
            click(Id::CloseId);
        else if (via == 1)
            QTest::keyClick(dialog().focusWidget() ? dialog().focusWidget() : &dialog(), Qt::Key_Escape);
        else
            dialog().close();
        QCOMPARE(UiPrompts::takeAskedTexts(), asked ? QStringList{text(142)} : QStringList{});
        QCOMPARE(dialog().isVisible(), stayOpen);
        // A dialog that stayed open has no result yet, so the value in those rows is not compared.
        if (!stayOpen)
            QCOMPARE(dialog().result(), result);
        // Closing never saves.
        QCOMPARE(testsupport::readFile(configFile()), before);
    }

    // In a QDialog, Return normally presses the default button. The port is edited first so that
    // an unwanted Save would alter the file and an unwanted Close would raise the question about
    // changes.
    void enterDoesNothing() {
        open({makeNode("PACS")});
        setEdit(Id::NodePortId, QStringLiteral("4242"));
        for (int id : {Id::NodePortId, Id::SaveId, Id::CloseId}) {
            dialog().control(id)->setFocus();
            QTest::keyClick(dialog().control(id), Qt::Key_Return);
            QTest::keyClick(dialog().control(id), Qt::Key_Enter);
        }
        QVERIFY(dialog().isVisible());
        QVERIFY(UiPrompts::takeAskedTexts().isEmpty());
        QVERIFY(fileUnchanged());
    }

    void verifyEchoesTheEditedUnsavedNode_data() {
        QTest::addColumn<bool>("peerRuns");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("storescp answers") << true << "Server ( PEERNODE ) is responding.";
        QTest::newRow("nobody listens") << false << "Server ( PEERNODE ) does not respond.";
    }
    void verifyEchoesTheEditedUnsavedNode() {
        QFETCH(bool, peerRuns);
        QFETCH(QString, outcome);
        testsupport::PeerProcess peer;
        // Chosen before the branch, so both rows use a port that was free a moment ago: one puts
        // storescp on it, the other leaves it without a listener.
        const int port = testsupport::freeTcpPort();
        QVERIFY(port != 0);
        if (peerRuns) {
            if (testsupport::PeerProcess::findProgram("storescp").empty())
                QSKIP("storescp is not installed");
            // The -d switch makes storescp print the details of each association, which is where
            // the calling title is looked for at the end. It runs in the scratch folder and logs
            // there.
            QVERIFY2(peer.start({"storescp", "-d", "-aet", "PEER_AE", std::to_string(port)}, m_dir->path(),
                                *m_dir / "storescp.log"),
                     peer.error().c_str());
            // Without this wait the echo could be sent before storescp listens, and the row would
            // fail by chance.
            QVERIFY2(peer.waitForPort(port, std::chrono::seconds(20)), peer.output().c_str());
        }
        open({});
        // Set on the live configuration after the dialog was opened and not saved, so Verify has
        // to read the title at the moment of the click, and the file still matches its snapshot.
        QVERIFY(m_config->setOwnAeTitle("VELORA_TEST"));
        click(Id::NewServerId);
        fillNode(QStringLiteral("PEER NODE"), QString::number(port));
        // The calling title is the configured one, not this edit.
        setEdit(Id::OwnAeTitleId, QStringLiteral("UNSAVED"));

        // The wait cursor and the disabled button exist only while the verification runs, so they
        // are recorded each time a status arrives and compared after the click has returned.
        struct Seen {
            QString status;
            bool waitCursor;
            bool verifyEnabled;
        };
        QList<Seen> seen;
        connect(&dialog(), &NodeConfigDialog::statusText, this, [&](const QString& status) {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            seen.push_back(
                {status, cursor && cursor->shape() == Qt::WaitCursor, button(Id::VerifyId)->isEnabled()});
        });
        // Returns only when the verification is over, which is why the outcome can be checked
        // straight away. Messages show the name without its space: "PEER NODE" becomes PEERNODE.
        click(Id::VerifyId);

        QCOMPARE(UiPrompts::takeAskedTexts(), QStringList{outcome});
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].status, QStringLiteral("Checking for Server ( PEERNODE )..."));
        QCOMPARE(seen[1].status, outcome);
        for (const Seen& each : seen) {
            QVERIFY(each.waitCursor);
            QVERIFY(!each.verifyEnabled);
        }
        // Override cursors form a stack, so null here means that each one set during the
        // verification was also restored.
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(button(Id::VerifyId)->isEnabled());
        // Nothing is saved: the node stays in the working list only.
        QCOMPARE(namesOf(dialog().workingNodes()), QStringList{"NewServer0"});
        QCOMPARE(m_config->nodeCount(), 0);
        QVERIFY(fileUnchanged());
        if (peerRuns) {
            // The dialog may have its answer before the peer's output has arrived here, so the
            // check is repeated until the text appears or the time limit runs out.
            QTRY_VERIFY2(peer.output().find("Calling Application Name:    VELORA_TEST") != std::string::npos,
                         peer.output().c_str());
            // Meaningful only after the line above, when the association's output is known to be
            // there.
            QVERIFY(peer.output().find("UNSAVED") == std::string::npos);
            peer.stop();
        }
    }

    void controlsKeepTheirOrderAndTheirTextsFit() {
        open({makeNode("CT_PACS"), makeNode("ARCHIVE")});
        dialog().adjustSize();
        // Positions are mapped to the dialog because a control's own geometry is relative to its
        // parent widget, and two controls may have different parents.
        auto box = [this](int id) {
            QWidget* widget = dialog().control(id);
            return QRect(widget->mapTo(&dialog(), QPoint(0, 0)), widget->size());
        };
        // QRect counts the last pixel inside the rectangle: top 10 and height 20 give bottom 29. A
        // strict comparison therefore allows neighbours that touch, with the next one starting at
        // 30, but none that overlap.
        QVERIFY(box(Id::OwnAeTitleId).bottom() < box(Id::OwnPortId).top());
        QVERIFY(box(Id::OwnPortId).bottom() < box(Id::NodeListId).top());
        const int column[] = {Id::NodeNameId, Id::NodeAeTitleId, Id::NodePortId, Id::NodeIpAddressId};
        for (int i = 1; i < 4; ++i)
            QVERIFY(box(column[i - 1]).bottom() < box(column[i]).top());
        QVERIFY(box(Id::NodeListId).right() < box(Id::NodeNameId).left());
        QVERIFY(box(Id::DeleteServerId).right() < box(Id::NewServerId).left());
        QVERIFY(box(Id::SaveId).right() < box(Id::CloseId).left());
        QVERIFY(box(Id::NodeListId).bottom() < box(Id::SaveId).top());
        const QRect inside = dialog().rect();
        for (int id : {Id::OwnAeTitleId, Id::OwnPortId, Id::NodeListId, Id::NodeNameId, Id::NodeAeTitleId,
                       Id::NodePortId, Id::NodeIpAddressId, Id::DeleteServerId, Id::NewServerId, Id::VerifyId,
                       Id::SaveId, Id::CloseId}) {
            QVERIFY(dialog().control(id)->isVisible());
            QVERIFY(inside.contains(box(id)));
        }
        // The size hint is the width a button needs for its text and margins, so a narrower one
        // would cut the text off. The labels are held to the same rule below.
        for (int id : {Id::DeleteServerId, Id::NewServerId, Id::VerifyId, Id::SaveId, Id::CloseId})
            QVERIFY2(button(id)->width() >= button(id)->sizeHint().width(), qPrintable(button(id)->text()));
        for (QLabel* label : dialog().findChildren<QLabel*>())
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        // For the documentation: VELORA_SCREENSHOT=path writes the dialog as it looks.
        if (const QString shot = qEnvironmentVariable("VELORA_SCREENSHOT"); !shot.isEmpty())
            QVERIFY(dialog().grab().save(shot));
    }
};

// Supplies main() with the application object that widgets need. The .moc file has to be included
// after it because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(NodeConfigDialogTest)
#include "NodeConfigDialogTest.moc"
