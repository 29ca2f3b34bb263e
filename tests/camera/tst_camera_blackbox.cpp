// The real Quillo, installed under a temporary applications root beside the real
// camera, offscreen with a temporary home, and a plain file standing in for the
// loopback device that call apps read: a reader that opens the device sees the
// app's picture at once and never the camera's placeholder, its call check sees
// the reader, and all of it holds again after the camera is killed and started
// again. How soon is for the benchmarks: here only what comes, and in what order.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestCameraBlackBox : public QObject
{
    Q_OBJECT

    // What the camera process wrote since it was last started.
    QByteArray m_cameraLog;

    struct Frame
    {
        double ms = -1;
        QString kind;
        int luma = -1;
    };

    // The frames a reader of the stand-in saw, in order: "picture" or
    // "placeholder" (the placeholder's sentence is in its middle), the
    // milliseconds since the reader opened the device, and the luma of pixel 0,0.
    static QList<Frame> frames(const QByteArray &out)
    {
        QList<Frame> list;
        static const QRegularExpression line(QStringLiteral("^frame ([\\d.]+) (\\w+) (\\d+)$"),
                                             QRegularExpression::MultilineOption);
        auto it = line.globalMatch(QString::fromUtf8(out));
        while (it.hasNext()) {
            const auto match = it.next();
            list.append({match.captured(1).toDouble(), match.captured(2), match.captured(3).toInt()});
        }
        return list;
    }

    // A call app's reads of the device for `seconds`, done.
    QList<Frame> readDevice(const QString &device, double seconds)
    {
        QProcess reader;
        reader.start(QStringLiteral(KESTRO_CAMERA_READ), {device, QStringLiteral("--seconds"), QString::number(seconds)});
        if (!reader.waitForFinished(int(seconds * 1000) + TestSupport::hangMs))
            return {};
        return frames(reader.readAllStandardOutput());
    }

    // The app's solid colour without a camera, red 0.04 green 0.05 blue 0.07, as
    // BT.601 limited-range luma.
    static constexpr int noCameraLuma = 27;

    static QString describe(const QList<Frame> &list)
    {
        QStringList parts;
        for (const Frame &frame : list)
            parts.append(QStringLiteral("%1 ms %2 %3").arg(frame.ms).arg(frame.kind).arg(frame.luma));
        return parts.join(QStringLiteral("; "));
    }

    // A reader that opens the device while the app feeds the camera: its first
    // frame is the app's, never the placeholder, and no placeholder follows.
    // (How soon is bench_camera_reader_open's figure.)
    void checkLiveReader(const QString &device, QProcess &camera)
    {
        // The app has said it sent its first frame; the camera has it once it
        // says so.
        QVERIFY2(TestSupport::waitUntil([&] {
                     m_cameraLog += camera.readAll();
                     return m_cameraLog.contains("first frame from");
                 }),
                 m_cameraLog.constData());
        const QList<Frame> seen = readDevice(device, 1.0);
        QVERIFY2(!seen.isEmpty(), "the reader saw no frame");
        QVERIFY2(seen.first().kind == QStringLiteral("picture"), qPrintable(describe(seen)));
        QVERIFY2(qAbs(seen.first().luma - noCameraLuma) <= 2, qPrintable(describe(seen)));
        for (const Frame &frame : seen)
            QVERIFY2(frame.kind == QStringLiteral("picture"), qPrintable(describe(seen)));
    }

    std::unique_ptr<QProcess> startCamera(const QProcessEnvironment &env, const QString &root)
    {
        auto camera = std::make_unique<QProcess>();
        camera->setProcessEnvironment(env);
        camera->setProcessChannelMode(QProcess::MergedChannels);
        camera->start(QStringLiteral(KESTRO_CAMERA), {QStringLiteral("--applications-root"), root});
        m_cameraLog.clear();
        TestSupport::waitUntil([&] {
            m_cameraLog += camera->readAll();
            return m_cameraLog.contains("camera listening on");
        });
        return camera;
    }

private slots:
    void quilloFeedsTheCamera()
    {
        QTemporaryDir runtime, root, home, dev;
        QVERIFY(runtime.isValid() && root.isValid() && home.isValid() && dev.isValid());
        const QString quillo = TestSupport::installAsQuillo(root.path(), QStringLiteral(KESTRO_QUILLO));
        QVERIFY(!quillo.isEmpty());
        const QString device = dev.filePath(QStringLiteral("video7"));
        {
            QFile file(device);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("KESTRO_VIDEO_DEVICE"), device);
        auto camera = startCamera(env, root.path());

        // Before the app runs, the camera's placeholder is what a reader gets,
        // and it is told apart from a picture.
        const QList<Frame> alone = readDevice(device, 1.0);
        QVERIFY2(!alone.isEmpty() && alone.first().kind == QStringLiteral("placeholder"), qPrintable(describe(alone)));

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
        // Nobody watches yet, and the app feeds the camera all the same.
        QVERIFY2(TestSupport::waitUntil([&] { return log.contains("first frame sent to camera"); }),
                 log.right(2000).constData());
        checkLiveReader(device, *camera);

        // A reader that stays is seen by the app's call check: it stays until
        // then, and until it has read a frame, however long either takes.
        QProcess holder;
        QByteArray holderOut;
        connect(&holder, &QProcess::readyReadStandardOutput, this, [&] { holderOut += holder.readAllStandardOutput(); });
        holder.start(QStringLiteral(KESTRO_CAMERA_READ), {device, QStringLiteral("--seconds"), QStringLiteral("300")});
        QVERIFY2(TestSupport::waitUntil([&] { return log.contains("camera watched, mic also used by"); }),
                 log.right(2000).constData());
        QVERIFY(log.contains("-> in a call, no meeting on camera"));
        QVERIFY2(TestSupport::waitUntil([&] { return !frames(holderOut).isEmpty(); }), "the holder saw no frame");
        holder.terminate();
        QVERIFY(holder.waitForFinished(TestSupport::hangMs));
        holderOut += holder.readAllStandardOutput();
        const QList<Frame> held = frames(holderOut);
        for (const Frame &frame : held)
            QVERIFY2(frame.kind == QStringLiteral("picture"), qPrintable(describe(held)));

        // The camera killed and started again: the app links up again without
        // being restarted (how soon is bench_app_camera_restart's figure), and a
        // reader after that sees its picture again, first.
        camera->kill();
        QVERIFY(camera->waitForFinished(TestSupport::hangMs));
        log.clear();
        camera = startCamera(env, root.path());
        QVERIFY2(TestSupport::waitUntil([&] { return log.contains("first frame sent to camera"); }),
                 log.right(2000).constData());
        checkLiveReader(device, *camera);

        app.terminate();
        QVERIFY(app.waitForFinished(TestSupport::hangMs));
        camera->terminate();
        QVERIFY(camera->waitForFinished(TestSupport::hangMs));
    }
};

QTEST_GUILESS_MAIN(TestCameraBlackBox)
#include "tst_camera_blackbox.moc"
