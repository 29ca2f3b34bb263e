/*
 * Asks the kernel who is at the other end of a connected Unix socket, through socket options,
 * pidfds, /proc and netlink socket diagnostics. A lookup gives either a value with error 0 or no
 * value and an errno. holders() chains three steps: fstat gives the inode of our own end,
 * peerInode() turns it into the inode of the other end, and processesHolding() finds the processes
 * with a descriptor on that one. Nothing is kept between calls, so answers by pid belong to one
 * process only as long as the pid does; pin() gives the caller something to check that with.
 */
#include "platform/virtualcam/PeerLookup.h"

#include "platform/virtualcam/FrameRing.h"
#include "platform/virtualcam/ProcessHolders.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Owns the pidfd, so the hold on the process lasts as long as this object and ends with it.
class PidfdProcess final : public PeerLookup::Process
{
public:
    explicit PidfdProcess(UniqueFd pidfd) : m_pidfd(std::move(pidfd)) {}
    bool alive() const override
    {
        // A pidfd turns readable once its process has exited, zombie or not.
        pollfd p{m_pidfd.get(), POLLIN, 0};
        // With a timeout of 0 the poll returns at once. 0 means not readable, so still running; 1
        // means exited, and a failed poll (-1) also counts as not alive.
        return ::poll(&p, 1, 0) == 0;
    }

private:
    UniqueFd m_pidfd;
};

// The inode of the socket at the other end of ours, asked of the kernel's socket
// diagnostics: nothing else tells it. 0 when the other end is closed.
PeerLookup::Result<quint32> peerInode(quint32 own)
{
    UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.valid())
        return {std::nullopt, errno};
    // The kernel expects the request body right behind the netlink header, so both are sent as one
    // block.
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } ask = {};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up the one socket named by the inode instead of listing
    // them all.
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = 1;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_ino = own;
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    // No cookie: the socket is matched by its inode alone.
    ask.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return {std::nullopt, errno};
    alignas(nlmsghdr) char answer[8192];
    ssize_t n;
    do {
        n = ::recv(diag.get(), answer, sizeof answer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return {std::nullopt, errno};
    int length = int(n);
    for (auto *h = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
            // The kernel sends errors as negative errno values: -2 becomes 2, ENOENT. A plain
            // acknowledgement (0) is no answer to this request.
            return {std::nullopt, error->error != 0 ? -error->error : EPROTO};
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
            continue;
        const auto *found = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
        if (found->udiag_ino != own)
            continue;
        // The bytes of attributes behind the fixed part. RTA_NEXT counts them down and RTA_OK
        // stops the walk at the end of this message.
        int rest = int(h->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
        for (auto *a =
                 reinterpret_cast<rtattr *>(reinterpret_cast<char *>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(unix_diag_msg)));
             RTA_OK(a, rest); a = RTA_NEXT(a, rest)) {
            if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(quint32)) {
                quint32 peer = 0;
                std::memcpy(&peer, RTA_DATA(a), sizeof peer);
                return {peer, 0};
            }
        }
        // Our socket was found but has no peer attribute. That is a sound answer, unlike the
        // EPROTO below, where no entry was about our socket.
        return {quint32(0), 0};
    }
    return {std::nullopt, EPROTO};
}

} // namespace

PeerLookup::Result<PeerLookup::Credentials> SystemPeerLookup::credentials(int socket) const
{
    ucred cred = {};
    socklen_t size = sizeof cred;
    // The kernel recorded these credentials when the connection was made; they don't follow a
    // socket that is later handed to another process.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return {std::nullopt, errno};
    return {Credentials{cred.pid, cred.uid}, 0};
}

PeerLookup::Result<std::unique_ptr<PeerLookup::Process>> SystemPeerLookup::pin(pid_t pid) const
{
    // Zero and negative numbers name no single process.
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
    // readlink writes no terminating zero, so the length comes from n alone.
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    if (n < 1)
        return {std::nullopt, errno};
    // A path that fills the whole buffer may have been cut short: not a known path.
    if (size_t(n) >= sizeof buffer)
        return {std::nullopt, ENAMETOOLONG};
    return {QString::fromUtf8(buffer, n), 0};
}

PeerLookup::Result<quint64> SystemPeerLookup::startTime(pid_t pid) const
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return {std::nullopt, pid <= 0 ? ESRCH : ENOENT};
    const QByteArray stat = file.readAll();
    // The name (field 2) is in parentheses and may hold spaces and parentheses
    // itself: the fields are counted from the last closing one, which ends it.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return {std::nullopt, EPROTO};
    // Skips the parenthesis and the space after it: "42 (a b) S 1 ..." leaves "S 1 ...", so field
    // 3 has index 0 and field 22 index 19.
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    constexpr int startField = 22 - 3; // the fields after the name start at field 3
    bool ok = false;
    // With too few fields ok stays false, so a short line is reported as EPROTO and not as a start
    // at tick 0.
    const quint64 ticks = fields.size() > startField ? fields.at(startField).toULongLong(&ok) : 0;
    if (!ok)
        return {std::nullopt, EPROTO};
    return {ticks, 0};
}

PeerLookup::Result<QList<pid_t>> SystemPeerLookup::holders(int socket) const
{
    struct stat own = {};
    if (::fstat(socket, &own) != 0)
        return {std::nullopt, errno};
    if (!S_ISSOCK(own.st_mode))
        return {std::nullopt, ENOTSOCK};
    const auto peer = peerInode(quint32(own.st_ino));
    if (!peer.value)
        return {std::nullopt, peer.error};
    QList<pid_t> pids;
    // A closed other end has no holders: an empty list without an error, and no walk through
    // /proc.
    if (*peer.value == 0)
        return {pids, 0};
    const QByteArray target = "socket:[" + QByteArray::number(*peer.value) + ']';
    // The longest possible target, "socket:[4294967295]", has 19 characters. A longer link cut at
    // 64 bytes therefore differs in length and can't match by its beginning.
    const std::optional<QList<pid_t>> holding = processesHolding([&target](int fdDir, const char *name) {
        char link[64];
        const ssize_t n = ::readlinkat(fdDir, name, link, sizeof link);
        return n == target.size() && std::memcmp(link, target.constData(), size_t(n)) == 0;
    });
    if (!holding)
        return {std::nullopt, errno};
    return {*holding, 0};
}

uid_t SystemPeerLookup::ownUid() const
{
    return ::getuid();
}
