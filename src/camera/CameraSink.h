#pragma once

#include "camera/FrameSink.h"
#include "platform/camera/CameraHardware.h"
#include "platform/virtualcam/VirtualCamera.h"

#include <functional>
#include <memory>
#include <optional>

class Clock;

// The app's side of the virtual camera: finds the device, opens and starts its
// sink stream, queues every finished frame on it, reconnects when the link
// breaks and reads whether a call app watches the camera. Used only from the
// compositor's render thread, so its fields need no lock.
class CameraSink final : public FrameSink
{
public:
    // The video inputs the system lists, for recognising the camera by name;
    // called on the render thread, so it hands out a cached list.
    using VideoInputs = std::function<QList<CameraDevice>()>;

    CameraSink(std::unique_ptr<VirtualCamera> camera, Clock &clock, VideoInputs inputs = {});
    ~CameraSink() override;

    void send(const QImage &frame) override;
    bool keepLinked() override;
    bool linked() const override;
    QString status() const override { return m_status; }
    std::optional<bool> readWatching() override;

    void connect();
    void disconnect();

    // The virtual camera's device: the first listed whose id is the camera's
    // own, or that of a video input named like it. Touches no sink; any thread.
    static std::optional<quint32> findDevice(VirtualCamera &camera, const QList<CameraDevice> &inputs);
    // For setup's installer: whether the virtual camera is there.
    static std::optional<quint32> installedDevice(VirtualCamera &camera, const QList<CameraDevice> &inputs)
    {
        return findDevice(camera, inputs);
    }

private:
    // Connects unless connected, at most once a second; answers whether connected.
    bool ensureConnected();

    std::unique_ptr<VirtualCamera> m_camera;
    Clock &m_clock;
    VideoInputs m_inputs;
    QString m_status;
    quint32 m_deviceID = 0;
    quint32 m_streamID = 0;
    bool m_queueOpen = false;
    std::optional<VirtualCamera::FrameFormat> m_description;
    std::optional<double> m_lastAttempt; // uptime; none is the distant past
    int m_fullInARow = 0;
    int m_sent = 0;
};
