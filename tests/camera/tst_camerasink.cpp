#include "FakeVirtualCamera.h"
#include "camera/CameraSink.h"
#include "core/KestroIDs.h"
#include "platform/virtualcam/VirtualCamProtocol.h"
#include "platform/virtualcam/VirtualCameraClient.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QTest>

#include <cerrno>

namespace {
const QString ownUid = KestroIDs::uuidString(KestroIDs::cameraDevice());

QImage frame(int width = 1280, int height = 720)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    return image;
}
} // namespace

class TestCameraSink : public QObject
{
    Q_OBJECT

private:
    // A sink on a camera that has the app's device with two streams.
    struct Rig
    {
        ManualClock clock;
        FakeVirtualCamera *camera = nullptr;
        std::unique_ptr<CameraSink> sink;
        explicit Rig(QList<CameraDevice> inputs = {})
        {
            auto fake = std::make_unique<FakeVirtualCamera>();
            camera = fake.get();
            camera->deviceList = {{7, ownUid, {3, 4}}};
            sink = std::make_unique<CameraSink>(std::move(fake), clock, [inputs] { return inputs; });
        }
    };

private slots:
    void connectOutcomes_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("streams");
        QTest::addColumn<int>("openCode");
        QTest::addColumn<int>("startCode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("queueOpen");

        QTest::addRow("not found") << false << 2 << 0 << 0 << "Quillo camera not found" << QStringList{} << false;
        QTest::addRow("one stream") << true << 1 << 0
                                    << 0 << "The installed Quillo camera is an old version. Restart the computer or reinstall."
                                    << QStringList{"camera has 1 streams, need 2"} << false;
        QTest::addRow("open fails") << true << 2 << 12 << 0 << "Could not open the camera input (12)"
                                    << QStringList{"open frame ring 12"} << false;
        QTest::addRow("start refused") << true << 2 << 0 << 1 << "The camera refused Quillo's input (1)"
                                       << QStringList{"start stream 1"} << false;
        QTest::addRow("connected") << true << 2 << 0 << 0 << "Connected to the Quillo camera"
                                   << QStringList{"connected to camera input, queue capacity 2"} << true;
    }
    void connectOutcomes()
    {
        QFETCH(bool, installed);
        QFETCH(int, streams);
        QFETCH(int, openCode);
        QFETCH(int, startCode);
        QFETCH(QString, status);
        QFETCH(QStringList, log);
        QFETCH(bool, queueOpen);

        Rig rig;
        if (!installed)
            rig.camera->deviceList.clear();
        if (installed)
            rig.camera->deviceList[0].streams = streams == 1 ? QList<quint32>{3} : QList<quint32>{3, 4};
        rig.camera->openCode = openCode;
        rig.camera->startCode = startCode;

        LogCapture capture;
        rig.sink->connect();
        QCOMPARE(rig.sink->status(), status);
        QCOMPARE(capture.messages(QStringLiteral("sink")), log);
        QCOMPARE(rig.camera->queueOpen, queueOpen);
        QVERIFY(!rig.sink->linked());
        if (queueOpen)
            QCOMPARE(rig.camera->openedStream, 4u); // the sink is the second stream
    }

    void firstFrameLinks()
    {
        Rig rig;
        QCOMPARE(rig.sink->status(), QStringLiteral("Looking for the Quillo camera"));
        QVERIFY(!rig.sink->linked());

        LogCapture capture;
        rig.sink->send(frame());
        QVERIFY(rig.sink->linked());
        QCOMPARE(rig.sink->status(), QStringLiteral("Sending to the Quillo camera"));
        QCOMPARE(capture.messages(QStringLiteral("sink")),
                 QStringList({"connected to camera input, queue capacity 2", "first frame sent to camera"}));

        rig.sink->send(frame());
        rig.sink->send(frame());
        QVERIFY(rig.sink->linked());
        QCOMPARE(rig.sink->status(), QStringLiteral("Sending to the Quillo camera"));
        QCOMPARE(capture.messages(QStringLiteral("sink")).size(), 2);
        QCOMPARE(rig.camera->sizes.size(), 3);
        QCOMPARE(rig.camera->deviceScans, 1);
    }

    // Without frames the sink still links up, at most once a second, so the
    // watched flag can be read; nothing is queued and it counts as not linked
    // until a frame goes.
    void keepLinkedWithoutFrames()
    {
        Rig rig;
        rig.camera->deviceList.clear();
        for (int i = 0; i < 10; ++i) { // idle turns from 0 to 2.25 s
            rig.sink->keepLinked();
            rig.clock.advance(0.25);
        }
        QCOMPARE(rig.camera->deviceScans, 2); // at 0 and 1.25 s
        QCOMPARE(rig.sink->readWatching(), std::optional<bool>(false));

        rig.camera->deviceList = {{7, ownUid, {3, 4}}};
        rig.camera->properties[VirtualCamProtocol::Names::watching] = QStringLiteral("1");
        rig.clock.advance(1.0);
        rig.sink->keepLinked();
        QVERIFY(rig.camera->queueOpen);
        QVERIFY(rig.camera->sizes.isEmpty());
        QVERIFY(!rig.sink->linked());
        QCOMPARE(rig.sink->readWatching(), std::optional<bool>(true));
        rig.sink->keepLinked();
        QCOMPARE(rig.camera->deviceScans, 3); // linked: no more scans

        rig.sink->send(frame());
        QVERIFY(rig.sink->linked());
        QCOMPARE(rig.camera->sizes.size(), 1);
    }

    // While no frames are made, a missing camera is looked for less and less
    // often: 1 s after the first miss, then 2, 4 and so on up to a minute, so
    // an idle app does not wake for it. A change where the camera shows up
    // (retryNow) brings the next attempt forward to now and starts the waits
    // over; a link that is made starts them over too.
    void keepLinkedBacksOff()
    {
        Rig rig;
        rig.camera->deviceList.clear();
        QList<double> attempts;
        int scans = 0;
        for (double t = 0; t < 200.0; t += 0.25) {
            QCOMPARE(rig.sink->keepLinked(), false);
            if (rig.camera->deviceScans != scans) {
                scans = rig.camera->deviceScans;
                attempts.append(t);
            }
            rig.clock.advance(0.25);
        }
        QCOMPARE(attempts, (QList<double>{0, 1.25, 3.5, 7.75, 16, 32.25, 64.5, 124.75, 185}));
        // The sink says how long the loop may sleep.
        QCOMPARE(rig.sink->retryIn(), 185 + 60 - 200.0);

        rig.sink->retryNow();
        QCOMPARE(rig.sink->retryIn(), 0.0);
        rig.sink->keepLinked();
        QCOMPARE(rig.camera->deviceScans, scans + 1);
        QCOMPARE(rig.sink->retryIn(), 1.0);

        rig.camera->deviceList = {{7, ownUid, {3, 4}}};
        rig.clock.advance(1.01);
        QVERIFY(rig.sink->keepLinked());
        QCOMPARE(rig.sink->retryIn(), 0.0);
        // A link that breaks at once is not made again within the second.
        rig.sink->disconnect();
        rig.camera->deviceList.clear();
        QCOMPARE(rig.sink->retryIn(), 1.0);
        rig.sink->keepLinked();
        QCOMPARE(rig.camera->deviceScans, scans + 2);
        rig.clock.advance(1.01);
        rig.sink->keepLinked();
        QCOMPARE(rig.camera->deviceScans, scans + 3);
        QCOMPARE(rig.sink->retryIn(), 1.0);
    }

    // A camera that takes the link and then fails every frame, driven as the
    // render loop drives the sink: keepLinked() then send(), every 33 ms. The
    // link is made at most once a second, frames in between are dropped
    // without a word, and each attempt logs its two lines.
    void linkThatFailsEveryFrame_data()
    {
        QTest::addColumn<bool>("renderLoop");
        QTest::addRow("render loop") << true;
        QTest::addRow("frames only") << false;
    }
    void linkThatFailsEveryFrame()
    {
        QFETCH(bool, renderLoop);
        Rig rig;
        rig.camera->enqueueCode = 5;
        LogCapture capture;
        for (int i = 0; i < 100; ++i) { // 3.3 s
            if (renderLoop)
                rig.sink->keepLinked();
            rig.sink->send(frame());
            QVERIFY(!rig.sink->linked());
            rig.clock.advance(0.033);
        }
        // At 0 s, then the first turn more than 1 s after each attempt:
        // 1.023 s, 2.046 s and 3.069 s.
        QCOMPARE(rig.camera->starts, 4);
        QCOMPARE(rig.camera->stops, 4);
        QCOMPARE(rig.camera->deviceScans, 4);
        const QStringList attempt{QStringLiteral("connected to camera input, queue capacity 2"),
                                  QStringLiteral("enqueue failed 5")};
        QCOMPARE(capture.messages(QStringLiteral("sink")), attempt + attempt + attempt + attempt);
        QCOMPARE(rig.sink->retryIn(), 3.069 + 1.0 - 3.3);
    }

    // The folder the render loop watches is the one where the camera's socket appears.
    void watchesTheSocketsFolder()
    {
        ManualClock clock;
        CameraSink sink(std::make_unique<VirtualCameraClient>(QStringLiteral("/run/user/7/cam/camera.sock")), clock);
        QCOMPARE(sink.watchedFolder(), QStringLiteral("/run/user/7/cam"));
        CameraSink noSocket(std::make_unique<FakeVirtualCamera>(), clock);
        QCOMPARE(noSocket.watchedFolder(), QString());
    }

    void missingCameraScansOncePerSecond()
    {
        Rig rig;
        rig.camera->deviceList.clear();
        for (int i = 0; i < 100; ++i) { // 3.3 s of frames
            rig.sink->send(frame());
            rig.clock.advance(0.033);
        }
        // At 0 s, then the first frame more than 1 s after each attempt:
        // 1.023 s, 2.046 s and 3.069 s.
        QCOMPARE(rig.camera->deviceScans, 4);
        QCOMPARE(rig.sink->status(), QStringLiteral("Quillo camera not found"));
        QVERIFY(!rig.sink->linked());
        QCOMPARE(rig.sink->readWatching(), std::optional<bool>(false));
    }

    void fullQueue_data()
    {
        QTest::addColumn<int>("fullFrames");
        QTest::addColumn<bool>("reconnects");
        QTest::addRow("90 full") << 90 << false;
        QTest::addRow("91 full") << 91 << true;
    }
    void fullQueue()
    {
        QFETCH(int, fullFrames);
        QFETCH(bool, reconnects);

        Rig rig;
        rig.sink->send(frame());
        LogCapture capture;
        rig.camera->count = 2;
        for (int i = 0; i < fullFrames; ++i)
            rig.sink->send(frame());
        if (!reconnects) {
            rig.camera->count = 1;
            rig.sink->send(frame()); // room: the count starts again
            QCOMPARE(rig.camera->sizes.size(), 2);
            rig.camera->count = 2;
            for (int i = 0; i < 90; ++i)
                rig.sink->send(frame());
            QVERIFY(rig.sink->linked());
            QCOMPARE(rig.camera->stops, 0);
            QCOMPARE(capture.messages(QStringLiteral("sink")), QStringList());
            QCOMPARE(rig.sink->status(), QStringLiteral("Sending to the Quillo camera"));
            return;
        }
        QVERIFY(!rig.sink->linked());
        QCOMPARE(rig.camera->stops, 1);
        QVERIFY(!rig.camera->queueOpen);
        QCOMPARE(rig.sink->status(), QStringLiteral("Reconnecting to the Quillo camera"));
        QCOMPARE(capture.messages(QStringLiteral("sink")), QStringList{"camera stopped taking frames, reconnecting"});

        // The camera takes frames again: the next frame over a second later relinks.
        rig.camera->count = 0;
        rig.clock.advance(1.01);
        rig.sink->send(frame());
        QVERIFY(rig.sink->linked());
        QCOMPARE(rig.camera->deviceScans, 2);
    }

    void enqueueErrorDisconnects()
    {
        Rig rig;
        rig.sink->send(frame());
        rig.camera->enqueueCode = 32;
        LogCapture capture;
        rig.sink->send(frame());
        QCOMPARE(capture.messages(QStringLiteral("sink")), QStringList{"enqueue failed 32"});
        QVERIFY(!rig.sink->linked());
        QVERIFY(!rig.camera->queueOpen);
        QCOMPARE(rig.camera->stops, 1);
        QCOMPARE(rig.sink->status(), QStringLiteral("Sending to the Quillo camera"));
        QCOMPARE(rig.sink->readWatching(), std::optional<bool>(false));
    }

    // The camera process died: its queue is gone, not full. The first frame
    // after that fails to go and drops the link, and the next one, a frame
    // later, already looks for the camera again.
    void cameraGoneIsAnEnqueueFailure()
    {
        Rig rig;
        rig.sink->send(frame());
        QVERIFY(rig.sink->linked());
        rig.clock.advance(5);
        rig.camera->capacity = 0;
        rig.camera->count = 0;
        rig.camera->enqueueCode = ENOTCONN;
        LogCapture capture;
        rig.sink->send(frame());
        QCOMPARE(capture.messages(QStringLiteral("sink")), QStringList{QStringLiteral("enqueue failed %1").arg(ENOTCONN)});
        QVERIFY(!rig.sink->linked());
        QVERIFY(!rig.camera->queueOpen);

        // Back already: relinked with the next frame, 33 ms on.
        rig.camera->capacity = 2;
        rig.camera->enqueueCode = 0;
        rig.clock.advance(0.033);
        rig.sink->send(frame());
        QCOMPARE(rig.camera->deviceScans, 2);
        QVERIFY(rig.sink->linked());
    }

    void newFormatBeforeSending()
    {
        Rig rig;
        rig.sink->send(frame());
        rig.sink->send(frame(640, 360));
        QCOMPARE(rig.camera->formats.size(), 2);
        const VirtualCamera::FrameFormat big{1280, 720, 1280 * 4, rig.camera->formats[0].fourcc};
        const VirtualCamera::FrameFormat small{640, 360, 640 * 4, big.fourcc};
        QCOMPARE(rig.camera->formats[0], big);
        QCOMPARE(rig.camera->formats[1], small);
        // Every sample lasts 1/30 s, whatever its format.
        QCOMPARE(rig.camera->durations,
                 (QList<VirtualCamProtocol::Duration>{VirtualCamProtocol::Duration{1, 30}, {1, 30}}));
    }

    void readWatching_data()
    {
        QTest::addColumn<bool>("hasProperty");
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::addRow("no property") << false << std::optional<QString>() << std::optional<bool>();
        QTest::addRow("no answer") << true << std::optional<QString>() << std::optional<bool>();
        QTest::addRow("0") << true << std::optional<QString>("0") << std::optional<bool>(false);
        QTest::addRow("yes") << true << std::optional<QString>("yes") << std::optional<bool>(false);
        QTest::addRow("1") << true << std::optional<QString>("1") << std::optional<bool>(true);
    }
    void readWatching()
    {
        QFETCH(bool, hasProperty);
        QFETCH(std::optional<QString>, value);
        QFETCH(std::optional<bool>, expected);

        Rig rig;
        if (hasProperty)
            rig.camera->properties.insert(QStringLiteral("kwch"), value);
        QCOMPARE(rig.sink->readWatching(), std::optional<bool>(false)); // unconnected
        rig.sink->send(frame());
        QCOMPARE(rig.sink->readWatching(), expected);
    }

    void recognition_data()
    {
        QTest::addColumn<QList<FakeVirtualCamera::Device>>("devices");
        QTest::addColumn<QList<CameraDevice>>("inputs");
        QTest::addColumn<std::optional<quint32>>("found");

        const FakeVirtualCamera::Device other{1, QStringLiteral("other"), {1, 2}};
        const FakeVirtualCamera::Device noUid{2, std::nullopt, {1, 2}};
        const FakeVirtualCamera::Device own{3, ownUid, {1, 2}};
        const FakeVirtualCamera::Device named{4, QStringLiteral("loop-9"), {1, 2}};
        const QList<CameraDevice> namedInput{{QStringLiteral("loop-9"), QStringLiteral("Quillo")}};
        const QList<CameraDevice> foreignInput{{QStringLiteral("loop-9"), QStringLiteral("Webcam")}};

        QTest::addRow("by uid") << QList{other, noUid, own} << QList<CameraDevice>{} << std::optional<quint32>(3);
        QTest::addRow("by name") << QList{other, named} << namedInput << std::optional<quint32>(4);
        QTest::addRow("other name") << QList{other, named} << foreignInput << std::optional<quint32>();
        QTest::addRow("first wins") << QList{named, own} << namedInput << std::optional<quint32>(4);
        QTest::addRow("first wins by uid") << QList{own, named} << namedInput << std::optional<quint32>(3);
        QTest::addRow("none") << QList<FakeVirtualCamera::Device>{} << namedInput << std::optional<quint32>();
    }
    void recognition()
    {
        QFETCH(QList<FakeVirtualCamera::Device>, devices);
        QFETCH(QList<CameraDevice>, inputs);
        QFETCH(std::optional<quint32>, found);

        FakeVirtualCamera camera;
        camera.deviceList = devices;
        QCOMPARE(CameraSink::findDevice(camera, inputs), found);
    }
};

QTEST_GUILESS_MAIN(TestCameraSink)
#include "tst_camerasink.moc"
