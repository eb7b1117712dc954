// Claims the single instance under a test's server name, as the program does at start-up.
//   single_instance_probe <server name> <requests> [files...]
// Prints "first" or "second". A second exits 0 at once; a first prints "raise" and
// "file <path>" for what later starts hand it, and exits 0 after <requests> requests, or by
// itself after half a minute.

#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kLifetimeMs = 30000;

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    const int wanted = args.at(2).toInt();

    SingleInstance instance(args.at(1));
    if (!instance.claim(args.mid(3))) {
        say(QStringLiteral("second"));
        return 0;
    }
    say(QStringLiteral("first"));

    int received = 0;
    QObject::connect(&instance, &SingleInstance::raiseRequested, [&] {
        say(QStringLiteral("raise"));
        if (++received >= wanted)
            QTimer::singleShot(0, &application, &QCoreApplication::quit);
    });
    QObject::connect(&instance, &SingleInstance::filesReceived, [](const QStringList& files) {
        for (const QString& file : files)
            say(QStringLiteral("file ") + file);
    });
    QTimer::singleShot(kLifetimeMs, &application, [] { QCoreApplication::exit(1); });
    return application.exec();
}
