#pragma once

// The camera's service as the tests set it up: a home whose path has a space, an
// embedded camera of a given version and a video4linux folder.
#include "platform/virtualcam/FrameRing.h"
#include "platform/sysext/UserServiceExtensionManager.h"
#include "setup/ExtensionInstaller.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

namespace SysextRig {

const QString cameraID = QStringLiteral("ai.brightloom.kestro.camera");
using State = ExtensionInstaller::State;

// A socket that answers at `path`, as the camera's does while it runs.
inline UniqueFd listenAt(const QString &path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (!fd.valid() || size_t(name.size()) >= sizeof address.sun_path)
        return {};
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd.get(), 8) != 0)
        return {};
    return fd;
}

// A camera that has stopped taking connections, as one stopped or stuck in its

// A home whose path has a space, an embedded extension of a given version and a video4linux folder.
struct Place
{
    QTemporaryDir dir;
    QString home;
    QString embedded;
    QString v4l2;
    QString started; // the stand-in camera adds a line of its arguments here at each start
    UniqueFd camera; // the camera's socket while the test plays the camera

    // `where` is the folder's template: a memory-backed one keeps the disk's
    // waits out of a test that counts the main thread's waits.
    explicit Place(const QString &where = QDir::tempPath() + QStringLiteral("/tst_platform_sysext-XXXXXX")) : dir(where)
    {
        home = dir.filePath(QStringLiteral("a home"));
        embedded = dir.filePath(QStringLiteral("Applications/Quillo.app/Contents/Library/SystemExtensions/") +
                                cameraID + QStringLiteral(".systemextension"));
        v4l2 = dir.filePath(QStringLiteral("video4linux"));
        started = dir.filePath(QStringLiteral("started"));
        QDir().mkpath(embedded + QStringLiteral("/Contents/MacOS"));
        QDir().mkpath(v4l2 + QStringLiteral("/video0"));
        writeFile(v4l2 + QStringLiteral("/video0/name"), "Integrated Camera\n");
        const QString exe = embedded + QStringLiteral("/Contents/MacOS/") + cameraID;
        writeFile(exe, "#!/bin/sh\necho \"$@\" >> '" + started.toUtf8() + "'\n");
        QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setVersion("1");
    }
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The stand-in notes its start and then runs on, as a camera does.
    void cameraRunsOn()
    {
        writeFile(embedded + QStringLiteral("/Contents/MacOS/") + cameraID,
                  "#!/bin/sh\necho \"$@\" >> '" + started.toUtf8() + "'\nexec sleep 600\n");
    }
    // Installed at an earlier run: the unit of that version, its camera `command`.
    void installed(qint64 version, const QByteArray &command)
    {
        const QString units = home + QStringLiteral("/.config/systemd/user");
        QVERIFY(QDir().mkpath(units));
        QString text = UserServiceExtensionManager::unitText(copy(int(version)), cameraID,
                                                             dir.filePath(QStringLiteral("apps 100%")), version);
        if (!command.isEmpty())
            text.replace(QRegularExpression(QStringLiteral("ExecStart=[^\n]*")),
                         QStringLiteral("ExecStart=") + QString::fromUtf8(command));
        writeFile(units + QLatin1Char('/') + cameraID + QStringLiteral(".service"), text.toUtf8());
    }
    void setVersion(const QByteArray &version)
    {
        writeFile(embedded + QStringLiteral("/Contents/Info.plist"),
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>" + version +
                      "</string></dict></plist>");
    }
    void addCamera()
    {
        QDir().mkpath(v4l2 + QStringLiteral("/video7")), writeFile(v4l2 + QStringLiteral("/video7/name"), "Quillo\n");
    }
    QString socketPath() const { return dir.filePath(QStringLiteral("camera.sock")); }
    // The test plays the camera: it says how it stands with its device, then answers on its socket.
    void cameraAnswers(const QByteArray &line)
    {
        writeFile(dir.filePath(QStringLiteral("loopback")), line);
        QFile::remove(socketPath());
        camera = listenAt(socketPath());
        QVERIFY(camera.valid());
    }
    // The camera ends as a killed one does: its socket stays silent and its line stays.
    void cameraEnds() { camera.reset(); }
    UserServiceExtensionManager::Options options(const QDBusConnection &bus) const
    {
        UserServiceExtensionManager::Options o;
        o.embedded = embedded;
        o.applicationsRoot = dir.filePath(QStringLiteral("apps 100%"));
        o.dataHome = home + QStringLiteral("/.local/share");
        o.configHome = home + QStringLiteral("/.config");
        o.video4linuxDir = v4l2;
        o.cameraNames = {QStringLiteral("Quillo")};
        o.socketPath = socketPath();
        o.bus = bus;
        return o;
    }
    QString copy(int version) const
    {
        return home + QStringLiteral("/.local/share/Kestro/SystemExtensions/") + QString::number(version);
    }
};

} // namespace SysextRig
