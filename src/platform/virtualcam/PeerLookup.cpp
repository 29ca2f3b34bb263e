#include "platform/virtualcam/PeerLookup.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

PeerLookup::Result<PeerLookup::Credentials> SystemPeerLookup::credentials(int socket) const
{
    ucred cred = {};
    socklen_t size = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return {std::nullopt, errno};
    return {Credentials{cred.pid, cred.uid}, 0};
}

PeerLookup::Result<quint64> SystemPeerLookup::startTime(pid_t pid) const
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, ENOENT};
    const QByteArray stat = file.readAll();
    // The command name is in parentheses and may hold spaces or ')' itself; the
    // fields after the last ')' start with the state, and the start time is the
    // 22nd field overall, the 20th after the name.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {std::nullopt, EINVAL};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return {std::nullopt, EINVAL};
    bool ok = false;
    const quint64 start = fields.at(19).toULongLong(&ok);
    if (!ok)
        return {std::nullopt, EINVAL};
    return {start, 0};
}

PeerLookup::Result<QString> SystemPeerLookup::executable(pid_t pid) const
{
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char buffer[4096] = {};
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    if (n < 1)
        return {std::nullopt, errno};
    // A path that fills the whole buffer may have been cut short: not a known path.
    if (size_t(n) >= sizeof buffer)
        return {std::nullopt, ENAMETOOLONG};
    return {QString::fromUtf8(buffer, n), 0};
}

uid_t SystemPeerLookup::ownUid() const
{
    return ::getuid();
}
