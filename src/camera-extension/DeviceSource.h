#pragma once

#include "platform/virtualcam/VirtualCamProtocol.h"

#include <QObject>
#include <QSet>

#include <atomic>

class Relay;

// The one camera device: its description and stream list (the source stream that
// viewers read first, the sink stream the app feeds second), the properties of
// the device and its streams, and the watched flag. Viewers are counted, socket
// viewers and loopback readers together: the flag is "1" while any watches, every
// start and stop still posts a notice with the current value, and the relay stops
// only when the last viewer leaves. Runs on the main thread.
class DeviceSource : public QObject
{
    Q_OBJECT

public:
    explicit DeviceSource(Relay &relay, QObject *parent = nullptr);

    static constexpr quint32 sourceIndex = 0;
    static constexpr quint32 sinkIndex = 1;

    static VirtualCamProtocol::DeviceInfo deviceInfo();
    // Only the properties asked for that the device has, in the order asked.
    VirtualCamProtocol::Properties deviceProperties(const QStringList &names) const;
    static VirtualCamProtocol::Properties streamProperties(quint32 stream, const QStringList &names);

    bool watching() const { return m_watching.load(); }
    int viewers() const { return int(m_viewers.size()) + m_loopbackReaders; }

    // A viewer (any client) starts or stops the source stream.
    void startSource(quintptr viewer);
    void stopSource(quintptr viewer);
    // Readers of the loopback device, as its client-usage events tell.
    void setLoopbackReaders(int readers);

signals:
    // The watched flag's notice, posted on every start and stop.
    void propertyChanged(const VirtualCamProtocol::Property &property);

private:
    void publishWatching();

    Relay &m_relay;
    QSet<quintptr> m_viewers;
    int m_loopbackReaders = 0;
    std::atomic<bool> m_watching = false;
};
