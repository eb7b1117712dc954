#include "ui/Application.h"

#include "shell/CrashReport.h"
#include "shell/SingleInstance.h"
#include "shell/StringTable.h"
#include "ui/CrashMessage.h"
#include "ui/ReportWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

int RunVelora(int argc, char** argv) {
    int exitCode = 0;
    if (RunCrashMessageIfAsked(argc, argv, &exitCode))
        return exitCode;
    // A fresh copy of this program shows the crash message: the crashed one cannot.
    InstallCrashHandler("/proc/self/exe");

    QApplication application(argc, argv);
    const QString title = QString::fromUtf8(GetString(57344));
    QApplication::setApplicationName(title);
    QApplication::setApplicationDisplayName(title);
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
    window.showMaximized();
    if (!files.isEmpty())
        QTimer::singleShot(0, &window, [&window, files] { window.openFromCommandLine(files); });
    return application.exec();
}
