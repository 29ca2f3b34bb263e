#include "app/SingleInstance.h"

#include "platform/base/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A launch passes a handful of short links; anything longer is not ours.
constexpr qsizetype kMaxMessage = 64 * 1024;

Q_LOGGING_CATEGORY(lcInstance, "ai.brightloom.kestro.app")

// A folder only this user can enter: theirs, a real folder (not a link), no
// access for group or others.
bool isPrivateDir(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}
} // namespace

SingleInstance::SingleInstance(const QString &socketPath, QObject *parent)
    : QObject(parent), m_path(socketPath.isEmpty() ? defaultSocketPath() : socketPath)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketDir(const QString &runtimeDir)
{
    if (isPrivateDir(runtimeDir))
        return runtimeDir;
    // Not the shared temporary folder, where another user could listen first.
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                        QStringLiteral("/Kestro");
    if (AppPaths::makePrivateDir(own) && isPrivateDir(own))
        return own;
    return {};
}

QString SingleInstance::defaultSocketPath()
{
    const QString dir = socketDir(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (dir.isEmpty())
        return {};
    return dir + QStringLiteral("/ai.brightloom.kestro.sock");
}

bool SingleInstance::peerIsSameUser(qintptr socketDescriptor)
{
    struct ucred peer;
    socklen_t size = sizeof(peer);
    if (socketDescriptor < 0 || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
}

bool SingleInstance::claim()
{
    if (m_path.isEmpty()) {
        qCWarning(lcInstance, "no private folder for the single-instance socket");
        return false;
    }
    // Past this the socket can't be made, and Quillo would end without a word:
    // a runtime folder set deep (a checkout's, say) is named, and how short a
    // one would do. Qt's local server takes one character less than the 107
    // a socket's path holds.
    const qsizetype length = QFile::encodeName(m_path).size();
    const qsizetype limit = qsizetype(sizeof(sockaddr_un::sun_path)) - 2;
    if (length > limit) {
        const qsizetype folder = QFile::encodeName(QFileInfo(m_path).path()).size();
        qCWarning(lcInstance,
                  "the single-instance socket %s is %lld characters long, past the %lld a socket's path holds; set "
                  "XDG_RUNTIME_DIR to a private folder of at most %lld characters",
                  qPrintable(m_path), static_cast<long long>(length), static_cast<long long>(limit),
                  static_cast<long long>(folder - (length - limit)));
        return false;
    }
    QLocalSocket probe;
    probe.connectToServer(m_path);
    if (probe.waitForConnected(500)) {
        const bool ours = peerIsSameUser(probe.socketDescriptor());
        probe.disconnectFromServer();
        if (ours)
            return false;
        qCWarning(lcInstance, "the single-instance socket belongs to another user; not using it");
        return false;
    }
    // Nobody answers: whatever is there is left from a run that ended badly.
    QLocalServer::removeServer(m_path);
    return m_server.listen(m_path);
}

bool SingleInstance::handOff(const QList<QUrl> &urls, std::chrono::milliseconds timeout)
{
    const int timeoutMs = int(timeout.count());
    if (m_path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The links can carry an invite code: they go only to this user's own Quillo.
    if (!peerIsSameUser(socket.socketDescriptor())) {
        qCWarning(lcInstance, "the single-instance socket belongs to another user; links not handed over");
        socket.abort();
        return false;
    }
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

#include "moc_SingleInstance.cpp"
