// kestro-camera-peek: watches the camera like a call app would.
//   kestro-camera-peek [--hold S | --until-input-closes] [--out F.png] [--pixel X,Y]...
//                      [--wait-for X,Y=R,G,B]
// Prints "watching 0|1" (the flag before it starts watching), starts the source
// stream, prints "pixel X,Y R G B" for each --pixel of the first frame (with
// --wait-for, of the first frame with that colour there: a camera nobody
// watched before sends its own picture until the app's next frame), saves
// that frame with --out, keeps watching for S seconds with --hold (or until its
// standard input closes, however long the one who started it takes), then
// exits 0. Exits 1 when no frame comes within a minute (a hung camera), 2 when
// the camera cannot be reached.
#include "platform/virtualcam/FrameRing.h"
#include "platform/virtualcam/VirtualCamLink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImage>
#include <QPoint>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <optional>

#include <unistd.h>

using namespace VirtualCamProtocol;

// Each step is set off by the answer to the one before: the properties reply starts the source,
// the SourceRing message brings the shared memory, and SourceFrame messages then name slots in it.
// The options are parsed before connecting, so a malformed one returns 64 without the camera
// noticing.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption hold(QStringLiteral("hold"), QStringLiteral("Seconds to keep watching"),
                                  QStringLiteral("s"), QStringLiteral("0"));
    const QCommandLineOption untilInputCloses(QStringLiteral("until-input-closes"),
                                              QStringLiteral("Keep watching until standard input closes"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Save the first frame"), QStringLiteral("png"));
    const QCommandLineOption pixel(QStringLiteral("pixel"), QStringLiteral("Print a pixel"), QStringLiteral("x,y"));
    const QCommandLineOption waitFor(QStringLiteral("wait-for"), QStringLiteral("Skip frames until a pixel has a colour"),
                                     QStringLiteral("x,y=r,g,b"));
    parser.addOptions({hold, untilInputCloses, out, pixel, waitFor});
    parser.process(app);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Off until the wanted frame has been handled; otherwise an input that is already closed would
    // end the program before it printed a pixel.
    input.setEnabled(false);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char byte;
        // Bytes that arrive are read and dropped, one per activation. Only end of input (0) or an
        // error (-1) ends the program, and the notifier goes off first because a closed input
        // stays readable and would keep firing.
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::exit(0);
        }
    });

    QList<QPoint> pixels;
    for (const QString &value : parser.values(pixel)) {
        const QStringList xy = value.split(QLatin1Char(','));
        if (xy.size() != 2) {
            std::fprintf(stderr, "--pixel wants X,Y\n");
            return 64;
        }
        pixels.append(QPoint(xy[0].toInt(), xy[1].toInt()));
    }

    std::optional<QPair<QPoint, QRgb>> awaited;
    if (parser.isSet(waitFor)) {
        // value() gives an empty string for a missing part, so the shape can be checked once after
        // all the splits. "10,20=255,0,0" becomes the point 10,20 and the opaque colour
        // 0xffff0000.
        const QStringList parts = parser.value(waitFor).split(QLatin1Char('='));
        const QStringList xy = parts.value(0).split(QLatin1Char(','));
        const QStringList rgb = parts.value(1).split(QLatin1Char(','));
        if (parts.size() != 2 || xy.size() != 2 || rgb.size() != 3) {
            std::fprintf(stderr, "--wait-for wants X,Y=R,G,B\n");
            return 64;
        }
        awaited = {QPoint(xy[0].toInt(), xy[1].toInt()), qRgb(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt())};
    }

    int error = 0;
    UniqueFd fd = VirtualCamLink::connectTo(VirtualCamLink::socketPath(), &error);
    if (!fd.valid()) {
        std::fprintf(stderr, "no camera: errno %d\n", error);
        return 2;
    }
    VirtualCamLink link(std::move(fd));
    std::unique_ptr<FrameRing> ring;
    // Stays true until a wanted frame has been handled; the one-minute timer below reads it too.
    bool first = true;
    link.onBroken = [](const QString &reason) {
        std::fprintf(stderr, "camera hung up: %s\n", qPrintable(reason));
        QCoreApplication::exit(2);
    };
    link.onMessage = [&](VirtualCamLink::Message &message) {
        switch (message.type) {
        case Type::DeviceProperties:
            if (const auto answer = readProperties(message.payload)) {
                // A missing value, or one that isn't a string, prints as "?".
                const Value *value = find(*answer, Names::watching);
                const QString text = value && std::holds_alternative<QString>(*value) ? std::get<QString>(*value)
                                                                                      : QStringLiteral("?");
                std::printf("watching %s\n", qPrintable(text));
                std::fflush(stdout);
            }
            // Sent only from here, after the flag is printed, so the flag can't reflect this
            // program's own stream. An unreadable reply prints nothing, but the stream still
            // starts.
            link.send(Type::StartSource);
            break;
        case Type::SourceRing:
            if (const auto info = readRingInfo(message.payload)) {
                QString why;
                // The descriptor moves out of the message into the ring; a null result means it
                // was refused, with the reason in `why`.
                ring = FrameRing::adopt(std::move(message.fd), *info, 16, &why);
                if (!ring) {
                    std::fprintf(stderr, "bad ring: %s\n", qPrintable(why));
                    QCoreApplication::exit(2);
                }
            }
            break;
        case Type::SourceFrame: {
            const auto frame = readFrame(message.payload);
            // checkFrame returns an empty text when the frame fits the ring. This has to pass
            // before the slot number and sizes are used to reach into shared memory.
            if (!frame || !ring || !checkFrame(*frame, ring->info()).isEmpty())
                break;
            // The image only wraps the slot's memory and copies nothing, so it may be read only
            // until the slot is released below.
            const QImage image(ring->slot(frame->slot), int(frame->width), int(frame->height), qsizetype(frame->stride),
                               QImage::Format_ARGB32_Premultiplied);
            // The match is exact, alpha included: a pixel one step off in one channel doesn't
            // count. A point outside the picture never matches.
            const bool wanted = !awaited ||
                                (image.valid(awaited->first) && image.pixel(awaited->first) == awaited->second);
            if (first && wanted) {
                first = false;
                for (const QPoint &p : std::as_const(pixels)) {
                    // A point outside the picture prints as 0 0 0, the same as black.
                    const QRgb rgb = image.valid(p) ? image.pixel(p) : 0;
                    std::printf("pixel %d,%d %d %d %d\n", p.x(), p.y(), qRed(rgb), qGreen(rgb), qBlue(rgb));
                }
                std::fflush(stdout);
                if (parser.isSet(out))
                    image.copy().save(parser.value(out));
                // The hold counts from this frame: 1.5 gives 1500 ms, and the default 0 quits on
                // the next turn of the event loop. Later frames are still taken and released
                // meanwhile.
                if (parser.isSet(untilInputCloses))
                    input.setEnabled(true);
                else
                    QTimer::singleShot(int(parser.value(hold).toDouble() * 1000), &app, [] { QCoreApplication::exit(0); });
            }
            // Frames that weren't wanted give their slot back too, so waiting for a colour doesn't
            // use up the ring. It comes last because the image above reads the slot.
            link.send(Type::ReleaseSourceSlot, payload(Slot{frame->slot}));
            break;
        }
        default:
            break;
        }
    };
    // This query sets the whole exchange going; nothing else is sent until its reply arrives.
    link.send(Type::GetDeviceProperties, payload(Query{0, {Names::watching}}));
    // Does nothing once the wanted frame has come, so a longer hold isn't cut short. With
    // --wait-for it also ends a run where frames come but the colour never does.
    QTimer::singleShot(60000, &app, [&] {
        if (first) {
            std::fprintf(stderr, "no frame in a minute\n");
            QCoreApplication::exit(1);
        }
    });
    return app.exec();
}
