/*
 * Shows the program's file choosers, message boxes and document opener, or answers them without
 * showing anything. Each prompt function first hands its kind and text to nextAnswer, which
 * records the question and may supply an answer; Qt's dialog or the opener runs only when it
 * supplies none. The answer queue, the record, the two mode flags and the last folder are
 * function-local statics, so they carry over from one prompt to the next. Answers are matched to
 * prompts by order alone, not by kind, so they must be queued in the order the prompts will come.
 */
#include "ui/prompts/UiPrompts.h"

#include "shell/StringTable.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace {

constexpr int kProductTitle = 57344;

std::deque<UiPrompts::Answer>& answers() {
    static std::deque<UiPrompts::Answer> queue;
    return queue;
}

std::deque<UiPrompts::Asked>& asked() {
    static std::deque<UiPrompts::Asked> list;
    return list;
}

bool& unattended() {
    static bool value = false;
    return value;
}

bool& stopping() {
    static bool value = false;
    return value;
}

// The answer that leaves everything as it is.
QMessageBox::StandardButton refusal(QMessageBox::StandardButtons buttons) {
    // Cancel is tried before No, so a box offering Yes, No and Cancel gives Cancel; a box offering
    // only Ok gives NoButton.
    if (buttons & QMessageBox::Cancel)
        return QMessageBox::Cancel;
    if (buttons & QMessageBox::No)
        return QMessageBox::No;
    return QMessageBox::NoButton;
}

std::optional<UiPrompts::Answer> nextAnswer(UiPrompts::Asked::Kind kind, const QString& text) {
    // Recorded before an answer is looked for, so prompts really shown to the user are listed as
    // well.
    asked().push_back({kind, text});
    // Tested before the queue, so while stopping a queued answer stays where it is and is not used
    // up.
    if (stopping())
        return UiPrompts::Answer{};
    // nullopt tells the caller to show the real dialog, while an Answer with empty contents means
    // that nothing is shown.
    if (answers().empty())
        return unattended() ? std::optional<UiPrompts::Answer>(UiPrompts::Answer{}) : std::nullopt;
    UiPrompts::Answer answer = std::move(answers().front());
    answers().pop_front();
    return answer;
}

// The folder of the last file chosen, for the next dialog of the session.
QString& lastFolder() {
    static QString folder;
    return folder;
}

void rememberFolder(const QString& path) {
    // A cancelled dialog gives an empty path and must not wipe the folder remembered so far.
    if (!path.isEmpty())
        lastFolder() = QFileInfo(path).absolutePath();
}

} // namespace

namespace UiPrompts {

void queueAnswer(Answer answer) {
    answers().push_back(std::move(answer));
}

void queueFiles(QStringList paths) {
    queueAnswer({std::move(paths), QMessageBox::NoButton});
}

void queueButton(QMessageBox::StandardButton button) {
    queueAnswer({{}, button});
}

bool hasQueuedAnswers() {
    return !answers().empty();
}

void setUnattended(bool value) {
    unattended() = value;
}

void setStopping(bool value) {
    stopping() = value;
}

// Empties the record of prompts too, but leaves the unattended and stopping flags as they are.
void clearQueuedAnswers() {
    answers().clear();
    asked().clear();
}

std::deque<Asked> takeAsked() {
    std::deque<Asked> list;
    list.swap(asked());
    return list;
}

QStringList takeAskedTexts() {
    QStringList texts;
    for (const Asked& entry : takeAsked())
        texts << entry.text;
    return texts;
}

QString openFile(QWidget* parent, const QString& filter) {
    // value(0) gives an empty string for an empty list, the same result as a dialog the user
    // cancels.
    if (auto answer = nextAnswer(Asked::OpenFile, filter))
        return answer->paths.value(0);
    QString path =
        QFileDialog::getOpenFileName(parent, QString::fromUtf8(GetString(32772)), lastFolder(), filter);
    rememberFolder(path);
    return path;
}

QStringList openFiles(QWidget* parent, const QString& filter) {
    if (auto answer = nextAnswer(Asked::OpenFiles, filter))
        return answer->paths;
    QStringList paths =
        QFileDialog::getOpenFileNames(parent, QString::fromUtf8(GetString(32779)), lastFolder(), filter);
    if (!paths.isEmpty())
        rememberFolder(paths.front());
    return paths;
}

QStringList openFiles(QWidget* parent, const QString& filter, const QString& caption, const QString& folder) {
    if (auto answer = nextAnswer(Asked::OpenFiles, filter))
        return answer->paths;
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

QString saveFile(QWidget* parent, const QString& filter) {
    if (auto answer = nextAnswer(Asked::SaveFile, filter))
        return answer->paths.value(0);
    // Our own question about replacing comes later, with the extension added.
    QString path = QFileDialog::getSaveFileName(parent, QString::fromUtf8(GetString(32774)), lastFolder(),
                                                filter, nullptr, QFileDialog::DontConfirmOverwrite);
    rememberFolder(path);
    return path;
}

QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
    // A queued button is returned as it is, without a check that the box offers it; the empty
    // answer of the unattended state comes back as NoButton, not as Cancel or No.
    if (auto answer = nextAnswer(Asked::Message, text))
        return stopping() ? refusal(buttons) : answer->button;
    QMessageBox box(icon, QString::fromUtf8(GetString(kProductTitle)), text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    const auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
    return buttons.testFlag(answer) ? answer : refusal(buttons);
}

bool openDocument(const QString& path, const std::function<void()>& failed) {
    // NoButton counts as opened, so a prompt met while stopping also reports success with nothing
    // started; a queued Cancel gives false.
    if (auto answer = nextAnswer(Asked::OpenDocument, path))
        return answer->button == QMessageBox::NoButton || answer->button == QMessageBox::Ok;
    // The desktop's opener says by its exit status whether a program took the file.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    // The process has no parent: the finished handler frees it, or the delete below if it cannot
    // start. The handler holds a copy of failed that may run long after this function has
    // returned, so whatever failed refers to must still exist then.
    auto* process = new QProcess();
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         if ((exitCode != 0 || status != QProcess::NormalExit) && failed)
                             failed();
                         // The process is still emitting its own signal here, so it can only be
                         // deleted once control is back in the event loop.
                         process->deleteLater();
                     });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(opener, {path});
    // A process that could not start emits no finished signal, so failed is not called and the
    // false result alone reports it.
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    return true;
}

void about(QWidget* parent, const QString& title, const QString& text, const QPixmap& icon) {
    // A queued answer is used up here although its content is ignored, so this box counts in the
    // order of queued answers.
    if (nextAnswer(Asked::Message, text))
        return;
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setIconPixmap(icon);
    box.exec();
}

} // namespace UiPrompts
