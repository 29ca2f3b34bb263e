#pragma once

#include "camera/FaceDetector.h"
#include "camera/FrameSink.h"
#include "platform/camera/CameraHardware.h"

#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <utility>

// Cameras a test plugs and unplugs; frames are fed by the test, on its thread.
class FakeCameraHardware final : public CameraHardware
{
    Q_OBJECT

public:
    QList<CameraDevice> list;
    QString defaultID;
    bool granted = true;
    bool opens = true;
    QStringList captures; // every device capture was started on
    FrameHandler handler;

    QList<CameraDevice> devices() const override { return list; }
    QString defaultDeviceID() const override { return defaultID; }
    bool accessAuthorized() const override { return granted; }
    void requestAccess(std::function<void(bool)> answer) override
    {
        QTimer::singleShot(0, this, [this, answer] { answer(granted); });
    }
    bool startCapture(const QString &deviceID, FrameHandler onFrame) override
    {
        captures.append(deviceID);
        handler = std::move(onFrame);
        return opens;
    }

    void feed(const QImage &frame)
    {
        if (handler)
            handler(frame);
    }
    void plug(const QList<CameraDevice> &devices)
    {
        list = devices;
        emit devicesChanged();
    }
};

// Answers the faces the test scripts, and can hold a pass until the test lets go.
class ScriptedFaceDetector final : public FaceDetector
{
public:
    QList<QRectF> detect(const QImage &) override
    {
        std::unique_lock lock(mutex);
        ++calls;
        ++running;
        maxRunning = std::max(maxRunning, running);
        wake.wait(lock, [this] { return !holding; });
        --running;
        return faces;
    }

    void setFaces(const QList<QRectF> &list)
    {
        std::lock_guard lock(mutex);
        faces = list;
    }
    void hold()
    {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        wake.notify_all();
    }
    int callCount()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::condition_variable wake;
    QList<QRectF> faces;
    bool holding = false;
    int calls = 0;
    int running = 0;
    int maxRunning = 0;
};

// Records what the compositor sends; keeps the last frame, or every frame when
// asked (which keeps their buffers busy, as a slow virtual camera would). When
// slotted, it has two slots of memory as the virtual camera has, copies a frame
// drawn elsewhere into the one after the last frame sent, and lends that one
// for drawing in place while it lends.
class RecordingFrameSink final : public FrameSink
{
public:
    void send(const QImage &frame) override
    {
        ++sent;
        lastPixels = frame.constBits();
        if (keepAll)
            kept.append(frame);
        last = frame.copy();
        if (slotted) {
            QImage &slot = lent[next];
            if (frame.constBits() == slot.constBits())
                ++inPlace;
            else
                slot = frame.copy();
            lastSlot = int(next);
            next ^= 1;
        }
    }
    QImage drawTarget(const QSize &size) override
    {
        if (!slotted || !lends || size != lent[next].size())
            return {};
        // Over the slot's memory, as the virtual camera's own picture of it is.
        QImage &slot = lent[next];
        return QImage(slot.bits(), slot.width(), slot.height(), slot.bytesPerLine(), slot.format());
    }
    QImage lastSent() const override
    {
        if (!slotted || lastSlot < 0)
            return {};
        const QImage &slot = lent[size_t(lastSlot)];
        return QImage(slot.constBits(), slot.width(), slot.height(), slot.bytesPerLine(), slot.format());
    }
    bool keepLinked() override
    {
        ++upkeeps;
        return connected;
    }
    double retryIn() const override { return retryWait; }
    void retryNow() override { ++retries; }
    bool linked() const override { return isLinked; }
    QString status() const override { return statusText; }
    std::optional<bool> readWatching() override
    {
        ++watchReads;
        return watching;
    }

    int sent = 0;
    int upkeeps = 0;
    double retryWait = 1.0; // seconds until the sink's next attempt
    int retries = 0;        // change notices passed on
    bool keepAll = false;
    QList<QImage> kept;
    QImage last;
    const uchar *lastPixels = nullptr; // where the last frame sent was drawn
    bool slotted = false;
    bool lends = true;
    QImage lent[2] = {QImage(1280, 720, QImage::Format_ARGB32_Premultiplied),
                      QImage(1280, 720, QImage::Format_ARGB32_Premultiplied)};
    size_t next = 0;
    int lastSlot = -1;
    int inPlace = 0; // frames sent that were drawn in the lent memory
    bool isLinked = false;
    bool connected = false; // the virtual camera's queue is open
    QString statusText;
    std::optional<bool> watching;
    int watchReads = 0;
};
