#include "camera-extension/CameraLog.h"
#include "camera-extension/CameraServer.h"
#include "core/KestroIDs.h"
#include "platform/virtualcam/PeerLookup.h"
#include "platform/virtualcam/VirtualCamLink.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>

// The camera process: windowless, on the offscreen platform (it draws its
// placeholder, nothing else). One per user; a second start leaves at once.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ai.brightloom.kestro.camera"));
    // What provides the camera, by the name its device list gives as provider.
    QGuiApplication::setApplicationDisplayName(KestroIDs::appName());

    QCommandLineParser parser;
    const QCommandLineOption root(QStringLiteral("applications-root"),
                                  QStringLiteral("Folder put in front of the app's known executable paths."),
                                  QStringLiteral("DIR"));
    parser.addOption(root);
    parser.addHelpOption();
    parser.process(app);

    QString prefix = parser.value(root);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    QSet<QString> known;
    for (const QString &path : KestroIDs::appExecutables())
        known.insert(prefix + path);

    SystemPeerLookup peers;
    CameraServer server(peers, known);
    // A stand-in for the loopback device, where tests put one.
    server.setLoopbackDevice(qEnvironmentVariable("KESTRO_VIDEO_DEVICE"));
    // Where the loopback devices' nodes are; tests put stand-ins elsewhere.
    server.setDeviceFolder(qEnvironmentVariable("KESTRO_DEVICE_FOLDER", QStringLiteral("/dev")));
    switch (server.listen(VirtualCamLink::socketFolder())) {
    case CameraServer::ListenResult::Listening:
        return app.exec();
    case CameraServer::ListenResult::AlreadyRunning:
        return 0;
    case CameraServer::ListenResult::Failed:
        return 1;
    }
    return 1;
}
