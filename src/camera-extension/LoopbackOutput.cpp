#include "camera-extension/LoopbackOutput.h"

#include "camera-extension/CameraLog.h"
#include "camera-extension/LoopbackReaders.h"
#include "camera-extension/Relay.h"
#include "camera-extension/Yuyv.h"
#include "core/KestroIDs.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int width = 1280;
constexpr int height = 720;
constexpr int keepFedMs = 200;
// As the relay's rule: the app's frame stands in for fresh while under 2 s old.
} // namespace

std::unique_ptr<LoopbackOutput> LoopbackOutput::open(const std::function<QImage()> &placeholder)
{
    const QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    for (const QString &node : nodes) {
        const QString path = QStringLiteral("/dev/") + node;
        UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid())
            continue;
        if (auto output = prepare(std::move(fd), path, true, placeholder))
            return output;
    }
    return nullptr;
}

std::unique_ptr<LoopbackOutput> LoopbackOutput::openAt(const QString &path, const std::function<QImage()> &placeholder)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        qCWarning(lcCamera, "loopback %s cannot be opened: %s", qUtf8Printable(path), std::strerror(errno));
        return nullptr;
    }
    return prepare(std::move(fd), path, false, placeholder);
}

std::unique_ptr<LoopbackOutput> LoopbackOutput::prepare(UniqueFd fd, const QString &path, bool checkName,
                                                        const std::function<QImage()> &placeholder)
{
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0)
        return nullptr;
    const bool standIn = S_ISREG(st.st_mode);
    if (!standIn) {
        v4l2_capability caps = {};
        if (::ioctl(fd.get(), VIDIOC_QUERYCAP, &caps) != 0)
            return nullptr;
        const QString card = QString::fromUtf8(
            reinterpret_cast<const char *>(caps.card),
            qsizetype(strnlen(reinterpret_cast<const char *>(caps.card), sizeof caps.card)));
        if (checkName && !KestroIDs::cameraNames().contains(card))
            return nullptr;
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
            return nullptr;
        }
    }
    qCInfo(lcCamera, "writing to loopback %s", qUtf8Printable(path));
    return std::unique_ptr<LoopbackOutput>(new LoopbackOutput(std::move(fd), path, standIn, placeholder()));
}

LoopbackOutput::LoopbackOutput(UniqueFd fd, QString path, bool standIn, const QImage &placeholder)
    : m_fd(std::move(fd))
    , m_path(std::move(path))
    , m_standIn(standIn)
    , m_yuyv(width * height * 2, Qt::Uninitialized)
    , m_placeholder(placeholder)
{
    m_readers = new LoopbackReaders(m_fd.get(), m_path, this);
    connect(m_readers, &LoopbackReaders::readersChanged, this, &LoopbackOutput::readersChanged);
    m_keepFed.setTimerType(Qt::PreciseTimer);
    m_keepFed.setInterval(keepFedMs);
    connect(&m_keepFed, &QTimer::timeout, this, &LoopbackOutput::keepFed);
    write(m_placeholder);
}

LoopbackOutput::~LoopbackOutput() = default;

int LoopbackOutput::readers() const
{
    return m_readers->readers();
}

void LoopbackOutput::write(const QImage &frame)
{
    if (frame.isNull())
        return;
    convert(frame);
    writeCurrent();
}

void LoopbackOutput::setLatest(const QImage &frame)
{
    if (frame.isNull())
        return;
    m_latest = frame;
    m_latestAt = Relay::monotonicNs();
    // The app's first frame takes the placeholder's place at once, not at the
    // next keep-alive: a reader opening in between would see the placeholder.
    if (!m_placeholder.isNull() && m_shownKey == m_placeholder.cacheKey())
        write(m_latest);
}

void LoopbackOutput::convert(const QImage &frame)
{
    if (frame.cacheKey() == m_shownKey)
        return;
    QImage image = frame;
    if (image.width() != width || image.height() != height)
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32 &&
        image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Yuyv::convert(image.constBits(), width, height, image.bytesPerLine(), reinterpret_cast<uchar *>(m_yuyv.data()));
    m_shownKey = frame.cacheKey();
}

void LoopbackOutput::keepFed()
{
    // Only while the relay writes nothing: nobody reads, or the relay is between
    // frames. The app's frame keeps its place while fresh.
    if (!m_latest.isNull() && Relay::monotonicNs() - m_latestAt <= Relay::freshNs)
        convert(m_latest);
    else if (!m_placeholder.isNull())
        convert(m_placeholder);
    writeCurrent();
}

void LoopbackOutput::writeCurrent()
{
    m_keepFed.start(); // the next keep-alive is 200 ms after this write
    const ssize_t written = m_standIn ? ::pwrite(m_fd.get(), m_yuyv.constData(), size_t(m_yuyv.size()), 0)
                                      : ::write(m_fd.get(), m_yuyv.constData(), size_t(m_yuyv.size()));
    if (written < 0 && errno != EAGAIN)
        qCDebug(lcCamera, "loopback write: %s", std::strerror(errno));
}

#include "moc_LoopbackOutput.cpp"
