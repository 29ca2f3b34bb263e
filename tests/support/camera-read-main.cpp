// kestro-camera-read: reads a stand-in of the loopback device like a call app.
//   kestro-camera-read PATH [--seconds S] [--linger L]
// Opens PATH (a plain file the camera writes its 1280×720 YUYV frames over),
// prints "open", then for every frame that differs from the one before, for S
// seconds (1 by default): "frame MS KIND Y" with the milliseconds since the
// open, KIND "placeholder" when the band where the placeholder writes its
// sentence holds light pixels and "picture" otherwise, and Y the luma of pixel
// 0,0. Then closes PATH, prints "closed", and with --linger goes on running for
// L seconds. Exits 0, or 2 when PATH cannot be opened.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {
constexpr int width = 1280;
constexpr int height = 720;

// The placeholder's sentence: 40 px text on a baseline 346 px above the bottom,
// centred across, light on dark.
bool hasSentence(const QByteArray &frame)
{
    int light = 0;
    for (int y = 330; y < 390; ++y) {
        const uchar *row = reinterpret_cast<const uchar *>(frame.constData()) + qsizetype(y) * width * 2;
        for (int x = 320; x < 960; ++x) {
            if (row[x * 2] > 128)
                ++light;
        }
    }
    return light > 50;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestro-camera-read PATH [--seconds S]\n");
        return 64;
    }
    double seconds = 1;
    double linger = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--linger") == 0)
            linger = std::atof(argv[i + 1]);
    }
    QElapsedTimer clock;
    clock.start();
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::printf("open\n");
    std::fflush(stdout);
    QByteArray frame(width * height * 2, Qt::Uninitialized);
    QByteArray last;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        if (::pread(fd, frame.data(), size_t(frame.size()), 0) == frame.size() && frame != last) {
            last = frame;
            std::printf("frame %.2f %s %d\n", double(clock.nsecsElapsed()) / 1e6,
                        hasSentence(frame) ? "placeholder" : "picture", int(uchar(frame.at(0))));
            std::fflush(stdout);
        }
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::close(fd);
    std::printf("closed\n");
    std::fflush(stdout);
    if (linger > 0) {
        const timespec pause{time_t(linger), long((linger - double(time_t(linger))) * 1e9)};
        ::nanosleep(&pause, nullptr);
    }
    return 0;
}
