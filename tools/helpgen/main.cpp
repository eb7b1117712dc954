// velora-helpgen: renders the Markdown user's guide into the PDF that the Help command opens.
#include "HelpPdfWriter.h"

#include "ui/resources/ResourcesInit.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // Runs during the build, where there is no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is constructed, so the variable above must be
    // set first.
    QGuiApplication app(argc, argv);
    initVeloraResources();

    const QStringList arguments = QCoreApplication::arguments();
    // The list begins with the program's name, so 3 means two operands. Wrong usage exits with 2,
    // a failed read or write with 1.
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: velora-helpgen HELP.md OUT.pdf\n");
        return 2;
    }
    QFile source(arguments[1]);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "velora-helpgen: %s: %s\n", qPrintable(arguments[1]),
                     qPrintable(source.errorString()));
        return 1;
    }
    const QString markdown = QString::fromUtf8(source.readAll());

    QString error;
    // Relative image paths in the guide start from the guide's own folder, whatever the working
    // directory is.
    const QString sourceFolder = QFileInfo(arguments[1]).absolutePath();
    if (!HelpPdfWriter(QStringLiteral("Velora user's guide"))
             .write(markdown, sourceFolder, arguments[2], &error)) {
        std::fprintf(stderr, "velora-helpgen: %s: %s\n", qPrintable(arguments[2]), qPrintable(error));
        return 1;
    }
    return 0;
}
