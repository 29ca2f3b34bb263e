// The compositor as the root object wires it: its place in the call check and the
// reason line the check logs.
#include "CameraFakes.h"

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

// Builds an AppModel on in-memory services and a manual clock, then runs the call check by hand
// and compares what it logs under "call". The answer to whether someone watches the camera is set
// on a recording frame sink, and the compositor has to poll it after startCapturing() before a
// check can decide anything. The table test feeds callReason() directly, while the later tests
// reach the same text through the model. The last test drives the installer with made-up extension
// properties and reads the result from the preview window.
class TestAppModelCamera : public QObject
{
    Q_OBJECT

private:
    // Member order matters. The log starts first, so it also captures what the model's
    // construction logs. The model comes last and so is destroyed first, while the clock, the
    // folder and `stuck` that it may still reach are alive.
    struct Rig
    {
        // `setUp` may change the services before the root object is made;
        // `stuck` is the rig's own, for the installer's environment.
        explicit Rig(std::optional<bool> watching, const std::function<void(AppServices &, bool &stuck)> &setUp = nullptr)
        {
            auto recording = std::make_unique<RecordingFrameSink>();
            recording->watching = watching;
            // The raw pointer is taken before the move, because `recording` is null afterwards.
            // Tests read the frame count through it.
            sink = recording.get();
            services.cameraSink = std::move(recording);
            services.clock = &clock;
            // Runs after the sink and clock are in place, so a test can replace those as well.
            if (setUp)
                setUp(services, stuck);
            model = std::make_unique<AppModel>(services);
        }

        QStringList callLines() const { return log.messages(QStringLiteral("call")); }

        LogCapture log;
        QTemporaryDir data;
        ManualClock clock;
        // Initialised from data.path(), so `data` has to stay declared above it.
        AppServices services{AppServices::inMemory(data.path())};
        RecordingFrameSink *sink = nullptr;
        bool stuck = false;
        std::unique_ptr<AppModel> model;
    };

private slots:
    void reason_data()
    {
        // A QVariant rather than a bool, because the answer has three values: true, false and, as
        // an invalid QVariant, unknown.
        QTest::addColumn<QVariant>("watched");
        QTest::addColumn<QStringList>("micApps");
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("previewing");
        QTest::addColumn<QString>("expected");
        const QStringList nobody;
        const QStringList zoom{QStringLiteral("us.zoom.xos")};
        const QStringList two{QStringLiteral("us.zoom.xos"), QStringLiteral("pid 4242")};
        QTest::addRow("watched, zoom, live")
            << QVariant(true) << zoom << true << true << false
            << "camera watched, mic also used by us.zoom.xos -> in a call, a meeting on camera";
        QTest::addRow("not watched, nobody")
            << QVariant(false) << nobody << false << false << false
            << "camera not watched, mic also used by nobody -> no call, no meeting on camera";
        // Both app names appear in the order given, joined by a comma, and the open preview adds a
        // last clause.
        QTest::addRow("unknown, two apps, preview")
            << QVariant() << two << true << false << true
            << "camera unknown, mic also used by us.zoom.xos, pid 4242 -> in a call, "
               "no meeting on camera, a preview open";
        // An app holds the microphone and a meeting is live, yet the text says "no call":
        // callReason() words the verdict it is handed in `inCall` and does not work one out from
        // the other arguments.
        QTest::addRow("not watched, live, preview") << QVariant(false) << zoom << false << true << true
                                                    << "camera not watched, mic also used by us.zoom.xos -> no call, "
                                                       "a meeting on camera, a preview open";
    }

    void reason()
    {
        QFETCH(QVariant, watched);
        QFETCH(QStringList, micApps);
        QFETCH(bool, inCall);
        QFETCH(bool, live);
        QFETCH(bool, previewing);
        QFETCH(QString, expected);
        // An invalid QVariant would turn into false with toBool(), which reads as "not watched",
        // so it is mapped to nullopt first.
        const std::optional<bool> answer = watched.isValid() ? std::optional<bool>(watched.toBool()) : std::nullopt;
        QCOMPARE(AppModel::callReason(answer, micApps, inCall, live, previewing), expected);
    }

    void reasonIsLoggedOncePerChangeAndNeverWhileUnknown()
    {
        Rig rig(false);
        // Before the compositor has polled the camera nothing is decided.
        rig.model->checkCall();
        rig.model->checkCall();
        QVERIFY(rig.callLines().isEmpty());
        QVERIFY(!rig.model->compositor()->inUseKnown());

        // (Without start(), which brings up the card page, no change queues a
        // run; the test runs each itself.)
        rig.model->startCapturing();
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->compositor()->inUseKnown(); }));
        rig.model->checkCall();
        rig.model->checkCall();
        rig.model->checkCall();
        // The whole list is compared, so three checks with the same outcome must have left exactly
        // one line.
        QCOMPARE(rig.callLines(),
                 QStringList{"camera not watched, mic also used by nobody -> no call, no meeting on camera"});
        // Nobody watches and no preview is open: the compositor makes no frames.
        QCOMPARE(rig.sink->sent, 0);

        // Opening a preview leaves the verdict alone but changes the wording, and that is enough
        // for a second line.
        rig.model->setPreviewOpen(QStringLiteral("window"), true);
        rig.model->checkCall();
        rig.model->checkCall();
        QCOMPARE(rig.callLines().size(), 2);
        QCOMPARE(rig.callLines().last(),
                 "camera not watched, mic also used by nobody -> no call, no meeting on camera, a preview open");
        // The sink still says nobody watches, so these frames come from the open preview. They
        // arrive from the event loop, hence the wait.
        QVERIFY(TestSupport::waitUntil([&] { return rig.sink->sent > 0; }));
    }

    void withoutTheVirtualCameraNobodyWatches()
    {
        LogCapture log;
        QTemporaryDir data;
        ManualClock clock;
        // The Rig is not used here because it installs its own sink; this test keeps whatever
        // inMemory() provides.
        AppServices services = AppServices::inMemory(data.path());
        services.clock = &clock;
        AppModel model(services);
        model.startCapturing();
        QVERIFY(TestSupport::waitUntil([&] { return model.compositor()->inUseKnown(); }));
        model.checkCall();
        QCOMPARE(log.messages(QStringLiteral("call")),
                 QStringList{"camera not watched, mic also used by nobody -> no call, no meeting on camera"});
    }

    void missingAnswerCountsAsACall()
    {
        Rig rig(std::nullopt);
        rig.model->startCapturing();
        // inUseKnown() turns true although the sink gives no answer: it tells that the camera was
        // polled, not that the poll found out anything.
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->compositor()->inUseKnown(); }));
        rig.model->checkCall();
        QCOMPARE(rig.callLines(),
                 QStringList{"camera unknown, mic also used by nobody -> in a call, no meeting on camera"});
        // The compositor keeps the answer as missing. Counting it as a call happens in the check,
        // so the log can still say "unknown".
        QCOMPARE(rig.model->compositor()->inUse(), std::nullopt);
    }

    // The preview's notice learns from the camera's installer whether call apps
    // can list the camera at all: not while it runs without its loopback
    // device, until an administrator loads the module (or reloads it).
    void previewLearnsWhatTheCameraModuleNeeds()
    {
        Rig rig(false, [](AppServices &services, bool &stuck) {
            services.installerEnvironment.bundleVersion = [] { return std::optional<QString>(QStringLiteral("2")); };
            services.installerEnvironment.isInApplications = [] { return true; };
            services.installerEnvironment.cameraPresent = [] { return false; };
            // Captures the rig's flag by reference, so a later change to `stuck` is seen the next
            // time the installer asks.
            services.installerEnvironment.moduleNeedsReload = [&stuck] { return stuck; };
        });
        rig.model->start();
        const PreviewWindow *preview = rig.model->previewWindow();
        QCOMPARE(preview->cameraModule(), int(PreviewNotice::Module::noNeed));

        ExtensionInstaller *installer = rig.model->installer();
        const SystemExtensionRequest request{SystemExtensionRequest::Kind::properties,
                                             QString::fromLatin1(ExtensionInstaller::extensionID)};
        const SystemExtensionProperties running{QStringLiteral("2"), false, true, false};
        installer->requestFoundProperties(request, {running});
        QCOMPARE(installer->state(), ExtensionInstaller::State::needsApproval);
        QCOMPARE(preview->cameraModule(), int(PreviewNotice::Module::load));
        rig.stuck = true;
        // The same properties as before: only `stuck` has changed, which moves the notice from
        // load to reload.
        installer->requestFoundProperties(request, {running});
        QCOMPARE(preview->cameraModule(), int(PreviewNotice::Module::reload));

        // `stuck` is still true here, so an installed extension clears the notice whatever the
        // reload question would answer.
        installer->requestFoundProperties(request, {{QStringLiteral("2"), true, false, false}});
        QCOMPARE(installer->state(), ExtensionInstaller::State::installed);
        QCOMPARE(preview->cameraModule(), int(PreviewNotice::Module::noNeed));
    }
};

// Makes a GUI application where the test links Qt Gui, which the preview window needs; a plain
// QCoreApplication supports no windows.
QTEST_MAIN(TestAppModelCamera)
#include "tst_appmodel_camera.moc"
