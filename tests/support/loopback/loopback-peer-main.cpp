// kestro-loopback-peer: another program on a v4l2 loopback device, through
// nothing but the v4l2 calls a real one makes (so it runs on the module and on
// its stand-in alike).
//
//   kestro-loopback-peer read NODE [--frames N] [--wait S]
//     A call app: opens NODE as it lists cameras and looks at its capabilities
//     until the device offers capture, at most S seconds (5 by default), closing
//     it between looks. Prints "caps capture=C output=O card=NAME" for the last
//     look; once capture is offered, "format WxH FOURCC", "interval N/D" and for
//     each of N frames (1 by default) "frame BYTES Y", with the first byte of
//     the frame. Exits 0 once it read N frames, 3 when capture was never
//     offered, 4 when no frame came within S seconds.
//   kestro-loopback-peer write NODE WxH FOURCC N/D [--linger S] [--no-stream]
//     A program that writes: sets the output format and the interval, starts
//     streaming (unless --no-stream: then it only writes, as many programs do)
//     and writes one frame of grey 0x80; prints "wrote WxH FOURCC N/D" with
//     what the device handed back, lingers S seconds, closes and exits 0.
//   kestro-loopback-peer hold NODE
//     A call app that keeps the device open: prints "holding" and waits to be
//     ended.
//   kestro-loopback-peer prepare NODE WxH FOURCC
//     A program that sets the output format and keeps the device open without
//     writing: prints "prepared WxH FOURCC" and waits to be ended.
#include <linux/videodev2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string fourcc(uint32_t code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[size_t(i)] = char((code >> (8 * i)) & 0xff);
    return text;
}

uint32_t fourcc(const char *text)
{
    return v4l2_fourcc(text[0], text[1], text[2], text[3]);
}

double option(int argc, char **argv, const char *name, double fallback)
{
    for (int i = 0; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atof(argv[i + 1]);
    }
    return fallback;
}

void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int read(const char *node, int frames, double wait)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    int fd = -1;
    v4l2_capability caps = {};
    for (;;) {
        fd = ::open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            caps = {};
            if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 && (caps.device_caps & V4L2_CAP_VIDEO_CAPTURE))
                break;
            ::close(fd);
            fd = -1;
        }
        if (Clock::now() >= deadline)
            break;
        sleepSeconds(0.1);
    }
    std::printf("caps capture=%d output=%d card=%s\n", (caps.device_caps & V4L2_CAP_VIDEO_CAPTURE) ? 1 : 0,
                (caps.device_caps & V4L2_CAP_VIDEO_OUTPUT) ? 1 : 0, reinterpret_cast<const char *>(caps.card));
    std::fflush(stdout);
    if (fd < 0)
        return 3;
    v4l2_format format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (::ioctl(fd, VIDIOC_G_FMT, &format) == 0)
        std::printf("format %ux%u %s\n", format.fmt.pix.width, format.fmt.pix.height,
                    fourcc(format.fmt.pix.pixelformat).c_str());
    v4l2_streamparm parm = {};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (::ioctl(fd, VIDIOC_G_PARM, &parm) == 0)
        std::printf("interval %u/%u\n", parm.parm.capture.timeperframe.numerator,
                    parm.parm.capture.timeperframe.denominator);
    std::fflush(stdout);
    std::vector<unsigned char> frame(size_t(format.fmt.pix.sizeimage ? format.fmt.pix.sizeimage : 1280 * 720 * 2));
    int got = 0;
    while (got < frames) {
        const ssize_t n = ::read(fd, frame.data(), frame.size());
        if (n > 0) {
            ++got;
            std::printf("frame %zd %d\n", n, int(frame[0]));
            std::fflush(stdout);
            continue;
        }
        if (Clock::now() >= deadline + std::chrono::seconds(1)) {
            ::close(fd);
            return 4;
        }
        sleepSeconds(0.005);
    }
    ::close(fd);
    return 0;
}

bool flag(int argc, char **argv, const char *name)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// Opens the node as a writer and sets its output format, as a call app's
// camera does first. Answers the descriptor, or the peer's exit code negated.
int openForOutput(const char *node, const char *size, const char *code, v4l2_format &format)
{
    unsigned width = 0;
    unsigned height = 0;
    if (std::sscanf(size, "%ux%u", &width, &height) != 2)
        return -64;
    const int fd = ::open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open");
        return -2;
    }
    v4l2_capability caps = {};
    ::ioctl(fd, VIDIOC_QUERYCAP, &caps);
    format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = fourcc(code);
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (::ioctl(fd, VIDIOC_S_FMT, &format) != 0) {
        std::perror("VIDIOC_S_FMT");
        return -5;
    }
    return fd;
}

int write(const char *node, const char *size, const char *code, const char *interval, double linger, bool stream)
{
    unsigned numerator = 0;
    unsigned denominator = 0;
    if (std::sscanf(interval, "%u/%u", &numerator, &denominator) != 2)
        return 64;
    v4l2_format format;
    const int fd = openForOutput(node, size, code, format);
    if (fd < 0)
        return -fd;
    v4l2_streamparm parm = {};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    parm.parm.output.timeperframe = {numerator, denominator};
    if (::ioctl(fd, VIDIOC_S_PARM, &parm) != 0) {
        std::perror("VIDIOC_S_PARM");
        return 5;
    }
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (stream && ::ioctl(fd, VIDIOC_STREAMON, &type) != 0) {
        std::perror("VIDIOC_STREAMON");
        return 5;
    }
    std::vector<unsigned char> frame(format.fmt.pix.sizeimage, 0x80);
    if (::write(fd, frame.data(), frame.size()) < 0) {
        std::perror("write");
        return 5;
    }
    std::printf("wrote %ux%u %s %u/%u\n", format.fmt.pix.width, format.fmt.pix.height,
                fourcc(format.fmt.pix.pixelformat).c_str(), parm.parm.output.timeperframe.numerator,
                parm.parm.output.timeperframe.denominator);
    std::fflush(stdout);
    sleepSeconds(linger);
    ::close(fd);
    return 0;
}

int hold(const char *node)
{
    const int fd = ::open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open");
        return 2;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int prepare(const char *node, const char *size, const char *code)
{
    v4l2_format format;
    if (const int fd = openForOutput(node, size, code, format); fd < 0)
        return -fd;
    std::printf("prepared %ux%u %s\n", format.fmt.pix.width, format.fmt.pix.height,
                fourcc(format.fmt.pix.pixelformat).c_str());
    std::fflush(stdout);
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "read") == 0)
        return read(argv[2], int(option(argc, argv, "--frames", 1)), option(argc, argv, "--wait", 5));
    if (argc >= 6 && std::strcmp(argv[1], "write") == 0)
        return write(argv[2], argv[3], argv[4], argv[5], option(argc, argv, "--linger", 0),
                     !flag(argc, argv, "--no-stream"));
    if (argc >= 3 && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2]);
    if (argc >= 5 && std::strcmp(argv[1], "prepare") == 0)
        return prepare(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: kestro-loopback-peer read|write|hold|prepare NODE ...\n");
    return 64;
}
