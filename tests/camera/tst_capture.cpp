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
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(QVideoFrameFormat(source.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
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
        QVERIFY(box.width() > 0.5 * width / 1280 && box.width() < 2 * width / 1280);
    }

    // An area search finds the face a pass over the whole picture finds, in
    // the whole picture's unit rectangle, and nothing outside the area.
    void haarSearchesTheAreaAsked_data()
    {
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<double>("width");
        QTest::addRow("middle, 160 wide") << QPointF(640, 360) << 160.0;
        QTest::addRow("top left corner, 160 wide") << QPointF(110, 120) << 160.0;
        QTest::addRow("right, 110 wide") << QPointF(1000, 400) << 110.0;
    }

    void haarSearchesTheAreaAsked()
    {
        QFETCH(QPointF, centre);
        QFETCH(double, width);
        HaarFaceDetector detector;
        const QImage picture = syntheticFace({1280, 720}, centre, width);
        const QList<QRectF> everywhere = detector.detect(picture);
        QCOMPARE(everywhere.size(), 1);
        const QRectF face = everywhere.first();
        const auto text = [](const QRectF &box) {
            return QStringLiteral("(%1, %2, %3, %4)").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height());
        };

        const QRectF around = face.adjusted(-face.width() / 2, -face.height() / 2, face.width() / 2, face.height() / 2)
                                  .intersected({0, 0, 1, 1});
        const QList<QRectF> inArea = detector.detect(picture, around);
        QCOMPARE(inArea.size(), 1);
        // In the whole picture's unit rectangle, within a pixel or two of the
        // 480-wide grey picture searched.
        const QRectF found = inArea.first();
        const double pixel = 1.0 / HaarFaceDetector::detectionWidth;
        QVERIFY2(std::abs(found.center().x() - face.center().x()) < 3 * pixel &&
                     std::abs(found.center().y() - face.center().y()) < 3 * pixel * 16 / 9 &&
                     std::abs(found.width() - face.width()) < 0.15 * face.width(),
                 qPrintable(text(found) + QStringLiteral(" against ") + text(face)));

        // The picture beside the face, on its wider side.
        const bool faceOnLeft = face.center().x() < 0.5;
        const QRectF elsewhere = faceOnLeft ? QRectF(face.right(), 0, 1 - face.right(), 1) : QRectF(0, 0, face.x(), 1);
        QVERIFY(detector.detect(picture, elsewhere).isEmpty());
    }

    // Asked for faces down to a given width only, the search finds a face of
    // that width or larger as before, and leaves out one below it.
    void haarLeavesOutFacesBelowTheSmallestAsked_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("smallest");
        QTest::addColumn<bool>("found");
        QTest::addRow("half its width") << 160.0 << 0.5 * 160 / 1280 << true;
        QTest::addRow("just under its width") << 160.0 << 0.8 * 160 / 1280 << true;
        QTest::addRow("twice its width") << 160.0 << 2.0 * 160 / 1280 << false;
        QTest::addRow("a smaller face, half its width") << 110.0 << 0.5 * 110 / 1280 << true;
        QTest::addRow("a smaller face, twice its width") << 110.0 << 2.0 * 110 / 1280 << false;
    }

    void haarLeavesOutFacesBelowTheSmallestAsked()
    {
        QFETCH(double, width);
        QFETCH(double, smallest);
        QFETCH(bool, found);
        HaarFaceDetector detector;
        const QImage picture = syntheticFace({1280, 720}, {640, 360}, width);
        const QList<QRectF> everywhere = detector.detect(picture);
        QCOMPARE(everywhere.size(), 1);
        const QRectF face = everywhere.first();
        const QRectF around = face.adjusted(-face.width() / 2, -face.height() / 2, face.width() / 2, face.height() / 2);
        const QList<QRectF> faces = detector.detect(picture, around, smallest);
        QCOMPARE(faces.size(), found ? 1 : 0);
        if (found) {
            QVERIFY(std::abs(faces.first().center().x() - face.center().x()) < 3.0 / HaarFaceDetector::detectionWidth);
            QVERIFY(std::abs(faces.first().width() - face.width()) < 0.15 * face.width());
        }
    }

    // The search for a followed face looks for faces down to 0.7 of its
    // width only (the compositor's passes between whole ones): the cascade's
    // windows for a face reach down to about four fifths of its box, so that
    // search gives the very box a search down to any size gives, around the
    // face and over the whole picture.
    void haarGivesTheSameBoxDownToSevenTenthsOfTheFace_data()
    {
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<double>("width");
        QTest::addRow("middle, 110 wide") << QPointF(640, 360) << 110.0;
        QTest::addRow("left, 160 wide") << QPointF(400, 380) << 160.0;
        QTest::addRow("left, 260 wide") << QPointF(450, 370) << 260.0;
        QTest::addRow("right, 200 wide") << QPointF(900, 300) << 200.0;
        QTest::addRow("close, 400 wide") << QPointF(520, 400) << 400.0;
    }

    void haarGivesTheSameBoxDownToSevenTenthsOfTheFace()
    {
        QFETCH(QPointF, centre);
        QFETCH(double, width);
        HaarFaceDetector detector;
        const QImage picture = syntheticFace({1280, 720}, centre, width);
        const QList<QRectF> everywhere = detector.detect(picture);
        QCOMPARE(everywhere.size(), 1);
        const QRectF face = everywhere.first();
        const QRectF around = face.adjusted(-face.width() / 2, -face.height() / 2, face.width() / 2, face.height() / 2)
                                  .intersected(FaceDetector::wholePicture);
        QCOMPARE(detector.detect(picture, around, 0.7 * face.width()), detector.detect(picture, around));
        QCOMPARE(detector.detect(picture, FaceDetector::wholePicture, 0.7 * face.width()), everywhere);
    }

    // A face that shrank to four fifths of its width since, searched for
    // down to 0.7 of its old width, comes out under nine tenths of that width:
    // the compositor then looks for it again down to half its old width, and
    // finds the box a search down to any size finds.
    void haarShrunkFaceComesOutSmaller()
    {
        HaarFaceDetector detector;
        const QList<QRectF> before = detector.detect(syntheticFace({1280, 720}, {520, 360}, 260));
        QCOMPARE(before.size(), 1);
        const QRectF face = before.first();
        const QRectF around = face.adjusted(-face.width() / 2, -face.height() / 2, face.width() / 2, face.height() / 2)
                                  .intersected(FaceDetector::wholePicture);
        const QImage shrunk = syntheticFace({1280, 720}, {520, 360}, 0.8 * 260);
        const QList<QRectF> near = detector.detect(shrunk, around, 0.7 * face.width());
        QCOMPARE(near.size(), 1);
        QVERIFY2(near.first().width() < 0.9 * face.width(),
                 qPrintable(QString::number(near.first().width() / face.width())));
        QCOMPARE(detector.detect(shrunk, around, 0.5 * face.width()), detector.detect(shrunk, around));
    }

    // An area smaller than the smallest face finds nothing.
    void haarAreaBelowTheSmallestFace()
    {
        HaarFaceDetector detector;
        const QImage picture = syntheticFace({1280, 720}, {640, 360}, 160);
        QVERIFY(detector.detect(picture, QRectF(0.49, 0.49, 0.02, 0.02)).isEmpty());
        QVERIFY(detector.detect(picture, QRectF()).isEmpty());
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
        compositor.setStackShown(true);

        camera.feed(syntheticFace({1280, 720}, {640, 360}, 160));
        compositor.waitForVision();
        const auto target = compositor.targetCrop();
        QVERIFY(target);
        // Zoomed in, with the face a quarter of the crop in from its left edge.
        QVERIFY(target->width() < 1);
        const double faceAt = (0.5 - target->x()) / target->width();
        QVERIFY2(std::abs(faceAt - 0.25) < 0.05, qPrintable(QString::number(faceAt)));
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
