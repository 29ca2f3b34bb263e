// The camera's user service against a fake service manager on a private
// session bus, and without one (the camera then starts directly).
#include "platform/sysext/UserServiceExtensionManager.h"
#include "platform/virtualcam/FrameRing.h"
#include "setup/ExtensionInstaller.h"
#include "support/FakeSystemdManager.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString cameraID = QStringLiteral("ai.brightloom.kestro.camera");
using State = ExtensionInstaller::State;

// Every delegate call, in order, as a line.
class RecordingDelegate final : public SystemExtensionDelegate
{
public:
    QStringList events;
    QList<SystemExtensionProperties> found;
    SystemExtensionError error;
    ReplacementAction answer = ReplacementAction::replace;

    ReplacementAction actionForReplacing(const SystemExtensionRequest &, const QString &existing,
                                         const QString &replacement) override
    {
        events.append(QStringLiteral("replace %1 -> %2").arg(existing, replacement));
        return answer;
    }
    void requestNeedsUserApproval(const SystemExtensionRequest &) override
    {
        events.append(QStringLiteral("approval"));
    }
    void requestDidFinish(const SystemExtensionRequest &, int result) override
    {
        events.append(QStringLiteral("finish %1").arg(result));
    }
    void requestDidFail(const SystemExtensionRequest &, const SystemExtensionError &e) override
    {
        error = e;
        events.append(QStringLiteral("fail %1").arg(e.code));
    }
    void requestFoundProperties(const SystemExtensionRequest &, const QList<SystemExtensionProperties> &list) override
    {
        found = list;
        QStringList entries;
        for (const SystemExtensionProperties &p : list)
            entries.append(QStringLiteral("%1%2%3%4")
                               .arg(p.bundleVersion, p.isEnabled ? QStringLiteral(" enabled") : QString(),
                                    p.isAwaitingUserApproval ? QStringLiteral(" awaiting") : QString(),
                                    p.isUninstalling ? QStringLiteral(" uninstalling") : QString()));
        events.append(QStringLiteral("properties [%1]").arg(entries.join(QStringLiteral(", "))));
    }
};

// A socket that answers at `path`, as the camera's does while it runs.
UniqueFd listenAt(const QString &path)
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

// A systemd user manager of the test's own, on the session bus it serves in a
// private runtime folder; empty `why` once it answers there.
struct UserManager
{
    QTemporaryDir runtime{QStringLiteral("/tmp/kum-XXXXXX")};
    QProcess process;
    QString why;
    QDBusConnection bus = QDBusConnection(QString());

    UserManager(const QString &home, const QString &configHome, const QString &dataHome)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        const QString address = QStringLiteral("unix:path=") + runtime.path() + QStringLiteral("/bus");
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(KESTRO_USER_MANAGER), {});
        // Its bus's socket comes first, then the bus, then the manager on it.
        const bool up = TestSupport::waitUntil([&] {
            if (process.state() == QProcess::NotRunning)
                return true;
            if (!QFileInfo::exists(runtime.path() + QStringLiteral("/bus")))
                return false;
            if (!bus.isConnected()) {
                QDBusConnection::disconnectFromBus(QStringLiteral("user-manager"));
                bus = QDBusConnection::connectToBus(address, QStringLiteral("user-manager"));
                return false;
            }
            return call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"),
                        {QStringLiteral("org.freedesktop.systemd1")})
                .arguments()
                .value(0)
                .toBool();
        });
        if (process.state() == QProcess::NotRunning)
            why = QString::fromLocal8Bit(process.readAll()).trimmed();
        else if (!up)
            why = QStringLiteral("the user manager never answered on its bus");
    }
    ~UserManager()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("user-manager"));
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(30000))
                process.kill();
            process.waitForFinished(TestSupport::hangMs);
        }
    }
    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                      const QList<QVariant> &arguments) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return bus.call(message);
    }
    QDBusMessage manager(const QString &method, const QList<QVariant> &arguments = {}) const
    {
        return call(QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
                    QStringLiteral("org.freedesktop.systemd1.Manager"), method, arguments);
    }
    // A property of a loaded unit, as the service manager has it now.
    QVariant unitProperty(const QString &unit, const QString &interface, const QString &name) const
    {
        const QString path = manager(QStringLiteral("LoadUnit"), {unit}).arguments().value(0).value<QDBusObjectPath>().path();
        return call(QStringLiteral("org.freedesktop.systemd1"), path, QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("Get"), {interface, name})
            .arguments()
            .value(0)
            .value<QDBusVariant>()
            .variant();
    }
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

} // namespace

class TestSysext : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> bus;
    int connections = 0;

    QDBusConnection connection() { return bus->connect(QStringLiteral("conn%1").arg(++connections)); }

private:
    static constexpr double heldLimitMs = 20;

    // The turn-on and the asking that follows, against a camera whose backlog
    // is full; the longest the main thread was held, in ms. It stops at the
    // first hold over the limit.
    double turnOnAndAskAgain()
    {
        Place place(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                        ? QStringLiteral("/dev/shm/tst_platform_sysext-XXXXXX")
                        : QDir::tempPath() + QStringLiteral("/tst_platform_sysext-XXXXXX"));
        place.addCamera();
        Place::writeFile(place.dir.filePath(QStringLiteral("loopback")), "writing /dev/video7\n");
        const StalledCamera stalled(place.socketPath());
        [&] { QVERIFY(stalled.full()); }();
        if (QTest::currentTestFailed())
            return 0;
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        ManualClock clock;
        ExtensionInstaller::Environment env;
        env.bundleVersion = [] { return std::optional(QStringLiteral("1")); };
        env.isInApplications = [] { return true; };
        // The check as the app makes it: the camera is asked.
        env.cameraPresent = [&manager] { return manager.cameraDevicePresent(); };
        env.moduleNeedsReload = [&manager] { return manager.cameraDeviceStuck(); };
        CountingManager counting(manager);
        ExtensionInstaller installer(counting, clock, env);

        MainThreadWaits waits;
        const auto held = [&] { return waits.worstMs() > heldLimitMs; };
        // The turn-on, and the camera check that follows it.
        installer.openExtensionSettings();
        MainThreadWaits::spinUntil([&] { return installer.state() != State::installing || held(); }, 60000);
        for (int step = 0; step < 20 && !held(); ++step) {
            clock.advance(1.0);
            MainThreadWaits::spinUntil([] { return false; }, 50);
        }
        if (held())
            return waits.worstMs();
        [&] { QCOMPARE(installer.state(), State::installed); }();
        if (QTest::currentTestFailed())
            return 0;
        // The service runs on at a later start, its camera still stalled: the
        // question about it and every later one.
        const auto answered = [&] { return counting.out == 0 || held(); };
        installer.refresh();
        MainThreadWaits::spinUntil(answered, 30000);
        for (int step = 0; step < 3; ++step)
            clock.advance(1.0);
        if (held())
            return waits.worstMs();
        [&] { QCOMPARE(installer.state(), State::installed); }();
        if (QTest::currentTestFailed())
            return 0;
        // Its socket gone silent, the camera is asked about again, 2 s and then
        // 4 s after each answer, and stalls once more: found running.
        StalledCamera again(place.dir.filePath(QStringLiteral("later.sock")));
        const auto asked = [&] { return int(systemd.calls.count(QStringLiteral("LoadUnit ") + manager.unitName())); };
        [&] {
            QVERIFY(again.full());
            QVERIFY(QFile::remove(place.socketPath()));
        }();
        if (QTest::currentTestFailed())
            return 0;
        const int before = asked();
        installer.refresh();
        for (int question = 1; question <= 2; ++question) {
            MainThreadWaits::spinUntil(answered, 30000);
            clock.advance(question * 2.0);
        }
        [&] { QVERIFY(QFile::rename(place.dir.filePath(QStringLiteral("later.sock")), place.socketPath())); }();
        if (QTest::currentTestFailed())
            return 0;
        MainThreadWaits::spinUntil(answered, 30000);
        if (held())
            return waits.worstMs();
        [&] {
            QCOMPARE(asked(), before + 3);
            QCOMPARE(installer.state(), State::installed);
            QVERIFY(installer.checkingCamera());
        }();
        return waits.worstMs();
    }

private slots:
    void initTestCase()
    {
        bus = std::make_unique<PrivateBus>();
        QVERIFY2(!bus->address().isEmpty(), "dbus-daemon didn't start: scripts/install-deps installs it");
    }

    void cleanupTestCase() { bus.reset(); }

    void quoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::addRow("space") << QStringLiteral("/a home/x") << QStringLiteral("\"/a home/x\"");
        QTest::addRow("specifier") << QStringLiteral("/100%h") << QStringLiteral("\"/100%%h\"");
        QTest::addRow("variable") << QStringLiteral("$HOME") << QStringLiteral("\"$$HOME\"");
        QTest::addRow("quote and backslash") << QStringLiteral("a\"b\\c") << QStringLiteral("\"a\\\"b\\\\c\"");
        QTest::addRow("line break") << QStringLiteral("a\nExecStartPre=/bin/x")
                                    << QStringLiteral("\"a\\x0aExecStartPre=/bin/x\"");
    }

    // No path can change the command: every argument is one quoted word.
    void quoting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(UserServiceExtensionManager::quoteArgument(argument), quoted);
    }

    void activatesThroughTheServiceManager()
    {
        Place place;
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QVERIFY(delegate.events.isEmpty());
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("finish 0")});
        QCOMPARE(systemd.calls,
                 (QStringList{QStringLiteral("Subscribe"), QStringLiteral("Reload"),
                              QStringLiteral("EnableUnitFiles ai.brightloom.kestro.camera.service "
                                             "persistent force"),
                              QStringLiteral("RestartUnit ai.brightloom.kestro.camera.service replace")}));
        QFile unit(manager.unitPath());
        QCOMPARE(manager.unitPath(),
                 place.home + QStringLiteral("/.config/systemd/user/ai.brightloom.kestro.camera.service"));
        QVERIFY(unit.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(unit.readAll());
        QVERIFY2(text.contains(QStringLiteral("\nX-Kestro-Bundle-Version=1\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\nExecStart=\"") + place.copy(1) +
                               QStringLiteral("/Contents/MacOS/ai.brightloom.kestro.camera\" --applications-root \"") +
                               place.dir.filePath(QStringLiteral("apps 100%%")) + QStringLiteral("\"\n")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("\nRestart=on-failure\n")));
        QVERIFY(text.contains(QStringLiteral("\nWantedBy=default.target\n")));
        const QFileInfo copied(place.copy(1) + QStringLiteral("/Contents/MacOS/") + cameraID);
        QVERIFY(copied.isExecutable());
        QCOMPARE(QFileInfo(place.copy(1)).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(place.home + QStringLiteral("/.local/share/Kestro/SystemExtensions")) & 0x077,
                 QFileDevice::Permissions());

        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events.size(), 2);
        QCOMPARE(delegate.events.last(), QStringLiteral("properties [1 enabled]"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("jobResult");
        QTest::addColumn<QString>("failingMethod");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("underlying");
        QTest::addRow("job failed") << QStringLiteral("failed") << QString()
                                    << QStringLiteral("The Quillo camera didn't start (failed)") << QString();
        QTest::addRow("restart refused") << QStringLiteral("done") << QStringLiteral("RestartUnit")
                                         << QStringLiteral(
                                                "The Quillo camera didn't start (org.freedesktop.systemd1.NoSuchUnit)")
                                         << QStringLiteral("Unit not found.");
        QTest::addRow("reload refused") << QStringLiteral("done") << QStringLiteral("Reload")
                                        << QStringLiteral(
                                               "The Quillo camera didn't start (org.freedesktop.systemd1.NoSuchUnit)")
                                        << QStringLiteral("Unit not found.");
    }

    void failures()
    {
        QFETCH(QString, jobResult);
        QFETCH(QString, failingMethod);
        QFETCH(QString, description);
        QFETCH(QString, underlying);
        Place place;
        place.addCamera();
        FakeSystemdManager systemd(connection());
        systemd.jobResult = jobResult;
        if (!failingMethod.isEmpty())
            systemd.errors.insert(failingMethod, {QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                                  QStringLiteral("Unit not found.")});
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("fail 1")});
        QCOMPARE(delegate.error.errorDomain, QStringLiteral("ai.brightloom.kestro.sysext"));
        QCOMPARE(delegate.error.description, description);
        QCOMPARE(delegate.error.underlying, underlying);
    }

    // Running without the camera's device: held until the device shows, and
    // finished before any answer shows it enabled.
    void approvalHeldUntilTheDeviceShows()
    {
        Place place;
        place.cameraAnswers("none\n");
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("approval")});
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events.size(), 2);
        QCOMPARE(delegate.events.last(), QStringLiteral("properties [1 awaiting]"));
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events.size(), 4);
        QCOMPARE(delegate.events.mid(2),
                 (QStringList{QStringLiteral("finish 0"), QStringLiteral("properties [1 enabled]")}));
    }

    void cameraSaysHowItStandsWithItsDevice_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("stuck");
        QTest::addRow("writing") << QByteArray("writing /dev/video7\n") << QStringLiteral("properties [1 enabled]")
                                 << false;
        // Left offering neither capture nor output: only a reload of the module helps.
        QTest::addRow("stuck") << QByteArray("stuck /dev/video7\n") << QStringLiteral("properties [1 awaiting]") << true;
        QTest::addRow("held in another format")
            << QByteArray("other-format /dev/video7\n") << QStringLiteral("properties [1 awaiting]") << false;
        // Another user's camera writes to it; this one waits for it to close.
        QTest::addRow("written by another camera")
            << QByteArray("other-writer /dev/video7\n") << QStringLiteral("properties [1 awaiting]") << false;
        // The module was loaded a moment ago and the camera hasn't taken it yet.
        QTest::addRow("not taken yet") << QByteArray("none\n") << QStringLiteral("properties [1 awaiting]") << false;
    }

    // A device named like the camera is not yet a camera that call apps list:
    // the camera's own word about it counts.
    void cameraSaysHowItStandsWithItsDevice()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, answer);
        QFETCH(bool, stuck);
        Place place;
        place.addCamera();
        place.cameraAnswers(line);
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events.size(), 1);
        delegate.events.clear();
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{answer});
        QCOMPARE(manager.cameraDeviceStuck(), stuck);

        // Once the camera writes, the camera is on.
        Place::writeFile(place.dir.filePath(QStringLiteral("loopback")), "writing /dev/video7\n");
        delegate.events.clear();
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events.size(), answer.contains(QLatin1String("awaiting")) ? 2 : 1);
        QCOMPARE(delegate.events.last(), QStringLiteral("properties [1 enabled]"));
        QVERIFY(!manager.cameraDeviceStuck());
    }

    void replacementAsksFirst_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addRow("replaced") << true;
        QTest::addRow("cancelled") << false;
    }

    void replacementAsksFirst()
    {
        QFETCH(bool, replace);
        Place place;
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("finish 0")});
        systemd.calls.clear();
        place.setVersion("2");
        delegate.answer = replace ? SystemExtensionDelegate::ReplacementAction::replace
                                  : SystemExtensionDelegate::ReplacementAction::cancel;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events.size(), 3);
        QCOMPARE(delegate.events.mid(1), (QStringList{QStringLiteral("replace 1 -> 2"),
                                                      replace ? QStringLiteral("finish 0") : QStringLiteral("fail 11")}));
        QCOMPARE(systemd.calls.size(), replace ? 4 : 0);
        // The older copy goes only once the new one finished.
        QCOMPARE(QFileInfo::exists(place.copy(1)), !replace);
        QCOMPARE(QFileInfo::exists(place.copy(2)), replace);
    }

    void properties_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("fileState");
        QTest::addColumn<QString>("answer");
        QTest::addRow("nothing installed") << false << QStringLiteral("enabled") << QStringLiteral("properties []");
        QTest::addRow("masked") << true << QStringLiteral("masked-runtime")
                                << QStringLiteral("properties [1 enabled uninstalling]");
        QTest::addRow("enabled") << true << QStringLiteral("enabled") << QStringLiteral("properties [1 enabled]");
    }

    void properties()
    {
        QFETCH(bool, install);
        QFETCH(QString, fileState);
        QFETCH(QString, answer);
        Place place;
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        FakeSystemdManager systemd(connection());
        systemd.unitFileState = fileState;
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        if (install) {
            manager.submitActivation(cameraID, &delegate);
            QTRY_COMPARE(delegate.events.size(), 1);
            delegate.events.clear();
        }
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{answer});
    }

    // A link planted among the copies is removed as a link; the folder it points to keeps its files.
    void clearingNeverFollowsALink_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("an older copy") << QStringLiteral("2");
        QTest::addRow("the copy's own place") << QStringLiteral("1");
        QTest::addRow("the partial copy") << QStringLiteral("1.partial");
    }

    void clearingNeverFollowsALink()
    {
        QFETCH(QString, name);
        Place place;
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        const QString victim = place.dir.filePath(QStringLiteral("victim"));
        QVERIFY(QDir().mkpath(victim + QStringLiteral("/inside")));
        Place::writeFile(victim + QStringLiteral("/inside/keep"), "kept");
        const QString versions = place.home + QStringLiteral("/.local/share/Kestro/SystemExtensions");
        QVERIFY(QDir().mkpath(versions));
        QVERIFY(QFile::link(victim, versions + u'/' + name));

        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("finish 0")});

        QCOMPARE(QDir(victim + QStringLiteral("/inside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("keep")});
        QVERIFY(!QFileInfo(versions + u'/' + name).isSymLink());
        QVERIFY(QFileInfo(place.copy(1) + QStringLiteral("/Contents/MacOS/") + cameraID).isExecutable());
        QVERIFY(!QFileInfo(place.copy(1)).isSymLink());
    }

    // Without a service manager the unit is still written and the copy starts by
    // itself; the activation's answer waits for the camera to answer and say how
    // it stands with its device.
    void directMode()
    {
        Place place;
        place.addCamera();
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        // The stand-in writes its arguments after it creates the file.
        QTRY_VERIFY(QFileInfo(place.started).size() > 0);
        QVERIFY(QFileInfo::exists(manager.unitPath()));
        QFile started(place.started);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(started.readAll()).trimmed(),
                 QStringLiteral("--applications-root ") + place.dir.filePath(QStringLiteral("apps 100%")));
        QTest::qWait(300);
        QCOMPARE(delegate.events, QStringList());
        place.cameraAnswers("none\n");
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("approval")});
        // Its socket falls silent: not running, and started again; the answer
        // waits a few seconds for the socket first.
        place.cameraEnds();
        QFile::remove(place.started);
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE_WITH_TIMEOUT(delegate.events.size(), 2, 30000);
        QCOMPARE(delegate.events.last(), QStringLiteral("properties [1]"));
        // The stand-in writes its arguments after it creates the file.
        QTRY_VERIFY(QFileInfo(place.started).size() > 0);
    }

    // Answers asked for while one waits for the camera it started directly
    // wait for that camera too, rather than start another.
    void directStartIsMadeOnce()
    {
        Place place;
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_VERIFY(QFileInfo(place.started).size() > 0);
        RecordingDelegate during;
        manager.submitProperties(cameraID, &during);
        QTest::qWait(300);
        place.cameraAnswers("none\n");
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("approval")});
        QTRY_COMPARE(during.events, QStringList{QStringLiteral("properties [1 awaiting]")});
        place.cameraEnds();
        QFile started(place.started);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll().count('\n'), 1);
        started.close();
        QVERIFY(QFile::remove(place.started));

        RecordingDelegate first, second;
        manager.submitProperties(cameraID, &first);
        manager.submitProperties(cameraID, &second);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(place.started).size() > 0, 30000);
        place.cameraAnswers("none\n");
        QTRY_COMPARE_WITH_TIMEOUT(first.events, QStringList{QStringLiteral("properties [1 awaiting]")}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(second.events, QStringList{QStringLiteral("properties [1 awaiting]")}, 30000);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll().count('\n'), 1);
    }

    // A camera slower than an answer's few seconds: the activation waits for
    // it, however long, and then follows what it says of its device.
    void activationWaitsForASlowCamera_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("answer");
        QTest::addRow("with its device") << QByteArray("writing /dev/video7\n") << QStringLiteral("finish 0");
        QTest::addRow("without one") << QByteArray("none\n") << QStringLiteral("approval");
    }

    void activationWaitsForASlowCamera()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, answer);
        Place place;
        place.addCamera();
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_VERIFY(QFileInfo(place.started).size() > 0);
        QTest::qWait(6000);
        QCOMPARE(delegate.events, QStringList());
        place.cameraAnswers(line);
        QTRY_COMPARE(delegate.events, QStringList{answer});
    }

    // A line left by a camera that ended says nothing of the device: the
    // service runs, but its camera stays silent, so it isn't running.
    void aSilentCameraIsNotRunning()
    {
        Place place;
        place.addCamera();
        place.cameraAnswers("writing /dev/video7\n");
        FakeSystemdManager systemd(connection());
        UserServiceExtensionManager manager(place.options(connection()));
        RecordingDelegate delegate;
        manager.submitActivation(cameraID, &delegate);
        QTRY_COMPARE(delegate.events, QStringList{QStringLiteral("finish 0")});
        place.cameraEnds();
        delegate.events.clear();
        manager.submitProperties(cameraID, &delegate);
        QTRY_COMPARE_WITH_TIMEOUT(delegate.events, QStringList{QStringLiteral("properties [1]")}, 30000);
        QVERIFY(!manager.cameraDevicePresent());
    }

    // Without a service manager the installer asks how the camera stands; the
    // camera is started directly and its socket answers a moment later: the
    // installer follows the camera that now runs, with its device or waiting
    // for one.
    void installerFollowsACameraStartedDirectly_data()
    {
        QTest::addColumn<bool>("device");
        QTest::addColumn<ExtensionInstaller::State>("state");
        QTest::addRow("with its device") << true << ExtensionInstaller::State::installed;
        QTest::addRow("without a device yet") << false << ExtensionInstaller::State::needsApproval;
    }

    void installerFollowsACameraStartedDirectly()
    {
        QFETCH(bool, device);
        QFETCH(ExtensionInstaller::State, state);
        const QByteArray line = device ? "writing /dev/video7\n" : "none\n";
        Place place;
        if (device)
            place.addCamera();
        UserServiceExtensionManager manager(place.options(connection()));
        {
            // Installed at an earlier run, which has ended since.
            RecordingDelegate earlier;
            manager.submitActivation(cameraID, &earlier);
            QTRY_VERIFY(QFileInfo(place.started).size() > 0);
            place.cameraAnswers(line);
            QTRY_COMPARE(earlier.events.size(), 1);
            place.cameraEnds();
            QVERIFY(QFile::remove(place.started));
        }

        ManualClock clock;
        ExtensionInstaller::Environment env;
        env.bundleVersion = [] { return std::optional(QStringLiteral("1")); };
        env.isInApplications = [] { return true; };
        env.cameraPresent = [device] { return device; };
        env.moduleNeedsReload = [] { return false; };
        ExtensionInstaller installer(manager, clock, env);
        installer.refresh();
        // The camera is started, and comes to answer on its socket.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(place.started).size() > 0, 30000);
        place.cameraAnswers(line);
        QTRY_COMPARE_WITH_TIMEOUT(installer.state(), state, 30000);
    }

    // A camera that runs but takes no connection (its backlog full): every
    // check made of it, over a turn-on and the asking that follows, leaves the
    // main thread free. A check that waits holds it at each probe, on every
    // run; a loaded machine may hold any thread once in a while (a lock whose
    // owner waits for a processor), so a run held once is made again, up to
    // three times.
    void noCheckOfTheCameraHoldsTheMainThread()
    {
        if (!MainThreadWaits::available())
            QSKIP("the scheduler's counts aren't there to tell waiting from running");
        double worst = 0;
        for (int run = 0; run < 3; ++run) {
            worst = turnOnAndAskAgain();
            if (QTest::currentTestFailed() || worst <= heldLimitMs)
                break;
        }
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(worst <= heldLimitMs, qPrintable(QStringLiteral("held %1 ms").arg(worst)));
        qInfo("the longest the main thread waited: %.1f ms", worst);
    }

    // Without a service manager, an installed camera that fails to start is
    // started again at each question, asked one at a time, each later than the
    // last: 2 s after the first answer, then 4 s, 8 s...
    void aCameraThatFailsToStartIsStartedAgainAtEachStep()
    {
        Place place;
        place.installed(1, {});
        // Copied at an earlier run; the stand-in ends at once, never answering.
        QVERIFY(QDir().mkpath(place.copy(1) + QStringLiteral("/Contents/MacOS")));
        QVERIFY(QFile::copy(place.embedded + QStringLiteral("/Contents/MacOS/") + cameraID,
                            place.copy(1) + QStringLiteral("/Contents/MacOS/") + cameraID));
        UserServiceExtensionManager manager(place.options(connection()));
        CountingManager counting(manager);
        ExtensionInstaller::Environment env;
        env.bundleVersion = [] { return std::optional(QStringLiteral("1")); };
        env.isInApplications = [] { return true; };
        env.cameraPresent = [] { return false; };
        ExtensionInstaller installer(counting, Clock::system(), env);
        const auto starts = [&] {
            QFile file(place.started);
            return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
        };
        installer.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(starts() >= 3, 40000);
        QCOMPARE(counting.most, 1);
        QCOMPARE(installer.state(), State::notInstalled);
    }

    // Under a real user manager: an older camera whose service runs but whose
    // socket stays silent (this one only sleeps) is replaced by the bundle's
    // version, which the manager starts.
    void anOlderSilentCameraIsReplaced()
    {
        Place place;
        place.setVersion("2");
        place.cameraRunsOn();
        place.addCamera();
        place.installed(1, "/bin/sleep 600");
        const UserManager user(place.home, place.home + QStringLiteral("/.config"),
                               place.home + QStringLiteral("/.local/share"));
        if (!user.why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no systemd user manager here: ") + user.why));
        const QString unit = cameraID + QStringLiteral(".service");
        QCOMPARE(user.manager(QStringLiteral("StartUnit"), {unit, QStringLiteral("replace")}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_COMPARE(
            user.unitProperty(unit, QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("ActiveState")).toString(),
            QStringLiteral("active"));
        const uint older =
            user.unitProperty(unit, QStringLiteral("org.freedesktop.systemd1.Service"), QStringLiteral("MainPID")).toUInt();
        QVERIFY(older > 0);

        LogCapture log;
        UserServiceExtensionManager::Options options = place.options(user.bus);
        UserServiceExtensionManager manager(options);
        ManualClock clock;
        ExtensionInstaller::Environment env;
        env.bundleVersion = [] { return std::optional(QStringLiteral("2")); };
        env.isInApplications = [] { return true; };
        env.cameraPresent = [&manager] { return manager.cameraDevicePresent(); };
        env.moduleNeedsReload = [&manager] { return manager.cameraDeviceStuck(); };
        ExtensionInstaller installer(manager, clock, env);
        installer.refresh();

        // The bundle's camera starts under the manager, and answers.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(place.started).size() > 0, 30000);
        place.cameraAnswers("writing /dev/video7\n");
        QTRY_COMPARE_WITH_TIMEOUT(installer.state(), State::installed, 30000);
        QVERIFY(log.messages(QStringLiteral("extension")).contains(QStringLiteral("replacing camera extension 1 with 2")));
        QCOMPARE(
            user.unitProperty(unit, QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("ActiveState")).toString(),
            QStringLiteral("active"));
        const uint newer =
            user.unitProperty(unit, QStringLiteral("org.freedesktop.systemd1.Service"), QStringLiteral("MainPID")).toUInt();
        QVERIFY(newer > 0 && newer != older);
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(older)));
        QFile line(QStringLiteral("/proc/%1/cmdline").arg(newer));
        QVERIFY(line.open(QIODevice::ReadOnly));
        QCOMPARE(line.readAll(), QByteArray("sleep\0"
                                            "600\0",
                                            10));
        QFile unitFile(manager.unitPath());
        QVERIFY(unitFile.open(QIODevice::ReadOnly));
        QVERIFY(unitFile.readAll().contains("\nX-Kestro-Bundle-Version=2\n"));
        QVERIFY(!QFileInfo::exists(place.copy(1)));
    }
};

QTEST_GUILESS_MAIN(TestSysext)
#include "tst_sysext.moc"
