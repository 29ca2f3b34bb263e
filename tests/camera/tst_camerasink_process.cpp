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
        QVERIFY(m_camera->waitForStarted(5000));
        QVERIFY(TestSupport::waitUntil([this] { return QFileInfo::exists(socketPath()); }, 10000));
    }

    void stopCamera()
    {
        m_camera->terminate();
        QVERIFY(m_camera->waitForFinished(5000));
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
        CameraSink sink(std::make_unique<VirtualCameraClient>(socketPath(), 2000), clock);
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
            return TestSupport::waitUntil([&] { return out.contains(text); }, 10000);
        };
        QVERIFY(printed("status Sending to the Quillo camera\n"));
        QVERIFY(printed("watching 0\n"));

        QProcess peek;
        peek.setProcessEnvironment(env);
        peek.start(QStringLiteral(KESTRO_CAMERA_PEEK),
                   {QStringLiteral("--hold"), QStringLiteral("5"), QStringLiteral("--pixel"), QStringLiteral("0,0")});
        QByteArray seen;
        connect(&peek, &QProcess::readyReadStandardOutput, this, [&] { seen += peek.readAllStandardOutput(); });
        QVERIFY(TestSupport::waitUntil([&] { return seen.contains("pixel 0,0"); }, 10000));
        QVERIFY2(seen.contains("pixel 0,0 30 160 90"), seen.constData());
        out.clear();
        QVERIFY(printed("watching 1\n"));
        QVERIFY(peek.waitForFinished(10000));

        stopCamera();
        out.clear();
        QVERIFY(printed("status Quillo camera not found\n"));
        startCamera();
        out.clear();
        QVERIFY(printed("status Sending to the Quillo camera\n"));
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestCameraSinkProcess)
#include "tst_camerasink_process.moc"
