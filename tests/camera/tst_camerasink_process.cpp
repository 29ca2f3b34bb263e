// The sink against the real camera process, with its own runtime folder and
// applications root.
#include "camera/CameraSink.h"
#include "platform/virtualcam/VirtualCameraClient.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <signal.h>

class TestCameraSinkProcess : public QObject
{
    Q_OBJECT

    QTemporaryDir m_runtime;
    QTemporaryDir m_root;
    std::unique_ptr<QProcess> m_camera;
    QString m_installedSink;

    QString socketPath() const { return m_runtime.path() + QStringLiteral("/ai.brightloom.kestro.camera/camera.sock"); }

    void startCamera()
    {
        m_camera = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_camera->setProcessEnvironment(env);
        m_camera->setProcessChannelMode(QProcess::MergedChannels);
        m_camera->start(QStringLiteral(KESTRO_CAMERA), {QStringLiteral("--applications-root"), m_root.path()});
        QVERIFY(m_camera->waitForStarted(TestSupport::hangMs));
        // Listening, not just a socket file left by a camera that was killed.
        QByteArray log;
        QVERIFY(TestSupport::waitUntil([&] {
            log += m_camera->readAll();
            return log.contains("camera listening on");
        }));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        return env;
    }

    // The installed sink program, its output gathered in `out`.
    std::unique_ptr<QProcess> startSink(QByteArray &out, const QStringList &arguments = {})
    {
        auto program = std::make_unique<QProcess>();
        program->setProcessEnvironment(environment());
        QProcess *raw = program.get();
        connect(raw, &QProcess::readyReadStandardOutput, this, [raw, &out] { out += raw->readAllStandardOutput(); });
        program->start(m_installedSink, arguments);
        return program;
    }

    void stopCamera()
    {
        m_camera->terminate();
        QVERIFY(m_camera->waitForFinished(TestSupport::hangMs));
        m_camera.reset();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        QVERIFY(m_root.isValid());
        m_installedSink = TestSupport::installAsQuillo(m_root.path(), QStringLiteral(KESTRO_CAMERA_SINK));
        QVERIFY(!m_installedSink.isEmpty());
    }

    void cleanupTestCase()
    {
        if (m_camera)
            stopCamera();
    }

    // This test program is no installed app: the camera refuses its frames, and a
    // stopped camera is not found at the next attempt.
    void refusedFromTheBuildFolderThenNotFound()
    {
        startCamera();
        ManualClock clock;
        CameraSink sink(std::make_unique<VirtualCameraClient>(socketPath(), TestSupport::hangMs), clock);
        QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::blue);

        LogCapture capture;
        sink.send(frame);
        QCOMPARE(sink.status(), QStringLiteral("The camera refused Quillo's input (1)"));
        QCOMPARE(capture.messages(QStringLiteral("sink")), QStringList{"start stream 1"});
        QVERIFY(!sink.linked());
        QCOMPARE(sink.readWatching(), std::optional<bool>(false));

        stopCamera();
        clock.advance(1.01);
        sink.send(frame);
        QCOMPARE(sink.status(), QStringLiteral("Quillo camera not found"));
    }

    // At the known path the sink links and a viewer sees its frames; a viewer
    // shows at the next poll; a stopped camera is not found and a restarted one
    // relinks without restarting the program.
    void linksFromTheKnownPath()
    {
        startCamera();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        program.setProcessEnvironment(env);
        QByteArray out;
        connect(&program, &QProcess::readyReadStandardOutput, this, [&] { out += program.readAllStandardOutput(); });
        program.start(m_installedSink);
        const auto printed = [&](const QByteArray &text) {
            return TestSupport::waitUntil([&] { return out.contains(text); });
        };
        QVERIFY(printed("status Sending to the Quillo camera\n"));
        QVERIFY(printed("watching 0\n"));

        QProcess peek;
        peek.setProcessEnvironment(env);
        peek.start(QStringLiteral(KESTRO_CAMERA_PEEK),
                   {QStringLiteral("--until-input-closes"), QStringLiteral("--wait-for"),
                    QStringLiteral("0,0=30,160,90"), QStringLiteral("--pixel"), QStringLiteral("0,0")});
        QByteArray seen;
        connect(&peek, &QProcess::readyReadStandardOutput, this, [&] { seen += peek.readAllStandardOutput(); });
        QVERIFY(TestSupport::waitUntil([&] { return seen.contains("pixel 0,0"); }));
        QVERIFY2(seen.contains("pixel 0,0 30 160 90"), seen.constData());
        out.clear();
        QVERIFY(printed("watching 1\n"));
        // It watched until it had been seen, however long the sink took.
        peek.closeWriteChannel();
        QVERIFY(peek.waitForFinished(TestSupport::hangMs));

        stopCamera();
        out.clear();
        QVERIFY(printed("status Quillo camera not found\n"));
        startCamera();
        out.clear();
        QVERIFY(printed("status Sending to the Quillo camera\n"));
        program.terminate();
        QVERIFY(program.waitForFinished(TestSupport::hangMs));
    }

    // Frames drawn straight into the memory the camera lends for them reach
    // a call app as they were drawn, frame after frame.
    void framesDrawnInPlaceReachTheCamera()
    {
        startCamera();
        QByteArray out;
        const auto program = startSink(out, {QStringLiteral("--in-place")});
        QVERIFY2(TestSupport::waitUntil([&] { return out.contains("status Sending to the Quillo camera\n"); }),
                 out.constData());

        QProcess peek;
        peek.setProcessEnvironment(environment());
        peek.start(QStringLiteral(KESTRO_CAMERA_PEEK),
                   {QStringLiteral("--hold"), QStringLiteral("2"), QStringLiteral("--wait-for"),
                    QStringLiteral("640,360=30,160,90"), QStringLiteral("--pixel"), QStringLiteral("640,360")});
        QByteArray seen;
        connect(&peek, &QProcess::readyReadStandardOutput, this, [&] { seen += peek.readAllStandardOutput(); });
        QVERIFY(TestSupport::waitUntil([&] { return seen.contains("pixel 640,360"); }));
        QVERIFY2(seen.contains("pixel 640,360 30 160 90"), seen.constData());
        QVERIFY(peek.waitForFinished(TestSupport::hangMs));
        QVERIFY2(!out.contains("Reconnecting"), out.constData());

        program->terminate();
        QVERIFY(program->waitForFinished(TestSupport::hangMs));
        stopCamera();
    }

    // The camera process killed mid-stream: the sink notices with its next frame,
    // not after 3 s of a "full" queue, which would have it reconnect; a camera
    // started again is linked without restarting the program. (How soon each
    // comes is bench_camera_relink's figure.)
    void killedCameraIsNoticedAndRelinked()
    {
        startCamera();
        QByteArray out;
        auto program = startSink(out);
        QVERIFY(TestSupport::waitUntil([&] { return out.contains("status Sending to the Quillo camera\n"); }));

        out.clear();
        m_camera->kill();
        QVERIFY(m_camera->waitForFinished(TestSupport::hangMs));
        m_camera.reset();
        QVERIFY2(TestSupport::waitUntil([&] { return out.contains("status Quillo camera not found\n"); }), out.constData());
        QVERIFY2(!out.contains("Reconnecting"), out.constData());

        out.clear();
        startCamera();
        QVERIFY2(TestSupport::waitUntil([&] { return out.contains("status Sending to the Quillo camera\n"); }),
                 out.constData());
        QVERIFY2(!out.contains("Reconnecting"), out.constData());
        program->terminate();
        QVERIFY(program->waitForFinished(TestSupport::hangMs));
    }

    // The camera answers nothing for a while during a call: the watch poll that
    // times out keeps the answer it had ("1"), and the frames go on.
    void slowWatchAnswerKeepsTheLastOne()
    {
        startCamera();
        QByteArray out;
        auto program = startSink(out);
        QProcess peek;
        peek.setProcessEnvironment(environment());
        // It watches until it is killed, past every wait below however long.
        peek.start(QStringLiteral(KESTRO_CAMERA_PEEK), {QStringLiteral("--until-input-closes")});
        QVERIFY2(TestSupport::waitUntil([&] { return out.contains("watching 1\n"); }), out.constData());

        ::kill(pid_t(m_camera->processId()), SIGSTOP);
        // Until a poll has gone unanswered (one comes every 2 s and waits 0.1 s),
        // and no longer: the pause must stay short of the 3 s of a full queue,
        // which a fixed wait overran on a busy machine. A poll answered just
        // before the pause has printed by the time the output is cleared.
        QTest::qWait(150);
        out.clear();
        QVERIFY(TestSupport::waitUntil([&] { return out.contains("watching "); }));
        ::kill(pid_t(m_camera->processId()), SIGCONT);
        QVERIFY(TestSupport::waitUntil([&] { return out.count("watching ") >= 2; }));
        QVERIFY2(!out.contains("watching none"), out.constData());
        QVERIFY2(!out.contains("watching 0"), out.constData());
        QVERIFY2(!out.contains("status "), out.constData());
        peek.kill();
        peek.waitForFinished(TestSupport::hangMs);
        program->terminate();
        QVERIFY(program->waitForFinished(TestSupport::hangMs));
        stopCamera();
    }
};

QTEST_GUILESS_MAIN(TestCameraSinkProcess)
#include "tst_camerasink_process.moc"
