#include "CameraFakes.h"

#include "camera/Compositor.h"
#include "camera/Framing.h"
#include "camera/Glass.h"
#include "core/KestroIDs.h"
#include "platform/base/Preferences.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>

namespace {

const QRgb solid = qRgb(10, 13, 18);
const CameraDevice front{QStringLiteral("cam-front"), QStringLiteral("Front Camera")};
const CameraDevice usb{QStringLiteral("cam-usb"), QStringLiteral("USB Camera")};
const CameraDevice desk{QStringLiteral("cam-desk"), QStringLiteral("Desk Camera")};
// An idle turn's wait on the fake sink, whose next attempt is 1 s away: that
// second and a millisecond.
constexpr int asleep = 1001;

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

QImage noisy(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7 + y * 13) % 256, (x * x + y) % 256, (y * 3) % 256);
    }
    return image;
}

bool everyPixel(const QImage &image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != colour)
                return false;
        }
    }
    return true;
}

// A compositor on fakes, with render() called by the test.
struct Rig
{
    explicit Rig(QVariantMap preferences = {}, QList<CameraDevice> devices = {front})
        : preferences(Preferences::inMemory(preferences))
    {
        camera.list = devices;
        compositor = std::make_unique<Compositor>(
            Compositor::Services{this->preferences.get(), &camera, &faces, &sink, &clock, false});
    }

    void start()
    {
        compositor->start();
        QCoreApplication::processEvents(); // the access answer
    }

    // One tick, and what it published.
    void render()
    {
        compositor->render();
        QCoreApplication::processEvents();
    }

    // The camera's next picture, `after` seconds on, and the face pass it starts.
    void look(const QImage &picture, double after = 0)
    {
        clock.advance(after);
        camera.feed(picture);
        compositor->waitForVision();
    }

    std::unique_ptr<Preferences> preferences;
    FakeCameraHardware camera;
    ScriptedFaceDetector faces;
    RecordingFrameSink sink;
    ManualClock clock;
    std::unique_ptr<Compositor> compositor;
};

// A sink the real render loop uses on its own thread: no camera answers until
// the test says so, and its back-off asks for half a minute between attempts.
// A camera that starts shows up in `folder`.
class FolderSink final : public FrameSink
{
public:
    explicit FolderSink(QString folder) : m_folder(std::move(folder)) {}

    void send(const QImage &) override { ++sent; }
    bool keepLinked() override
    {
        ++upkeeps;
        return answering.load();
    }
    double retryIn() const override { return 30.0; }
    void retryNow() override { ++retries; }
    QString watchedFolder() const override { return m_folder; }
    bool linked() const override { return answering.load(); }
    QString status() const override { return {}; }
    std::optional<bool> readWatching() override { return false; }

    std::atomic<bool> answering{false};
    std::atomic<int> upkeeps{0};
    std::atomic<int> retries{0};
    std::atomic<int> sent{0};

private:
    const QString m_folder;
};

} // namespace

class TestCompositor : public QObject
{
    Q_OBJECT

private slots:
    void ownCameraIsLeftOut()
    {
        const QString ownID = KestroIDs::cameraDevice().toString(QUuid::WithoutBraces).toUpper();
        const QString ownName = *KestroIDs::cameraNames().cbegin();
        Rig rig({}, {{ownID, QStringLiteral("Something")}, front, {QStringLiteral("other-id"), ownName}, usb});
        rig.start();
        QCOMPARE(rig.compositor->cameras(), (QList<CameraOption>{{front.id, front.name}, {usb.id, usb.name}}));
        QCOMPARE(rig.compositor->selectedCameraID(), front.id);
        QCOMPARE(rig.compositor->cameraState(), Compositor::CameraState::live);
        QCOMPARE(rig.camera.captures, QStringList{front.id});
    }

    void choice_data()
    {
        QTest::addColumn<QVariant>("saved");
        QTest::addColumn<QString>("defaultID");
        QTest::addColumn<QString>("chosen");
        QTest::addRow("saved and present") << QVariant(usb.id) << desk.id << usb.id;
        QTest::addRow("saved gone, default listed") << QVariant(QStringLiteral("gone")) << desk.id << desk.id;
        QTest::addRow("saved gone, default not listed")
            << QVariant(QStringLiteral("gone")) << QStringLiteral("elsewhere") << front.id;
        QTest::addRow("nothing saved, no default") << QVariant() << QString() << front.id;
    }

    void choice()
    {
        QFETCH(QVariant, saved);
        QFETCH(QString, defaultID);
        QFETCH(QString, chosen);
        QVariantMap preferences;
        if (saved.isValid())
            preferences.insert(Preferences::Key::selectedCameraID, saved);
        Rig rig(preferences, {front, usb, desk});
        rig.camera.defaultID = defaultID;
        rig.start();
        QCOMPARE(rig.compositor->selectedCameraID(), chosen);
        // The fallback leaves the preference as it was.
        QCOMPARE(rig.preferences->value(Preferences::Key::selectedCameraID), saved);
    }

    void unplugging()
    {
        Rig rig({}, {front});
        rig.start();
        QCOMPARE(rig.compositor->selectedCameraID(), front.id);

        // A second camera arrives: only the list changes.
        rig.camera.plug({front, usb});
        QCOMPARE(rig.compositor->cameras().size(), 2);
        QCOMPARE(rig.camera.captures, QStringList{front.id});

        // The camera in use goes: the other one takes over, under its own name.
        QSignalSpy renamed(rig.compositor.get(), &Compositor::selectedCameraNameChanged);
        rig.camera.plug({usb});
        QCOMPARE(rig.compositor->selectedCameraID(), usb.id);
        QCOMPARE(rig.compositor->selectedCameraName(), usb.name);
        QVERIFY(!renamed.isEmpty());
        QCOMPARE(rig.camera.captures, (QStringList{front.id, usb.id}));
        QCOMPARE(rig.compositor->cameraState(), Compositor::CameraState::live);

        // The last one goes.
        rig.camera.feed(filled({1280, 720}, Qt::white));
        rig.camera.plug({});
        QCOMPARE(rig.compositor->selectedCameraID(), QString());
        QCOMPARE(rig.compositor->selectedCameraName(), QString());
        QCOMPARE(rig.compositor->cameraState(), Compositor::CameraState::unavailable);
        rig.render();
        QVERIFY(everyPixel(rig.sink.last, solid));
    }

    void cameraThatWontOpenIsUnavailable()
    {
        Rig rig;
        rig.camera.opens = false;
        rig.start();
        QCOMPARE(rig.compositor->cameraState(), Compositor::CameraState::unavailable);
        QCOMPARE(rig.compositor->selectedCameraID(), front.id);
        // The preview names the camera that gives no picture.
        QCOMPARE(rig.compositor->selectedCameraName(), front.name);
    }

    void selectingTheCurrentCameraSavesNothing()
    {
        Rig rig({}, {front, usb});
        rig.start();
        rig.compositor->selectCamera(front.id);
        QVERIFY(!rig.preferences->contains(Preferences::Key::selectedCameraID));
        QCOMPARE(rig.camera.captures.size(), 1);

        rig.compositor->selectCamera(usb.id);
        QCOMPARE(rig.preferences->string(Preferences::Key::selectedCameraID), usb.id);
        QCOMPARE(rig.compositor->selectedCameraID(), usb.id);
    }

    void deniedStillSendsSolidFrames()
    {
        Rig rig;
        rig.camera.granted = false;
        rig.start();
        QCOMPARE(rig.compositor->cameraState(), Compositor::CameraState::denied);
        QVERIFY(rig.camera.captures.isEmpty());
        // Device changes don't move the state while access is refused.
        rig.camera.plug({front, usb});
        QCOMPARE(rig.compositor->cameraState(), Compositor::CameraState::denied);
        for (int i = 0; i < 3; ++i)
            rig.render();
        QCOMPARE(rig.sink.sent, 3);
        QVERIFY(everyPixel(rig.sink.last, solid));
    }

    void noCameraIsSolid()
    {
        Rig rig({}, {});
        rig.start();
        QCOMPARE(rig.compositor->cameraState(), Compositor::CameraState::unavailable);
        rig.render();
        QCOMPARE(rig.sink.last.size(), QSize(1280, 720));
        QVERIFY(everyPixel(rig.sink.last, solid));
    }

    void detectionNeedsAllThreeFlags_data()
    {
        QTest::addColumn<bool>("keepsMeLeft");
        QTest::addColumn<bool>("showsCards");
        QTest::addColumn<bool>("stack");
        QTest::addColumn<bool>("detects");
        QTest::addRow("all on") << true << true << true << true;
        QTest::addRow("keep-me-left off") << false << true << true << false;
        QTest::addRow("cards hidden") << true << false << true << false;
        QTest::addRow("no stack") << true << true << false << false;
    }

    void detectionNeedsAllThreeFlags()
    {
        QFETCH(bool, keepsMeLeft);
        QFETCH(bool, showsCards);
        QFETCH(bool, stack);
        QFETCH(bool, detects);
        Rig rig;
        rig.start();
        rig.compositor->setKeepsMeLeft(keepsMeLeft);
        rig.compositor->setShowsCards(showsCards);
        rig.compositor->setStackShown(stack);
        rig.faces.setFaces({QRectF(0.45, 0.45, 0.1, 0.1)});
        rig.look(filled({1280, 720}, Qt::gray));
        QCOMPARE(rig.faces.callCount(), detects ? 1 : 0);
        QCOMPARE(rig.compositor->targetCrop().has_value(), detects);
    }

    void detectionAtMostEvery160msOneAtATime()
    {
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        const QImage frame = filled({1280, 720}, Qt::gray);

        rig.faces.hold();
        rig.camera.feed(frame);
        QTRY_COMPARE(rig.faces.callCount(), 1);
        // A pass is running: later frames queue nothing, however late they come.
        rig.clock.advance(0.5);
        rig.camera.feed(frame);
        rig.faces.release();
        rig.compositor->waitForVision();
        QCOMPARE(rig.faces.callCount(), 1);

        // Within 0.16 s of the last pass nothing starts; a little later one does.
        rig.look(frame); // a pass at 0.5
        QCOMPARE(rig.faces.callCount(), 2);
        rig.look(frame, 0.15);
        QCOMPARE(rig.faces.callCount(), 2);
        rig.look(frame, 0.02);
        QCOMPARE(rig.faces.callCount(), 3);
        QCOMPARE(rig.faces.maxRunning, 1);
    }

    void faceIsHeldForTwoSeconds()
    {
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        const QImage frame = filled({1280, 720}, Qt::gray);
        const QRectF worked(1.0 / 3, 0.1, 2.0 / 3, 2.0 / 3);

        rig.faces.setFaces({QRectF(0.45, 0.45, 0.1, 0.1)});
        rig.look(frame);
        QVERIFY(rig.compositor->targetCrop());
        QVERIFY(!Framing().outsideDeadZone(*rig.compositor->targetCrop(), worked));

        rig.faces.setFaces({});
        rig.look(frame, 2.0);
        QVERIFY(!Framing().outsideDeadZone(*rig.compositor->targetCrop(), worked));

        rig.look(frame, 0.2);
        QCOMPARE(*rig.compositor->targetCrop(), QRectF(0, 0, 1, 1));
    }

    // Between passes over the whole picture, at least one a second, the face is
    // looked for around where the last pass found it, the box grown by half
    // its size on each side.
    void faceIsFollowedInTheAreaAroundIt()
    {
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        const QImage frame = filled({1280, 720}, Qt::gray);
        const QRectF first(0.45, 0.45, 0.1, 0.1);
        const QRectF moved(0.41, 0.45, 0.1, 0.1);
        const QRectF beyond(0.6, 0.45, 0.1, 0.1);

        rig.faces.setFaces({first});
        rig.look(frame);
        QCOMPARE(rig.faces.takeAreas(), QList<QRectF>{FaceDetector::wholePicture});

        // Moved within the area: found there, and the target follows it.
        rig.faces.setFaces({moved});
        rig.look(frame, 0.25);
        QCOMPARE(rig.faces.takeAreas(), QList<QRectF>{QRectF(0.4, 0.4, 0.2, 0.2)});
        QCOMPARE(*rig.compositor->targetCrop(), Framing().targetCrop(moved, 16.0 / 9, 16.0 / 9));
        // The whole pass looks for faces of any size, the area's for those
        // down to 0.7 of the last face's width.
        QCOMPARE(rig.faces.takeSmallests(), (QList<double>{0, 0.7 * 0.1}));

        // The next area is around where it was found, cut at the picture's edges.
        rig.faces.setFaces({beyond});
        rig.look(frame, 0.25);
        QCOMPARE(rig.faces.takeAreas(), (QList<QRectF>{QRectF(0.36, 0.4, 0.2, 0.2), FaceDetector::wholePicture}));
        QCOMPARE(*rig.compositor->targetCrop(), Framing().targetCrop(beyond, 16.0 / 9, 16.0 / 9));

        const QRectF atEdge(0.02, 0.85, 0.1, 0.1);
        rig.faces.setFaces({atEdge});
        rig.look(frame, 1.0);
        rig.faces.takeAreas();
        rig.look(frame, 0.25);
        const QList<QRectF> areas = rig.faces.takeAreas();
        QCOMPARE(areas.size(), 1);
        QCOMPARE(areas.first().x(), 0.0);
        QCOMPARE(areas.first().y() + areas.first().height(), 1.0);
    }

    // A face the area search misses, because it moved out of the area or went
    // away, is looked for over the whole picture in the same pass; without a
    // face the next pass is a whole one again.
    void faceMissedInItsAreaIsLookedForEverywhere()
    {
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        const QImage frame = filled({1280, 720}, Qt::gray);
        const QRectF left(0.1, 0.45, 0.1, 0.1);
        const QRectF right(0.75, 0.45, 0.1, 0.1);
        const QRectF aroundLeft(0.05, 0.4, 0.2, 0.2);
        const QRectF aroundRight(0.7, 0.4, 0.2, 0.2);

        rig.faces.setFaces({left});
        rig.look(frame);
        rig.faces.takeAreas();

        rig.faces.setFaces({right});
        rig.look(frame, 0.25);
        QCOMPARE(rig.faces.takeAreas(), (QList<QRectF>{aroundLeft, FaceDetector::wholePicture}));
        QCOMPARE(*rig.compositor->targetCrop(), Framing().targetCrop(right, 16.0 / 9, 16.0 / 9));

        rig.faces.setFaces({});
        rig.look(frame, 0.25);
        QCOMPARE(rig.faces.takeAreas(), (QList<QRectF>{aroundRight, FaceDetector::wholePicture}));
        rig.look(frame, 0.25);
        QCOMPARE(rig.faces.takeAreas(), QList<QRectF>{FaceDetector::wholePicture});
        // Held: the face was last seen half a second ago.
        QCOMPARE(*rig.compositor->targetCrop(), Framing().targetCrop(right, 16.0 / 9, 16.0 / 9));
    }

    // A face that shrank to under half its width since the last pass, as
    // one walking away from the camera, is not looked for in the area around
    // it; it is found by a whole pass in the same pass all the same.
    void faceThatShrankIsFoundByTheWholePass()
    {
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        const QImage frame = filled({1280, 720}, Qt::gray);
        const QRectF closeBy(0.4, 0.4, 0.2, 0.2);
        const QRectF farOff(0.46, 0.46, 0.08, 0.08);

        rig.faces.setFaces({closeBy});
        rig.look(frame);
        rig.faces.takeAreas();
        rig.faces.takeSmallests();

        rig.faces.setFaces({farOff});
        rig.look(frame, 0.25);
        QCOMPARE(rig.faces.takeAreas(), (QList<QRectF>{QRectF(0.3, 0.3, 0.4, 0.4), FaceDetector::wholePicture}));
        QCOMPARE(rig.faces.takeSmallests(), (QList<double>{0.7 * 0.2, 0}));
        QCOMPARE(*rig.compositor->targetCrop(), Framing().targetCrop(farOff, 16.0 / 9, 16.0 / 9));
    }

    // The search around the face looks for faces down to 0.7 of its width;
    // a face it finds under nine tenths of that width may have lost some of
    // the cascade's windows to that limit and is looked for again in the same
    // area down to half the width, and the target follows what that finds.
    // One under 0.7 is found by the whole pass.
    void faceIsLookedForAgainWhenItComesOutSmaller_data()
    {
        QTest::addColumn<QRectF>("then");
        QTest::addColumn<QList<QRectF>>("areas");
        QTest::addColumn<QList<double>>("smallests");
        const QRectF area(0.4, 0.4, 0.2, 0.2);
        QTest::addRow("stays") << QRectF(0.45, 0.45, 0.1, 0.1) << QList<QRectF>{area} << QList<double>{0.7 * 0.1};
        QTest::addRow("grew") << QRectF(0.44, 0.44, 0.12, 0.12) << QList<QRectF>{area} << QList<double>{0.7 * 0.1};
        QTest::addRow("just over nine tenths")
            << QRectF(0.454, 0.454, 0.092, 0.092) << QList<QRectF>{area} << QList<double>{0.7 * 0.1};
        QTest::addRow("four fifths") << QRectF(0.46, 0.46, 0.08, 0.08) << QList<QRectF>{area, area}
                                     << QList<double>{0.7 * 0.1, 0.5 * 0.1};
        QTest::addRow("three fifths") << QRectF(0.47, 0.47, 0.06, 0.06)
                                      << QList<QRectF>{area, FaceDetector::wholePicture} << QList<double>{0.7 * 0.1, 0};
    }

    void faceIsLookedForAgainWhenItComesOutSmaller()
    {
        QFETCH(QRectF, then);
        QFETCH(QList<QRectF>, areas);
        QFETCH(QList<double>, smallests);
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        const QImage frame = filled({1280, 720}, Qt::gray);
        rig.faces.setFaces({QRectF(0.45, 0.45, 0.1, 0.1)});
        rig.look(frame);
        rig.faces.takeAreas();
        rig.faces.takeSmallests();

        rig.faces.setFaces({then});
        rig.look(frame, 0.25);
        QCOMPARE(rig.faces.takeAreas(), areas);
        QCOMPARE(rig.faces.takeSmallests(), smallests);
        QCOMPARE(*rig.compositor->targetCrop(), Framing().targetCrop(then, 16.0 / 9, 16.0 / 9));
    }

    // A larger face elsewhere, found by the area search never, is found by
    // the whole pass a second after the last one.
    void wholePassAtLeastOnceASecond()
    {
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        const QImage frame = filled({1280, 720}, Qt::gray);
        const QRectF small(0.45, 0.45, 0.1, 0.1);
        const QRectF large(0.05, 0.3, 0.25, 0.25);

        rig.faces.setFaces({small});
        rig.look(frame); // a whole pass at 0
        rig.faces.takeAreas();
        rig.faces.setFaces({small, large});
        for (int pass = 1; pass <= 3; ++pass) {
            rig.look(frame, 0.25);
            QCOMPARE(rig.faces.takeAreas(), QList<QRectF>{QRectF(0.4, 0.4, 0.2, 0.2)});
            QCOMPARE(*rig.compositor->targetCrop(), Framing().targetCrop(small, 16.0 / 9, 16.0 / 9));
        }
        rig.look(frame, 0.25);
        QCOMPARE(rig.faces.takeAreas(), QList<QRectF>{FaceDetector::wholePicture});
        QCOMPARE(*rig.compositor->targetCrop(), Framing().targetCrop(large, 16.0 / 9, 16.0 / 9));
    }

    // The whole pass that comes while a face is followed looks for faces
    // down to 0.7 of its width, as the area's passes do, and again down to
    // half its width when the face it finds is under nine tenths of it; when
    // it finds none, as when the face shrank or went, it looks for every size
    // in the same pass.
    void wholePassWhileFollowingLooksForLargerFacesFirst_data()
    {
        QTest::addColumn<QList<QRectF>>("then");
        QTest::addColumn<QList<double>>("smallests");
        QTest::addRow("face stays") << QList<QRectF>{QRectF(0.45, 0.45, 0.1, 0.1)} << QList<double>{0.7 * 0.1};
        QTest::addRow("face shrank a little")
            << QList<QRectF>{QRectF(0.46, 0.46, 0.08, 0.08)} << QList<double>{0.7 * 0.1, 0.5 * 0.1};
        QTest::addRow("face shrank") << QList<QRectF>{QRectF(0.48, 0.48, 0.04, 0.04)} << QList<double>{0.7 * 0.1, 0};
        QTest::addRow("face gone") << QList<QRectF>{} << QList<double>{0.7 * 0.1, 0};
    }

    void wholePassWhileFollowingLooksForLargerFacesFirst()
    {
        QFETCH(QList<QRectF>, then);
        QFETCH(QList<double>, smallests);
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        const QImage frame = filled({1280, 720}, Qt::gray);
        rig.faces.setFaces({QRectF(0.45, 0.45, 0.1, 0.1)});
        rig.look(frame); // a whole pass at 0, of every size: no face yet
        rig.faces.takeAreas();
        QCOMPARE(rig.faces.takeSmallests(), QList<double>{0});
        rig.faces.setFaces(then);
        rig.look(frame, 1.0);
        QCOMPARE(rig.faces.takeAreas(), QList<QRectF>(smallests.size(), FaceDetector::wholePicture));
        QCOMPARE(rig.faces.takeSmallests(), smallests);
        if (!then.isEmpty())
            QCOMPARE(*rig.compositor->targetCrop(), Framing().targetCrop(then.first(), 16.0 / 9, 16.0 / 9));
    }

    // While the face stays where the framing has it, passes come further
    // apart, after a second of stillness at most every half second; a face
    // that moves or goes is found so within that and a frame, and from then
    // on looked for at the shortest gap again.
    void passesSpaceOutWhileTheFaceStaysStill_data()
    {
        QTest::addColumn<QList<QRectF>>("then");
        QTest::addRow("face moves") << QList<QRectF>{QRectF(0.25, 0.45, 0.1, 0.1)};
        QTest::addRow("face goes") << QList<QRectF>{};
    }

    void passesSpaceOutWhileTheFaceStaysStill()
    {
        QFETCH(QList<QRectF>, then);
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        const QImage frame = filled({1280, 720}, Qt::gray);
        const QRectF still(0.45, 0.45, 0.1, 0.1);
        // A frame every 33 ms; the times of the passes they start.
        constexpr double frameEvery = 0.033;
        double now = 0;
        QList<double> passes;
        const auto run = [&](double seconds) {
            for (double end = now + seconds; now < end;) {
                const int before = rig.faces.callCount();
                rig.look(frame, frameEvery);
                now += frameEvery;
                if (rig.faces.callCount() > before)
                    passes.append(now);
            }
        };
        const auto gaps = [&] {
            QList<double> list;
            for (qsizetype i = 1; i < passes.size(); ++i)
                list.append(passes[i] - passes[i - 1]);
            return list;
        };

        rig.faces.setFaces({still});
        run(1.0);
        // The first second: the shortest gap, five frames.
        for (double gap : gaps())
            QVERIFY2(gap > 0.16 && gap < 0.16 + frameEvery, qPrintable(QString::number(gap)));
        passes = passes.mid(passes.size() - 1);
        run(3.0);
        const QList<double> spaced = gaps();
        QVERIFY(spaced.size() >= 5);
        // Still for a second: more than half a second apart, by one frame.
        for (double gap : spaced.mid(2))
            QVERIFY2(gap > 0.5 && gap < 0.5 + frameEvery, qPrintable(QString::number(gap)));
        const QRectF target = *rig.compositor->targetCrop();

        // The face moves, or goes, just after a pass.
        rig.faces.setFaces(then);
        const double change = now;
        const int before = rig.faces.callCount();
        while (rig.faces.callCount() == before)
            run(frameEvery);
        QVERIFY2(now - change <= 0.5 + frameEvery + 1e-9, qPrintable(QString::number(now - change)));
        if (!then.isEmpty())
            QCOMPARE(*rig.compositor->targetCrop(), Framing().targetCrop(then.first(), 16.0 / 9, 16.0 / 9));
        else
            QCOMPARE(*rig.compositor->targetCrop(), target); // held for 2 s
        passes = passes.mid(passes.size() - 1);
        run(0.9);
        for (double gap : gaps())
            QVERIFY2(gap > 0.16 && gap < 0.16 + frameEvery, qPrintable(QString::number(gap)));
    }

    void framingResets_data()
    {
        QTest::addColumn<int>("how");
        QTest::addRow("stack goes away") << 0;
        QTest::addRow("keep-me-left off") << 1;
    }

    void framingResets()
    {
        QFETCH(int, how);
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        rig.faces.setFaces({QRectF(0.45, 0.45, 0.1, 0.1)});
        rig.look(filled({1280, 720}, Qt::gray));
        QVERIFY(rig.compositor->targetCrop());

        // The current value changes nothing.
        rig.compositor->setStackShown(true);
        rig.compositor->waitForVision();
        QVERIFY(rig.compositor->targetCrop());

        if (how == 0)
            rig.compositor->setStackShown(false);
        else
            rig.compositor->setKeepsMeLeft(false);
        rig.compositor->waitForVision();
        QVERIFY(!rig.compositor->targetCrop());
        if (how == 1)
            QCOMPARE(rig.preferences->boolean(Preferences::Key::keepsMeLeft), false);

        // Back on, the face is looked for over the whole picture first.
        rig.faces.takeAreas();
        if (how == 0)
            rig.compositor->setStackShown(true);
        else
            rig.compositor->setKeepsMeLeft(true);
        rig.look(filled({1280, 720}, Qt::gray), 0.25);
        QCOMPARE(rig.faces.takeAreas(), QList<QRectF>{FaceDetector::wholePicture});
    }

    void fourByThreeFillsTheFrameWithItsMiddle()
    {
        Rig rig;
        rig.start();
        // Red band on top, blue at the bottom, each an eighth: outside the 16:9 middle.
        QImage picture = filled({640, 480}, Qt::green);
        QPainter painter(&picture);
        painter.fillRect(0, 0, 640, 60, Qt::red);
        painter.fillRect(0, 420, 640, 60, Qt::blue);
        painter.end();
        rig.camera.feed(picture);
        rig.render();
        const QImage &out = rig.sink.last;
        for (int y = 0; y < 720; y += 1) {
            for (int x : {0, 640, 1279}) {
                const QRgb p = out.pixel(x, y);
                QVERIFY2(qRed(p) < 128 && qBlue(p) < 128 && qGreen(p) > 128,
                         qPrintable(QStringLiteral("(%1, %2) shows a band").arg(x).arg(y)));
            }
        }
    }

    void cardsAndGlass_data()
    {
        QTest::addColumn<bool>("showsCards");
        QTest::addColumn<bool>("overlay");
        QTest::addColumn<bool>("panels");
        QTest::addRow("cards hidden") << false << true << true;
        QTest::addRow("panels without an overlay") << true << false << true;
        QTest::addRow("overlay without panels") << true << true << false;
        QTest::addRow("overlay on glass") << true << true << true;
    }

    void cardsAndGlass()
    {
        QFETCH(bool, showsCards);
        QFETCH(bool, overlay);
        QFETCH(bool, panels);
        Rig rig;
        rig.start();
        const QImage picture = noisy({1280, 720});
        rig.camera.feed(picture);
        rig.compositor->setShowsCards(showsCards);
        if (panels)
            rig.compositor->setGlass({{QRectF(848, 32, 400, 656), 18}});
        if (overlay) {
            // A small opaque card, the rest clear.
            QImage card(1280, 720, QImage::Format_ARGB32_Premultiplied);
            card.fill(Qt::transparent);
            QPainter(&card).fillRect(900, 100, 100, 50, Qt::white);
            rig.compositor->setOverlay(card);
        }
        rig.render();
        const QImage &out = rig.sink.last;

        const bool cards = showsCards && overlay;
        QCOMPARE(out.pixel(950, 120) == qRgb(255, 255, 255), cards);
        // Under the panel, away from the card: frosted only with cards and panels.
        const QPoint underGlass(1000, 400);
        QCOMPARE(out.pixel(underGlass) != picture.pixel(underGlass), cards && panels);
        // Outside the panel the picture is untouched.
        QCOMPARE(out.pixel(400, 400), picture.pixel(400, 400));
        if (!cards)
            QCOMPARE(out, picture);
    }

    // A frame scaled from the camera picture, the face framed, is finished
    // row by row as it is drawn, its frost worked out from the camera picture:
    // it is the picture scaled with the card page laid over it as QPainter
    // lays it, to the bit, outside the panels, and under them within a level
    // or two of the frost of the scaled picture.
    void framedFrameIsTheScaledPictureFrostedWithTheCardsOver_data()
    {
        QTest::addColumn<QRectF>("face");
        QTest::addRow("zoomed on a face in the middle") << QRectF(0.45, 0.45, 0.1, 0.1);
        QTest::addRow("zoomed to the bottom right corner") << QRectF(0.6, 0.3, 0.1, 0.1);
    }

    void framedFrameIsTheScaledPictureFrostedWithTheCardsOver()
    {
        QFETCH(QRectF, face);
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        rig.faces.setFaces({face});
        // Smooth, so that a frost off by a pixel or worked out from other
        // pixels shows, with noise on top.
        QImage picture(1280, 720, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 720; ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < 1280; ++x)
                line[x] = qRgb(int(128 + 100 * std::sin(x / 25.0)) + (x * 7 + y * 13) % 20,
                               int(128 + 90 * std::cos(y / 19.0)), (x / 96 + y / 96) % 2 ? 210 : 40);
        }
        rig.look(picture);
        QVERIFY(rig.compositor->targetCrop());
        rig.compositor->setGlass({{QRectF(848, 32, 400, 656), 18}, {QRectF(40, 500, 300, 120), 12}});
        QImage page(1280, 720, QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::transparent);
        {
            QPainter painter(&page);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 60));
            painter.drawRoundedRect(QRectF(848, 32, 400, 656), 18, 18);
            // A card reaching out of the panel, half clear, and an opaque line.
            painter.fillRect(QRect(700, 300, 300, 80), QColor(30, 60, 200, 150));
            painter.fillRect(QRect(880, 72, 300, 14), Qt::white);
        }
        rig.compositor->setOverlay(page);
        rig.render();
        const QImage &out = rig.sink.last;

        QImage scaled(1280, 720, QImage::Format_ARGB32_Premultiplied);
        Framing::apply(picture, *rig.compositor->targetCrop(), QRectF(0, 0, 1280, 720), scaled);
        QImage frosted = scaled.copy();
        const Glass::Mask mask = *rig.compositor->glassMask();
        Glass::frost(frosted, mask, QRectF(0, 0, 1280, 720));
        QImage expected = frosted.copy();
        QPainter(&expected).drawImage(0, 0, page);
        // The card page over the frost as the compositor made it: outside the
        // panels that is the expected frame itself.
        double total = 0;
        double worst = 0;
        qint64 count = 0;
        for (int y = 0; y < 720; ++y) {
            const uchar *weights = mask.image.constScanLine(y);
            for (int x = 0; x < 1280; ++x) {
                const QRgb got = out.pixel(x, y);
                const QRgb want = expected.pixel(x, y);
                if (weights[x] == 0) {
                    if (got != want)
                        QFAIL(qPrintable(
                            QStringLiteral("(%1, %2) outside the panels: %3 for %4").arg(x).arg(y).arg(got, 8, 16).arg(want, 8, 16)));
                    continue;
                }
                for (const int error : {qRed(got) - qRed(want), qGreen(got) - qGreen(want), qBlue(got) - qBlue(want)}) {
                    worst = std::max(worst, double(std::abs(error)));
                    total += std::abs(error);
                    ++count;
                }
            }
        }
        qInfo("under the panels against the frost of the scaled picture: mean %.2f, worst %.0f levels",
              total / double(count), worst);
        QVERIFY2(total / double(count) < 1, qPrintable(QString::number(total / double(count))));
        QVERIFY2(worst <= 4, qPrintable(QString::number(worst)));
    }

    // Where the frost covers a row in full, the card page is laid over the
    // frost straight into the frame: the frame is, to the bit, the frame
    // frosted without a page with the page laid over it as QPainter lays it,
    // for runs of the page inside the panel, reaching out of it on either
    // side, beside clear gaps inside it, and beside it; in either vector width.
    void pageOverFrostIsTheFrostWithThePageLaidOver_data()
    {
        QTest::addColumn<bool>("framed");
        QTest::addColumn<bool>("wide");
        for (const bool wide : {true, false}) {
            const char *vectors = wide ? "AVX2" : "128-bit";
            QTest::addRow("framed on a face, %s", vectors) << true << wide;
            QTest::addRow("a smaller picture over the frame, %s", vectors) << false << wide;
        }
    }

    void pageOverFrostIsTheFrostWithThePageLaidOver()
    {
        QFETCH(bool, framed);
        QFETCH(bool, wide);
        if (Bilinear::useWideVectors(wide) != wide)
            QSKIP("this processor has no AVX2");
        const auto restore = qScopeGuard([] { Bilinear::useWideVectors(true); });
        const QImage picture = noisy(framed ? QSize(1280, 720) : QSize(960, 540));
        const auto started = [framed](Rig &rig, const QImage &first) {
            rig.start();
            rig.compositor->setShowsCards(true);
            if (framed) {
                rig.compositor->setStackShown(true);
                rig.faces.setFaces({QRectF(0.45, 0.45, 0.1, 0.1)});
            }
            rig.look(first);
            rig.compositor->setGlass({{QRectF(848, 32, 400, 656), 18}, {QRectF(40, 500, 300, 120), 12}});
        };
        // The frost alone, under a clear page.
        Rig bare;
        started(bare, picture);
        QVERIFY(!framed || bare.compositor->targetCrop());
        QImage clear(1280, 720, QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        bare.compositor->setOverlay(clear);
        bare.render();
        const QImage frosted = bare.sink.last.copy();

        QImage page(1280, 720, QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::transparent);
        {
            QPainter painter(&page);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 60));
            painter.drawRoundedRect(QRectF(848, 32, 400, 656), 18, 18);
            // Half-clear cards out of the panel on the left, on the right,
            // and across both of its sides.
            painter.fillRect(QRect(700, 300, 300, 80), QColor(30, 60, 200, 150));
            painter.fillRect(QRect(1200, 420, 80, 30), QColor(200, 60, 30, 120));
            painter.fillRect(QRect(800, 600, 480, 20), QColor(20, 120, 20, 200));
            // An opaque line; rows of the panel the page leaves clear, in
            // full or but for short lines with wide gaps between them.
            painter.fillRect(QRect(880, 72, 300, 14), Qt::white);
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillRect(QRect(840, 200, 420, 40), Qt::transparent);
            painter.fillRect(QRect(840, 640, 420, 10), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            for (int x = 861; x < 1240; x += 60)
                painter.fillRect(QRect(x, 200, 21, 40), QColor(250, 250, 250, 250));
            painter.fillRect(QRect(100, 520, 200, 30), QColor(0, 0, 0, 100));
        }
        // Lines as of text: stretches of one colour 15, 16 and 17 pixels
        // long (a stretch of 16 or more is laid over with its colour's
        // weights worked out once), translucent and opaque, between pixels
        // that vary, inside the panel and across its left edge.
        quint32 seed = 99;
        for (int y = 460; y < 470; ++y) {
            auto *line = reinterpret_cast<quint32 *>(page.scanLine(y));
            int x = 780 + (y - 460) * 3;
            for (int length = 15; x + length + 3 < 1280; length = length == 17 ? 15 : length + 1) {
                const quint32 even = qPremultiply(qRgba(40 * length % 256, 90, 200, y % 2 ? 255 : 60 + length));
                for (const int end = x + length; x < end; ++x)
                    line[x] = even;
                for (const int end = x + 3; x < end; ++x) {
                    seed = seed * 1664525 + 1013904223;
                    line[x] = qPremultiply(seed);
                }
            }
        }
        // The page over it, in frames that held another picture's frost.
        Rig rig;
        started(rig, picture.mirrored(true, false));
        rig.compositor->setOverlay(page);
        rig.render();
        rig.look(picture);
        rig.render();

        QImage expected = frosted.copy();
        QPainter(&expected).drawImage(0, 0, page);
        QCOMPARE(rig.sink.last, expected);
    }

    // The card page is laid over the picture as a whole would be, whatever
    // part of it draws: out to its edges, half-clear pixels included, nothing
    // at all, or a page of another size scaled to the frame.
    // In AVX2's vectors where the processor has them, and in the 128-bit ones
    // every x86-64 processor has.
    void overlayIsLaidOverAsAWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QList<QRect>>("drawn");
        QTest::addColumn<bool>("wide");
        for (const bool wide : {true, false}) {
            const char *vectors = wide ? "AVX2" : "128-bit";
            QTest::addRow("one card, %s", vectors) << QSize(1280, 720) << QList<QRect>{{900, 100, 100, 50}} << wide;
            QTest::addRow("corners, %s", vectors)
                << QSize(1280, 720) << QList<QRect>{{0, 0, 1, 1}, {1279, 719, 1, 1}} << wide;
            QTest::addRow("edges, %s", vectors)
                << QSize(1280, 720) << QList<QRect>{{0, 300, 1280, 2}, {640, 0, 3, 720}} << wide;
            QTest::addRow("ragged, %s", vectors)
                << QSize(1280, 720) << QList<QRect>{{101, 40, 13, 9}, {3, 600, 7, 3}, {1270, 100, 10, 5}} << wide;
            // Cards on the same rows: a narrow clear gap between two, a wide one to a third.
            QTest::addRow("side by side, %s", vectors)
                << QSize(1280, 720) << QList<QRect>{{100, 200, 50, 20}, {155, 205, 30, 20}, {400, 190, 30, 40}} << wide;
            QTest::addRow("nothing, %s", vectors) << QSize(1280, 720) << QList<QRect>{} << wide;
            QTest::addRow("another size, %s", vectors) << QSize(640, 360) << QList<QRect>{{450, 50, 50, 25}} << wide;
        }
    }

    void overlayIsLaidOverAsAWhole()
    {
        QFETCH(QSize, size);
        QFETCH(QList<QRect>, drawn);
        QFETCH(bool, wide);
        if (Bilinear::useWideVectors(wide) != wide)
            QSKIP("this processor has no AVX2");
        const auto restore = qScopeGuard([] { Bilinear::useWideVectors(true); });
        QImage page(size, QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::transparent);
        {
            QPainter painter(&page);
            for (const QRect &part : drawn) {
                painter.fillRect(part, QColor(255, 255, 255, 90));
                painter.fillRect(part.adjusted(0, 0, -part.width() / 2, 0), QColor(20, 200, 40));
            }
        }
        Rig rig;
        rig.start();
        const QImage picture = noisy({1280, 720});
        rig.camera.feed(picture);
        rig.compositor->setOverlay(page);
        rig.render();

        QImage expected = picture.copy();
        QPainter(&expected).drawImage(QRectF(0, 0, 1280, 720), page);
        QCOMPARE(rig.sink.last, expected);
        // The next page, drawn elsewhere, is laid over where it draws.
        QImage next(size, QImage::Format_ARGB32_Premultiplied);
        next.fill(Qt::transparent);
        QPainter(&next).fillRect(QRect(QPoint(0, 0), size / 4), Qt::red);
        rig.compositor->setOverlay(next);
        rig.render();
        expected = picture.copy();
        QPainter(&expected).drawImage(QRectF(0, 0, 1280, 720), next);
        QCOMPARE(rig.sink.last, expected);
    }

    // A frame made of the same camera picture, crop, cards and glass as the
    // last one is that frame again, copied rather than composed; a change of
    // any of them is composed and shows, and the next frame after it is the
    // same again.
    void sameInputsSameFrameWithoutComposing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addRow("nothing") << QString();
        QTest::addRow("nothing, the last frame still held by the camera") << QStringLiteral("held");
        QTest::addRow("camera picture") << QStringLiteral("camera");
        QTest::addRow("card") << QStringLiteral("card");
        QTest::addRow("glass") << QStringLiteral("glass");
        QTest::addRow("cards hidden") << QStringLiteral("hidden");
        QTest::addRow("crop") << QStringLiteral("crop");
    }

    void sameInputsSameFrameWithoutComposing()
    {
        QFETCH(QString, change);
        const auto card = [](const QRect &where) {
            QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter(&image).fillRect(where, Qt::white);
            return image;
        };
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        const QImage picture = noisy({1280, 720});
        rig.look(picture);
        rig.compositor->setGlass({{QRectF(848, 32, 400, 656), 18}});
        rig.compositor->setOverlay(card(QRect(900, 100, 100, 50)));
        rig.render();
        const QImage first = rig.sink.last;
        const quint64 composed = rig.compositor->compositions();

        QPoint shows; // a pixel where the change must show
        if (change == QLatin1String("held")) {
            rig.sink.keepAll = true;
            rig.render();
        } else if (change == QLatin1String("camera")) {
            rig.camera.feed(filled({1280, 720}, Qt::darkGreen));
            shows = QPoint(400, 400);
        } else if (change == QLatin1String("card")) {
            rig.compositor->setOverlay(card(QRect(900, 300, 100, 50)));
            shows = QPoint(950, 320);
        } else if (change == QLatin1String("glass")) {
            rig.compositor->setGlass({{QRectF(48, 32, 400, 656), 18}});
            shows = QPoint(200, 400);
        } else if (change == QLatin1String("hidden")) {
            rig.compositor->setShowsCards(false);
            shows = QPoint(950, 120);
        } else if (change == QLatin1String("crop")) {
            rig.faces.setFaces({QRectF(0.45, 0.45, 0.1, 0.1)});
            rig.look(picture, 1);
            shows = QPoint(400, 400);
        }
        rig.render();
        if (shows.isNull()) {
            QCOMPARE(rig.compositor->compositions(), composed);
            QCOMPARE(rig.sink.last, first);
            if (change == QLatin1String("held")) {
                // A buffer of its own for each frame the camera holds.
                QCOMPARE(rig.sink.kept.size(), 2);
                QVERIFY(rig.sink.kept[0].constBits() != rig.sink.kept[1].constBits());
            }
            return;
        }
        QCOMPARE(rig.compositor->compositions(), composed + 1);
        QVERIFY(rig.sink.last.pixel(shows) != first.pixel(shows));
        if (change == QLatin1String("crop"))
            return; // the crop eases on towards the face, frame after frame
        const QImage changed = rig.sink.last;
        rig.render();
        QCOMPARE(rig.compositor->compositions(), composed + 1);
        QCOMPARE(rig.sink.last, changed);
    }

    void equalPanelsDontRebuildTheMask()
    {
        Rig rig;
        const PageShapes panels{{QRectF(848, 32, 400, 656), 18}};
        rig.compositor->setGlass(panels);
        const qint64 built = rig.compositor->glassMask()->image.cacheKey();
        rig.compositor->setGlass(PageShapes{{QRectF(848, 32, 400, 656), 18}});
        QCOMPARE(rig.compositor->glassMask()->image.cacheKey(), built);

        rig.compositor->setGlass({{QRectF(848, 32, 400, 600), 18}});
        QVERIFY(rig.compositor->glassMask()->image.cacheKey() != built);
        rig.compositor->setGlass({{QRectF(2000, 32, 400, 600), 18}});
        QVERIFY(!rig.compositor->glassMask());
    }

    void refusedStatusIsPublishedOnce()
    {
        Rig rig;
        rig.start();
        QSignalSpy problems(rig.compositor.get(), &Compositor::linkProblemChanged);
        QSignalSpy linked(rig.compositor.get(), &Compositor::cameraLinkedChanged);
        rig.sink.statusText = QStringLiteral("Quillo camera not found");
        rig.render();
        QCOMPARE(problems.size(), 0);

        const QString refused = QStringLiteral("The camera refused Quillo's input (code 3)");
        rig.sink.statusText = refused;
        rig.render();
        rig.render();
        QCOMPARE(problems.size(), 1);
        QCOMPARE(rig.compositor->linkProblem(), refused);
        QCOMPARE(rig.compositor->cameraLinked(), false);
        QCOMPARE(linked.size(), 0);

        rig.sink.statusText = QStringLiteral("Sending frames");
        rig.sink.isLinked = true;
        rig.render();
        QCOMPARE(problems.size(), 2);
        QVERIFY(rig.compositor->linkProblem().isNull());
        QCOMPARE(rig.compositor->cameraLinked(), true);
    }

    void inUsePoll()
    {
        Rig rig;
        rig.start();
        QSignalSpy known(rig.compositor.get(), &Compositor::inUseKnownChanged);
        QSignalSpy inUse(rig.compositor.get(), &Compositor::inUseChanged);
        rig.render();
        // The first poll publishes even "can't tell".
        QCOMPARE(known.size(), 1);
        QVERIFY(rig.compositor->inUseKnown());
        QVERIFY(!rig.compositor->inUse());
        QCOMPARE(rig.sink.watchReads, 1);

        rig.sink.watching = true;
        rig.clock.advance(2.0);
        rig.render();
        QCOMPARE(rig.sink.watchReads, 1); // not more than 2 s yet
        rig.clock.advance(0.01);
        rig.render();
        QCOMPARE(rig.sink.watchReads, 2);
        QCOMPARE(rig.compositor->inUse(), true);
        QCOMPARE(inUse.size(), 1);

        rig.clock.advance(2.1);
        rig.render();
        QCOMPARE(rig.sink.watchReads, 3);
        QCOMPARE(inUse.size(), 1);
        QCOMPARE(known.size(), 1);
    }

    void withoutASinkNobodyWatches()
    {
        auto preferences = Preferences::inMemory();
        ManualClock clock;
        Compositor compositor({preferences.get(), nullptr, nullptr, nullptr, &clock, false});
        compositor.start();
        compositor.setPictureShown(QStringLiteral("window"), true);
        QCoreApplication::processEvents();
        QCOMPARE(compositor.cameraState(), Compositor::CameraState::unavailable);
        compositor.render();
        QCoreApplication::processEvents();
        QVERIFY(compositor.inUseKnown());
        QCOMPARE(compositor.inUse(), false);
        QCOMPARE(compositor.cameraLinked(), false);
        QVERIFY(everyPixel(compositor.preview(), solid));
    }

    void previewAtMostEvery80ms()
    {
        Rig rig;
        rig.start();
        rig.compositor->setPictureShown(QStringLiteral("window"), true);
        QSignalSpy previews(rig.compositor.get(), &Compositor::previewChanged);
        rig.render();
        QCOMPARE(previews.size(), 1);
        QCOMPARE(rig.compositor->preview().size(), QSize(1280, 720));
        rig.clock.advance(0.05);
        rig.render();
        QCOMPARE(previews.size(), 1);
        rig.clock.advance(0.05);
        rig.render();
        QCOMPARE(previews.size(), 2);
    }

    // A preview is made only while a view shows the picture: frames for the
    // virtual camera alone make none, and a view that shows gets one with the
    // next frame, however recent the last one.
    void previewsOnlyWhileAViewShowsThePicture()
    {
        Rig rig;
        rig.start();
        QSignalSpy previews(rig.compositor.get(), &Compositor::previewChanged);
        for (int i = 0; i < 3; ++i) {
            rig.camera.feed(filled({1280, 720}, QColor::fromHsv(i * 40, 255, 255)));
            rig.clock.advance(0.1);
            rig.render();
        }
        QCOMPARE(rig.sink.sent, 3);
        QCOMPARE(previews.size(), 0);
        QVERIFY(rig.compositor->preview().isNull());

        rig.compositor->setPictureShown(QStringLiteral("settings"), true);
        rig.render();
        QCOMPARE(previews.size(), 1);
        QCOMPARE(rig.compositor->preview(), rig.sink.last);

        rig.compositor->setPictureShown(QStringLiteral("settings"), false);
        rig.clock.advance(0.1);
        rig.render();
        QCOMPARE(previews.size(), 1);
    }

    // Each preview is the frame the call saw, and stays so while anyone holds
    // it, however many frames and previews come after it.
    void previewsKeepTheirPicture()
    {
        Rig rig;
        rig.start();
        rig.compositor->setPictureShown(QStringLiteral("window"), true);
        rig.camera.feed(filled({1280, 720}, Qt::red));
        rig.render();
        const QImage first = rig.compositor->preview();
        QCOMPARE(first, rig.sink.last);
        QList<QImage> held;
        for (int i = 0; i < 8; ++i) {
            rig.camera.feed(filled({1280, 720}, QColor::fromHsv(i * 40, 255, 255)));
            rig.clock.advance(0.1);
            rig.render();
            QCOMPARE(rig.compositor->preview(), rig.sink.last);
            if (i % 2)
                held.append(rig.compositor->preview());
        }
        QVERIFY(everyPixel(first, qRgb(255, 0, 0)));
        for (int i = 0; i < held.size(); ++i)
            QVERIFY(everyPixel(held[i], QColor::fromHsv((2 * i + 1) * 40, 255, 255).rgb()));
    }

    // A frame that nobody but the render pool holds once sent becomes the
    // preview as it is, not a copy of it; one the camera still holds is copied.
    void previewIsTheFrameItself()
    {
        Rig rig;
        rig.start();
        rig.compositor->setPictureShown(QStringLiteral("window"), true);
        rig.camera.feed(filled({1280, 720}, Qt::red));
        rig.render();
        QCOMPARE(rig.compositor->preview().constBits(), rig.sink.lastPixels);
        QCOMPARE(rig.compositor->preview(), rig.sink.last);
        // The next frames, the same picture copied and then a new one composed,
        // are right in the buffers they get.
        rig.clock.advance(0.05);
        rig.render();
        QVERIFY(rig.sink.lastPixels != rig.compositor->preview().constBits());
        QVERIFY(everyPixel(rig.sink.last, qRgb(255, 0, 0)));
        rig.camera.feed(filled({1280, 720}, Qt::blue));
        rig.clock.advance(0.05);
        rig.render();
        QCOMPARE(rig.compositor->preview().constBits(), rig.sink.lastPixels);
        QVERIFY(everyPixel(rig.compositor->preview(), qRgb(0, 0, 255)));

        rig.sink.keepAll = true;
        rig.camera.feed(filled({1280, 720}, Qt::green));
        rig.clock.advance(0.1);
        rig.render();
        QVERIFY(rig.compositor->preview().constBits() != rig.sink.lastPixels);
        QCOMPARE(rig.compositor->preview(), rig.sink.kept.last());
    }

    // A sink that lends its memory for the next frame gets the frame drawn
    // there, as it would be drawn in the pool, and has nothing to copy; the
    // same frame again is copied from where the sink still has the last one,
    // or from the pool when the last one was drawn there, not composed. A
    // preview is a copy of its own, never the memory the camera reads.
    void framesAreDrawnInTheSinksMemory()
    {
        const auto setUp = [](Rig &rig, const QImage &picture) {
            rig.start();
            rig.compositor->setPictureShown(QStringLiteral("window"), true);
            rig.compositor->setStackShown(true);
            rig.look(picture);
            rig.compositor->setGlass({{QRectF(848, 32, 400, 656), 18}});
            QImage card(1280, 720, QImage::Format_ARGB32_Premultiplied);
            card.fill(Qt::transparent);
            QPainter(&card).fillRect(900, 100, 100, 50, QColor(255, 255, 255, 200));
            rig.compositor->setOverlay(card);
        };
        const QImage picture = noisy({1280, 720});
        Rig copying;
        setUp(copying, picture);
        copying.render();
        const QImage expected = copying.sink.last;

        Rig rig;
        rig.sink.slotted = true;
        setUp(rig, picture);
        rig.render();
        QCOMPARE(rig.sink.inPlace, 1);
        QCOMPARE(rig.sink.last, expected);
        const quint64 composed = rig.compositor->compositions();
        const QImage preview = rig.compositor->preview();
        QCOMPARE(preview, expected);
        for (const QImage &slot : rig.sink.lent)
            QVERIFY(preview.constBits() != slot.constBits());

        // The same again, into the other slot.
        rig.render();
        QCOMPARE(rig.sink.inPlace, 2);
        QCOMPARE(rig.compositor->compositions(), composed);
        QCOMPARE(rig.sink.last, expected);
        // No memory lent: the pool's frame, copied in; then lent again, and
        // the frame copied from the pool's.
        rig.sink.lends = false;
        rig.render();
        QCOMPARE(rig.sink.last, expected);
        QVERIFY(rig.sink.lastPixels != rig.sink.lent[0].constBits() && rig.sink.lastPixels != rig.sink.lent[1].constBits());
        rig.sink.lends = true;
        rig.render();
        QCOMPARE(rig.sink.inPlace, 3);
        QCOMPARE(rig.compositor->compositions(), composed);
        QCOMPARE(rig.sink.last, expected);
        // A new picture is composed in place.
        rig.look(filled({1280, 720}, Qt::darkGreen));
        rig.render();
        QCOMPARE(rig.sink.inPlace, 4);
        QCOMPARE(rig.compositor->compositions(), composed + 1);
        QCOMPARE(rig.sink.last.pixel(400, 400), QColor(Qt::darkGreen).rgb());
        // The preview, made while the frame lies in the sink, stays as it was
        // when the slot is drawn over.
        rig.clock.advance(0.1);
        rig.render();
        const QImage shown = rig.compositor->preview();
        QCOMPARE(shown, rig.sink.last);
        rig.look(filled({1280, 720}, Qt::darkBlue));
        rig.render();
        rig.render();
        QCOMPARE(shown.pixel(400, 400), QColor(Qt::darkGreen).rgb());
    }

    void noFreeBufferNoFrame()
    {
        Rig rig;
        rig.start();
        rig.compositor->setPictureShown(QStringLiteral("window"), true);
        rig.sink.keepAll = true;
        QSignalSpy previews(rig.compositor.get(), &Compositor::previewChanged);
        for (int i = 0; i < 4; ++i) {
            rig.clock.advance(2.5);
            rig.render();
        }
        QCOMPARE(rig.sink.sent, 4);
        const int reads = rig.sink.watchReads;
        const int shown = previews.size();

        rig.clock.advance(2.5);
        rig.render();
        QCOMPARE(rig.sink.sent, 4);
        QCOMPARE(rig.sink.watchReads, reads);
        QCOMPARE(previews.size(), shown);

        // Once the camera lets one go, frames flow again.
        rig.sink.kept.removeFirst();
        rig.render();
        QCOMPARE(rig.sink.sent, 5);
    }

    // Nothing takes frames: no preview is shown and the camera's queue is not
    // open. The loop then makes no frame and publishes no preview, but keeps
    // trying to link, sleeping until the sink's next attempt. Nobody can watch
    // a camera that is not linked: whether it is watched is read at the first
    // turn, and not again while the link stays down.
    void idleWhileNothingTakesFrames()
    {
        Rig rig;
        rig.start();
        QSignalSpy previews(rig.compositor.get(), &Compositor::previewChanged);
        QSignalSpy known(rig.compositor.get(), &Compositor::inUseKnownChanged);
        rig.sink.watching = false;
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(rig.compositor->tick(), asleep);
            QCoreApplication::processEvents();
            rig.clock.advance(0.25);
        }
        QCOMPARE(rig.sink.sent, 0);
        QCOMPARE(previews.size(), 0);
        QCOMPARE(rig.sink.upkeeps, 20);
        QCOMPARE(rig.sink.watchReads, 1);
        QCOMPARE(known.size(), 1);
        QCOMPARE(rig.compositor->inUse(), false);
    }

    // The idle loop sleeps as long as the sink's back-off says, a millisecond
    // past it, but never less than the settling time of a change notice nor
    // more than a minute; without a sink there is nothing to link up with, and
    // it sleeps until a view of the picture is shown.
    void idleSleepFollowsTheSinksBackOff_data()
    {
        QTest::addColumn<double>("retryIn");
        QTest::addColumn<int>("wait");
        QTest::addRow("due now") << 0.0 << Compositor::settleAfterChange;
        QTest::addRow("1 s") << 1.0 << 1001;
        QTest::addRow("8 s") << 8.0 << 8001;
        QTest::addRow("an hour") << 3600.0 << Compositor::longestIdleWait;
    }
    void idleSleepFollowsTheSinksBackOff()
    {
        QFETCH(double, retryIn);
        QFETCH(int, wait);
        Rig rig;
        rig.start();
        rig.sink.retryWait = retryIn;
        QCOMPARE(rig.compositor->tick(), wait);
    }
    void withoutASinkTheLoopSleepsUntilAViewShows()
    {
        auto preferences = Preferences::inMemory();
        ManualClock clock;
        Compositor compositor({preferences.get(), nullptr, nullptr, nullptr, &clock, false});
        compositor.start();
        QCoreApplication::processEvents();
        QCOMPARE(compositor.tick(), -1);
        compositor.setPictureShown(QStringLiteral("window"), true);
        QCOMPARE(compositor.tick(), Compositor::frameInterval);
    }

    // Frames go to the virtual camera whenever its queue is open, watched or
    // not, so a call app that starts finds a fresh frame there; whether anyone
    // watches, or an answer that does not come, changes nothing.
    void framesWhileSomethingTakesThem_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<std::optional<bool>>("watching");
        QTest::addColumn<bool>("wanted");
        QTest::addRow("preview shown, no camera") << true << false << std::optional<bool>(false) << true;
        QTest::addRow("camera, nobody watching") << false << true << std::optional<bool>(false) << true;
        QTest::addRow("camera watched") << false << true << std::optional<bool>(true) << true;
        QTest::addRow("camera, no answer") << false << true << std::optional<bool>() << true;
        QTest::addRow("both") << true << true << std::optional<bool>(true) << true;
        QTest::addRow("neither") << false << false << std::optional<bool>(false) << false;
    }

    void framesWhileSomethingTakesThem()
    {
        QFETCH(bool, preview);
        QFETCH(bool, connected);
        QFETCH(std::optional<bool>, watching);
        QFETCH(bool, wanted);
        Rig rig;
        rig.start();
        rig.sink.watching = watching;
        rig.sink.connected = connected;
        rig.compositor->setPictureShown(QStringLiteral("window"), preview);
        // Frames from the very first turn.
        QCOMPARE(rig.compositor->tick(), wanted ? Compositor::frameInterval : asleep);
        QCoreApplication::processEvents();
        QCOMPARE(rig.compositor->framesWanted(), wanted);
        for (int i = 0; i < 3; ++i) {
            rig.clock.advance(0.1);
            QCOMPARE(rig.compositor->tick(), wanted ? Compositor::frameInterval : asleep);
            QCoreApplication::processEvents();
        }
        QCOMPARE(rig.sink.sent, wanted ? 4 : 0);
    }

    // A watch answer that does not come in the middle of a call: every turn
    // still makes its frame, before, during and after.
    void watchAnswerLostMidStream()
    {
        Rig rig;
        rig.start();
        rig.sink.connected = true;
        rig.sink.watching = true;
        int turns = 0;
        for (double t = 0; t < 6.0; t += 0.033, ++turns) {
            rig.sink.watching = t > 2.5 && t < 4.0 ? std::nullopt : std::optional<bool>(true);
            QCOMPARE(rig.compositor->tick(), Compositor::frameInterval);
            rig.clock.advance(0.033);
        }
        QCOMPARE(rig.sink.sent, turns);
        QVERIFY(rig.sink.watchReads >= 3);
    }

    // The camera's queue opens: frames from that turn on. It closes (the camera
    // went away): the loop falls back to linking up, and resumes the frames
    // with the turn that relinks.
    void framesStartAndStop()
    {
        Rig rig;
        rig.start();
        rig.sink.watching = false;
        QCOMPARE(rig.compositor->tick(), asleep);
        QCOMPARE(rig.sink.sent, 0);
        rig.sink.connected = true;
        rig.clock.advance(0.1);
        QCOMPARE(rig.compositor->tick(), Compositor::frameInterval);
        QCOMPARE(rig.sink.sent, 1);

        // The link goes: whether the camera is watched is read again at once.
        const int reads = rig.sink.watchReads;
        rig.sink.connected = false;
        rig.clock.advance(0.033);
        QCOMPARE(rig.compositor->tick(), asleep);
        QCOMPARE(rig.sink.sent, 1);
        QCOMPARE(rig.sink.watchReads, reads + 1);
        rig.compositor->setPictureShown(QStringLiteral("window"), true);
        QCOMPARE(rig.compositor->tick(), Compositor::frameInterval);
        QCOMPARE(rig.sink.sent, 2);
        rig.compositor->setPictureShown(QStringLiteral("window"), false);
        QCOMPARE(rig.compositor->tick(), asleep);
        rig.sink.connected = true;
        QCOMPARE(rig.compositor->tick(), Compositor::frameInterval);
        QCOMPARE(rig.sink.sent, 3);
    }

    // Each view of the picture counts on its own: the settings' thumbnail keeps
    // the frames coming after the preview window closes, and the last one to go
    // stops them.
    void framesWhileAnyViewShows()
    {
        Rig rig;
        rig.start();
        rig.sink.watching = false;
        rig.compositor->tick();
        rig.compositor->setPictureShown(QStringLiteral("window"), true);
        rig.compositor->setPictureShown(QStringLiteral("settings"), true);
        rig.compositor->setPictureShown(QStringLiteral("window"), false);
        QVERIFY(rig.compositor->previewShown());
        QCOMPARE(rig.compositor->tick(), Compositor::frameInterval);
        // Showing the same view twice counts once.
        rig.compositor->setPictureShown(QStringLiteral("settings"), true);
        rig.compositor->setPictureShown(QStringLiteral("settings"), false);
        QVERIFY(!rig.compositor->previewShown());
        QCOMPARE(rig.compositor->tick(), asleep);
    }

    // The real render loop with nothing to take frames: after its first turn it
    // sleeps through the sink's back-off, with no short tick in between, and a
    // camera that starts (its socket appears in the folder, which may itself be
    // new) is linked within moments, and the frames begin.
    void aCameraThatStartsIsLinkedAtOnce_data()
    {
        QTest::addColumn<bool>("folderFirst");
        QTest::addRow("folder there") << true;
        QTest::addRow("folder made with the camera") << false;
    }
    void aCameraThatStartsIsLinkedAtOnce()
    {
        QFETCH(bool, folderFirst);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QString folder = runtime.filePath(QStringLiteral("camera"));
        if (folderFirst)
            QVERIFY(QDir().mkdir(folder));
        auto preferences = Preferences::inMemory();
        FolderSink sink(folder);
        Compositor compositor({preferences.get(), nullptr, nullptr, &sink, nullptr, true});
        compositor.start();
        QVERIFY(TestSupport::waitUntil([&] { return sink.upkeeps.load() >= 1; }, 5000));
        QTest::qWait(1500);
        QCOMPARE(sink.upkeeps.load(), 1);
        QCOMPARE(sink.sent.load(), 0);

        QElapsedTimer sinceStart;
        sinceStart.start();
        if (!folderFirst)
            QVERIFY(QDir().mkdir(folder));
        sink.answering = true;
        QFile socket(folder + QStringLiteral("/camera.sock"));
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();
        QVERIFY(TestSupport::waitUntil([&] { return sink.sent.load() > 0; }, 5000));
        QVERIFY2(sinceStart.elapsed() < 1000, qPrintable(QString::number(sinceStart.elapsed())));
        QVERIFY(sink.retries.load() >= 1);
    }

    void startOnlyOnce()
    {
        Rig rig;
        rig.start();
        rig.start();
        QCOMPARE(rig.camera.captures.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCompositor)
#include "tst_compositor.moc"
