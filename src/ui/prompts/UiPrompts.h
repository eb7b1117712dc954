// The file dialogs and message boxes of the window. Tests queue the answer
// of the next prompt here; every prompt shown is recorded so that a test
// can check what the user was asked.
#pragma once

#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

class QWidget;

namespace UiPrompts {

// What was asked, for tests.
struct Asked {
    enum Kind { OpenFile, OpenFiles, SaveFile, Message, OpenDocument } kind = Message;
    QString text; // message text, or the dialog's filter
};

// An answer given in place of the user. For file dialogs the paths (empty:
// cancelled); for message boxes the button.
struct Answer {
    QStringList paths;
    QMessageBox::StandardButton button = QMessageBox::NoButton;
};

// Queues the answer of the next prompt; when the queue is empty the real
// dialog or message box is shown.
void queueAnswer(Answer answer);
void queueFiles(QStringList paths);
void queueButton(QMessageBox::StandardButton button);
bool hasQueuedAnswers();
// Unattended (tests): a prompt without a queued answer shows nothing and
// gets the empty answer (no file, no button), so that a test never waits
// for a user who is not there.
void setUnattended(bool unattended);
void clearQueuedAnswers();
// Stopping (the program was asked to end): every prompt gets at once the
// answer that changes nothing, Cancel or No where offered, no file.
void setStopping(bool stopping);
// Every prompt since the last call, oldest first.
std::deque<Asked> takeAsked();
// The same, their texts only.
QStringList takeAskedTexts();

QString openFile(QWidget* parent, const QString& filter);
QStringList openFiles(QWidget* parent, const QString& filter);
// A chooser with its own caption that starts in folder and leaves the
// shared last folder alone; the caller remembers its own.
QStringList openFiles(QWidget* parent, const QString& filter, const QString& caption, const QString& folder);
QString saveFile(QWidget* parent, const QString& filter);
// A message box with the product title as caption. Closed without a button
// (Escape, a rejected dialog), it answers Cancel, else No, where offered.
QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Opens a file with the desktop's program for it; false when none could be
// started. failed, when given, runs later when the opener ended reporting
// that no program took the file. Unattended or with a queued answer, nothing
// is started: the answer's button Ok (or unattended) counts as opened.
bool openDocument(const QString& path, const std::function<void()>& failed = {});

// The About box: its own title, the application icon, an OK button.
void about(QWidget* parent, const QString& title, const QString& text, const QPixmap& icon);

} // namespace UiPrompts
