// A stand-in for v4l2loopback 0.12.7 loaded with exclusive_caps: an LD_PRELOAD
// library that answers open, close, ioctl, read and write on the stand-in's
// nodes as the module's own functions do (v4l2loopback.c of Debian 12's
// v4l2loopback-dkms), together with the v4l2 core's check that refuses a
// format call while the device offers no video capability. Every other file is
// left to the C library.
//
// What is modelled: capabilities by ready_for_capture/ready_for_output, the
// output format and its buffers, the frame interval, the writer made only by
// VIDIOC_STREAMON on the output queue, the writer's close that offers output
// again, the last close that frees the buffers, and write()/read() of whole
// frames, from any opener: a second opener's STREAMON on the output queue makes
// it a writer beside the first, and its frames reach the readers as well.
// Streaming I/O (REQBUFS, QBUF, mmap), the controls and the timeout image are
// not: those ioctls answer ENOTTY.
//
// A process that ends without closing is closed for, as the kernel closes its
// files: the next call of any process finds its openers gone.
#include "support/loopback/LoopbackModuleState.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace LoopbackModule;

namespace {

constexpr int maxWidth = 8192;
constexpr int maxHeight = 8192;
constexpr int defaultWidth = 640;
constexpr int defaultHeight = 480;
// Buffer sizes are rounded up to a whole number of these, see format().
constexpr long pageSize = 4096;

struct Format
{
    uint32_t fourcc;
    // Bits per pixel averaged over all planes, so a 4:2:0 format counts 12: 8 for luma and 4 for
    // the two subsampled chroma parts.
    int depth;
    // Planar formats report the first plane's line length, one byte per pixel, instead of one
    // derived from depth.
    bool planar;
};

// A part of v4l2loopback_formats.h, in its order: formats[0] is BGR32.
constexpr Format formats[] = {
    {V4L2_PIX_FMT_BGR32, 32, false}, {V4L2_PIX_FMT_RGB32, 32, false},  {V4L2_PIX_FMT_BGR24, 24, false},
    {V4L2_PIX_FMT_RGB24, 24, false}, {V4L2_PIX_FMT_RGB565, 16, false}, {V4L2_PIX_FMT_YUYV, 16, false},
    {V4L2_PIX_FMT_UYVY, 16, false},  {V4L2_PIX_FMT_YVYU, 16, false},   {V4L2_PIX_FMT_GREY, 8, false},
    {V4L2_PIX_FMT_YUV420, 12, true}, {V4L2_PIX_FMT_YVU420, 12, true},  {V4L2_PIX_FMT_NV12, 12, true},
};

// Answers null for a format the table lacks; tryFmtOut() then falls back to formats[0].
const Format *formatByFourcc(uint32_t fourcc)
{
    for (const Format &format : formats) {
        if (format.fourcc == fourcc)
            return &format;
    }
    return nullptr;
}

// RTLD_NEXT starts the search after this library, so it finds the C library's function. Calling
// open, close, read or write by name would land in the wrappers at the end of the file and go
// through the device lookup again.
template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadFn = ssize_t (*)(int, void *, size_t);
using WriteFn = ssize_t (*)(int, const void *, size_t);

CloseFn realClose()
{
    static const CloseFn fn = real<CloseFn>("close");
    return fn;
}

// Without the variable the folder is empty, deviceOf() finds no device and each open goes straight
// to the C library.
std::string stateFolder()
{
    const char *folder = std::getenv("KESTRO_LOOPBACK_STATE");
    return folder ? folder : "";
}

// This process's openers, by descriptor: which device's state file.
std::mutex openersLock;
// A function-local static, so the map is built on first use: another library's start-up code may
// call open() before this library's own initialisers have run. Hold openersLock for as long as the
// map or an iterator into it is used.
std::map<int, std::string> &ownOpeners()
{
    static std::map<int, std::string> openers;
    return openers;
}

// One device's state, locked for the length of one call of the module.
class Locked
{
public:
    // flock() belongs to the open file description, and each Locked opens its own. It therefore
    // keeps out other threads of this process as well as other processes, and a second Locked on
    // the same file in one thread would wait for itself.
    explicit Locked(const std::string &stateFile)
    {
        static const OpenFn open = real<OpenFn>("open");
        m_fd = open(stateFile.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            return;
        ::flock(m_fd, LOCK_EX);
        // A short read or a wrong magic leaves m_ok false; the file is then neither reaped nor
        // written back.
        m_ok = ::pread(m_fd, &device, sizeof device, 0) == ssize_t(sizeof device) && device.magic == magic;
        // Swaps the six characters of ".state" for ".frame": "video3.state" gives "video3.frame".
        // deviceOf() hands out only names with that ending.
        m_frameFile = stateFile.substr(0, stateFile.size() - 6) + ".frame";
        if (m_ok)
            reap();
    }
    // Writes the whole struct back before the lock goes, so the next holder reads finished state.
    // Changes made by a call that then fails are stored too, since every return passes through
    // here.
    ~Locked()
    {
        if (m_fd < 0)
            return;
        if (m_ok)
            (void)::pwrite(m_fd, &device, sizeof device, 0);
        ::flock(m_fd, LOCK_UN);
        realClose()(m_fd);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

    bool ok() const { return m_ok; }
    const std::string &frameFile() const { return m_frameFile; }

    // The pid is part of the key because descriptor numbers repeat between processes. The pointer
    // leads into `device` and is good only while this Locked lives.
    Opener *opener(int fd)
    {
        for (Opener &each : device.openers) {
            if (each.pid == ::getpid() && each.fd == fd)
                return &each;
        }
        return nullptr;
    }

    void close(Opener &opener) { LoopbackModule::close(device, opener); }

    // allocate_buffers
    int allocateBuffers()
    {
        // bufferSize stays 0 until VIDIOC_S_FMT on the output queue sets it, so STREAMON or
        // write() on a device without a format ends here with EINVAL.
        if (device.bufferSize == 0)
            return -EINVAL;
        // Buffers that exist are kept when the size is unchanged. A new size is accepted only from
        // a sole opener, as others may be using the old buffers. Example: 614400-byte buffers give
        // an imageSize of 1228800; asking for 460800 with two openers answers EINVAL.
        if (device.imageSize != 0) {
            if (device.bufferSize * maxBuffers == device.imageSize)
                return 0;
            if (device.openCount != 1)
                return -EINVAL;
        }
        device.imageSize = device.bufferSize * maxBuffers;
        return 0;
    }

    // Meaningful only when ok() is true. The handlers change it in place and the destructor stores
    // it.
    Device device;

private:
    // The kernel closes the files of a process that ends.
    void reap()
    {
        // Runs in every successful construction, so openCount and the ready flags already leave
        // out ended processes when a handler looks at them. It takes openersLock while holding the
        // device lock; code that took them the other way round could deadlock.
        const std::lock_guard guard(openersLock);
        for (Opener &each : device.openers) {
            if (each.pid == 0)
                continue;
            // For this process the map decides, not /proc: during close() the descriptor is still
            // open there, yet its entry must go. Other processes' maps can't be seen, so theirs
            // are checked through /proc.
            const bool gone = each.pid == ::getpid() ? !ownOpeners().count(each.fd) : !holds(device, each);
            if (gone)
                close(each);
        }
    }

    int m_fd = -1;
    bool m_ok = false;
    std::string m_frameFile;
};

// The state file of the device whose node `path` is, or empty.
std::string deviceOf(const char *path)
{
    const std::string folder = stateFolder();
    if (folder.empty() || !path)
        return {};
    const char *base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    // The module's nodes are "video" and a number; the stand-in's own files are not.
    if (std::strncmp(base, "video", 5) != 0 || !base[5] || std::strspn(base + 5, "0123456789") != std::strlen(base + 5))
        return {};
    // The node is recognised by device and inode, and stat() follows symbolic links, so the path's
    // folder does not matter. The last path component must still look like "video3", which spares
    // other opens the folder scan.
    struct stat node = {};
    if (::stat(path, &node) != 0)
        return {};
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Seven characters is the shortest useful name: ".state" and at least one character before
        // it.
        if (name.size() < 7 || name.compare(name.size() - 6, 6, ".state") != 0)
            continue;
        const std::string file = folder + "/" + name;
        static const OpenFn open = real<OpenFn>("open");
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        Device device;
        const bool read = ::pread(fd, &device, sizeof device, 0) == ssize_t(sizeof device);
        realClose()(fd);
        if (read && device.magic == magic && device.nodeDev == node.st_dev && device.nodeIno == node.st_ino) {
            found = file;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Returns a copy made under the lock, so the caller can go on without it. Empty means the
// descriptor was not registered by opened() and belongs to the C library.
std::string deviceOf(int fd)
{
    const std::lock_guard guard(openersLock);
    const auto it = ownOpeners().find(fd);
    return it == ownOpeners().end() ? std::string() : it->second;
}

int fail(int error)
{
    errno = error;
    return -1;
}

// v4l2_loopback_open, after the C library opened the node.
int opened(int fd, const std::string &stateFile)
{
    // The C library's errno is still in place here and is passed on untouched.
    if (fd < 0)
        return fd;
    Locked state(stateFile);
    // With no usable state the node is handed out as the plain file it is, and later calls on it
    // are not intercepted.
    if (!state.ok())
        return fd;
    // Counted before the limit is checked, so refused opens are included.
    ++state.device.opens;
    if (state.device.openCount >= maxOpeners) {
        // The descriptor is not in ownOpeners() yet, so the real close is enough; there is no
        // entry to reap.
        realClose()(fd);
        return fail(EBUSY);
    }
    for (Opener &each : state.device.openers) {
        if (each.pid == 0) {
            // readPosition starts at 0, so if frames were already written the first read gets the
            // newest one at once.
            each = Opener{::getpid(), fd, unnegotiated, 0};
            ++state.device.openCount;
            const std::lock_guard guard(openersLock);
            ownOpeners()[fd] = stateFile;
            return fd;
        }
    }
    realClose()(fd);
    return fail(ENOMEM);
}

bool hasVideo(uint32_t caps)
{
    return caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT);
}

// vidioc_querycap
int queryCap(Locked &state, v4l2_capability *cap)
{
    Device &dev = state.device;
    *cap = {};
    std::snprintf(reinterpret_cast<char *>(cap->driver), sizeof cap->driver, "v4l2 loopback");
    if (dev.card[0])
        std::snprintf(reinterpret_cast<char *>(cap->card), sizeof cap->card, "%s", dev.card);
    else
        std::snprintf(reinterpret_cast<char *>(cap->card), sizeof cap->card, "Dummy video device (0x%04X)", dev.nr);
    std::snprintf(reinterpret_cast<char *>(cap->bus_info), sizeof cap->bus_info, "platform:v4l2loopback-%03d", dev.nr);
    uint32_t caps = V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;
    if (dev.announceAllCaps) {
        caps |= V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT;
    } else {
        // With exclusive_caps the flags decide: a fresh device offers output only, and one with a
        // streaming writer offers capture only.
        if (dev.readyForCapture)
            caps |= V4L2_CAP_VIDEO_CAPTURE;
        if (dev.readyForOutput)
            caps |= V4L2_CAP_VIDEO_OUTPUT;
    }
    // The only place deviceCaps is written. Format calls are checked against the answer to the
    // last query from any opener, not against the current flags, so a changed flag shows there
    // only after another VIDIOC_QUERYCAP.
    dev.deviceCaps = cap->device_caps = cap->capabilities = caps;
    cap->capabilities |= V4L2_CAP_DEVICE_CAPS;
    return 0;
}

// vidioc_try_fmt_out
void tryFmtOut(Device &dev, v4l2_format *fmt)
{
    // Once capture is offered the format is fixed: whatever was asked for, the caller gets the
    // current one back.
    if (dev.readyForCapture) {
        fmt->fmt.pix = dev.pix;
        return;
    }
    // The upper limits also keep the size sums within 32 bits: 8192 x 8192 x 32 is 2^31. A width
    // or height of 0 becomes the default.
    uint32_t w = std::min<uint32_t>(fmt->fmt.pix.width, maxWidth);
    uint32_t h = std::min<uint32_t>(fmt->fmt.pix.height, maxHeight);
    if (w < 1)
        w = defaultWidth;
    if (h < 1)
        h = defaultHeight;
    const Format *format = formatByFourcc(fmt->fmt.pix.pixelformat);
    if (!format)
        format = &formats[0];
    v4l2_pix_format &pix = fmt->fmt.pix;
    pix.width = w;
    pix.height = h;
    // For 640x480, YUYV gives 640 * 16 / 8 = 1280 bytes a line and 614400 in all; NV12 gives 640 a
    // line and 460800 in all.
    pix.bytesperline = format->planar ? w : (w * uint32_t(format->depth)) >> 3;
    pix.sizeimage = (w * h * uint32_t(format->depth)) >> 3;
    pix.pixelformat = format->fourcc;
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    if (pix.field == V4L2_FIELD_ANY)
        pix.field = V4L2_FIELD_NONE;
    dev.pix = pix; // as the module does, even on a try
}

int format(Locked &state, unsigned long request, v4l2_format *fmt)
{
    Device &dev = state.device;
    // The v4l2 core's check_fmt: no video capability, no format call.
    if (!hasVideo(dev.deviceCaps))
        return -EINVAL;
    const bool output = fmt->type == V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (!output && fmt->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return -EINVAL;
    switch (request) {
    case VIDIOC_G_FMT:
        if (!output && !dev.readyForCapture)
            return -EINVAL;
        fmt->fmt.pix = dev.pix;
        return 0;
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT:
        // The capture side can't choose a format. It must name the current pixel format, and its
        // width and height are replaced by the device's.
        if (!output) {
            if (!dev.readyForCapture)
                return -EBUSY;
            if (fmt->fmt.pix.pixelformat != dev.pix.pixelformat)
                return -EINVAL;
            fmt->fmt.pix = dev.pix;
            return 0;
        }
        tryFmtOut(dev, fmt);
        // Only S_FMT sizes the buffers. The caller gets the rounded size while dev.pix keeps the
        // exact one: 1920x1080 YUV420 is 3110400 bytes, rounded up to 760 pages or 3112960, and a
        // later G_FMT answers 3110400.
        if (request == VIDIOC_S_FMT && !dev.readyForCapture) {
            dev.bufferSize = (int64_t(dev.pix.sizeimage) + pageSize - 1) / pageSize * pageSize;
            fmt->fmt.pix.sizeimage = uint32_t(dev.bufferSize);
            return state.allocateBuffers();
        }
        return 0;
    default:
        return -ENOTTY;
    }
}

int enumFormat(Locked &state, v4l2_fmtdesc *desc)
{
    Device &dev = state.device;
    if (!hasVideo(dev.deviceCaps))
        return -EINVAL;
    if (desc->type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        if (desc->index || !dev.readyForCapture)
            return -EINVAL;
        desc->pixelformat = dev.pix.pixelformat;
    } else if (desc->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
        // While capture is offered, output lists just the current format, matching what
        // tryFmtOut() would answer; otherwise the whole table is listed, index 0 to 11.
        if (dev.readyForCapture) {
            if (desc->index)
                return -EINVAL;
            desc->pixelformat = dev.pix.pixelformat;
        } else {
            if (desc->index >= sizeof formats / sizeof formats[0])
                return -EINVAL;
            desc->pixelformat = formats[desc->index].fourcc;
        }
    } else {
        return -EINVAL;
    }
    desc->flags = 0;
    return 0;
}

// vidioc_g_parm, vidioc_s_parm
int parm(Locked &state, unsigned long request, v4l2_streamparm *parm)
{
    Device &dev = state.device;
    if (!hasVideo(dev.deviceCaps))
        return -EINVAL;
    if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE && parm->type != V4L2_BUF_TYPE_VIDEO_OUTPUT)
        return request == VIDIOC_S_PARM ? -EPERM : -EINVAL;
    if (request == VIDIOC_S_PARM) {
        // Read through `capture` for both queue types: timeperframe lies at the same offset in the
        // capture and output members of the union.
        const v4l2_fract tpf = parm->parm.capture.timeperframe;
        // The fields are unsigned, so this refuses zeros, before the stored interval is touched.
        if (tpf.denominator < 1 || tpf.numerator < 1)
            return -EINVAL;
        // One interval per device: either queue type and any opener sets the same value.
        dev.timePerFrame = tpf;
    }
    parm->parm.capture = {};
    parm->parm.capture.readbuffers = maxBuffers;
    parm->parm.capture.timeperframe = dev.timePerFrame;
    return 0;
}

// vidioc_streamon
int streamOn(Locked &state, Opener &opener, uint32_t type)
{
    Device &dev = state.device;
    switch (type) {
    case V4L2_BUF_TYPE_VIDEO_OUTPUT:
        // Set before the buffers are allocated, so these two changes remain if that fails. Being
        // marked as writer is what makes this opener's close set readyForOutput to 1 again.
        opener.type = writer;
        dev.readyForOutput = 0;
        // A second writer finds capture already offered and needs no allocation.
        if (!dev.readyForCapture) {
            if (const int error = state.allocateBuffers(); error < 0)
                return error;
            dev.readyForCapture = 1;
        }
        return 0;
    case V4L2_BUF_TYPE_VIDEO_CAPTURE:
        opener.type = reader;
        return dev.readyForCapture ? 0 : -EIO;
    default:
        return -EINVAL;
    }
}

int deviceIoctl(int fd, const std::string &stateFile, unsigned long request, void *arg)
{
    Locked state(stateFile);
    if (!state.ok())
        return fail(ENODEV);
    Opener *opener = state.opener(fd);
    if (!opener)
        return fail(EBADF);
    // Stays in place for requests the switch does not know. Handlers answer 0 or a negated errno,
    // which the last line turns into errno and -1.
    int result = -ENOTTY;
    switch (request) {
    case VIDIOC_QUERYCAP:
        result = queryCap(state, static_cast<v4l2_capability *>(arg));
        break;
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT:
        result = format(state, request, static_cast<v4l2_format *>(arg));
        break;
    case VIDIOC_ENUM_FMT:
        result = enumFormat(state, static_cast<v4l2_fmtdesc *>(arg));
        break;
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM:
        result = parm(state, request, static_cast<v4l2_streamparm *>(arg));
        break;
    case VIDIOC_STREAMON:
        result = streamOn(state, *opener, *static_cast<const uint32_t *>(arg));
        break;
    case VIDIOC_STREAMOFF:
        // Changes nothing: the opener stays a writer and capture stays offered until descriptors
        // are closed.
        result = 0;
        break;
    case VIDIOC_SUBSCRIBE_EVENT:
        // vidioc_subscribe_event: control events only.
        result = static_cast<v4l2_event_subscription *>(arg)->type == V4L2_EVENT_CTRL ? 0 : -EINVAL;
        break;
    default:
        break;
    }
    return result < 0 ? fail(-result) : result;
}

// v4l2_loopback_write
ssize_t deviceWrite(int fd, const std::string &stateFile, const void *data, size_t count)
{
    Locked state(stateFile);
    if (!state.ok() || !state.opener(fd))
        return fail(EBADF);
    Device &dev = state.device;
    // Writing withdraws output but does not mark the opener as writer, so after a program that
    // never called STREAMON its close does not set readyForOutput back to 1.
    dev.readyForOutput = 0;
    if (!dev.readyForCapture) {
        if (const int error = state.allocateBuffers(); error < 0)
            return fail(-error);
        dev.readyForCapture = 1;
    }
    // A longer write is cut to one buffer, and the caller sees the shorter count.
    count = std::min<size_t>(count, size_t(dev.bufferSize));
    static const OpenFn open = real<OpenFn>("open");
    static const WriteFn write = real<WriteFn>("write");
    // Truncated each time, so the file holds just the newest frame. The device lock, held
    // throughout, keeps readers from seeing it half written.
    const int frame = open(state.frameFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (frame < 0)
        return fail(EIO);
    const ssize_t written = write(frame, data, count);
    realClose()(frame);
    if (written != ssize_t(count))
        return fail(EIO);
    // Reached only when the whole frame is stored; raising writePosition is what lets waiting
    // readers take it.
    dev.frameBytes = int64_t(count);
    ++dev.writePosition;
    dev.wroteOne(::getpid());
    return ssize_t(count);
}

// v4l2_loopback_read: the newest frame once one was written since this
// opener's last read; blocks until then unless the node was opened O_NONBLOCK.
ssize_t deviceRead(int fd, const std::string &stateFile, void *data, size_t count)
{
    const bool nonBlocking = ::fcntl(fd, F_GETFL) & O_NONBLOCK;
    for (;;) {
        {
            // The inner block ends the lock before the pause below; otherwise no writer could get
            // in to deliver the frame being waited for. State and opener are looked up afresh on
            // each pass, so a descriptor closed meanwhile ends the wait with EBADF.
            Locked state(stateFile);
            Opener *opener = state.ok() ? state.opener(fd) : nullptr;
            if (!opener)
                return fail(EBADF);
            Device &dev = state.device;
            // Frames in between are skipped: with readPosition 2 and writePosition 5 the reader
            // gets frame 5 and moves to 5. A buffer smaller than the frame gets its beginning, and
            // the rest is not offered again.
            if (dev.writePosition > opener->readPosition) {
                opener->readPosition = dev.writePosition;
                count = std::min<size_t>(count, size_t(dev.frameBytes));
                static const OpenFn open = real<OpenFn>("open");
                static const ReadFn read = real<ReadFn>("read");
                const int frame = open(state.frameFile().c_str(), O_RDONLY | O_CLOEXEC);
                if (frame < 0)
                    return fail(EIO);
                const ssize_t got = read(frame, data, count);
                realClose()(frame);
                return got;
            }
            // A reader that opened after the last write waits for the next.
            if (opener->readPosition > dev.writePosition)
                opener->readPosition = dev.writePosition;
        }
        if (nonBlocking)
            return fail(EAGAIN);
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    static const OpenFn next = real<OpenFn>("open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    // Looked up before the real open: the lookup makes system calls of its own, which could
    // overwrite the errno of a failed open.
    const std::string device = deviceOf(path);
    const int fd = next(path, flags, mode);
    return device.empty() ? fd : opened(fd, device);
}

// A symbol of its own in the C library, called by programs built with large file support, so it
// needs its own wrapper.
__attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    static const OpenFn next = real<OpenFn>("open64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    const std::string device = deviceOf(path);
    const int fd = next(path, flags, mode);
    return device.empty() ? fd : opened(fd, device);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...)
{
    static const OpenatFn next = real<OpenatFn>("openat");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    // deviceOf() resolves a relative path against the working directory, which is right only for
    // AT_FDCWD; an absolute path ignores dirfd. Paths relative to another folder are passed
    // through as ordinary files.
    const std::string device = (dirfd == AT_FDCWD || path[0] == '/') ? deviceOf(path) : std::string();
    const int fd = next(dirfd, path, flags, mode);
    return device.empty() ? fd : opened(fd, device);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...)
{
    static const OpenatFn next = real<OpenatFn>("openat64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    const std::string device = (dirfd == AT_FDCWD || path[0] == '/') ? deviceOf(path) : std::string();
    const int fd = next(dirfd, path, flags, mode);
    return device.empty() ? fd : opened(fd, device);
}

// The bookkeeping comes before the real close: once the number is free, another thread's open()
// may get it and register it, and erasing afterwards would drop that new entry.
__attribute__((visibility("default"))) int close(int fd)
{
    const std::string device = deviceOf(fd);
    if (!device.empty()) {
        {
            // This scope must end before Locked is built, because reap() takes the same
            // non-recursive mutex.
            const std::lock_guard guard(openersLock);
            ownOpeners().erase(fd);
        }
        Locked state(device); // reaps this descriptor's opener: it is no longer ours
    }
    return realClose()(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    static const IoctlFn next = real<IoctlFn>("ioctl");
    va_list args;
    va_start(args, request);
    // The third argument is fetched as a pointer whatever the request; deviceIoctl() casts it to
    // the struct the request calls for.
    void *arg = va_arg(args, void *);
    va_end(args);
    const std::string device = deviceOf(fd);
    if (device.empty())
        return next(fd, request, arg);
    return deviceIoctl(fd, device, request, arg);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t count)
{
    static const WriteFn next = real<WriteFn>("write");
    // Descriptors such as standard output have no entry, so their data goes straight to the C
    // library.
    const std::string device = deviceOf(fd);
    return device.empty() ? next(fd, data, count) : deviceWrite(fd, device, data, count);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *data, size_t count)
{
    static const ReadFn next = real<ReadFn>("read");
    const std::string device = deviceOf(fd);
    return device.empty() ? next(fd, data, count) : deviceRead(fd, device, data, count);
}

} // extern "C"
