#include "ui/Application.h"

#include "shell/CrashReport.h"
#include "shell/SingleInstance.h"
#include "shell/StringTable.h"
#include "ui/CrashMessage.h"
#include "ui/ReportWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT reach the window through this pipe: a signal handler
// may only write, the window thread does the closing.
int g_stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
}

// Ends the window as Exit does (threads stopped and joined) instead of dying mid-write.
void closeOnStopSignals(ReportWindow& window) {
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte = 0;
        while (::read(g_stopPipe[0], &byte, 1) > 0) {
        }
        window.stopRequested();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int RunVelora(int argc, char** argv) {
    int exitCode = 0;
    if (RunCrashMessageIfAsked(argc, argv, &exitCode))
        return exitCode;
    // A fresh copy of this program shows the crash message: the crashed one cannot.
    InstallCrashHandler("/proc/self/exe");

    QApplication application(argc, argv);
    const QString title = QString::fromUtf8(GetString(57344));
    QApplication::setApplicationName(title);
    // No display name: the toolkit would append it to every window title.
    QApplication::setQuitOnLastWindowClosed(true);

    QStringList files;
    for (const QString& argument : QApplication::arguments().mid(1))
        if (!argument.startsWith(QLatin1String("--")))
            files << QFileInfo(argument).absoluteFilePath();

    SingleInstance instance;
    // Another Velora runs: it shows itself and takes the files.
    if (!instance.claim(files))
        return 0;

    ReportWindow window(ReportWindow::Options{});
    QObject::connect(&instance, &SingleInstance::raiseRequested, &window, &ReportWindow::raiseMaximised);
    QObject::connect(&instance, &SingleInstance::filesReceived, &window,
                     [&window](const QStringList& received) { window.loadDroppedFiles(received); });
    closeOnStopSignals(window);
    window.showMaximized();
    if (!files.isEmpty())
        QTimer::singleShot(0, &window, [&window, files] { window.openFromCommandLine(files); });
    return application.exec();
}
