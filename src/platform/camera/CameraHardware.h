#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// One capture device as the system lists it.
struct CameraDevice
{
    QString id;   // stable unique id
    QString name; // the name the presenter reads

    bool operator==(const CameraDevice &) const = default;
};

// The machine's cameras: which there are, which one is the default, whether the
// app may use them, and capture from one of them. Lives on the main thread; only
// the frame handler is called on another thread.
class CameraHardware : public QObject
{
    Q_OBJECT

public:
    // Gets each captured frame, already in Format_ARGB32_Premultiplied, on a
    // capture thread (never the main thread). Late frames are dropped, not queued.
    using FrameHandler = std::function<void(const QImage &frame)>;

    using QObject::QObject;

    virtual QList<CameraDevice> devices() const = 0;
    // The system's default camera, or an empty id when there is none.
    virtual QString defaultDeviceID() const = 0;

    virtual bool accessAuthorized() const = 0;
    // Asks for camera access; the answer comes later, on the main thread.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;

    // Captures from the device from now on, replacing any earlier capture, and
    // answers whether the device could be opened. Frames may start later.
    virtual bool startCapture(const QString &deviceID, FrameHandler onFrame) = 0;

signals:
    // A camera came or went.
    void devicesChanged();
    // The camera being captured failed after capture started.
    void captureFailed();
};
