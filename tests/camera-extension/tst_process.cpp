#include "platform/virtualcam/VirtualCamLink.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The camera process itself, with a runtime folder and an applications root of
// the test's own, and the stand-in feeder and viewer from the test support.
class TestProcess : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        int exitCode = -1;
        QString out;
    };

    QTemporaryDir m_runtime{QStringLiteral("/tmp/kcam-XXXXXX")};
    QTemporaryDir m_root;
    QString m_installedFeeder;
    std::unique_ptr<QProcess> m_camera;
    QByteArray m_cameraLog;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        return env;
    }

    std::unique_ptr<QProcess> start(const QString &program, const QStringList &arguments,
                                    QProcess::ProcessChannelMode mode = QProcess::SeparateChannels)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(mode);
        process->start(program, arguments);
        return process;
    }

    Run run(const QString &program, const QStringList &arguments)
    {
        auto process = start(program, arguments);
        Run result;
        if (!process->waitForFinished(TestSupport::hangMs)) {
            process->kill();
            process->waitForFinished();
            return result;
        }
        result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        result.out = QString::fromUtf8(process->readAllStandardOutput());
        return result;
    }

    Run peek(const QStringList &arguments = {QStringLiteral("--pixel"), QStringLiteral("640,360")})
    {
        return run(QStringLiteral(KESTRO_CAMERA_PEEK), arguments);
    }

    bool cameraLogged(const char *text)
    {
        return TestSupport::waitUntil([&] { return m_cameraLog.contains(text); });
    }

    static bool printed(QProcess &process, QByteArray &seen, const char *text)
    {
        return TestSupport::waitUntil([&] {
            seen += process.readAllStandardOutput();
            return seen.contains(text);
        });
    }

    // A known path of the app that holds a program that only waits.
    QString knownProgram() const
    {
        const QString macos = m_root.path() + QStringLiteral("/Applications/Kestro.app/Contents/MacOS");
        const QString known = macos + QStringLiteral("/Kestro");
        if (!QFileInfo::exists(known)) {
            if (!QDir().mkpath(macos) || !QFile::copy(QStringLiteral("/bin/sleep"), known) ||
                !QFile(known).setPermissions(QFile::ReadOwner | QFile::ExeOwner))
                return {};
        }
        return known;
    }

    sockaddr_un cameraAddress() const
    {
        const QByteArray socket = QFile::encodeName(m_runtime.path() +
                                                    QStringLiteral("/ai.brightloom.kestro.camera/camera.sock"));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket.constData(), size_t(socket.size()));
        return address;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        QVERIFY(m_root.isValid());
        m_installedFeeder = TestSupport::installAsQuillo(m_root.path(), QStringLiteral(KESTRO_CAMERA_FEED));
        QVERIFY(!m_installedFeeder.isEmpty());

        m_camera = start(QStringLiteral(KESTRO_CAMERA), {QStringLiteral("--applications-root"), m_root.path()},
                         QProcess::MergedChannels);
        connect(m_camera.get(), &QProcess::readyRead, this, [this] { m_cameraLog += m_camera->readAll(); });
        QVERIFY(cameraLogged("camera listening on"));
        const QString socket = m_runtime.path() + QStringLiteral("/ai.brightloom.kestro.camera/camera.sock");
        QVERIFY(QFileInfo::exists(socket));
        QCOMPARE(QFileInfo(socket).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void cleanupTestCase()
    {
        if (m_camera) {
            m_camera->terminate();
            m_camera->waitForFinished(TestSupport::hangMs);
        }
    }

    void loneViewerSeesPlaceholder()
    {
        const Run result = peek({QStringLiteral("--pixel"), QStringLiteral("0,0")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QStringLiteral("watching 0\npixel 0,0 10 13 18\n"));
    }

    void feederFromTheBuildFolderIsRefused()
    {
        const Run result = run(QStringLiteral(KESTRO_CAMERA_FEED), {QStringLiteral("--seconds"), QStringLiteral("3")});
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.out, QStringLiteral("refused: ai.brightloom.kestro 1 No authorized client\n"));
        QVERIFY(cameraLogged(qPrintable(QStringLiteral("path %1, signature lookup -1; signing ID none")
                                            .arg(QFileInfo(QStringLiteral(KESTRO_CAMERA_FEED)).canonicalFilePath()))));
    }

    void flagFollowsViewers()
    {
        // The viewer stays until the second one has looked, however long that takes.
        auto holder = start(QStringLiteral(KESTRO_CAMERA_PEEK),
                            {QStringLiteral("--until-input-closes"), QStringLiteral("--pixel"), QStringLiteral("0,0")});
        QByteArray seen;
        QVERIFY(printed(*holder, seen, "pixel 0,0"));
        QVERIFY(seen.startsWith("watching 0\n"));
        QCOMPARE(peek().out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("watching 1"));
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(TestSupport::hangMs));
        QCOMPARE(holder->exitCode(), 0);
        QTRY_COMPARE(peek().out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("watching 0"));
    }

    void badHeaderDropsOnlyItsSender()
    {
        // The viewer stays until the bad sender has been dropped, however long that takes.
        auto holder = start(QStringLiteral(KESTRO_CAMERA_PEEK),
                            {QStringLiteral("--until-input-closes"), QStringLiteral("--pixel"), QStringLiteral("0,0")});
        QByteArray seen;
        QVERIFY(printed(*holder, seen, "pixel 0,0"));
        const Run bad = run(QStringLiteral(KESTRO_CAMERA_FEED), {QStringLiteral("--bad-header")});
        QCOMPARE(bad.exitCode, 0); // the camera hung up on it
        QVERIFY(cameraLogged("dropped a client: bad magic"));
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(TestSupport::hangMs));
        QCOMPARE(holder->exitCode(), 0); // the viewer kept its connection
    }

    void acceptedFeederReachesViewersThenPlaceholder()
    {
        auto feeder = start(m_installedFeeder, {QStringLiteral("--color"), QStringLiteral("200,30,60")});
        QByteArray seen;
        QVERIFY(printed(*feeder, seen, "feeding"));
        QVERIFY(cameraLogged("first frame from Quillo"));
        QVERIFY(cameraLogged(qPrintable(
            QStringLiteral("accepted (path %1, signature lookup -1; signing ID none)").arg(m_installedFeeder))));
        const Run live = peek({QStringLiteral("--wait-for"), QStringLiteral("640,360=200,30,60"), QStringLiteral("--pixel"),
                               QStringLiteral("640,360"), QStringLiteral("--pixel"), QStringLiteral("1279,719")});
        QCOMPARE(live.exitCode, 0);
        QCOMPARE(live.out, QStringLiteral("watching 0\npixel 640,360 200 30 60\npixel 1279,719 200 30 60\n"));

        // Killed mid-stream: a viewer then gets its last frame, or once that is
        // 2 s old the camera's placeholder, and nothing else; the placeholder
        // comes, and the frame never comes back after it. How long the frame
        // stays is the relay's own test, on the manual clock: here the camera
        // takes each frame in whenever a busy machine lets it, which no clock of
        // the test's can bound.
        feeder->kill();
        QVERIFY(feeder->waitForFinished(TestSupport::hangMs));
        const QString last = QStringLiteral("watching 0\npixel 0,0 200 30 60\n");
        const QString placeholder = QStringLiteral("watching 0\npixel 0,0 10 13 18\n");
        const auto corner = [&] { return peek({QStringLiteral("--pixel"), QStringLiteral("0,0")}).out; };
        QString shown;
        QVERIFY(TestSupport::waitUntil([&] { return (shown = corner()) != last; }));
        QCOMPARE(shown, placeholder);
        QCOMPARE(corner(), placeholder);
    }

    // A process connects, leaves its socket to this test (its parent here), and
    // then either becomes the app, by running a program at one of the app's
    // known paths, or ends. The socket's start is refused either way: the check
    // is made on the process that connected, as it was when it connected.
    void forkAndExecPeerIsRefused_data()
    {
        QTest::addColumn<bool>("becomesTheApp");
        QTest::addRow("becomes the app") << true;
        QTest::addRow("ends") << false;
    }

    void forkAndExecPeerIsRefused()
    {
        QFETCH(bool, becomesTheApp);
        const QString known = knownProgram();
        QVERIFY(!known.isEmpty());
        const QByteArray knownPath = QFile::encodeName(known);
        const sockaddr_un address = cameraAddress();

        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int ready[2], go[2];
        QCOMPARE(::pipe2(ready, O_CLOEXEC), 0);
        QCOMPARE(::pipe2(go, O_CLOEXEC), 0);
        char *const argv[] = {const_cast<char *>(knownPath.constData()), const_cast<char *>("30"), nullptr};
        const pid_t child = ::fork();
        if (child == 0) {
            // Only calls that are safe after a fork from here on.
            char byte = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 'y' : 'n';
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                ::_exit(1);
            if (byte == 'x')
                ::execv(argv[0], argv);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char connected = 0;
        QCOMPARE(::read(ready[0], &connected, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(connected, 'y');

        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
        VirtualCamLink link(std::move(fd));
        QList<QPair<VirtualCamProtocol::Type, QByteArray>> received;
        link.onMessage = [&](VirtualCamLink::Message &m) { received.append({m.type, m.payload}); };
        const auto answered = [&](VirtualCamProtocol::Type type) {
            return TestSupport::waitUntil([&] {
                for (const auto &m : std::as_const(received)) {
                    if (m.first == type)
                        return true;
                }
                return false;
            });
        };
        // The camera has accepted the connection and answers it.
        link.send(VirtualCamProtocol::Type::ListDevice);
        QVERIFY(answered(VirtualCamProtocol::Type::DeviceList));

        const char order = becomesTheApp ? 'x' : 'q';
        QCOMPARE(::write(go[1], &order, 1), ssize_t(1));
        ::close(go[1]);
        if (becomesTheApp) {
            const QString exe = QStringLiteral("/proc/%1/exe").arg(child);
            QVERIFY(TestSupport::waitUntil([&] { return QFileInfo(exe).symLinkTarget() == known; }));
        } else {
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
        }

        received.clear();
        link.send(VirtualCamProtocol::Type::StartSink);
        QVERIFY(answered(VirtualCamProtocol::Type::Done));
        const auto done = VirtualCamProtocol::readDone(received.first().second);
        QVERIFY(done);
        QCOMPARE(done->code, 1);
        QCOMPARE(done->message, QStringLiteral("No authorized client"));
        QVERIFY(cameraLogged(qPrintable(QStringLiteral("input refused for pid %1: ").arg(child))));
        if (becomesTheApp) {
            QVERIFY(cameraLogged(
                qPrintable(QStringLiteral("path %1, signature lookup -1, the process that connected ran ").arg(known))));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
    }

    // The same, without waiting for the camera: the child connects and at once
    // becomes the app, while this test keeps the socket and asks for the start.
    // Held between the connect and the accept, the camera finds the app's path
    // behind the connection's credentials; the socket is still not the app's
    // alone, whether the app took it along or not.
    void connectThenExecAtOnceIsRefused_data()
    {
        QTest::addColumn<bool>("cameraHeld");
        QTest::addColumn<bool>("appKeepsSocket");
        QTest::addRow("camera held, socket left behind") << true << false;
        QTest::addRow("camera held, socket taken along") << true << true;
        QTest::addRow("camera running") << false << false;
    }

    void connectThenExecAtOnceIsRefused()
    {
        QFETCH(bool, cameraHeld);
        QFETCH(bool, appKeepsSocket);
        const QString known = knownProgram();
        QVERIFY(!known.isEmpty());
        const QByteArray knownPath = QFile::encodeName(known);
        const sockaddr_un address = cameraAddress();
        char *const argv[] = {const_cast<char *>(knownPath.constData()), const_cast<char *>("30"), nullptr};

        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | (appKeepsSocket ? 0 : SOCK_CLOEXEC), 0));
        QVERIFY(fd.valid());
        const pid_t camera = pid_t(m_camera->processId());
        if (cameraHeld)
            QCOMPARE(::kill(camera, SIGSTOP), 0);
        const auto resume = qScopeGuard([&] {
            if (cameraHeld)
                ::kill(camera, SIGCONT);
        });
        const pid_t child = ::fork();
        if (child == 0) {
            if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
                ::execv(argv[0], argv);
            ::_exit(1);
        }
        const auto reap = qScopeGuard([&] {
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
        });
        const QString exe = QStringLiteral("/proc/%1/exe").arg(child);
        QVERIFY(TestSupport::waitUntil([&] { return QFileInfo(exe).symLinkTarget() == known; }));
        if (cameraHeld) {
            QCOMPARE(::kill(camera, SIGCONT), 0);
            cameraHeld = false;
        }

        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
        VirtualCamLink link(std::move(fd));
        std::optional<QByteArray> done;
        link.onMessage = [&](VirtualCamLink::Message &m) {
            if (m.type == VirtualCamProtocol::Type::Done)
                done = m.payload;
        };
        link.send(VirtualCamProtocol::Type::StartSink);
        QVERIFY(TestSupport::waitUntil([&] { return done.has_value(); }));
        const auto answer = VirtualCamProtocol::readDone(*done);
        QVERIFY(answer);
        QCOMPARE(answer->code, 1);
        QCOMPARE(answer->message, QStringLiteral("No authorized client"));
        QVERIFY(cameraLogged(qPrintable(QStringLiteral("input refused for pid %1: ").arg(child))));
        if (QTest::currentDataTag() == QLatin1String("camera running"))
            return; // it may have seen the test's own program behind the connection instead
        const pid_t self = ::getpid();
        const QString holders = appKeepsSocket
                                    ? QStringLiteral("pids %1, %2").arg(std::min(self, child)).arg(std::max(self, child))
                                    : QStringLiteral("pid %1").arg(self);
        QVERIFY(cameraLogged(qPrintable(
            QStringLiteral("path %1, signature lookup -1, the connection is held by %2; signing ID none").arg(known, holders))));
    }

    void secondProcessExits()
    {
        auto second = start(QStringLiteral(KESTRO_CAMERA), {}, QProcess::MergedChannels);
        QVERIFY(second->waitForFinished(TestSupport::hangMs));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAll().contains("another camera process is running"));
        // The first one still answers.
        QCOMPARE(peek({QStringLiteral("--pixel"), QStringLiteral("0,0")}).exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
