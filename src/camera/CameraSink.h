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
//
// While unconnected, the camera is looked for at most once a second, also
// when a link made within that second has just broken. While no frames are
// made, keepLinked() backs off further: 1 s after the first attempt that
// failed, then 2, 4 and so on up to a minute, and a camera that starts is met
// at once through retryNow(), which the render loop calls when the socket's
// folder changes.
class CameraSink final : public FrameSink
{
public:
    // The video inputs the system lists, for recognising the camera by name;
    // called on the render thread, so it hands out a cached list.
    using VideoInputs = std::function<QList<CameraDevice>()>;

    CameraSink(std::unique_ptr<VirtualCamera> camera, Clock &clock, VideoInputs inputs = {});
    ~CameraSink() override;

    void send(const QImage &frame) override;
    QImage drawTarget(const QSize &size) override;
    QImage lastSent() const override;
    bool keepLinked() override;
    double retryIn() const override;
    void retryNow() override;
    QString watchedFolder() const override;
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
    // Connects unless connected, when more than `wait` seconds have passed since
    // the last attempt; answers whether connected.
    bool ensureConnected(double wait);
    // The wait after the attempts that failed in a row, while no frames are made.
    double backOff() const;
    // The wait between attempts while no frames are made: the back-off, and
    // never less than a second.
    double idleWait() const;

    std::unique_ptr<VirtualCamera> m_camera;
    Clock &m_clock;
    VideoInputs m_inputs;
    QString m_status;
    quint32 m_deviceID = 0;
    quint32 m_streamID = 0;
    bool m_queueOpen = false;
    std::optional<VirtualCamera::FrameFormat> m_description;
    // The format of the frame last queued on this connection.
    std::optional<VirtualCamera::FrameFormat> m_lastFormat;
    std::optional<double> m_lastAttempt; // uptime; none is the distant past
    int m_failedInARow = 0;
    int m_fullInARow = 0;
    int m_sent = 0;
};
