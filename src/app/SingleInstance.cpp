#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace {
// A launch passes a handful of short links; anything longer is not ours.
constexpr qsizetype kMaxMessage = 64 * 1024;
}

SingleInstance::SingleInstance(const QString &socketPath, QObject *parent)
    : QObject(parent), m_path(socketPath.isEmpty() ? defaultSocketPath() : socketPath)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/ai.brightloom.kestro.sock");
}

bool SingleInstance::claim()
{
    QLocalSocket probe;
    probe.connectToServer(m_path);
    if (probe.waitForConnected(500)) {
        probe.disconnectFromServer();
        return false;
    }
    // Nobody answers: whatever is there is left from a run that ended badly.
    QLocalServer::removeServer(m_path);
    return m_server.listen(m_path);
}

bool SingleInstance::handOff(const QList<QUrl> &urls, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message;
    if (urls.isEmpty())
        message = "reopen\n";
    for (const QUrl &url : urls)
        message += "open " + url.toEncoded() + '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QPointer<QLocalSocket> guarded(socket);
        const auto read = [this, guarded, buffer] {
            if (!guarded)
                return;
            buffer->append(guarded->readAll());
            if (buffer->size() > kMaxMessage) {
                guarded->abort();
                return;
            }
            QList<QUrl> urls;
            bool reopen = false;
            qsizetype end;
            while ((end = buffer->indexOf('\n')) >= 0) {
                const QByteArray line = buffer->left(end);
                buffer->remove(0, end + 1);
                if (line == "reopen")
                    reopen = true;
                else if (line.startsWith("open "))
                    urls.append(QUrl::fromEncoded(line.mid(5)));
            }
            if (reopen)
                emit reopenRequested();
            if (!urls.isEmpty())
                emit urlsOpened(urls);
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            read();
    }
}
