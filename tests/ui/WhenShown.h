// The window tests' answer to a modal dialog: acts on the next one of a class
// once the window's command has opened it.
#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

template <typename Dialog> void whenShown(std::function<void(Dialog&)> act) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
}
