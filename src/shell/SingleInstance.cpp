#include "shell/SingleInstance.h"

#include "shell/StringTable.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <unistd.h>

namespace {

constexpr int kProductTitleId = 57344;
constexpr int kConnectTimeoutMs = 1000;
constexpr int kAcknowledgeTimeoutMs = 1000;
// Two starts at once wait for each other's check this long at most.
constexpr int kLockTimeoutMs = 3000;
// A client that sends no complete request within this time is dropped.
constexpr int kClientTimeoutMs = 5000;
constexpr quint32 kRaiseRequest = 0x56524131; // "VRA1"
constexpr char kAcknowledgement = 'A';
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), m_serverName(serverName.isEmpty() ? defaultServerName() : std::move(serverName)) {}

// The server's destructor closes it and removes its socket file.
SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName() {
    return QString::fromLatin1(GetString(kProductTitleId)) + QLatin1Char('-') + QString::number(::getuid());
}

bool SingleInstance::claim(const QStringList& files) {
    // Without it, two programs started together could both find nobody, and the later one's
    // removal of a supposedly stale socket would orphan the earlier one's server. A lock left
    // by a dead process is taken over; when the lock cannot be had the check runs without it.
    QLockFile lock(QDir::tempPath() + QLatin1Char('/') + m_serverName + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(kLockTimeoutMs);

    QStringList absolute;
    for (const QString& file : files)
        absolute.append(QFileInfo(file).absoluteFilePath());
    const bool first = !handOver(absolute);
    if (first)
        listen();
    if (locked)
        lock.unlock();
    return first;
}

bool SingleInstance::handOver(const QStringList& files) {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    // No socket file, or one that nobody listens on any more.
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;

    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << kRaiseRequest << files;
    socket.write(request);

    // Someone listens, so another instance runs whether or not it answers in time.
    QDeadlineTimer deadline(kAcknowledgeTimeoutMs);
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired() &&
           socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
    }
    while (socket.bytesAvailable() == 0 && socket.state() == QLocalSocket::ConnectedState &&
           !deadline.hasExpired() && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    }
    return true;
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
    if (m_server->listen(m_serverName))
        return true;
    // handOver found nobody answering: the socket was left by an instance that crashed.
    if (m_server->serverError() != QAbstractSocket::AddressInUseError)
        return false;
    QLocalServer::removeServer(m_serverName);
    return m_server->listen(m_serverName);
}

void SingleInstance::serve(QLocalSocket* socket) {
    // The socket belongs to the server; it is deleted once its client has gone.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kClientTimeoutMs, socket, [socket] { socket->abort(); });
    const auto readRequest = [this, socket] {
        QDataStream in(socket);
        in.setVersion(kStreamVersion);
        in.startTransaction();
        quint32 request = 0;
        QStringList files;
        in >> request >> files;
        if (!in.commitTransaction()) {
            // Incomplete requests wait for the rest; malformed ones end the connection.
            if (in.status() != QDataStream::Ok)
                socket->abort();
            return;
        }
        if (request != kRaiseRequest) {
            socket->abort();
            return;
        }
        // Answered before the signals run, so that the later instance is not kept waiting by
        // whatever they start.
        socket->write(&kAcknowledgement, 1);
        socket->flush();
        socket->disconnectFromServer();
        emit raiseRequested();
        if (!files.isEmpty())
            emit filesReceived(files);
    };
    connect(socket, &QLocalSocket::readyRead, this, readRequest);
    if (socket->bytesAvailable() > 0)
        readRequest();
}
