#pragma once

#include "platform/base/SerialQueue.h"
#include "platform/camera/CameraHardware.h"

#include <QVideoFrame>

#include <memory>
#include <mutex>
#include <optional>

class QCamera;
class QMediaCaptureSession;
class QMediaDevices;
class QVideoSink;

// The cameras through Qt Multimedia (GStreamer on Linux).
//
// Threads: Qt's camera objects live on the main thread and start asynchronously,
// so startCapture runs there. The video sink hands frames over on whatever thread
// the backend uses; each is converted once, on the queue
// "ai.brightloom.kestro.capture", and passed to the frame handler there. A frame
// that arrives while the one before is still waiting replaces it.
class QtCameraHardware final : public CameraHardware
{
    Q_OBJECT

public:
    explicit QtCameraHardware(QObject *parent = nullptr);
    ~QtCameraHardware() override;

    QList<CameraDevice> devices() const override;
    QString defaultDeviceID() const override;
    // Linux asks no camera permission.
    bool accessAuthorized() const override { return true; }
    void requestAccess(std::function<void(bool granted)> answer) override;
    bool startCapture(const QString &deviceID, FrameHandler onFrame) override;

    // The sink the camera feeds; a test feeds its own frames through it.
    QVideoSink *videoSink() const;

    // Copies a frame into Format_ARGB32_Premultiplied; a null image when it can't.
    static QImage convert(const QVideoFrame &frame);

private:
    void ensureMedia() const;
    void frameArrived(const QVideoFrame &frame);
    void convertPending();

    // Made by ensureMedia(), on the main thread, when first needed.
    mutable QMediaDevices *m_mediaDevices = nullptr;
    mutable QMediaCaptureSession *m_session = nullptr;
    mutable QVideoSink *m_sink = nullptr;
    QCamera *m_camera = nullptr;

    std::mutex m_mutex; // guards the two below, for the copy alone
    std::optional<QVideoFrame> m_pending;
    std::shared_ptr<FrameHandler> m_handler;

    SerialQueue m_captureQueue{QStringLiteral("ai.brightloom.kestro.capture")};
};
