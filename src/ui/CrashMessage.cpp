/*
 * Shows a critical message box in a process started for that alone, when an argument equals
 * kCrashMessageOption. The check comes before a QApplication is made, so that an ordinary start
 * can still create its own afterwards.
 */
#include "ui/CrashMessage.h"

#include "shell/CrashReport.h"
#include "shell/StringTable.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstring>

namespace {

constexpr int kCrashMessageId = 104;
constexpr int kProductTitleId = 57344;

} // namespace

bool RunCrashMessageIfAsked(int argc, char** argv, int* exitCode) {
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i)
        asked = argv[i] && std::strcmp(argv[i], kCrashMessageOption) == 0;
    if (!asked)
        return false;

    QApplication application(argc, argv);
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(GetString(kProductTitleId)),
                    QString::fromLatin1(GetString(kCrashMessageId)), QMessageBox::Ok);
    box.exec();
    if (exitCode)
        *exitCode = 0;
    return true;
}
