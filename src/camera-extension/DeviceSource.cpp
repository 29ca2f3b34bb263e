/*
 * Answers what the camera device and its two streams are, and turns viewers coming and going into
 * relay starts and stops. The descriptions and stream properties are fixed; of the device's
 * properties only the watched flag changes. Socket viewers and loopback readers enter by separate
 * paths but share one count, which decides when the relay stops. Each path updates its part of the
 * count first, then the relay, and publishes the flag last.
 */
#include "camera-extension/DeviceSource.h"

#include "camera-extension/CameraLog.h"
#include "camera-extension/Relay.h"
#include "core/KestroIDs.h"

using namespace VirtualCamProtocol;

namespace {
// 'virt': the virtual transport type.
constexpr qint64 transportVirtual = 0x76697274;
const Duration frameDuration{1, 30};
} // namespace

DeviceSource::DeviceSource(Relay &relay, QObject *parent) : QObject(parent), m_relay(relay) {}

DeviceInfo DeviceSource::deviceInfo()
{
    DeviceInfo info;
    info.id = KestroIDs::uuidString(KestroIDs::cameraDevice());
    info.legacyID = info.id;
    info.name = KestroIDs::appName();
    // One format on both streams: 32-bit BGRA at 1280×720, 1/30 s a frame.
    const StreamFormat format{fourccBGRA, 1280, 720, frameDuration};
    // The order matters: streamProperties() takes a stream by its place here, so the source must
    // stay at sourceIndex (0) and the sink at sinkIndex (1).
    info.streams = {
        {KestroIDs::uuidString(KestroIDs::sourceStream()), KestroIDs::appName(), Direction::Source, format},
        {KestroIDs::uuidString(KestroIDs::sinkStream()), QStringLiteral("%1 input").arg(KestroIDs::appName()),
         Direction::Sink, format},
    };
    info.provider = KestroIDs::appName();
    return info;
}

Properties DeviceSource::deviceProperties(const QStringList &names) const
{
    Properties answer;
    for (const QString &name : names) {
        if (name == Names::model)
            answer.append({name, KestroIDs::appName()});
        else if (name == Names::transport)
            answer.append({name, transportVirtual});
        else if (name == Names::suspended)
            answer.append({name, qint64(0)});
        else if (name == Names::watching)
            answer.append({name, m_watching.load() ? QStringLiteral("1") : QStringLiteral("0")});
    }
    return answer;
}

Properties DeviceSource::streamProperties(quint32 stream, const QStringList &names)
{
    Properties answer;
    if (stream > sinkIndex)
        return answer;
    // Queue and buffer properties belong to the sink alone; asked of the source, they are left out
    // of the answer like an unknown name.
    const bool sink = stream == sinkIndex;
    for (const QString &name : names) {
        if (name == Names::formatIndex)
            answer.append({name, qint64(0)});
        else if (name == Names::frameDuration)
            answer.append({name, frameDuration});
        else if (sink && name == Names::queueSize)
            answer.append({name, qint64(sinkQueueSize)});
        else if (sink && name == Names::buffersRequired)
            answer.append({name, qint64(sinkBuffersRequired)});
        else if (sink && (name == Names::underrunCount || name == Names::endOfData))
            answer.append({name, qint64(0)});
    }
    return answer;
}

void DeviceSource::startSource(quintptr viewer)
{
    qCInfo(lcCamera, "zoom stream start");
    // A set, so a viewer that starts twice counts once and a single stop removes it.
    m_viewers.insert(viewer);
    m_relay.start();
    publishWatching();
}

void DeviceSource::stopSource(quintptr viewer)
{
    qCInfo(lcCamera, "zoom stream stop");
    m_viewers.remove(viewer);
    if (viewers() == 0)
        m_relay.stop();
    publishWatching();
}

void DeviceSource::setLoopbackReaders(int readers)
{
    readers = std::max(readers, 0);
    if (readers == m_loopbackReaders)
        return;
    const bool starting = readers > m_loopbackReaders;
    if (starting) {
        qCInfo(lcCamera, "zoom stream start");
        m_loopbackReaders = readers;
        m_relay.start();
    } else {
        qCInfo(lcCamera, "zoom stream stop");
        // Stored before viewers() is asked, which adds it in: going from 2 readers to 0 with one
        // socket viewer left gives 1, and the relay runs on.
        m_loopbackReaders = readers;
        if (viewers() == 0)
            m_relay.stop();
    }
    publishWatching();
}

void DeviceSource::publishWatching()
{
    const bool watching = viewers() > 0;
    m_watching.store(watching);
    // Kept last because a listener can come back in here: a notice that fails to send drops its
    // client, and a dropped viewer calls stopSource().
    emit propertyChanged({Names::watching, watching ? QStringLiteral("1") : QStringLiteral("0")});
}

#include "moc_DeviceSource.cpp"
