#include "CameraFakes.h"

#include "camera/Compositor.h"
#include "camera/Framing.h"
#include "camera/Glass.h"
#include "core/KestroIDs.h"
#include "platform/base/Preferences.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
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

// The face that stands still in the tests of the face passes.
QRectF still()
{
    return QRectF(0.45, 0.45, 0.1, 0.1);
}

// A camera's frames every 33 ms on the manual clock, and the face passes they
// start: when, and the target crop each left.
struct PassLog
{
    static constexpr double frameEvery = 0.033;
    struct Pass
    {
        double at = 0;
        std::optional<QRectF> target;
    };

    explicit PassLog(Rig &rig) : rig(rig) {}

    void frame()
    {
        const int before = rig.faces.callCount();
        rig.look(picture, frameEvery);
        now += frameEvery;
        if (rig.faces.callCount() > before)
            passes.append({now, rig.compositor->targetCrop()});
    }
    void runUntil(double time)
    {
        while (now < time - 1e-9)
            frame();
    }
    void run(double seconds) { runUntil(now + seconds); }
    Pass nextPass()
    {
        const qsizetype before = passes.size();
        while (passes.size() == before)
            frame();
        return passes.last();
    }
    // Whether each pass came at the first frame more than 0.16 s after the one before.
    bool gapsAreTheShortest() const
    {
        for (qsizetype i = 1; i < passes.size(); ++i) {
            const double gap = passes[i].at - passes[i - 1].at;
            if (gap <= 0.16 || gap > 0.16 + frameEvery + 1e-9)
                return false;
        }
        return true;
    }
    QString gaps() const
    {
        QStringList list;
        for (qsizetype i = 1; i < passes.size(); ++i)
            list << QString::number(passes[i].at - passes[i - 1].at, 'f', 3);
        return list.join(QLatin1Char(' '));
    }

    Rig &rig;
    const QImage picture = filled({1280, 720}, Qt::gray);
    double now = 0;
    QList<Pass> passes;
};

// A sink the real render loop uses on its own thread: no camera answers until
// the test says so, and its back-off asks for an hour between attempts, so the
// loop sleeps the longest it may. A camera that starts shows up in `folder`.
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
    double retryIn() const override { return 3600.0; }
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

    // Every face pass looks at the whole picture and takes the largest face
    // of all, whatever the passes before found, and passes come at the first
    // frame more than 0.16 s after the last one, however long the face stood
    // still: a presenter who moves is followed, and a larger face anywhere
    // taken, by the first pass after the change.
    void everyPassFollowsTheLargestFace_data()
    {
        QTest::addColumn<QList<QRectF>>("then");
        QTest::addColumn<QRectF>("followed");
        QTest::addColumn<double>("phase");
        const QRectF moved(0.25, 0.45, 0.1, 0.1);
        const QRectF larger(0.6, 0.3, 0.25, 0.25);
        const QRectF corner(0.0, 0.72, 0.28, 0.28);
        for (const double phase : {0.0, 0.13}) {
            QTest::addRow("moves left, %.2f s after a pass", phase) << QList<QRectF>{moved} << moved << phase;
            QTest::addRow("moves right, %.2f s after a pass", phase)
                << QList<QRectF>{QRectF(0.7, 0.5, 0.1, 0.1)} << QRectF(0.7, 0.5, 0.1, 0.1) << phase;
            QTest::addRow("a larger face joins, %.2f s after a pass", phase)
                << QList<QRectF>{still(), larger} << larger << phase;
            QTest::addRow("a larger face in a corner, listed first, %.2f s after a pass", phase)
                << QList<QRectF>{corner, still()} << corner << phase;
            QTest::addRow("the face comes closer, %.2f s after a pass", phase)
                << QList<QRectF>{QRectF(0.4, 0.4, 0.2, 0.2)} << QRectF(0.4, 0.4, 0.2, 0.2) << phase;
        }
    }

    void everyPassFollowsTheLargestFace()
    {
        QFETCH(QList<QRectF>, then);
        QFETCH(QRectF, followed);
        QFETCH(double, phase);
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        PassLog log(rig);

        rig.faces.setFaces({still()});
        log.run(3.0);
        QVERIFY(log.passes.size() > 10);
        QCOMPARE(*log.passes.last().target, Framing().targetCrop(still(), 16.0 / 9, 16.0 / 9));
        log.runUntil(log.passes.last().at + phase);

        rig.faces.setFaces(then);
        const double last = log.passes.last().at;
        const PassLog::Pass next = log.nextPass();
        // The face framed, at the first frame more than 0.16 s after the last pass.
        QCOMPARE(*next.target, Framing().targetCrop(followed, 16.0 / 9, 16.0 / 9));
        QVERIFY2(next.at - last <= 0.16 + PassLog::frameEvery + 1e-9, qPrintable(QString::number(next.at - last)));
        log.run(1.0);
        QVERIFY2(log.gapsAreTheShortest(), qPrintable(log.gaps()));
    }

    // A face is held 2.0 s from the last pass that saw it; as passes keep
    // their 0.16 s however still the face stood, that pass came at most a
    // pass's gap and a frame before the face went. The crop returns to the
    // fit at the first pass more than 2.0 s after it.
    void holdCountsFromTheLastPassThatSawTheFace_data()
    {
        QTest::addColumn<double>("phase");
        QTest::addRow("goes just after a pass") << PassLog::frameEvery;
        QTest::addRow("goes just before a pass") << 0.13;
        QTest::addRow("goes before a pass after half a second of stillness") << 0.45;
    }

    void holdCountsFromTheLastPassThatSawTheFace()
    {
        QFETCH(double, phase);
        Rig rig;
        rig.start();
        rig.compositor->setStackShown(true);
        PassLog log(rig);
        const QRectF framed = Framing().targetCrop(still(), 16.0 / 9, 16.0 / 9);

        rig.faces.setFaces({still()});
        log.run(3.0);
        double lastSeen = log.passes.last().at;
        log.runUntil(lastSeen + phase);
        lastSeen = log.passes.last().at;
        const double gone = log.now;
        QVERIFY2(gone - lastSeen <= 0.16 + PassLog::frameEvery + 1e-9, qPrintable(QString::number(gone - lastSeen)));

        rig.faces.setFaces({});
        const qsizetype before = log.passes.size();
        log.run(2.5);
        const QList<PassLog::Pass> after = log.passes.mid(before);
        QVERIFY(!after.isEmpty());
        bool fit = false;
        for (const PassLog::Pass &pass : after) {
            const bool held = pass.at - lastSeen <= 2.0 + 1e-9;
            QCOMPARE(*pass.target, held ? framed : QRectF(0, 0, 1, 1));
            if (!held && !fit) {
                // The first pass past the hold, within a pass's gap and a frame.
                QVERIFY2(pass.at - lastSeen <= 2.0 + 0.16 + PassLog::frameEvery + 1e-9,
                         qPrintable(QString::number(pass.at - lastSeen)));
                fit = true;
            }
        }
        QVERIFY(fit);
        QVERIFY2(log.gapsAreTheShortest(), qPrintable(log.gaps()));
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

        // Back on, the next pass frames the face again.
        if (how == 0)
            rig.compositor->setStackShown(true);
        else
            rig.compositor->setKeepsMeLeft(true);
        rig.look(filled({1280, 720}, Qt::gray), 0.25);
        QCOMPARE(rig.compositor->targetCrop(), Framing().targetCrop(QRectF(0.45, 0.45, 0.1, 0.1), 16.0 / 9, 16.0 / 9));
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
    // new) wakes it, and the frames begin: long before the minute the loop
    // would otherwise sleep, which a deadline of half of it tells apart however
    // busy the machine. (How soon is bench_camera_relink's figure.)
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
        QVERIFY(TestSupport::waitUntil([&] { return sink.upkeeps.load() >= 1; }));
        QTest::qWait(1500);
        QCOMPARE(sink.upkeeps.load(), 1);
        QCOMPARE(sink.sent.load(), 0);

        if (!folderFirst)
            QVERIFY(QDir().mkdir(folder));
        sink.answering = true;
        QFile socket(folder + QStringLiteral("/camera.sock"));
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();
        QVERIFY(TestSupport::waitUntil([&] { return sink.sent.load() > 0; }, Compositor::longestIdleWait / 2));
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
