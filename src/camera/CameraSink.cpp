/*
 * Holds one connection to the virtual camera and passes finished frames over it. Both send() and
 * keepLinked() go through ensureConnected(), which calls connect() once the wait since the last
 * attempt is over. An open queue marks a live connection; disconnect() clears what belongs to it
 * but keeps the retry timing, so a broken link is not made again at once. drawTarget() and
 * lastSent() give access to the camera's own frame memory, and only while the queue is open.
 */
#include "camera/CameraSink.h"

#include "camera/CameraLog.h"
#include "core/KestroIDs.h"
#include "platform/base/Clock.h"
#include "platform/virtualcam/VirtualCamProtocol.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <ctime>

namespace {
// A camera that has not let go of a frame for about 3 s at 30 frames a second.
constexpr int fullLimit = 91;
constexpr double retryInterval = 1.0;
constexpr double longestIdleWait = 60.0;
// Each sample lasts one frame at 30 a second.
constexpr VirtualCamProtocol::Duration sampleDuration{1, 30};

// Frame timestamps come from the monotonic clock, so they do not jump when the system time is set.
quint64 monotonicNs()
{
    timespec ts = {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return quint64(ts.tv_sec) * 1'000'000'000ull + quint64(ts.tv_nsec);
}

// The stride is the image's own, so row padding counts. The pixel format is not checked: a frame
// must already hold 32-bit BGRA pixels.
VirtualCamera::FrameFormat formatOf(const QImage &frame)
{
    return {quint32(frame.width()), quint32(frame.height()), quint32(frame.bytesPerLine()), VirtualCamProtocol::fourccBGRA};
}
} // namespace

CameraSink::CameraSink(std::unique_ptr<VirtualCamera> camera, Clock &clock, VideoInputs inputs)
    : m_camera(std::move(camera))
    , m_clock(clock)
    , m_inputs(std::move(inputs))
    , m_status(QStringLiteral("Looking for the Quillo camera"))
{
}

CameraSink::~CameraSink()
{
    disconnect();
}

// An open queue is not enough: this stays false until a frame has been queued on the current
// connection.
bool CameraSink::linked() const
{
    return m_queueOpen && m_sent > 0;
}

// A matching name only adds that input's id to the wanted set; the camera's devices are compared
// by id alone, and one without an id is passed over.
std::optional<quint32> CameraSink::findDevice(VirtualCamera &camera, const QList<CameraDevice> &inputs)
{
    QSet<QString> wanted{KestroIDs::uuidString(KestroIDs::cameraDevice())};
    const QSet<QString> names = KestroIDs::cameraNames();
    for (const CameraDevice &input : inputs) {
        if (names.contains(input.name))
            wanted.insert(input.id);
    }
    for (const quint32 device : camera.devices()) {
        const std::optional<QString> uid = camera.deviceUID(device);
        if (uid && wanted.contains(*uid))
            return device;
    }
    return std::nullopt;
}

// Expects no open queue, which ensureConnected() checks first. The fields are set only after every
// step has succeeded, so an early return counts as a failed attempt. Compositor::publishLink()
// searches the status for "old version", "refused" and "Could not", so rewording these texts
// changes which failures it reports.
void CameraSink::connect()
{
    const std::optional<quint32> device = findDevice(*m_camera, m_inputs ? m_inputs() : QList<CameraDevice>{});
    if (!device) {
        m_status = QStringLiteral("Quillo camera not found");
        return;
    }
    const QList<quint32> streams = m_camera->streams(*device);
    if (streams.size() < 2) {
        m_status = QStringLiteral("The installed Quillo camera is an old version. Restart the computer or reinstall.");
        qCCritical(lcSink, "camera has %lld streams, need 2", qlonglong(streams.size()));
        return;
    }
    const quint32 stream = streams.at(1);
    if (const int code = m_camera->openQueue(*device, stream); code != 0) {
        m_status = QStringLiteral("Could not open the camera input (%1)").arg(code);
        qCCritical(lcSink, "open frame ring %d", code);
        return;
    }
    if (const int code = m_camera->startStream(*device, stream); code != 0) {
        m_status = QStringLiteral("The camera refused Quillo's input (%1)").arg(code);
        qCCritical(lcSink, "start stream %d", code);
        // m_queueOpen is still false here, so a later disconnect() would not close this queue.
        m_camera->closeQueue();
        return;
    }
    m_deviceID = *device;
    m_streamID = stream;
    m_queueOpen = true;
    m_status = QStringLiteral("Connected to the Quillo camera");
    qCInfo(lcSink, "connected to camera input, queue capacity %d", m_camera->queueCapacity());
}

// Undoes connect() in reverse: the stream stops before its queue closes. Clearing m_sent makes
// linked() false until the next connection has taken a frame.
void CameraSink::disconnect()
{
    if (m_queueOpen && m_deviceID != 0)
        m_camera->stopStream(m_deviceID, m_streamID);
    if (m_queueOpen)
        m_camera->closeQueue();
    m_queueOpen = false;
    m_deviceID = 0;
    m_streamID = 0;
    m_fullInARow = 0;
    m_sent = 0;
    m_lastFormat.reset();
}

bool CameraSink::ensureConnected(double wait)
{
    if (m_queueOpen)
        return true;
    const double now = m_clock.uptime();
    // A wait of 0 always tries; otherwise an attempt exactly `wait` seconds old is still too
    // recent.
    if (m_lastAttempt && wait > 0 && now - *m_lastAttempt <= wait)
        return false;
    m_lastAttempt = now;
    connect();
    // The cap of 16 keeps the shift in backOff() within an int, at most 1 << 15.
    m_failedInARow = m_queueOpen ? 0 : std::min(m_failedInARow + 1, 16);
    return m_queueOpen;
}

// Six failures give 32 s; seven would give 64 s, which is cut to 60.
double CameraSink::backOff() const
{
    if (m_failedInARow <= 0)
        return 0;
    return std::min(retryInterval * double(1 << (m_failedInARow - 1)), longestIdleWait);
}

double CameraSink::idleWait() const
{
    // Never sooner than a frame would try: a link that broke within a second of
    // being made, on a camera that takes it and then fails every frame, would
    // otherwise be made again with the very next turn of the loop.
    return std::max(retryInterval, backOff());
}

bool CameraSink::keepLinked()
{
    return ensureConnected(idleWait());
}

// After two failures, the last at uptime 100, the wait is 2 s, so at 100.5 this gives 1.5.
double CameraSink::retryIn() const
{
    if (m_queueOpen || !m_lastAttempt)
        return 0;
    return std::max(0.0, *m_lastAttempt + idleWait() - m_clock.uptime());
}

void CameraSink::retryNow()
{
    // Without a last attempt the next ensureConnected() tries at once; the cleared count starts
    // later waits from a second again.
    m_lastAttempt.reset();
    m_failedInARow = 0;
}

QString CameraSink::watchedFolder() const
{
    const QString socket = m_camera->socketPath();
    return socket.isEmpty() ? QString() : QFileInfo(socket).path();
}

void CameraSink::send(const QImage &frame)
{
    if (!ensureConnected(retryInterval))
        return;
    // A camera that went away leaves no queue at all (capacity 0), which is no
    // full queue to wait out: the enqueue below fails and the link is dropped at once.
    const int count = m_camera->queueCount();
    const int capacity = m_camera->queueCapacity();
    if (capacity > 0 && count >= capacity) {
        if (++m_fullInARow >= fullLimit) {
            qCCritical(lcSink, "camera stopped taking frames, reconnecting");
            disconnect();
            m_status = QStringLiteral("Reconnecting to the Quillo camera");
        }
        // The frame is dropped, not kept for later; one that finds room resets the count.
        return;
    }
    m_fullInARow = 0;
    if (!m_description || *m_description != formatOf(frame))
        m_description = formatOf(frame);
    if (const int code = m_camera->enqueue(frame, *m_description, monotonicNs(), sampleDuration); code != 0) {
        qCCritical(lcSink, "enqueue failed %d", code);
        disconnect();
        return;
    }
    // Set only after a successful enqueue, so lastSent() never describes a frame the queue
    // refused.
    m_lastFormat = m_description;
    if (++m_sent == 1) {
        qCInfo(lcSink, "first frame sent to camera");
        m_status = QStringLiteral("Sending to the Quillo camera");
    }
}

// The image wraps the slot without copying or owning it. Rows are packed: 1280 pixels give a
// stride of 5120 bytes.
QImage CameraSink::drawTarget(const QSize &size)
{
    if (!m_queueOpen || size.isEmpty())
        return {};
    const VirtualCamera::FrameFormat format{quint32(size.width()), quint32(size.height()), quint32(size.width()) * 4,
                                            VirtualCamProtocol::fourccBGRA};
    uchar *slot = m_camera->nextSlot(format);
    return slot ? QImage(slot, size.width(), size.height(), qsizetype(format.stride), QImage::Format_ARGB32_Premultiplied)
                : QImage();
}

QImage CameraSink::lastSent() const
{
    // m_lastFormat is used because m_description outlives a disconnect and may describe a frame
    // from an earlier connection.
    const uchar *slot = m_queueOpen && m_lastFormat ? m_camera->lastQueued() : nullptr;
    if (!slot)
        return {};
    return QImage(slot, int(m_lastFormat->width), int(m_lastFormat->height), qsizetype(m_lastFormat->stride),
                  QImage::Format_ARGB32_Premultiplied);
}

// Without a device the answer is a plain false; no value means the camera is connected but the
// property is absent or could not be read.
std::optional<bool> CameraSink::readWatching()
{
    if (m_deviceID == 0)
        return false;
    const QString name = VirtualCamProtocol::Names::watching;
    if (!m_camera->hasProperty(m_deviceID, name))
        return std::nullopt;
    const std::optional<QString> value = m_camera->property(m_deviceID, name);
    if (!value)
        return std::nullopt;
    return *value == QLatin1String("1");
}
