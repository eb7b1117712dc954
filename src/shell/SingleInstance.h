// Keeps a second copy of the program from running: the first process listens on a local socket
// named after the product title and the user; a later one hands it its files and ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // [in] serverName: the local socket's name; empty for defaultServerName(). Tests pass their
    //      own so that they never meet a running program.
    explicit SingleInstance(QString serverName = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The product title and the user id, e.g. "Velora-1000".
    static QString defaultServerName();

    // True when no other instance answered: this one runs, listens and emits the signals below
    // when a later one starts (when the socket cannot be made it runs unfindable). False when another
    // instance answered: it was asked to show itself and given the files as absolute paths (its
    // acknowledgement is awaited about a second); the caller then ends without showing anything. A socket
    // left by a crashed instance is removed. Blocking; needs no event loop. Call it once.
    bool claim(const QStringList& files);

    const QString& serverName() const { return m_serverName; }

signals:
    // A later instance started: show the main window maximised and in front.
    void raiseRequested();
    // The files it was started with, absolute; emitted after raiseRequested, only when there are any.
    void filesReceived(const QStringList& files);

private:
    bool handOver(const QStringList& files);
    bool listen();
    void serve(QLocalSocket* socket);

    QString m_serverName;
    QLocalServer* m_server = nullptr; // owned through the QObject tree
};
