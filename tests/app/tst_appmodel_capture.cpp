#include "app/AppModel.h"
#include "app/AppServices.h"
#include "support/DevBackend.h"
#include "FakeAudioHardware.h"
#include "support/FakeHttpServer.h"
#include "platform/base/Preferences.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

// Capture as the root object wires it, on a fake sound system: both inputs
// start with the capture, and the call check switches them from the live
// meeting and the "systemAudioOn" setting.
class TestAppModelCapture : public QObject
{
    Q_OBJECT

    struct Rig
    {
        QTemporaryDir data;
        FakeHttpServer server;
        DevBackend backend{server};
        AppServices services{AppServices::inMemory(data.path())};
        FakeAudioHardware *audio = nullptr;
        std::unique_ptr<AppModel> model;

        explicit Rig(QVariantMap prefs = {})
        {
            server.listen();
            auto fake = std::make_unique<FakeAudioHardware>();
            fake->setDevices({{1, QStringLiteral("mic"), QStringLiteral("Microphone"),
                               AudioFormat{48000, 1, SampleType::Float32}}});
            fake->setDefaultDevice(1);
            AudioProcess zoom;
            zoom.object = 4711;
            zoom.pid = 4711;
            zoom.bundleID = QStringLiteral("zoom");
            zoom.runningInput = true;
            fake->setProcesses({zoom});
            audio = fake.get();
            services.audio = std::move(fake);
            prefs.insert(QStringLiteral("apiBase"), server.url().toString());
            services.prefs = Preferences::inMemory(prefs);
            model = std::make_unique<AppModel>(services);
        }

        void signIn()
        {
            TestSupport::waitFor(model->account()->redeem(QStringLiteral("invite")));
            QCOMPARE(model->account()->state(), Account::State::SignedIn);
        }
    };

private slots:
    void startStartsCaptureOnce()
    {
        Rig rig;
        QVERIFY(rig.model->permissionsAsked());
        QVERIFY(!rig.model->isCapturing());
        rig.model->start();
        QVERIFY(rig.model->isCapturing());
        for (SpeechStreamer *streamer : rig.model->streamers())
            QTRY_COMPARE(streamer->stateKind(), SpeechStreamer::StateKind::WaitingForCall);
        // No call yet, so no input runs.
        QVERIFY(rig.audio->started().isEmpty());
        rig.model->startCapturing();
        QVERIFY(rig.audio->started().isEmpty());
    }

    void callCheckSwitchesTheInputs_data()
    {
        QTest::addColumn<QVariant>("systemAudioOn");
        QTest::addColumn<bool>("hearsTheCall");
        QTest::addRow("call audio by default") << QVariant() << true;
        QTest::addRow("call audio on") << QVariant(true) << true;
        QTest::addRow("call audio off") << QVariant(false) << false;
    }

    void callCheckSwitchesTheInputs()
    {
        QFETCH(QVariant, systemAudioOn);
        QFETCH(bool, hearsTheCall);
        QVariantMap prefs;
        if (systemAudioOn.isValid())
            prefs.insert(QStringLiteral("systemAudioOn"), systemAudioOn);
        Rig rig(prefs);
        rig.signIn();
        rig.model->start();

        // Without a live meeting neither speaker is heard, whoever holds the microphone.
        rig.model->checkCall();
        QTest::qWait(100);
        QVERIFY(rig.audio->started().isEmpty());
        QVERIFY(rig.audio->tapsMade().isEmpty());

        rig.model->meetings()->newMeeting();
        QTRY_VERIFY(rig.model->meetings()->liveID());
        rig.model->checkCall();
        // "me" opens the microphone; "them" taps the app holding it.
        QTRY_COMPARE(rig.audio->started(), QList<AudioHardware::DeviceID>{1});
        if (hearsTheCall) {
            QTRY_COMPARE(rig.audio->tapsMade(), QList<QList<std::uint32_t>>{{4711}});
        } else {
            QTest::qWait(200);
            QVERIFY(rig.audio->tapsMade().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestAppModelCapture)
#include "tst_appmodel_capture.moc"
