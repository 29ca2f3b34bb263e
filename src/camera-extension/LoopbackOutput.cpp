#include "camera-extension/LoopbackOutput.h"

#include "camera-extension/CameraLog.h"
#include "camera-extension/Yuyv.h"
#include "core/KestroIDs.h"

#include <QDir>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
constexpr int width = 1280;
constexpr int height = 720;
// v4l2loopback 0.12's client-usage event, which carries the number of readers.
constexpr quint32 clientUsageEvent = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;
} // namespace

std::unique_ptr<LoopbackOutput> LoopbackOutput::open(const std::function<QImage()> &placeholder)
{
    const QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    for (const QString &node : nodes) {
        const QString path = QStringLiteral("/dev/") + node;
        UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid())
            continue;
        v4l2_capability caps = {};
        if (::ioctl(fd.get(), VIDIOC_QUERYCAP, &caps) != 0)
            continue;
        const QString card = QString::fromUtf8(
            reinterpret_cast<const char *>(caps.card),
            qsizetype(strnlen(reinterpret_cast<const char *>(caps.card), sizeof caps.card)));
        if (!KestroIDs::cameraNames().contains(card))
            continue;
        v4l2_format format = {};
        format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        format.fmt.pix.width = width;
        format.fmt.pix.height = height;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        format.fmt.pix.bytesperline = width * 2;
        format.fmt.pix.sizeimage = width * height * 2;
        format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
        format.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
        format.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
        if (::ioctl(fd.get(), VIDIOC_S_FMT, &format) != 0) {
            qCWarning(lcCamera, "loopback %s refused its format: %s", qUtf8Printable(path), std::strerror(errno));
            continue;
        }
        qCInfo(lcCamera, "writing to loopback %s", qUtf8Printable(path));
        return std::unique_ptr<LoopbackOutput>(new LoopbackOutput(std::move(fd), path, placeholder()));
    }
    return nullptr;
}

LoopbackOutput::LoopbackOutput(UniqueFd fd, QString path, const QImage &placeholder)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_yuyv(width * height * 2, Qt::Uninitialized)
{
    v4l2_event_subscription subscription = {};
    subscription.type = clientUsageEvent;
    if (::ioctl(m_fd.get(), VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0) {
        m_events = new QSocketNotifier(m_fd.get(), QSocketNotifier::Exception, this);
        connect(m_events, &QSocketNotifier::activated, this, &LoopbackOutput::readEvents);
    } else {
        qCWarning(lcCamera, "loopback %s does not report its readers: %s", qUtf8Printable(m_path), std::strerror(errno));
    }
    m_keepFed.setTimerType(Qt::PreciseTimer);
    m_keepFed.setInterval(200);
    connect(&m_keepFed, &QTimer::timeout, this, &LoopbackOutput::writeCurrent);
    write(placeholder);
}

LoopbackOutput::~LoopbackOutput() = default;

void LoopbackOutput::write(const QImage &frame)
{
    if (frame.isNull())
        return;
    QImage image = frame;
    if (image.width() != width || image.height() != height)
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32 &&
        image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Yuyv::convert(image.constBits(), width, height, image.bytesPerLine(), reinterpret_cast<uchar *>(m_yuyv.data()));
    writeCurrent();
}

void LoopbackOutput::writeCurrent()
{
    m_keepFed.start(); // the next keep-alive is 200 ms after this write
    if (::write(m_fd.get(), m_yuyv.constData(), size_t(m_yuyv.size())) < 0 && errno != EAGAIN)
        qCDebug(lcCamera, "loopback write: %s", std::strerror(errno));
}

void LoopbackOutput::readEvents()
{
    v4l2_event event = {};
    while (::ioctl(m_fd.get(), VIDIOC_DQEVENT, &event) == 0) {
        if (event.type != clientUsageEvent)
            continue;
        quint32 readers = 0;
        std::memcpy(&readers, event.u.data, sizeof readers);
        emit readersChanged(int(readers));
    }
}
