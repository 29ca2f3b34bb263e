#include "platform/virtualcam/PeerLookup.h"

#include "platform/virtualcam/FrameRing.h"

#include <QByteArray>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
class PidfdProcess final : public PeerLookup::Process
{
public:
    explicit PidfdProcess(UniqueFd pidfd) : m_pidfd(std::move(pidfd)) {}
    bool alive() const override
    {
        // A pidfd turns readable once its process has exited, zombie or not.
        pollfd p{m_pidfd.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

private:
    UniqueFd m_pidfd;
};
} // namespace

PeerLookup::Result<PeerLookup::Credentials> SystemPeerLookup::credentials(int socket) const
{
    ucred cred = {};
    socklen_t size = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return {std::nullopt, errno};
    return {Credentials{cred.pid, cred.uid}, 0};
}

PeerLookup::Result<std::unique_ptr<PeerLookup::Process>> SystemPeerLookup::pin(pid_t pid) const
{
    if (pid <= 0)
        return {std::nullopt, ESRCH};
    UniqueFd pidfd(int(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid())
        return {std::nullopt, errno};
    std::unique_ptr<Process> process = std::make_unique<PidfdProcess>(std::move(pidfd));
    return {std::move(process), 0};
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
