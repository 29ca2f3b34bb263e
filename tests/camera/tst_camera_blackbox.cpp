// The real Quillo, installed under a temporary applications root beside the real
// camera, offscreen with a temporary home: it links to the camera, a viewer
// sees a picture, its call check sees the viewer, and its frames follow.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestCameraBlackBox : public QObject
{
    Q_OBJECT

private slots:
    void quilloFeedsTheCamera()
    {
        QTemporaryDir runtime, root, home;
        QVERIFY(runtime.isValid() && root.isValid() && home.isValid());
        const QString quillo = TestSupport::installAsQuillo(root.path(), QStringLiteral(KESTRO_QUILLO));
        QVERIFY(!quillo.isEmpty());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess camera;
        camera.setProcessEnvironment(env);
        camera.start(QStringLiteral(KESTRO_CAMERA), {QStringLiteral("--applications-root"), root.path()});
        const QString socket = runtime.path() + QStringLiteral("/ai.brightloom.kestro.camera/camera.sock");
        QVERIFY(TestSupport::waitUntil([&] { return QFileInfo::exists(socket); }, 10000));

        QProcessEnvironment appEnv = env;
        appEnv.insert(QStringLiteral("HOME"), home.path());
        appEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess app;
        app.setProcessEnvironment(appEnv);
        app.setWorkingDirectory(home.path());
        app.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray log;
        connect(&app, &QProcess::readyRead, this, [&] { log += app.readAll(); });
        app.start(quillo);
        // Nobody watches yet, so the app only links up; its frames start with the viewer.
        QVERIFY2(TestSupport::waitUntil([&] { return log.contains("connected to camera input"); }, 30000),
                 log.right(2000).constData());
        QVERIFY(!log.contains("first frame sent to camera"));

        QProcess peek;
        peek.setProcessEnvironment(env);
        QByteArray seen;
        connect(&peek, &QProcess::readyReadStandardOutput, this, [&] { seen += peek.readAllStandardOutput(); });
        peek.start(QStringLiteral(KESTRO_CAMERA_PEEK),
                   {QStringLiteral("--hold"), QStringLiteral("5"), QStringLiteral("--pixel"), QStringLiteral("0,0")});
        QVERIFY(TestSupport::waitUntil([&] { return seen.contains("pixel 0,0"); }, 10000));
        // The solid colour the compositor draws without a camera.
        QVERIFY2(seen.contains("pixel 0,0 10 13 18"), seen.constData());
        QVERIFY2(TestSupport::waitUntil([&] { return log.contains("camera watched, mic also used by"); }, 10000),
                 log.right(2000).constData());
        QVERIFY(log.contains("-> in a call, no meeting on camera"));
        QVERIFY2(TestSupport::waitUntil([&] { return log.contains("first frame sent to camera"); }, 10000),
                 log.right(2000).constData());
        QVERIFY(peek.waitForFinished(10000));

        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        camera.terminate();
        QVERIFY(camera.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestCameraBlackBox)
#include "tst_camera_blackbox.moc"
