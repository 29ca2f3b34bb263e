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

#include "SysextRig.h"

using namespace SysextRig;

namespace {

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
} // namespace

class TestSilentCamera : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> bus;
    int connections = 0;

    QDBusConnection connection() { return bus->connect(QStringLiteral("conn%1").arg(++connections)); }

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

QTEST_GUILESS_MAIN(TestSilentCamera)
#include "tst_sysext_silent.moc"
