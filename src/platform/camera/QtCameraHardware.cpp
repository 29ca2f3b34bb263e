/*
 * Drives one camera at a time through a Qt capture session and turns its frames into images for a
 * handler. Starting a capture swaps the camera and the handler; the sink then parks each valid
 * frame in a single slot and queues a conversion, which empties the slot on the capture queue and
 * calls the handler there. The slot and the handler are the state shared between threads, and the
 * mutex is held only while they are moved or copied.
 */
#include "platform/camera/QtCameraHardware.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QTimer>
#include <QVideoSink>

#include <cmath>
#include <limits>

namespace {

// The format nearest 1280×720, preferring the higher frame rate on a tie.
QCameraFormat nearest720p(const QCameraDevice &device)
{
    // Stays null when the device lists no formats; startCapture then leaves the camera's format
    // alone.
    QCameraFormat best;
    double bestScore = std::numeric_limits<double>::infinity();
    for (const QCameraFormat &format : device.videoFormats()) {
        const QSize size = format.resolution();
        // The lowest score wins. 1280×720 scores -0.3 at 30 frames a second and -0.6 at 60, while
        // 1280×800 at 60 scores 79.4: a single pixel off weighs as much as 100 frames a second.
        const double score = std::abs(size.width() - 1280) + std::abs(size.height() - 720) - format.maxFrameRate() * 0.01;
        if (score < bestScore) {
            bestScore = score;
            best = format;
        }
    }
    return best;
}

} // namespace

QtCameraHardware::QtCameraHardware(QObject *parent) : CameraHardware(parent) {}

void QtCameraHardware::ensureMedia() const
{
    // Made on first use: Qt Multimedia loads GStreamer and its plugins, which
    // has no place before the window's first frame.
    if (m_sink)
        return;
    // The objects become children of this one, which deletes them; that and the connections need a
    // non-const pointer.
    auto *self = const_cast<QtCameraHardware *>(this);
    m_mediaDevices = new QMediaDevices(self);
    m_session = new QMediaCaptureSession(self);
    m_sink = new QVideoSink(self);
    m_session->setVideoSink(m_sink);
    connect(m_mediaDevices, &QMediaDevices::videoInputsChanged, self, &CameraHardware::devicesChanged);
    // Direct: the frame is only parked here; the work happens on the capture queue.
    connect(m_sink, &QVideoSink::videoFrameChanged, self, &QtCameraHardware::frameArrived, Qt::DirectConnection);
}

QVideoSink *QtCameraHardware::videoSink() const
{
    ensureMedia();
    return m_sink;
}

QtCameraHardware::~QtCameraHardware()
{
    // The sink is a child, deleted only after this class's own members are gone, so its frames
    // must stop coming here first.
    if (m_sink)
        disconnect(m_sink, nullptr, this, nullptr);
    if (m_camera)
        m_camera->stop();
    {
        std::lock_guard lock(m_mutex);
        // Without a handler, frameArrived parks nothing more and a conversion still queued returns
        // early.
        m_handler.reset();
        m_pending.reset();
    }
    // A conversion that copied the handler before the reset may still be running; this waits for
    // it to end.
    m_captureQueue.drain();
}

QList<CameraDevice> QtCameraHardware::devices() const
{
    ensureMedia(); // from the first look on, a camera plugged in or out is announced
    QList<CameraDevice> list;
    for (const QCameraDevice &device : QMediaDevices::videoInputs())
        list.append({QString::fromUtf8(device.id()), device.description()});
    return list;
}

QString QtCameraHardware::defaultDeviceID() const
{
    ensureMedia();
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    return device.isNull() ? QString() : QString::fromUtf8(device.id());
}

void QtCameraHardware::requestAccess(std::function<void(bool granted)> answer)
{
    // Answers from the event loop, never inside this call. With this object as the context, the
    // answer is dropped if the object goes first.
    QTimer::singleShot(0, this, [answer = std::move(answer)] { answer(true); });
}

bool QtCameraHardware::startCapture(const QString &deviceID, FrameHandler onFrame)
{
    ensureMedia();
    QCameraDevice chosen;
    for (const QCameraDevice &device : QMediaDevices::videoInputs()) {
        if (QString::fromUtf8(device.id()) == deviceID)
            chosen = device;
    }

    if (m_camera) {
        m_session->setCamera(nullptr);
        m_camera->stop();
        // Not deleted at once: captureFailed goes out from inside this camera's own signal, and a
        // receiver may start a new capture right there.
        m_camera->deleteLater();
        m_camera = nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        // Shared, because convertPending calls the handler outside the lock: a conversion under
        // way keeps the old one alive and may still pass it a frame.
        m_handler = std::make_shared<FrameHandler>(std::move(onFrame));
        m_pending.reset();
    }
    // By now an unknown id has ended the earlier capture too, so no camera is left running.
    if (chosen.isNull())
        return false;

    m_camera = new QCamera(chosen, this);
    if (const QCameraFormat format = nearest720p(chosen); !format.isNull())
        m_camera->setCameraFormat(format);
    connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error error) {
        if (error != QCamera::NoError)
            emit captureFailed();
    });
    m_session->setCamera(m_camera);
    m_camera->start();
    // True means only that no error has shown yet; a later one is told through captureFailed.
    return m_camera->error() == QCamera::NoError;
}

void QtCameraHardware::frameArrived(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return;
    bool queued = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_handler)
            return;
        // A frame still in the slot has a job coming for it, so no second one is queued. If A, B
        // and C arrive before that job runs, only C is converted.
        queued = m_pending.has_value();
        m_pending = frame;
    }
    if (!queued)
        m_captureQueue.async([this] { convertPending(); });
}

void QtCameraHardware::convertPending()
{
    std::optional<QVideoFrame> frame;
    std::shared_ptr<FrameHandler> handler;
    {
        std::lock_guard lock(m_mutex);
        frame.swap(m_pending);
        handler = m_handler;
    }
    if (!frame || !handler || !*handler)
        return;
    const QImage image = convert(*frame);
    if (!image.isNull())
        (*handler)(image);
}

QImage QtCameraHardware::convert(const QVideoFrame &source)
{
    QVideoFrame frame(source);
    const auto pixelFormat = frame.pixelFormat();
    const bool bgra = pixelFormat == QVideoFrameFormat::Format_BGRA8888 ||
                      pixelFormat == QVideoFrameFormat::Format_BGRA8888_Premultiplied ||
                      pixelFormat == QVideoFrameFormat::Format_BGRX8888;
    if (bgra && frame.map(QVideoFrame::ReadOnly)) {
        // BGRA in memory is QImage's ARGB32 on a little-endian machine.
        const QImage::Format format = pixelFormat == QVideoFrameFormat::Format_BGRA8888 ? QImage::Format_ARGB32
                                      : pixelFormat == QVideoFrameFormat::Format_BGRX8888
                                          ? QImage::Format_RGB32
                                          : QImage::Format_ARGB32_Premultiplied;
        const QImage view(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0), format);
        QImage copy = view.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The view borrows the mapped bytes, and converting to the format it already has merely
        // shares them. Without a deep copy the image would point at memory that unmapping gives
        // back.
        if (copy.constBits() == view.constBits())
            copy = view.copy();
        frame.unmap();
        return copy;
    }
    // Other formats, and frames that couldn't be mapped, go through Qt's own conversion; a null
    // image stays null.
    return frame.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

#include "moc_QtCameraHardware.cpp"
