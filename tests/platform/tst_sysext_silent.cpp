// An installed camera that takes no connection or never answers: no check of it
// holds the main thread, it is asked about one question at a time and started
// again at each, and an older one is replaced by the bundle's version. Against a
// fake service manager, a real systemd user manager, and without one.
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
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "SysextRig.h"

using namespace SysextRig;

namespace {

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

// The connects this program makes to the camera's socket from its main thread,
// seen as they are made: this program's own connect stands before the C
// library's.
namespace CameraConnects {

struct Counts
{
    int tries = 0;
    int blocking = 0; // on a socket that blocks: refused here as a full backlog, never made
    int again = 0;    // on a socket whose connect the full backlog already refused
};

std::atomic<bool> watching{false};
std::array<char, sizeof(sockaddr_un::sun_path)> watched = {};
std::mutex mutex;
Counts seen;
std::set<ino_t> refused; // the sockets a full backlog refused, by their inode

Counts counts()
{
    std::lock_guard lock(mutex);
    return seen;
}

// Counts the connects to `path` while it lives.
struct Watch
{
    explicit Watch(const QString &path)
    {
        std::lock_guard lock(mutex);
        const QByteArray name = QFile::encodeName(path);
        watched = {};
        std::memcpy(watched.data(), name.constData(), size_t(std::min<qsizetype>(name.size(), watched.size() - 1)));
        seen = {};
        refused.clear();
        watching = true;
    }
    ~Watch() { watching = false; }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
};

int realConnect(int fd, const sockaddr *address, socklen_t length)
{
    using Connect = int (*)(int, const sockaddr *, socklen_t);
    static const Connect real = [] {
        Connect function = nullptr;
        void *symbol = ::dlsym(RTLD_NEXT, "connect");
        std::memcpy(&function, &symbol, sizeof function);
        return function;
    }();
    return real(fd, address, length);
}

} // namespace CameraConnects

} // namespace

extern "C" int connect(int fd, const sockaddr *address, socklen_t length)
{
    using namespace CameraConnects;
    if (!watching || ::gettid() != ::getpid() || !address || address->sa_family != AF_UNIX ||
        std::strncmp(reinterpret_cast<const sockaddr_un *>(address)->sun_path, watched.data(), watched.size()) != 0)
        return realConnect(fd, address, length);
    struct stat socket = {};
    ::fstat(fd, &socket);
    const bool blocks = (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
    {
        std::lock_guard lock(mutex);
        ++seen.tries;
        seen.blocking += blocks ? 1 : 0;
        seen.again += refused.count(socket.st_ino) > 0 ? 1 : 0;
    }
    if (blocks) {
        // Made, it would wait for as long as the camera stalls.
        errno = EAGAIN;
        return -1;
    }
    const int result = realConnect(fd, address, length);
    if (result != 0 && errno == EAGAIN) {
        const int error = errno;
        {
            std::lock_guard lock(mutex);
            refused.insert(socket.st_ino);
        }
        errno = error;
    }
    return result;
}

class TestSilentCamera : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> bus;
    int connections = 0;

    QDBusConnection connection() { return bus->connect(QStringLiteral("conn%1").arg(++connections)); }

private slots:
    void initTestCase()
    {
        bus = std::make_unique<PrivateBus>();
        QVERIFY2(!bus->address().isEmpty(), "dbus-daemon didn't start: scripts/install-deps installs it");
    }

    void cleanupTestCase() { bus.reset(); }

    // A camera that runs but takes no connection (its backlog full): no check
    // made of it, over a turn-on and the asking that follows, waits on it on the
    // main thread. A check that waited would try the socket again and again
    // until its deadline, or block in its connect; counted, not timed, so that
    // a busy machine changes nothing. (How long the main thread is held is
    // bench_sysext_checks' figure.)
    void noCheckOfTheCameraHoldsTheMainThread()
    {
        Place place(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                        ? QStringLiteral("/dev/shm/tst_platform_sysext-XXXXXX")
                        : QDir::tempPath() + QStringLiteral("/tst_platform_sysext-XXXXXX"));
        place.addCamera();
        Place::writeFile(place.dir.filePath(QStringLiteral("loopback")), "writing /dev/video7\n");
        const StalledCamera stalled(place.socketPath());
        QVERIFY(stalled.full());
        const CameraConnects::Watch watch(place.socketPath());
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

        // The turn-on, and the camera check that follows it.
        installer.openExtensionSettings();
        QVERIFY(TestSupport::waitUntil([&] { return installer.state() != State::installing; }));
        for (int step = 0; step < 20; ++step) {
            clock.advance(1.0);
            QTest::qWait(50);
        }
        QCOMPARE(installer.state(), State::installed);
        // The service runs on at a later start, its camera still stalled: the
        // question about it and every later one.
        const auto answered = [&] { return counting.out == 0; };
        installer.refresh();
        QVERIFY(TestSupport::waitUntil(answered));
        for (int step = 0; step < 3; ++step)
            clock.advance(1.0);
        QCOMPARE(installer.state(), State::installed);
        // Its socket gone silent, the camera is asked about again, 2 s and then
        // 4 s after each answer, and stalls once more: found running.
        StalledCamera again(place.dir.filePath(QStringLiteral("later.sock")));
        const auto asked = [&] { return int(systemd.calls.count(QStringLiteral("LoadUnit ") + manager.unitName())); };
        QVERIFY(again.full());
        QVERIFY(QFile::remove(place.socketPath()));
        const int before = asked();
        installer.refresh();
        for (int question = 1; question <= 2; ++question) {
            QVERIFY(TestSupport::waitUntil(answered));
            clock.advance(question * 2.0);
        }
        QVERIFY(QFile::rename(place.dir.filePath(QStringLiteral("later.sock")), place.socketPath()));
        QVERIFY(TestSupport::waitUntil(answered));
        QCOMPARE(asked(), before + 3);
        QCOMPARE(installer.state(), State::installed);
        QVERIFY(installer.checkingCamera());

        // Each try of the camera's socket on the main thread was one connect on a
        // socket that doesn't block, and none was made again.
        const CameraConnects::Counts counts = CameraConnects::counts();
        QVERIFY(counts.tries > 0);
        QCOMPARE(counts.blocking, 0);
        QCOMPARE(counts.again, 0);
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
        QTRY_VERIFY(starts() >= 3);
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
        QTRY_VERIFY(QFileInfo(place.started).size() > 0);
        place.cameraAnswers("writing /dev/video7\n");
        QTRY_COMPARE(installer.state(), State::installed);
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

QTEST_GUILESS_MAIN(TestSilentCamera)
#include "tst_sysext_silent.moc"
