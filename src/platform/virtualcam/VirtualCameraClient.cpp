/*
 * Speaks the camera protocol as a client over one socket, opened on demand by the first message
 * sent. Requests go out through write(), and read() collects the answers; while it looks for one
 * it also takes in slot releases, so the record of busy slots follows whatever the camera has
 * sent. The order is devices(), then openQueue(), which shares a ring of frame slots, then
 * startStream() and enqueue(). Connection, ring, busy slots, device and cached properties live and
 * die together: any broken exchange ends in drop(), and the sequence starts again from devices().
 */
#include "platform/virtualcam/VirtualCameraClient.h"

#include "platform/virtualcam/VirtualCamLink.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

using namespace VirtualCamProtocol;

namespace {
// The device answer describes a single device, so its id is fixed; it is non-zero as the interface
// asks.
constexpr quint32 ownDevice = 1;

// Milliseconds since the first call, so values mean something only when compared with each other.
qint64 nowMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}
} // namespace

VirtualCameraClient::VirtualCameraClient(QString socketPath, int answerMs)
    : m_socketPath(std::move(socketPath)), m_answerMs(answerMs)
{
}

VirtualCameraClient::~VirtualCameraClient() = default;

bool VirtualCameraClient::ensureConnected()
{
    if (!m_socket.valid()) {
        // Bytes left from an earlier connection would be taken for the start of the new one's
        // first header.
        m_in.clear();
        m_socket = VirtualCamLink::connectTo(m_socketPath);
    }
    return m_socket.valid();
}

// Forgets all that belongs to the connection. The device goes too, so openQueue() gives ENODEV
// until devices() has succeeded again.
void VirtualCameraClient::drop()
{
    m_socket.reset();
    m_in.clear();
    m_ring.reset();
    m_busy.clear();
    m_lastSlot = -1;
    m_device.reset();
    m_lastProperties.clear();
}

// Sends one whole message, connecting first if needed, and gives 0 or an errno. A full socket is
// waited on for at most m_answerMs in total, however many pieces the message goes out in.
int VirtualCameraClient::write(Type type, const QByteArray &payload, int fd)
{
    const std::optional<QByteArray> message = encode(type, payload);
    if (!message)
        return EMSGSIZE; // the camera would hang up on it
    if (!ensureConnected())
        return ENOTCONN;
    const QByteArray &bytes = *message;
    const qint64 deadline = nowMs() + m_answerMs;
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        iovec iov{const_cast<char *>(bytes.constData() + sent), size_t(bytes.size() - sent)};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor rides with the first piece only; attaching it again after a partial send
        // would hand over a second copy.
        if (fd >= 0 && sent == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the app.
        const ssize_t n = ::sendmsg(m_socket.get(), &msg, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += n;
            continue;
        }
        // Kept at once, because the calls below may overwrite errno before it is returned.
        const int error = errno;
        if (error == EINTR)
            continue;
        const qint64 left = deadline - nowMs();
        if ((error == EAGAIN || error == EWOULDBLOCK) && left > 0) {
            pollfd p{m_socket.get(), POLLOUT, 0};
            ::poll(&p, 1, int(left));
            continue;
        }
        // A message cut short leaves the stream unreadable for the camera.
        drop();
        return error == EAGAIN || error == EWOULDBLOCK ? ETIMEDOUT : error;
    }
    return 0;
}

// Takes messages off the stream until one of the wanted type arrives, discarding others after
// noting any release. Without a wanted type it handles what is already there and returns without
// waiting. `deadlineMs` is a span from now, not a point in time.
std::optional<VirtualCameraClient::Reply> VirtualCameraClient::read(std::optional<Type> wanted, qint64 deadlineMs)
{
    const qint64 deadline = nowMs() + deadlineMs;
    while (m_socket.valid()) {
        // Whole messages first.
        while (m_in.size() >= headerSize) {
            const HeaderResult header = parseHeader(m_in.constData(), m_in.size());
            if (!header.header) {
                drop();
                return std::nullopt;
            }
            // With a length of 20 the message is 32 bytes; if 30 have come, they stay in m_in,
            // across calls if need be, until the rest follows.
            const qsizetype total = headerSize + qsizetype(header.header->length);
            if (m_in.size() < total)
                break;
            Reply reply{header.header->type, m_in.mid(headerSize, total - headerSize)};
            m_in.remove(0, total);
            if (reply.type == Type::SinkReleased) {
                // The slot number comes from the other process, so it is checked against the
                // ring's size before it is used as an index.
                if (const auto released = readReleased(reply.payload); released && released->slot < quint32(m_busy.size()))
                    m_busy[released->slot] = false;
            }
            if (wanted && reply.type == *wanted)
                return reply;
        }
        char buffer[4096];
        const ssize_t n = ::recv(m_socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_in.append(buffer, n);
            continue;
        }
        // Zero bytes is an orderly close; errors other than "nothing yet" or an interruption end
        // the connection as well.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop(); // the camera hung up
            return std::nullopt;
        }
        if (errno == EINTR)
            continue;
        const qint64 left = deadline - nowMs();
        if (!wanted || left <= 0)
            return std::nullopt;
        pollfd p{m_socket.get(), POLLIN, 0};
        ::poll(&p, 1, int(left));
    }
    return std::nullopt;
}

QList<quint32> VirtualCameraClient::devices()
{
    // Cleared first, so a failed query leaves no old device for the other calls to work with.
    m_device.reset();
    if (write(Type::ListDevice, {}) != 0)
        return {};
    const auto reply = read(Type::DeviceList, m_answerMs);
    if (!reply)
        return {};
    m_device = readDeviceInfo(reply->payload);
    if (!m_device)
        return {};
    return {ownDevice};
}

std::optional<QString> VirtualCameraClient::deviceUID(quint32 device)
{
    if (device != ownDevice || !m_device)
        return std::nullopt;
    return m_device->id;
}

QList<quint32> VirtualCameraClient::streams(quint32 device)
{
    QList<quint32> ids;
    if (device == ownDevice && m_device) {
        // Ids are the index plus one, which keeps zero out; openQueue() takes the one off again
        // for the wire.
        for (qsizetype i = 0; i < m_device->streams.size(); ++i)
            ids.append(quint32(i + 1));
    }
    return ids;
}

int VirtualCameraClient::openQueue(quint32 device, quint32 stream)
{
    if (device != ownDevice || !m_device || stream < 1 || stream > quint32(m_device->streams.size()))
        return ENODEV;
    // The ring has as many slots as the sink's queue takes.
    quint32 slotCount = sinkQueueSize;
    if (write(Type::GetStreamProperties, payload(Query{stream - 1, {Names::queueSize}})) == 0) {
        if (const auto reply = read(Type::StreamProperties, m_answerMs)) {
            if (const auto properties = readProperties(reply->payload)) {
                const Value *size = find(*properties, Names::queueSize);
                // Only 1 up to sinkQueueSize is accepted: an answer of 1 gives one slot, while 0,
                // 3 or no answer keeps the default of 2.
                if (size && std::holds_alternative<qint64>(*size) && std::get<qint64>(*size) > 0 &&
                    std::get<qint64>(*size) <= qint64(sinkQueueSize))
                    slotCount = quint32(std::get<qint64>(*size));
            }
        }
    }
    QString error;
    // Slots have the largest size allowed, 4096 x 4096 x 4 = 67,108,864 bytes, so a change of
    // frame format needs no new ring.
    auto ring = FrameRing::create(RingInfo{slotCount, maxSlotSize}, &error);
    if (!ring)
        return errno != 0 ? errno : ENOMEM;
    if (const int code = write(Type::SinkRing, payload(ring->info()), ring->fd()); code != 0)
        return code;
    // Adopted once the descriptor has been sent. The ring keeps its own descriptor, as the kernel
    // gives the receiver a duplicate.
    m_ring = std::move(ring);
    m_busy = QList<bool>(qsizetype(slotCount), false);
    m_lastSlot = -1;
    return 0;
}

int VirtualCameraClient::startStream(quint32, quint32)
{
    if (const int code = write(Type::StartSink, {}); code != 0)
        return code;
    for (;;) {
        const auto reply = read(Type::Done, m_answerMs);
        if (!reply)
            return ETIMEDOUT;
        const auto done = readDone(reply->payload);
        // A Done for another request, such as an earlier StopSink, is passed over.
        if (done && done->request == quint16(Type::StartSink))
            return done->code;
    }
}

// Does not wait for the answer; a later read() discards it.
void VirtualCameraClient::stopStream(quint32, quint32)
{
    write(Type::StopSink, {});
}

void VirtualCameraClient::closeQueue()
{
    // A new connection for the next attempt leaves nothing of this one behind.
    drop();
}

int VirtualCameraClient::queueCount()
{
    takeReleases();
    return int(m_busy.count(true));
}

int VirtualCameraClient::queueCapacity()
{
    return int(m_busy.size());
}

int VirtualCameraClient::enqueue(const QImage &frame, const FrameFormat &format, quint64 timeNs, Duration duration)
{
    if (!m_ring || !m_socket.valid())
        return ENOTCONN;
    // Widened to 64 bits so the product cannot wrap: 7680 x 1080 is 8,294,400 bytes. The frame
    // must also have enough rows and bytes per row, since the copy below reads a full stride from
    // each.
    if (quint64(format.stride) * format.height > m_ring->info().slotSize || frame.height() < int(format.height) ||
        frame.bytesPerLine() < qsizetype(format.stride))
        return EMSGSIZE;
    // A frame drawn in a free slot is queued there; any other is copied into
    // the first free one.
    qsizetype slot = -1;
    for (qsizetype i = 0; i < m_busy.size() && slot < 0; ++i) {
        // The same address and stride mean the frame was drawn into memory from nextSlot(), so its
        // pixels are already in place.
        if (!m_busy[i] && m_ring->slot(quint32(i)) == frame.constBits() && frame.bytesPerLine() == format.stride)
            slot = i;
    }
    if (slot < 0) {
        slot = m_busy.indexOf(false);
        if (slot < 0)
            return EAGAIN;
        uchar *target = m_ring->slot(quint32(slot));
        for (quint32 y = 0; y < format.height; ++y)
            std::memcpy(target + quint64(y) * format.stride, frame.constScanLine(int(y)), format.stride);
    }
    const Frame header{
        quint32(slot), format.width, format.height, format.stride, format.fourcc, ++m_sequence, timeNs, 0, duration};
    if (const int code = write(Type::SinkFrame, payload(header)); code != 0)
        return code;
    // Marked after the send: a failed one may have dropped the connection and emptied this list.
    // write() reads nothing, so the slot's release cannot be handled before the mark is set.
    m_busy[slot] = true;
    m_lastSlot = slot;
    return 0;
}

// Does not reserve the slot: it stays free until enqueue() sends it, so asking twice may give the
// same memory.
uchar *VirtualCameraClient::nextSlot(const FrameFormat &format)
{
    if (!m_ring || !m_socket.valid() || quint64(format.stride) * format.height > m_ring->info().slotSize)
        return nullptr;
    // A camera that hung up is found here and leaves no ring.
    takeReleases();
    const qsizetype slot = m_ring ? m_busy.indexOf(false) : -1;
    return slot < 0 ? nullptr : m_ring->slot(quint32(slot));
}

const uchar *VirtualCameraClient::lastQueued() const
{
    return m_ring && m_lastSlot >= 0 ? m_ring->slot(quint32(m_lastSlot)) : nullptr;
}

// Asks the camera for one property and keeps the answer for property(), which sends nothing
// itself. Call this first, with the same name.
bool VirtualCameraClient::hasProperty(quint32 device, const QString &name)
{
    if (device != ownDevice)
        return false;
    // An answer that came after its request had given up is no answer to this one.
    takeReleases();
    if (write(Type::GetDeviceProperties, payload(Query{0, {name}})) != 0) {
        m_lastProperties.clear();
        return false;
    }
    const auto reply = read(Type::DeviceProperties, m_answerMs);
    if (!reply) {
        // A camera that is slow to answer has not changed its mind: the last
        // answer on this connection stands, so one late reply turns nothing off.
        return m_socket.valid() && m_lastProperties.contains(name);
    }
    m_lastProperties.clear();
    const auto properties = readProperties(reply->payload);
    if (!properties)
        return false;
    const Value *value = find(*properties, name);
    if (!value)
        return false;
    // A value that isn't text is stored as empty: the property counts as present, but property()
    // gives nothing for it.
    m_lastProperties.insert(
        name, std::holds_alternative<QString>(*value) ? std::optional<QString>(std::get<QString>(*value)) : std::nullopt);
    return true;
}

std::optional<QString> VirtualCameraClient::property(quint32, const QString &name)
{
    return m_lastProperties.value(name);
}
