/*
 * Carries framed messages and passed descriptors over a non-blocking Unix stream socket, driven by
 * Qt's event loop. On the way out, send() encodes into a queue and flush() writes what the socket
 * takes; the write notifier finishes the rest. On the way in, readable() collects bytes and
 * descriptors, both placed by their offset in the stream, and parse() cuts out whole messages and
 * pairs them with their descriptors. Failed reads and writes and malformed input end in
 * breakLink(). Callbacks run in the middle of these methods, which look at m_broken afterwards, so
 * the link has to outlive the callback it is in.
 */
#include "platform/virtualcam/VirtualCamLink.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A peer that stops reading is cut off instead of growing our memory.
constexpr qsizetype maxQueuedBytes = 1024 * 1024;
// Sizes the control buffer of one read. If more descriptors arrive with it, the kernel sets
// MSG_CTRUNC and the link breaks.
constexpr int maxFdsPerRead = 4;
} // namespace

VirtualCamLink::VirtualCamLink(UniqueFd socket, QObject *parent) : QObject(parent), m_socket(std::move(socket))
{
    m_readNotifier = new QSocketNotifier(m_socket.get(), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &VirtualCamLink::readable);
    m_writeNotifier = new QSocketNotifier(m_socket.get(), QSocketNotifier::Write, this);
    // A socket with room counts as writable all the time, so this notifier would fire without end.
    // flush() turns it on while something is queued.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &VirtualCamLink::writable);
}

VirtualCamLink::~VirtualCamLink()
{
    // The notifiers are children, deleted by QObject's destructor after m_socket has already
    // closed the descriptor. They must stop watching it before that.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
}

QString VirtualCamLink::socketFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/ai.brightloom.kestro.camera");
}

QString VirtualCamLink::socketPath()
{
    return socketFolder() + QStringLiteral("/camera.sock");
}

UniqueFd VirtualCamLink::connectTo(const QString &path, int *error, int deadlineMs)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The >= leaves room for the terminating zero: with Linux's 108-byte sun_path the longest name
    // is 107 bytes.
    if (size_t(name.size()) >= sizeof address.sun_path) {
        if (error)
            *error = ENAMETOOLONG;
        return {};
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const auto fail = [error](int code) {
        if (error)
            *error = code;
        return UniqueFd();
    };
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return fail(errno);
    // A camera that has stopped taking connections fills its backlog, and a
    // blocking connect would then wait for as long as it stalls. Without
    // blocking, a Unix socket answers EAGAIN to a full backlog: try again until
    // the deadline.
    QDeadlineTimer deadline(deadlineMs);
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        const int code = errno;
        if (code == EINTR)
            continue;
        if (code == EINPROGRESS) {
            pollfd p{fd.get(), POLLOUT, 0};
            if (::poll(&p, 1, int(deadline.remainingTime())) != 1)
                return fail(ETIMEDOUT);
            // Being writable only says that the attempt is over. SO_ERROR says how it ended: 0 for
            // connected, otherwise the errno.
            int result = 0;
            socklen_t size = sizeof result;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &result, &size) != 0)
                return fail(errno);
            return result == 0 ? std::move(fd) : fail(result);
        }
        // Only a full backlog is worth another try; an error such as ENOENT or ECONNREFUSED fails
        // at once. With pauses of up to 5 ms, a deadline of 100 ms allows about 20 tries.
        if (code != EAGAIN || deadline.hasExpired())
            return fail(code == EAGAIN ? ETIMEDOUT : code);
        // The backlog has no wait of its own to poll on: look again shortly.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, int(std::min<qint64>(5, deadline.remainingTime())));
    }
}

bool VirtualCamLink::send(VirtualCamProtocol::Type type, const QByteArray &payload, int fd)
{
    if (m_broken)
        return false;
    std::optional<QByteArray> bytes = VirtualCamProtocol::encode(type, payload);
    if (!bytes)
        return false; // the peer would hang up on it
    Outgoing out;
    out.bytes = std::move(*bytes);
    // Just the number, not a duplicate. If the socket is full, the descriptor goes out after
    // send() has returned, so it must stay open until the first bytes of this message are written.
    out.fd = fd;
    m_outBytes += out.bytes.size();
    m_out.append(std::move(out));
    // The new message counts too, and a partly sent one counts in full until it is gone: 1,048,000
    // bytes queued and 600 more make 1,048,600, over the limit of 1,048,576.
    if (m_outBytes > maxQueuedBytes) {
        breakLink(QStringLiteral("peer stopped reading"));
        return false;
    }
    flush();
    return !m_broken;
}

void VirtualCamLink::breakLink(const QString &reason)
{
    if (m_broken)
        return;
    // Set before onBroken is called, so a callback that sends or breaks the link again returns at
    // once and the reason is reported a single time.
    m_broken = true;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_out.clear();
    // Closes descriptors that were received but not yet handed on.
    m_fds.clear();
    ::shutdown(m_socket.get(), SHUT_RDWR);
    if (onBroken)
        onBroken(reason);
}

void VirtualCamLink::writable()
{
    flush();
}

void VirtualCamLink::flush()
{
    while (!m_out.isEmpty() && !m_broken) {
        Outgoing &out = m_out.first();
        iovec iov = {out.bytes.data() + out.sent, size_t(out.bytes.size() - out.sent)};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor goes with the first byte of its message. After a partial write (sent > 0)
        // it must not go again, or the peer would count two and break the link.
        if (out.fd >= 0 && out.sent == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &out.fd, sizeof(int));
        }
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which ends the
        // process by default; this way it is an EPIPE error.
        const ssize_t n = ::sendmsg(m_socket.get(), &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            breakLink(QStringLiteral("send failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        out.sent += n;
        if (out.sent == out.bytes.size()) {
            m_outBytes -= out.bytes.size();
            m_out.removeFirst();
        }
    }
    if (!m_broken)
        m_writeNotifier->setEnabled(!m_out.isEmpty());
}

void VirtualCamLink::readable()
{
    // A peer that sends without pause must not hold the thread: after a few
    // messages the link yields and goes on with a queued call, so every other
    // connection and timer gets its turn in between.
    m_resumeQueued = false;
    int budget = messagesPerWake;
    // Messages left over from the last turn come first: they are already out of the socket, so no
    // notifier would announce them.
    parse(budget);
    char buffer[16 * 1024];
    while (budget > 0) {
        if (m_broken)
            return;
        iovec iov = {buffer, sizeof buffer};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxFdsPerRead)];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Received descriptors are close-on-exec from the start, so a child process started at the
        // same moment doesn't inherit them.
        const ssize_t n = ::recvmsg(m_socket.get(), &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            breakLink(QStringLiteral("receive failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        // A read on a stream socket ends with the data the descriptors were sent
        // with, so they belong to the message that holds the read's last byte.
        const qint64 offset = m_inOffset + m_in.size() + std::max<qint64>(n, 1) - 1;
        // Descriptors are taken into m_fds before the checks below, so that a break closes them.
        // Their offset is that of the last byte read: with m_inOffset 100, 20 bytes buffered and
        // 30 read, it is 149.
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                m_fds.push_back(Received{offset, UniqueFd(fd)});
            }
        }
        if (msg.msg_flags & MSG_CTRUNC) {
            breakLink(QStringLiteral("too many descriptors"));
            return;
        }
        if (n == 0) {
            breakLink(QStringLiteral("closed"));
            return;
        }
        m_in.append(buffer, n);
        // Parsing after each read keeps the buffer small: when turns are left, less than one whole
        // message remains in it.
        parse(budget);
    }
    if (m_broken || budget > 0)
        return;
    // Out of turns: what is read waits in the buffer, the rest in the socket.
    m_readNotifier->setEnabled(false);
    // One queued call at a time. It has the link as its context, so Qt drops it if the link is
    // deleted first.
    if (!m_resumeQueued) {
        m_resumeQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_broken)
                    return;
                m_readNotifier->setEnabled(true);
                readable();
            },
            Qt::QueuedConnection);
    }
}

void VirtualCamLink::parse(int &budget)
{
    using namespace VirtualCamProtocol;
    qsizetype pos = 0;
    while (!m_broken && budget > 0 && m_in.size() - pos >= headerSize) {
        const HeaderResult header = parseHeader(m_in.constData() + pos, m_in.size() - pos);
        if (!header.header) {
            breakLink(header.error);
            return;
        }
        const qsizetype total = headerSize + qsizetype(header.header->length);
        // The rest hasn't arrived yet. The header stays in the buffer and is parsed again after
        // the next read.
        if (m_in.size() - pos < total)
            break;
        const qint64 start = m_inOffset + pos;
        const qint64 end = start + total;
        Message message;
        message.type = header.header->type;
        message.payload = m_in.mid(pos + headerSize, header.header->length);
        int descriptors = 0;
        // Offsets rise in order of arrival, so the front is the oldest. For a message of 20 bytes
        // at offset 100, end is 120: a descriptor at 119 belongs to it, one at 120 to the next.
        while (!m_fds.empty() && m_fds.front().offset < end) {
            ++descriptors;
            if (descriptors == 1 && carriesDescriptor(message.type))
                message.fd = std::move(m_fds.front().fd);
            m_fds.pop_front(); // any other descriptor closes here
        }
        // The count must match exactly: a ring message without its descriptor is as malformed as
        // another message with one.
        if (descriptors != (carriesDescriptor(message.type) ? 1 : 0)) {
            breakLink(
                QStringLiteral("message type %1 came with %2 descriptors").arg(quint16(message.type)).arg(descriptors));
            return;
        }
        pos += total;
        --budget;
        if (onMessage)
            onMessage(message);
    }
    if (m_broken)
        return;
    // Handed-on bytes are removed in one go, and the offset moves by as many, so the offsets in
    // m_fds still fit the buffer.
    m_in.remove(0, pos);
    m_inOffset += pos;
}

#include "moc_VirtualCamLink.cpp"
