// Takes the screenshots of the README: the empty window, a CT and a
// projection workspace, a tall fluoroscopy row scrolled to its middle, and
// the progress window, from the vendor files. Under a window manager (run)
// the windows are taken from the screen with their frames.
// usage: velora-screenshots TESTDATA_DIR OUT_DIR
#include "dose/SrType.h"
#include "ui/ExportTemplateDialog.h"
#include "ui/ProgressWindow.h"
#include "ui/ReportWindow.h"
#include "ui/grid/CVeloraCtrl.h"
#include "ui/query/QueryCriteriaDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void settle() {
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget& widget, const QString& path) {
    settle();
    QPixmap shot;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // The frame the window manager drew as well.
        QElapsedTimer waited;
        waited.start();
        while ((!widget.windowHandle() || !widget.windowHandle()->isExposed()) && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The window manager places and frames it, then the window paints.
        while (waited.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QRect frame = widget.frameGeometry();
        shot = widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    } else {
        shot = widget.grab();
    }
    const bool saved = shot.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

QStringList files(const QString& folder, const QString& pattern) {
    QStringList paths;
    for (const QString& name : QDir(folder).entryList({pattern}, QDir::Files, QDir::Name))
        paths << folder + QLatin1Char('/') + name;
    return paths;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velora-screenshots TESTDATA_DIR OUT_DIR\n");
        return 2;
    }
    QApplication application(argc, argv);
    const QString rdsr = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/rdsr");
    const QString out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    ReportWindow::Options options;
    options.configPath = (QDir::tempPath() + QStringLiteral("/velora-screenshots.xml")).toStdString();
    options.startNetwork = false;
    // A configuration of an earlier run would bring back its last report type.
    QFile::remove(QString::fromStdString(options.configPath));
    SelectSrType(SrType::Ct);
    ReportWindow window(options);
    window.resize(1280, 760);
    window.show();
    bool ok = save(window, out + QStringLiteral("/window-empty.png"));

    window.loadDroppedFiles(files(rdsr, QStringLiteral("CT-*.dcm")));
    while (window.isFillingRows())
        settle();
    window.grid()->selectRow(3);
    window.refreshStatus();
    // To the acquisitions' dose columns.
    window.grid()->horizontalScrollBar()->setValue(window.grid()->horizontalScrollBar()->maximum() * 3 / 5);
    ok = save(window, out + QStringLiteral("/window-ct.png")) && ok;

    window.showProgress(QStringLiteral("PACS"));
    window.onCenterMessage({event::RetrieveStart{}});
    window.onCenterMessage({event::WorkTotal{12}});
    window.onCenterMessage({event::Progress{5}});
    settle();
    ok = save(*window.progressWindow(), out + QStringLiteral("/progress.png")) && ok;
    window.hideProgress();
    window.showProgress(QStringLiteral("PACS"));
    window.onCenterMessage({event::FindStart{}});
    window.onCenterMessage({event::StudiesFound{14}});
    window.onCenterMessage({event::SeriesFound{14, 9}});
    settle();
    ok = save(*window.progressWindow(), out + QStringLiteral("/progress-search.png")) && ok;
    window.hideProgress();

    {
        ExportTemplateDialog dialog(&window);
        dialog.show();
        ok = save(dialog, out + QStringLiteral("/export-template.png")) && ok;
    }
    {
        // File > Open from registry: the criteria of the import and the registry to read.
        const std::string history =
            (QDir::tempPath() + QStringLiteral("/velora-screenshots-history.xml")).toStdString();
        QueryCriteriaDialog dialog(QueryCriteriaDialog::Mode::Registry, window.config(), &window, history);
        dialog.show();
        ok = save(dialog, out + QStringLiteral("/registry-dialog.png")) && ok;
    }

    // The tallest fluoroscopy row, scrolled to the middle of its events.
    window.closeReport();
    window.loadDroppedFiles(files(rdsr, QStringLiteral("RF-*.dcm")));
    while (window.isFillingRows())
        settle();
    CVeloraCtrl* grid = window.grid();
    int tallest = 1;
    for (int row = 1; row < grid->rowCount(); ++row)
        if (grid->rowLineCount(row) > grid->rowLineCount(tallest))
            tallest = row;
    std::printf("tallest row %d: %d lines\n", tallest, grid->rowLineCount(tallest));
    int top = 0;
    for (int row = 1; row < tallest; ++row)
        top += grid->rowHeight(row) * grid->rowLineCount(row);
    grid->verticalScrollBar()->setValue(top + grid->rowHeight(tallest) * grid->rowLineCount(tallest) / 2);
    ok = save(window, out + QStringLiteral("/window-tall-row.png")) && ok;

    window.closeReport();
    window.loadDroppedFiles(files(rdsr, QStringLiteral("D*.dcm")) +
                            QStringList{rdsr + QStringLiteral("/RF-RDSR-Siemens-Zee.dcm")});
    while (window.isFillingRows())
        settle();
    // To the dose columns of the events.
    window.grid()->horizontalScrollBar()->setValue(window.grid()->horizontalScrollBar()->maximum() / 2);
    ok = save(window, out + QStringLiteral("/window-projection.png")) && ok;
    return ok ? 0 : 1;
}
