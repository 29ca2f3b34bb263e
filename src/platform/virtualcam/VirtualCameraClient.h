#pragma once

#include "platform/virtualcam/FrameRing.h"
#include "platform/virtualcam/VirtualCamera.h"

#include <QByteArray>
#include <QHash>

#include <memory>

// The virtual camera over the camera process's socket, without an event loop:
// the socket is non-blocking and every exchange waits at most `answerMs`, so a
// stalled camera never holds up the render thread for longer than that. The
// camera serves one device; it is device 1, its streams 1 and 2. Frames go
// through a sealed ring handed over once per connection; the camera's releases
// are read, without waiting, whenever the queue is looked at. A property the
// camera does not answer in time keeps the value last read on this connection.
class VirtualCameraClient final : public VirtualCamera
{
public:
    explicit VirtualCameraClient(QString socketPath, int answerMs = 100);
    ~VirtualCameraClient() override;

    QString socketPath() const override { return m_socketPath; }

    QList<quint32> devices() override;
    std::optional<QString> deviceUID(quint32 device) override;
    QList<quint32> streams(quint32 device) override;
    int openQueue(quint32 device, quint32 stream) override;
    int startStream(quint32 device, quint32 stream) override;
    void stopStream(quint32 device, quint32 stream) override;
    void closeQueue() override;
    int queueCount() override;
    int queueCapacity() override;
    int enqueue(const QImage &frame, const FrameFormat &format, quint64 timeNs,
                VirtualCamProtocol::Duration duration) override;
    uchar *nextSlot(const FrameFormat &format) override;
    const uchar *lastQueued() const override;
    bool hasProperty(quint32 device, const QString &name) override;
    std::optional<QString> property(quint32 device, const QString &name) override;

private:
    struct Reply
    {
        VirtualCamProtocol::Type type = VirtualCamProtocol::Type::Done;
        QByteArray payload;
    };

    bool ensureConnected();
    void drop();
    // Writes a whole message within the bound: 0 or the errno.
    int write(VirtualCamProtocol::Type type, const QByteArray &payload, int fd = -1);
    // Reads what has arrived, waiting at most until the deadline for a message
    // of the wanted type; releases are taken in on the way.
    std::optional<Reply> read(std::optional<VirtualCamProtocol::Type> wanted, qint64 deadlineMs);
    void takeReleases() { read(std::nullopt, 0); }

    QString m_socketPath;
    int m_answerMs;
    UniqueFd m_socket;
    QByteArray m_in;
    std::optional<VirtualCamProtocol::DeviceInfo> m_device;
    QHash<QString, std::optional<QString>> m_lastProperties;
    std::unique_ptr<FrameRing> m_ring;
    QList<bool> m_busy;
    // The slot of the frame queued last on this ring; -1 for none.
    qsizetype m_lastSlot = -1;
    quint64 m_sequence = 0;
};
