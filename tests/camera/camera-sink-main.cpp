// kestro-camera-sink: a real sink fed one colour 30 times a second, as the app's
// render loop would. Prints each new status and, every 2 s, whether a call app
// watches ("watching 1|0|none"). With --in-place the colour is drawn straight
// into the memory the camera lends for the next frame, and nothing is sent
// while it lends none.
#include "camera/CameraSink.h"
#include "platform/base/Clock.h"
#include "platform/virtualcam/VirtualCamLink.h"
#include "platform/virtualcam/VirtualCameraClient.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CameraSink sink(std::make_unique<VirtualCameraClient>(VirtualCamLink::socketPath()), Clock::system());
    const bool inPlace = app.arguments().contains(QStringLiteral("--in-place"));
    QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(30, 160, 90));

    QString shown;
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, &app, [&] {
        if (!inPlace) {
            sink.send(frame);
        } else if (QImage target = sink.drawTarget(frame.size()); !target.isNull()) {
            target.fill(QColor(30, 160, 90));
            sink.send(target);
        } else {
            sink.keepLinked();
        }
        if (sink.status() != shown) {
            shown = sink.status();
            std::printf("status %s\n", qPrintable(shown));
            std::fflush(stdout);
        }
    });
    frames.start(33);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        const std::optional<bool> watching = sink.readWatching();
        std::printf("watching %s\n", !watching ? "none" : *watching ? "1" : "0");
        std::fflush(stdout);
    });
    watch.start(2000);
    return app.exec();
}
