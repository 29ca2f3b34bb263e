#pragma once

// The camera's service as the tests set it up: a home whose path has a space, an
// embedded camera of a given version and a video4linux folder.
#include "platform/virtualcam/FrameRing.h"
#include "platform/sysext/UserServiceExtensionManager.h"
#include "setup/ExtensionInstaller.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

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
// driver: its socket listens, and its backlog is full.
struct StalledCamera
{
    UniqueFd listener;
    std::vector<UniqueFd> waiting;

    explicit StalledCamera(const QString &path) : listener(listenAt(path))
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        for (int i = 0; i < 64; ++i) {
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                return; // EAGAIN: the backlog is full
            waiting.push_back(std::move(fd));
        }
    }
    bool full() const { return listener.valid() && waiting.size() < 64; }
};

// The longest the main thread waited on something else inside its work, in
// ms. A 5 ms heartbeat's gap, less the thread's own running and its wait for a
// processor (the scheduler's counts), less the beat itself, is what it slept
// where it should have run; a loaded machine stretches the gaps, not that.
class MainThreadWaits
{
public:
    MainThreadWaits()
    {
        m_last = sample();
        m_beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_beat, &QTimer::timeout, [this] {
            const Sample now = sample();
            const qint64 slept = (now.wall - m_last.wall) - (now.running - m_last.running) -
                                 (now.queued - m_last.queued) - beatNs;
            m_worstNs = std::max(m_worstNs, slept);
            m_last = now;
        });
        m_beat.start(int(beatNs / 1000000));
    }
    static bool available() { return QFile::exists(QStringLiteral("/proc/thread-self/schedstat")); }
    double worstMs() const { return double(m_worstNs) / 1e6; }
    // Runs the event loop, which the heartbeat wakes, until `done` or the time is up.
    static bool spinUntil(const std::function<bool()> &done, int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.hasExpired(ms))
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

private:
    static constexpr qint64 beatNs = 5000000;
    struct Sample
    {
        qint64 wall = 0;
        qint64 running = 0;
        qint64 queued = 0;
    };
    static Sample sample()
    {
        Sample s;
        s.wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                     .count();
        if (FILE *f = std::fopen("/proc/thread-self/schedstat", "r")) {
            long long running = 0, queued = 0;
            if (std::fscanf(f, "%lld %lld", &running, &queued) == 2)
                s.running = running, s.queued = queued;
            std::fclose(f);
        }
        return s;
    }

    QTimer m_beat;
    Sample m_last;
    qint64 m_worstNs = 0;
};

// Passes every request on, counting the properties requests that are out.
struct CountingManager final : SystemExtensionManager, SystemExtensionDelegate
{
    SystemExtensionManager &real;
    SystemExtensionDelegate *asker = nullptr;
    int out = 0;
    int most = 0;
    explicit CountingManager(SystemExtensionManager &manager) : real(manager) {}
    void submitActivation(const QString &identifier, SystemExtensionDelegate *delegate) override
    {
        asker = delegate;
        real.submitActivation(identifier, this);
    }
    void submitProperties(const QString &identifier, SystemExtensionDelegate *delegate) override
    {
        asker = delegate;
        most = std::max(most, ++out);
        real.submitProperties(identifier, this);
    }
    ReplacementAction actionForReplacing(const SystemExtensionRequest &r, const QString &a, const QString &b) override
    {
        return asker->actionForReplacing(r, a, b);
    }
    void requestNeedsUserApproval(const SystemExtensionRequest &r) override { asker->requestNeedsUserApproval(r); }
    void requestDidFinish(const SystemExtensionRequest &r, int result) override { asker->requestDidFinish(r, result); }
    void requestDidFail(const SystemExtensionRequest &r, const SystemExtensionError &e) override
    {
        out -= r.kind == SystemExtensionRequest::Kind::properties ? 1 : 0;
        asker->requestDidFail(r, e);
    }
    void requestFoundProperties(const SystemExtensionRequest &r, const QList<SystemExtensionProperties> &list) override
    {
        --out;
        asker->requestFoundProperties(r, list);
    }
};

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
