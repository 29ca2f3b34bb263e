// kestro-camera-feed: feeds the camera one colour, as the app would.
//   kestro-camera-feed [--color R,G,B] [--seconds N] [--bad-header]
// Exits 0 after N seconds (forever without it), 3 when the camera refuses it,
// 2 when the camera cannot be reached or drops it. With --bad-header it sends a
// broken header and exits 0 once the camera has hung up.
#include "platform/virtualcam/FrameRing.h"
#include "platform/virtualcam/VirtualCamLink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include <unistd.h>

using namespace VirtualCamProtocol;

namespace {
quint64 monotonicNs()
{
    timespec ts = {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2,000,000,005.
    return quint64(ts.tv_sec) * 1'000'000'000ull + quint64(ts.tv_nsec);
}
} // namespace

// Connects, paints the ring, then sends it and asks to start; frames flow only once the camera's
// Done for StartSink comes back with code 0. The callbacks capture locals by reference, which
// holds because the event loop runs inside main.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption color(QStringLiteral("color"), QStringLiteral("R,G,B"), QStringLiteral("rgb"),
                                   QStringLiteral("255,0,0"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Seconds to feed"), QStringLiteral("n"));
    const QCommandLineOption badHeader(QStringLiteral("bad-header"), QStringLiteral("Send a broken header"));
    parser.addOptions({color, seconds, badHeader});
    parser.process(app);

    const QStringList rgb = parser.value(color).split(QLatin1Char(','));
    if (rgb.size() != 3) {
        std::fprintf(stderr, "--color wants R,G,B\n");
        return 64;
    }
    // Text that isn't a number reads as 0, and the cast keeps the low eight bits, so 256 becomes
    // 0.
    const uchar r = uchar(rgb[0].toInt()), g = uchar(rgb[1].toInt()), b = uchar(rgb[2].toInt());

    int error = 0;
    UniqueFd fd = VirtualCamLink::connectTo(VirtualCamLink::socketPath(), &error);
    if (!fd.valid()) {
        std::fprintf(stderr, "no camera: errno %d\n", error);
        return 2;
    }

    if (parser.isSet(badHeader)) {
        const char junk[12] = {'n', 'o', 't', ' ', 'a', ' ', 'h', 'e', 'a', 'd', 'e', 'r'};
        // Written to the bare socket before the link takes the descriptor over, so the junk is the
        // first thing this client sends.
        if (::write(fd.get(), junk, sizeof junk) != qsizetype(sizeof junk))
            return 2;
        VirtualCamLink link(std::move(fd));
        link.onBroken = [](const QString &) { QCoreApplication::exit(0); };
        // Reports failure if the camera hasn't hung up after three seconds.
        QTimer::singleShot(3000, &app, [] { QCoreApplication::exit(1); });
        return app.exec();
    }

    constexpr quint32 width = 1280, height = 720;
    QString ringError;
    // One slot holds a whole frame, 1280 × 720 × 4 = 3,686,400 bytes.
    auto ring = FrameRing::create(RingInfo{sinkQueueSize, quint64(width) * height * 4}, &ringError);
    if (!ring) {
        std::fprintf(stderr, "%s\n", qPrintable(ringError));
        return 2;
    }
    // Every slot gets the same picture here, so the timer later only sends slot numbers and never
    // writes pixels the camera may be reading.
    for (quint32 slot = 0; slot < sinkQueueSize; ++slot) {
        uchar *p = ring->slot(slot);
        for (quint32 i = 0; i < width * height; ++i, p += 4) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 255;
        }
    }

    VirtualCamLink link(std::move(fd));
    // True means the slot is ours to send: a tick clears it, SinkReleased sets it again.
    QList<bool> free(int(sinkQueueSize), true);
    quint64 sequence = 0;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frames, &QTimer::timeout, &app, [&] {
        // indexOf gives -1 when no slot is free; the tick is then skipped without using up a
        // sequence number, so the numbers sent run 1, 2, 3 without gaps.
        const qsizetype slot = free.indexOf(true);
        if (slot < 0)
            return; // the camera has not let go of a slot yet
        free[slot] = false;
        Frame frame{quint32(slot), width, height, width * 4, fourccBGRA, ++sequence, monotonicNs(), 0};
        link.send(Type::SinkFrame, payload(frame));
    });
    link.onBroken = [](const QString &reason) {
        std::fprintf(stderr, "camera hung up: %s\n", qPrintable(reason));
        QCoreApplication::exit(2);
    };
    link.onMessage = [&](VirtualCamLink::Message &message) {
        if (message.type == Type::Done) {
            const auto done = readDone(message.payload);
            if (!done || done->request != quint16(Type::StartSink))
                return;
            if (done->code != 0) {
                std::printf("refused: %s %d %s\n", qPrintable(done->domain), done->code, qPrintable(done->message));
                std::fflush(stdout);
                QCoreApplication::exit(3);
                return;
            }
            std::printf("feeding\n");
            std::fflush(stdout);
            frames.start(33);
        } else if (message.type == Type::SinkReleased) {
            // The slot number comes from the other end, so it is checked against the ring's size
            // before it indexes the list.
            if (const auto released = readReleased(message.payload); released && released->slot < sinkQueueSize)
                free[released->slot] = true;
        }
    };
    link.send(Type::SinkRing, payload(ring->info()), ring->fd());
    link.send(Type::StartSink);
    // Counted from here, not from the first frame; fractions work, 2.5 giving 2500 ms.
    if (parser.isSet(seconds))
        QTimer::singleShot(int(parser.value(seconds).toDouble() * 1000), &app, [] { QCoreApplication::exit(0); });
    return app.exec();
}
