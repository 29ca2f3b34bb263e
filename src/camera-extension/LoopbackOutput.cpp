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
// The interval the relay writes at, told to readers through the device.
constexpr quint32 frameNumerator = 1;
constexpr quint32 frameDenominator = 30;

UniqueFd openNode(const QString &path)
{
    return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

quint32 videoCaps(const v4l2_capability &caps)
{
    const quint32 offered = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return offered & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT);
}

QString fourcc(quint32 code)
{
    QString text;
    for (int i = 0; i < 4; ++i)
        text += QLatin1Char(char((code >> (8 * i)) & 0xff));
    return text;
}

// A device that offers neither capture nor output was left so by a program that
// wrote without ever starting streaming: its close never counted as the
// writer's. The module makes an opener the writer on VIDIOC_STREAMON before it
// looks for buffers (which it has none of now, so the call fails), and the
// writer's close offers output again. Answers a descriptor of the node that
// offers output, or none.
UniqueFd takeBack(UniqueFd fd, const QString &path)
{
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    ::ioctl(fd.get(), VIDIOC_STREAMON, &type); // fails, and still makes this opener the writer
    fd.reset();
    UniqueFd again = openNode(path);
    v4l2_capability caps = {};
    if (!again.valid() || ::ioctl(again.get(), VIDIOC_QUERYCAP, &caps) != 0 || !(videoCaps(caps) & V4L2_CAP_VIDEO_OUTPUT))
        return {};
    return again;
}
} // namespace

QString LoopbackOutput::reloadCommand()
{
    return QStringLiteral("sudo modprobe -r v4l2loopback && sudo modprobe v4l2loopback card_label=Quillo "
                          "exclusive_caps=1");
}

LoopbackOutput::Found LoopbackOutput::open(const QString &folder, const std::function<QImage()> &placeholder)
{
    const QStringList nodes = QDir(folder).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    Found best;
    for (const QString &node : nodes) {
        const QString path = folder + QLatin1Char('/') + node;
        UniqueFd fd = openNode(path);
        if (!fd.valid())
            continue;
        Found found = prepare(std::move(fd), path, true, placeholder);
        if (found.output)
            return found;
        // A device named like the camera that refused it says why, unless another takes it.
        if (found.state != State::none && best.state == State::none)
            best = std::move(found);
    }
    return best;
}

LoopbackOutput::Found LoopbackOutput::openAt(const QString &path, const std::function<QImage()> &placeholder)
{
    UniqueFd fd = openNode(path);
    if (!fd.valid()) {
        qCWarning(lcCamera, "loopback %s cannot be opened: %s", qUtf8Printable(path), std::strerror(errno));
        return {};
    }
    return prepare(std::move(fd), path, false, placeholder);
}

LoopbackOutput::Found LoopbackOutput::prepare(UniqueFd fd, const QString &path, bool checkName,
                                              const std::function<QImage()> &placeholder)
{
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0)
        return {};
    Found found;
    found.path = path;
    v4l2_capability caps = {};
    const bool device = ::ioctl(fd.get(), VIDIOC_QUERYCAP, &caps) == 0;
    // A plain file answers no ioctl: a stand-in whose frames are written over
    // its start, where one is named; never one found among the devices.
    const bool standIn = !device && S_ISREG(st.st_mode) && !checkName;
    if (!device && !standIn)
        return {};
    if (device) {
        const QString card = QString::fromUtf8(
            reinterpret_cast<const char *>(caps.card),
            qsizetype(strnlen(reinterpret_cast<const char *>(caps.card), sizeof caps.card)));
        if (checkName && !KestroIDs::cameraNames().contains(card))
            return {};
        if (videoCaps(caps) == 0) {
            fd = takeBack(std::move(fd), path);
            if (!fd.valid()) {
                qCWarning(lcCamera,
                          "loopback %s offers neither capture nor output and can't be taken back; reload the "
                          "module with: %s",
                          qUtf8Printable(path), qUtf8Printable(reloadCommand()));
                found.state = State::stuck;
                return found;
            }
            qCInfo(lcCamera, "loopback %s was left without its writer's close: offered for output again",
                   qUtf8Printable(path));
        } else if (!(videoCaps(caps) & V4L2_CAP_VIDEO_OUTPUT)) {
            // Capture without output: another program is the writer. The module
            // would hand its format back and grant streaming to this opener as
            // well, and the readers would get both programs' frames in turn.
            qCWarning(lcCamera, "loopback %s is written by another program: not written until it closes",
                      qUtf8Printable(path));
            found.state = State::otherWriter;
            return found;
        }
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
            found.state = State::failed;
            return found;
        }
        // While a reader holds the format of a program that wrote before, the
        // module hands that back instead; frames of another size would reach
        // the readers garbled.
        const v4l2_pix_format &kept = format.fmt.pix;
        if (kept.width != quint32(width) || kept.height != quint32(height) || kept.pixelformat != V4L2_PIX_FMT_YUYV ||
            kept.bytesperline != quint32(width * 2)) {
            qCWarning(lcCamera, "loopback %s keeps %ux%u %s from another program: not written", qUtf8Printable(path),
                      kept.width, kept.height, qUtf8Printable(fourcc(kept.pixelformat)));
            found.state = State::otherFormat;
            return found;
        }
        // The module keeps the interval the last program set, whoever it was.
        v4l2_streamparm parm = {};
        parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        parm.parm.output.timeperframe = {frameNumerator, frameDenominator};
        if (::ioctl(fd.get(), VIDIOC_S_PARM, &parm) != 0)
            qCWarning(lcCamera, "loopback %s refused its frame interval: %s", qUtf8Printable(path), std::strerror(errno));
        else if (parm.parm.output.timeperframe.numerator * frameDenominator !=
                 parm.parm.output.timeperframe.denominator * frameNumerator)
            qCWarning(lcCamera, "loopback %s keeps a frame interval of %u/%u", qUtf8Printable(path),
                      parm.parm.output.timeperframe.numerator, parm.parm.output.timeperframe.denominator);
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        if (::ioctl(fd.get(), VIDIOC_STREAMON, &type) != 0)
            qCWarning(lcCamera, "loopback %s refused to stream: %s", qUtf8Printable(path), std::strerror(errno));
    }
    qCInfo(lcCamera, "writing to loopback %s", qUtf8Printable(path));
    found.state = State::writing;
    found.output.reset(new LoopbackOutput(std::move(fd), path, standIn, placeholder()));
    return found;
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
    if (m_lost)
        return;
    m_keepFed.start(); // the next keep-alive is 200 ms after this write
    const ssize_t written = m_standIn ? ::pwrite(m_fd.get(), m_yuyv.constData(), size_t(m_yuyv.size()), 0)
                                      : ::write(m_fd.get(), m_yuyv.constData(), size_t(m_yuyv.size()));
    if (written >= 0 || errno == EAGAIN)
        return;
    if (errno == ENODEV && !m_lost) {
        // Its module was unloaded under this process.
        qCWarning(lcCamera, "loopback %s is gone", qUtf8Printable(m_path));
        m_lost = true;
        m_keepFed.stop();
        emit lost();
        return;
    }
    qCDebug(lcCamera, "loopback write: %s", std::strerror(errno));
}

#include "moc_LoopbackOutput.cpp"
