/*
 * Tests the way from a camera picture to a framed crop, first in pieces and then joined. Frames
 * pushed into the real hardware class's video sink must reach its handler converted and off the
 * test's thread; the Haar detector must find the one drawn face, and nothing on a flat picture.
 * The last test feeds a fake camera's picture through the compositor with the real detector and
 * checks where the face lands in the crop.
 */
#include "CameraFakes.h"
#include "SyntheticFace.h"

#include "camera/Compositor.h"
#include "camera/HaarFaceDetector.h"
#include "platform/base/Preferences.h"
#include "platform/camera/QtCameraHardware.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QTest>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// A camera frame as GStreamer hands it over: BGRA bytes in a mapped video frame.
QVideoFrame bgraFrame(const QImage &picture)
{
    // ARGB32 is a native 32-bit word, so on a little-endian machine its bytes already lie in BGRA
    // order and need no swapping.
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(QVideoFrameFormat(source.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // Copied row by row, since the video frame may pad its rows beyond width * 4 bytes.
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), source.constScanLine(y), source.width() * 4);
    frame.unmap();
    return frame;
}

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void framesReachTheHandlerConverted()
    {
        QtCameraHardware hardware;
        // Guards received and offMain, which the handler writes on another thread while the test
        // polls.
        std::mutex mutex;
        QImage received;
        bool offMain = false;
        QThread *main = QThread::currentThread();
        // No such device: capture doesn't open, but the handler is in place.
        QVERIFY(!hardware.startCapture(QStringLiteral("no-such-camera"), [&](const QImage &frame) {
            std::lock_guard lock(mutex);
            received = frame;
            offMain = QThread::currentThread() != main;
        }));

        const QImage picture = syntheticFace({1280, 720}, {640, 360}, 160);
        hardware.videoSink()->setVideoFrame(bgraFrame(picture));
        QVERIFY(TestSupport::waitUntil([&] {
            std::lock_guard lock(mutex);
            return !received.isNull();
        }));
        std::lock_guard lock(mutex);
        QVERIFY(offMain);
        QCOMPARE(received.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(received, picture);
    }

    void haarFindsTheDrawnFace_data()
    {
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<double>("width");
        QTest::addRow("middle, 160 wide") << QPointF(640, 360) << 160.0;
        QTest::addRow("left, 160 wide") << QPointF(400, 360) << 160.0;
    }

    void haarFindsTheDrawnFace()
    {
        QFETCH(QPointF, centre);
        QFETCH(double, width);
        HaarFaceDetector detector;
        const QList<QRectF> faces = detector.detect(syntheticFace({1280, 720}, centre, width));
        QCOMPARE(faces.size(), 1);
        const QRectF box = faces.first();
        // A bottom-left unit rectangle around the drawn centre.
        const QPointF unitCentre(centre.x() / 1280, 1 - centre.y() / 720);
        QVERIFY2(
            box.contains(unitCentre),
            qPrintable(QStringLiteral("(%1, %2, %3, %4)").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
        // The box need not match the drawn width: for 160 pixels, 0.125 of the frame, anything
        // between 0.0625 and 0.25 passes.
        QVERIFY(box.width() > 0.5 * width / 1280 && box.width() < 2 * width / 1280);
    }

    void haarFindsNothingOnABlankFrame()
    {
        HaarFaceDetector detector;
        QImage blank(1280, 720, QImage::Format_ARGB32_Premultiplied);
        blank.fill(QColor(70, 80, 95));
        QVERIFY(detector.detect(blank).isEmpty());
    }

    void missingCascadeLogsOnceAndFindsNothing()
    {
        // Capturing starts before the detector exists, so a message logged by its constructor
        // would count too.
        LogCapture log;
        HaarFaceDetector detector(QStringLiteral("/nonexistent/cascade.xml"));
        const QImage face = syntheticFace({1280, 720}, {640, 360}, 160);
        QVERIFY(detector.detect(face).isEmpty());
        QVERIFY(detector.detect(face).isEmpty());
        QCOMPARE(log.messages(QStringLiteral("vision")).size(), 1);
    }

    void keepMeLeftMovesTheCropTowardTheFace()
    {
        auto preferences = Preferences::inMemory();
        FakeCameraHardware camera;
        camera.list = {{QStringLiteral("cam"), QStringLiteral("Camera")}};
        HaarFaceDetector faces;
        RecordingFrameSink sink;
        ManualClock clock;
        Compositor compositor({preferences.get(), &camera, &faces, &sink, &clock, false});
        compositor.start();
        QCoreApplication::processEvents();
        // Without a stack shown no face pass starts, and targetCrop() would stay empty.
        compositor.setStackShown(true);

        camera.feed(syntheticFace({1280, 720}, {640, 360}, 160));
        // The face pass runs apart from feed(), so its result is read only after it ends.
        compositor.waitForVision();
        const auto target = compositor.targetCrop();
        QVERIFY(target);
        // Zoomed in, with the face a quarter of the crop in from its left edge.
        QVERIFY(target->width() < 1);
        // The face's centre, 640 / 1280 = 0.5, as a fraction of the crop: a crop from 1/3 that is
        // 2/3 wide gives (0.5 - 0.333) / 0.667 = 0.25.
        const double faceAt = (0.5 - target->x()) / target->width();
        QVERIFY2(std::abs(faceAt - 0.25) < 0.05, qPrintable(QString::number(faceAt)));
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
