// The camera process on the stand-in of Debian 12's v4l2loopback (0.12.7,
// loaded with exclusive_caps=1), with another program on the device in a call
// app's place: what a call app finds after the camera was restarted with
// nobody watching or with a call app already on the device, after the module
// was loaded late, after another program left its own format and interval
// behind, and beside another user's camera.
#include "support/loopback/FakeLoopbackModule.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

class TestModule : public QObject
{
    Q_OBJECT

    struct Run
    {
        int exitCode = -1;
        QString out;
    };

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeLoopbackModule> m_module;
    std::unique_ptr<QProcess> m_camera;
    QByteArray m_cameraLog;
    // Other users' cameras: each with a runtime folder of its own.
    struct Other
    {
        QString runtime;
        std::unique_ptr<QProcess> process;
        QByteArray log;
    };
    std::vector<std::unique_ptr<Other>> m_others;

    QString runtime() const { return m_dir->filePath(QStringLiteral("run")); }
    QString devices() const { return m_dir->filePath(QStringLiteral("dev")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("KESTRO_DEVICE_FOLDER"), devices());
        for (const QString &each : m_module->environment())
            env.insert(each.section(QLatin1Char('='), 0, 0), each.section(QLatin1Char('='), 1));
        return env;
    }

    void startCamera()
    {
        m_cameraLog.clear();
        m_camera = std::make_unique<QProcess>();
        m_camera->setProcessEnvironment(environment());
        m_camera->setProcessChannelMode(QProcess::MergedChannels);
        connect(m_camera.get(), &QProcess::readyRead, this, [this] { m_cameraLog += m_camera->readAll(); });
        m_camera->start(QStringLiteral(KESTRO_CAMERA), {QStringLiteral("--applications-root"), m_dir->path()});
        QVERIFY2(cameraLogged("camera listening on"), m_cameraLog.constData());
    }

    // Ended as the service manager ends it, with no chance to tidy up.
    void stopCamera()
    {
        m_camera->terminate();
        QVERIFY(m_camera->waitForFinished(TestSupport::hangMs));
        m_cameraLog += m_camera->readAll();
    }

    bool cameraLogged(const char *text)
    {
        return TestSupport::waitUntil([&] { return m_cameraLog.contains(text); });
    }

    // Another user's camera on the same machine.
    Other &startOtherCamera(const QString &name)
    {
        auto other = std::make_unique<Other>();
        other->runtime = m_dir->filePath(name);
        QDir().mkpath(other->runtime);
        QFile::setPermissions(other->runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), other->runtime);
        other->process = std::make_unique<QProcess>();
        other->process->setProcessEnvironment(env);
        other->process->setProcessChannelMode(QProcess::MergedChannels);
        Other *at = other.get();
        connect(at->process.get(), &QProcess::readyRead, this, [at] { at->log += at->process->readAll(); });
        at->process->start(QStringLiteral(KESTRO_CAMERA), {QStringLiteral("--applications-root"), m_dir->path()});
        m_others.push_back(std::move(other));
        return *at;
    }

    bool waitForState(const QString &line, const QString &runtimeFolder = {})
    {
        return TestSupport::waitUntil([&] { return loopbackState(runtimeFolder) == line; }, 20000);
    }

    QString loopbackState(const QString &runtimeFolder = {}) const
    {
        QFile file((runtimeFolder.isEmpty() ? runtime() : runtimeFolder) +
                   QStringLiteral("/ai.brightloom.kestro.camera/loopback"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).trimmed();
    }

    std::unique_ptr<QProcess> peer(const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->start(QStringLiteral(KESTRO_LOOPBACK_PEER), arguments);
        return process;
    }

    Run runPeer(const QStringList &arguments)
    {
        auto process = peer(arguments);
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

    // What the app's preview hears of the camera: "watching 0|1", and the
    // peek's own complaints.
    QByteArray peekCamera()
    {
        QProcess peek;
        peek.setProcessEnvironment(environment());
        peek.start(QStringLiteral(KESTRO_CAMERA_PEEK), {});
        peek.waitForFinished(TestSupport::hangMs);
        return peek.readAllStandardOutput() + peek.readAllStandardError();
    }

    // A call app reading two frames, waiting up to `wait` seconds for the camera.
    Run callApp(const QString &node, double wait = 5)
    {
        return runPeer({QStringLiteral("read"), node, QStringLiteral("--frames"), QStringLiteral("2"),
                        QStringLiteral("--wait"), QString::number(wait)});
    }

    // What a call app must find once the camera writes.
    static void checkCamera(const Run &run)
    {
        const QString why = run.out.isEmpty() ? QStringLiteral("no output") : run.out;
        QVERIFY2(run.exitCode == 0, qPrintable(why));
        QVERIFY2(run.out.contains(QStringLiteral("caps capture=1 output=0 card=Quillo\n")), qPrintable(why));
        QVERIFY2(run.out.contains(QStringLiteral("format 1280x720 YUYV\n")), qPrintable(why));
        QVERIFY2(run.out.contains(QStringLiteral("interval 1/30\n")), qPrintable(why));
        QVERIFY2(run.out.count(QStringLiteral("frame 1843200 ")) == 2, qPrintable(why));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/kloop-XXXXXX"));
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(runtime()));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_module = std::make_unique<FakeLoopbackModule>(m_dir->filePath(QStringLiteral("module")), devices());
    }

    void cleanup()
    {
        // A failure's message holds only the start of it.
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "camera log:\n%s\n", m_cameraLog.constData());
        if (m_camera && m_camera->state() != QProcess::NotRunning) {
            m_camera->kill();
            m_camera->waitForFinished(TestSupport::hangMs);
        }
        m_camera.reset();
        for (const auto &other : m_others) {
            if (other->process->state() != QProcess::NotRunning) {
                other->process->kill();
                other->process->waitForFinished(5000);
            }
        }
        m_others.clear();
        m_module.reset();
        m_dir.reset();
    }

    // The camera ends while no call app holds the device (a logout, a crash and
    // the unit's restart, an upgrade) and starts again: call apps still get it.
    void cameraRestartedWithNobodyWatching()
    {
        const QString node = m_module->load(4, QStringLiteral("Quillo"));
        startCamera();
        QVERIFY2(cameraLogged("writing to loopback"), m_cameraLog.constData());
        QVERIFY(TestSupport::waitUntil([&] { return m_module->device(4)->readyForCapture == 1; }));
        stopCamera();

        // Its close was the writer's: the device offers output again.
        const auto left = m_module->device(4);
        QVERIFY(left);
        QCOMPARE(left->openCount, 0);
        QCOMPARE(left->readyForCapture, 0);
        QCOMPARE(left->readyForOutput, 1);

        startCamera();
        QVERIFY2(cameraLogged("writing to loopback"), m_cameraLog.constData());
        QVERIFY2(!m_cameraLog.contains("refused"), m_cameraLog.constData());
        checkCamera(callApp(node));
        QCOMPARE(loopbackState(), QStringLiteral("writing ") + node);
    }

    // A device left offering neither capture nor output by a camera that only
    // wrote is taken back without reloading the module.
    void deviceLeftStuckIsTakenBack()
    {
        const QString node = m_module->load(2, QStringLiteral("Quillo"));
        // What an earlier camera left: a format set, frames written, never streamed.
        const Run earlier = runPeer({QStringLiteral("write"), node, QStringLiteral("1280x720"), QStringLiteral("YUYV"),
                                     QStringLiteral("1/30"), QStringLiteral("--no-stream")});
        QCOMPARE(earlier.exitCode, 0);
        const auto stuck = m_module->device(2);
        QVERIFY(stuck);
        QCOMPARE(stuck->readyForCapture, 0);
        QCOMPARE(stuck->readyForOutput, 0);
        // A call app doesn't list it.
        QCOMPARE(callApp(node, 0).exitCode, 3);

        startCamera();
        QVERIFY2(cameraLogged("writing to loopback"), m_cameraLog.constData());
        QVERIFY2(m_cameraLog.contains("offered for output again"), m_cameraLog.constData());
        checkCamera(callApp(node));
    }

    // Setup starts the camera before the administrator loads the module.
    void moduleLoadedAfterTheCamera()
    {
        startCamera();
        // Another video device is no concern of the camera's.
        m_module->load(0, QStringLiteral("Integrated Camera"));

        const QString node = m_module->load(1, QStringLiteral("Quillo"));
        checkCamera(callApp(node, 5));
        QCOMPARE(loopbackState(), QStringLiteral("writing ") + node);
        QVERIFY(!m_module->device(0)->readyForCapture);

        // A call app on the device is a watcher the app hears of, as its preview's words need.
        auto holder = peer({QStringLiteral("hold"), node});
        QVERIFY(holder->waitForReadyRead(TestSupport::hangMs));
        QByteArray peeked;
        QVERIFY2(TestSupport::waitUntil([&] { return (peeked = peekCamera()).contains("watching 1"); }),
                 peeked.constData());
        holder->kill();
        holder->waitForFinished(TestSupport::hangMs);
    }

    // A call app that opened the device before the camera took it (one waiting
    // through the camera's restart, or one that opened it as the module came
    // up) is a watcher from the start, and no longer one once it leaves.
    void readerBeforeTheCameraIsWatching()
    {
        const QString node = m_module->load(8, QStringLiteral("Quillo"));
        auto holder = peer({QStringLiteral("hold"), node});
        QVERIFY(holder->waitForReadyRead(TestSupport::hangMs));

        startCamera();
        QVERIFY2(m_cameraLog.contains("writing to loopback"), m_cameraLog.constData());
        const QByteArray peeked = peekCamera();
        QVERIFY2(peeked.contains("watching 1"), peeked.constData());
        checkCamera(callApp(node));

        holder->kill();
        holder->waitForFinished(TestSupport::hangMs);
        QByteArray after;
        QVERIFY2(TestSupport::waitUntil([&] { return (after = peekCamera()).contains("watching 0"); }), after.constData());
    }

    void otherProgramWroteBefore_data()
    {
        QTest::addColumn<bool>("readerStays");
        // It ended and nobody held the device: its format went, its interval stayed.
        QTest::addRow("and left") << false;
        // A call app still holds the device, and with it that program's format.
        QTest::addRow("and a reader stays") << true;
    }

    // A program set 640×480 at 1/60 before the camera starts.
    void otherProgramWroteBefore()
    {
        QFETCH(bool, readerStays);
        const QString node = m_module->load(3, QStringLiteral("Quillo"));
        std::unique_ptr<QProcess> holder;
        if (readerStays) {
            holder = peer({QStringLiteral("hold"), node});
            QVERIFY(holder->waitForReadyRead(TestSupport::hangMs));
        }
        const Run other = runPeer(
            {QStringLiteral("write"), node, QStringLiteral("640x480"), QStringLiteral("YUYV"), QStringLiteral("1/60")});
        QVERIFY2(other.out.contains(QStringLiteral("wrote 640x480 YUYV 1/60")), qPrintable(other.out));

        startCamera();
        if (!readerStays) {
            QVERIFY2(cameraLogged("writing to loopback"), m_cameraLog.constData());
            checkCamera(callApp(node));
            return;
        }
        // Frames of another size would reach the reader garbled: none is written.
        QVERIFY2(cameraLogged("keeps 640x480 YUYV from another program: not written"), m_cameraLog.constData());
        QCOMPARE(loopbackState(), QStringLiteral("other-format ") + node);
        QTest::qWait(500);
        const auto held = m_module->device(3);
        QVERIFY(held);
        QCOMPARE(held->writePosition, 1);
        QCOMPARE(held->pix.width, 640u);

        // Once the last reader leaves, the format goes with it and the camera takes the device.
        holder->kill();
        holder->waitForFinished(TestSupport::hangMs);
        QVERIFY2(cameraLogged("writing to loopback"), m_cameraLog.constData());
        checkCamera(callApp(node));
        QCOMPARE(loopbackState(), QStringLiteral("writing ") + node);
    }

    // Two users' cameras on one device (a second user logged in, a fast user
    // switch): the one that comes second never writes beside the writer, so a
    // call app gets one picture; it takes the device once the first has gone.
    void secondCameraWaitsForTheWriter()
    {
        const QString node = m_module->load(5, QStringLiteral("Quillo"));
        startCamera();
        QVERIFY2(cameraLogged("writing to loopback"), m_cameraLog.constData());
        const qint64 first = m_camera->processId();
        auto reader = peer({QStringLiteral("hold"), node});
        QVERIFY(reader->waitForReadyRead(10000));

        const Other &other = startOtherCamera(QStringLiteral("run-other"));
        const qint64 second = other.process->processId();
        QVERIFY2(waitForState(QStringLiteral("other-writer ") + node, other.runtime), other.log.constData());
        QVERIFY2(other.log.contains("is written by another program: not written until it closes"), other.log.constData());
        // While the first writes on, every frame a reader gets is its own.
        const qint64 since = m_module->device(5)->writePosition;
        QVERIFY(TestSupport::waitUntil([&] { return m_module->device(5)->writePosition >= since + 5; }, 20000));
        checkCamera(callApp(node));
        QVERIFY(m_module->device(5)->framesBy(int32_t(first)) > 0);
        QCOMPARE(m_module->device(5)->framesBy(int32_t(second)), 0);
        QCOMPARE(loopbackState(), QStringLiteral("writing ") + node);

        // The first camera ends: the second takes the device, and the reader stays served.
        stopCamera();
        QVERIFY2(waitForState(QStringLiteral("writing ") + node, other.runtime), other.log.constData());
        checkCamera(callApp(node));
        QVERIFY(m_module->device(5)->framesBy(int32_t(second)) > 0);
        reader->kill();
        reader->waitForFinished(5000);
    }

    // Two cameras wait beside a third that writes: each one's look at the
    // device is a close the other hears, and neither keeps the other looking.
    void waitingCamerasLeaveEachOtherBe()
    {
        const QString node = m_module->load(7, QStringLiteral("Quillo"));
        startCamera();
        QVERIFY2(waitForState(QStringLiteral("writing ") + node), m_cameraLog.constData());
        const Other &second = startOtherCamera(QStringLiteral("run-second"));
        const Other &third = startOtherCamera(QStringLiteral("run-third"));
        QVERIFY2(waitForState(QStringLiteral("other-writer ") + node, second.runtime), second.log.constData());
        QVERIFY2(waitForState(QStringLiteral("other-writer ") + node, third.runtime), third.log.constData());

        const qint64 opens = m_module->device(7)->opens;
        const qint64 since = m_module->device(7)->writePosition;
        QElapsedTimer waited;
        waited.start();
        QVERIFY(TestSupport::waitUntil([&] { return m_module->device(7)->writePosition >= since + 10; }, 20000));
        // At most a look a second each, and one more each at the start.
        const qint64 looks = m_module->device(7)->opens - opens;
        QVERIFY2(looks <= 2 * (waited.elapsed() / 1000 + 2),
                 qPrintable(QStringLiteral("%1 looks in %2 ms").arg(looks).arg(waited.elapsed())));

        // Once the writer ends, one of the two takes the device.
        stopCamera();
        QVERIFY(TestSupport::waitUntil(
            [&] {
                return loopbackState(second.runtime) == QStringLiteral("writing ") + node ||
                       loopbackState(third.runtime) == QStringLiteral("writing ") + node;
            },
            20000));
        checkCamera(callApp(node));
    }

    // A program set up buffers of another size and keeps the device open: the
    // module refuses the camera's format. The camera tries again once that
    // program closes the device, with no new device node.
    void refusedFormatIsTriedAgainOnClose()
    {
        const QString node = m_module->load(6, QStringLiteral("Quillo"));
        auto other = peer({QStringLiteral("prepare"), node, QStringLiteral("640x480"), QStringLiteral("YUYV")});
        QVERIFY(other->waitForReadyRead(10000));
        QCOMPARE(other->readAllStandardOutput(), QByteArray("prepared 640x480 YUYV\n"));

        startCamera();
        QVERIFY2(waitForState(QStringLiteral("failed ") + node), m_cameraLog.constData());
        QVERIFY2(m_cameraLog.contains("refused its format"), m_cameraLog.constData());

        other->kill();
        other->waitForFinished(5000);
        QVERIFY2(waitForState(QStringLiteral("writing ") + node), m_cameraLog.constData());
        checkCamera(callApp(node));
    }
};

QTEST_GUILESS_MAIN(TestModule)
#include "tst_module.moc"
