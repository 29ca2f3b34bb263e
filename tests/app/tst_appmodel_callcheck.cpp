// The root object's start, and the call check run by hand on a manual clock:
// what it switches before the camera's answer is known, the one log line per
// change, the connectors' reload at a call's start, the 120 s after the camera
// stops, and the camera extension's check at a call's end.
#include "CameraFakes.h"
#include "connectors/ProviderHosts.h"

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/AppUpdates.h"
#include "connectors/Credential.h"
#include "core/Keychain.h"
#include "meetings/MeetingPrompts.h"
#include "platform/base/Preferences.h"
#include "platform/keychain/MemorySecretStore.h"
#include "platform/sysext/SystemExtensionManager.h"
#include "setup/ExtensionInstaller.h"
#include "support/DevBackend.h"
#include "support/FakeAudioHardware.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kZoom = QStringLiteral("us.zoom.xos");
const QString kToolsPath = QStringLiteral("/github/mcp/readonly");

// Counts the installer's checks of the installed camera extension.
class RecordingExtensions final : public SystemExtensionManager
{
public:
    void submitActivation(const QString &, SystemExtensionDelegate *) override {}
    void submitProperties(const QString &, SystemExtensionDelegate *) override
    {
        ++checks;
        if (onCheck)
            onCheck();
    }
    int checks = 0;
    std::function<void()> onCheck;
};

AudioProcess zoom(bool holdsMic)
{
    AudioProcess process;
    process.object = 4711;
    process.pid = 4711;
    process.bundleID = kZoom;
    process.runningInput = holdsMic;
    return process;
}

} // namespace

class TestAppModelCallCheck : public QObject
{
    Q_OBJECT

    FakeHttpServer m_http;
    std::unique_ptr<DevBackend> m_backend;

    // How many times GitHub's tools were listed.
    int toolLists() const
    {
        int lists = 0;
        for (const HttpRequest &request : m_http.requests(kToolsPath))
            lists += request.json().value(QStringLiteral("method")).toString() == QLatin1String("tools/list");
        return lists;
    }

    struct Rig
    {
        LogCapture log;
        QTemporaryDir data;
        ManualClock clock;
        AppServices services{AppServices::inMemory(data.path())};
        RecordingFrameSink *sink = nullptr;
        FakeAudioHardware *audio = nullptr;
        RecordingExtensions *extensions = nullptr;
        std::unique_ptr<AppModel> model;

        struct Options
        {
            bool extension = true; // the app carries a camera extension
        };

        explicit Rig(const QUrl &backend) : Rig(backend, Options()) {}
        Rig(const QUrl &backend, Options options)
        {
            services.clock = &clock;
            services.prefs = Preferences::inMemory({{QStringLiteral("apiBase"), backend.toString()}});
            auto recording = std::make_unique<RecordingFrameSink>();
            sink = recording.get();
            sink->watching = false;
            services.cameraSink = std::move(recording);
            auto fake = std::make_unique<FakeAudioHardware>();
            fake->setDevices(
                {{QStringLiteral("mic"), QStringLiteral("Microphone"), AudioFormat{48000, 1, SampleType::Float32}}});
            fake->setDefaultDevice(QStringLiteral("mic"));
            fake->setProcesses({zoom(true)});
            audio = fake.get();
            services.audio = std::move(fake);
            auto extensionManager = std::make_unique<RecordingExtensions>();
            extensions = extensionManager.get();
            services.extensions = std::move(extensionManager);
            services.installerEnvironment.bundleVersion = [extension = options.extension] {
                return extension ? std::optional<QString>(QStringLiteral("2")) : std::nullopt;
            };
            services.installerEnvironment.isInApplications = [] { return true; };
            services.installerEnvironment.cameraPresent = [] { return false; };
            // A connected GitHub: its tools load from the development backend.
            Credential credential{QStringLiteral("github-dev-token"), std::nullopt};
            static_cast<MemorySecretStore &>(*services.secrets)
                .writeNow(Keychain::service(), QStringLiteral("connector:github"), credential.encode());
            model = std::make_unique<AppModel>(services);
        }

        // The call lines since the last mark.
        QStringList callLines() const { return log.messages(QStringLiteral("call")).mid(mark); }
        void markLines() { mark = log.messages(QStringLiteral("call")).size(); }
        qsizetype mark = 0;

        QString lastLine() const
        {
            return log.messages(QStringLiteral("call")).value(log.messages(QStringLiteral("call")).size() - 1);
        }

        // Runs until a run has read the sound server's answer to a question
        // asked after the last change: a run reads the last answer, then asks
        // again only once that answer has landed.
        void settledRun()
        {
            const int reads = audio->processReads();
            QVERIFY(TestSupport::waitUntil([&] {
                model->checkCall();
                return audio->processReads() >= reads + 2;
            }));
        }

        // Whether the self-rename has been offered an idle moment: it acts on
        // the first one of a run, and says so whatever it decides.
        bool renameConsidered() const { return !log.messages(QStringLiteral("rename")).isEmpty(); }

        // Lets the compositor read the camera's watched flag again. Only a
        // linked camera can be watched, and the loop reads the flag of a
        // linked one every 2 s.
        void cameraWatched(std::optional<bool> watched)
        {
            sink->connected = true;
            sink->watching = watched;
            clock.advance(2.1);
            QVERIFY(TestSupport::waitUntil([&] { return model->compositor()->inUse() == watched; }));
        }
    };

private slots:
    void initTestCase()
    {
        QVERIFY(m_http.listen());
        m_backend = std::make_unique<DevBackend>(m_http);
        m_backend->serveProviders();
        // Before anything reads the providers' roots: they are read once a process.
        ProviderHosts::honourDevelopmentSetting();
        qputenv("KESTRO_DEV_PROVIDERS", QStringLiteral("http://127.0.0.1:%1").arg(m_http.port()).toUtf8());
    }

    void startRunsOnceInItsOrder()
    {
        Rig rig(m_http.url(QStringLiteral("/")));
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->connectors()->isRestored(); }));
        // What had run when the installer checked the camera extension, next to last.
        const int loadsBefore = toolLists();
        std::optional<bool> promptsStarted;
        std::optional<bool> capturing;
        rig.extensions->onCheck = [&] {
            promptsStarted = rig.model->prompts()->isStarted();
            capturing = rig.model->isCapturing();
        };
        rig.model->start();
        QCOMPARE(promptsStarted, std::optional<bool>(true));
        QCOMPARE(capturing, std::optional<bool>(false));
        QVERIFY(rig.model->isCapturing());
        // The connectors load their tools once; the preview state at start
        // doesn't switch the page's practice mode.
        QVERIFY(TestSupport::waitUntil([&] { return toolLists() == loadsBefore + 1; }));
        QVERIFY(!rig.model->overlay()->practicing());

        // A second start does nothing.
        rig.model->start();
        QTest::qWait(200);
        QCOMPARE(rig.extensions->checks, 1);
        QCOMPARE(toolLists(), loadsBefore + 1);
    }

    void aCallIsDecidedOnlyOnceTheCameraIsKnown()
    {
        Rig rig(m_http.url(QStringLiteral("/")));
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->connectors()->isRestored(); }));
        rig.model->meetings()->newMeeting();
        QVERIFY(rig.model->meetings()->liveID());
        const int loadsBefore = toolLists();

        // Unknown: the streamers are switched, but nothing is logged and no call starts.
        rig.model->checkCall();
        rig.model->checkCall();
        QTest::qWait(100);
        QVERIFY(rig.callLines().isEmpty());
        QCOMPARE(rig.log.messages(QStringLiteral("speech")).filter(QStringLiteral("call started")).size(), 2);
        QCOMPARE(toolLists(), loadsBefore);
        QCOMPARE(rig.extensions->checks, 0);
    }

    void runsOnAManualClock()
    {
        Rig rig(m_http.url(QStringLiteral("/")));
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->connectors()->isRestored(); }));
        const int loadsBefore = toolLists();
        rig.model->startCapturing();
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->compositor()->inUseKnown(); }));

        // Not watched, the call app holds the microphone, no meeting: no call.
        rig.settledRun();
        QCOMPARE(rig.lastLine(),
                 QStringLiteral("camera not watched, mic also used by us.zoom.xos -> no call, no meeting on camera"));

        // Watched, with a live meeting: a call starts, logged once however many runs.
        rig.model->meetings()->newMeeting();
        rig.cameraWatched(true);
        rig.markLines();
        rig.model->checkCall();
        rig.model->checkCall();
        rig.model->checkCall();
        QCOMPARE(rig.callLines(), QStringList{QStringLiteral("camera watched, mic also used by us.zoom.xos -> in a "
                                                             "call, a meeting on camera")});
        // The call's start reloads the connectors once; staying in it doesn't.
        QVERIFY(TestSupport::waitUntil([&] { return toolLists() == loadsBefore + 1; }));
        const int loadsInCall = toolLists();
        rig.model->checkCall();
        QTest::qWait(200);
        QCOMPARE(toolLists(), loadsInCall);
        const double seen = rig.clock.uptime();

        // The camera stops and the call app lets the microphone go: the call
        // stays on for 120 s after the camera was last seen watched.
        rig.audio->setProcesses({zoom(false)});
        rig.cameraWatched(false);
        rig.settledRun();
        QCOMPARE(rig.lastLine(),
                 QStringLiteral("camera not watched, mic also used by nobody -> in a call, a meeting on camera"));
        rig.markLines();
        rig.clock.advance(seen + 119 - rig.clock.uptime());
        rig.model->checkCall();
        QVERIFY(rig.callLines().isEmpty());
        QCOMPARE(rig.extensions->checks, 0);

        // At 120 s the call ends: the camera extension is checked again, once.
        rig.clock.advance(1);
        rig.model->checkCall();
        rig.model->checkCall();
        QCOMPARE(rig.callLines(), QStringList{QStringLiteral("camera not watched, mic also used by nobody -> no call, "
                                                             "a meeting on camera")});
        QCOMPARE(rig.extensions->checks, 1);
        QCOMPARE(toolLists(), loadsInCall);
    }

    void theMicrophoneKeepsACallOnAfterTheCamera()
    {
        Rig rig(m_http.url(QStringLiteral("/")));
        rig.model->startCapturing();
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->compositor()->inUseKnown(); }));
        rig.cameraWatched(true);
        rig.settledRun();
        const double seen = rig.clock.uptime();
        rig.cameraWatched(false);
        // Held since the camera was last watched: still a call long after 120 s.
        rig.clock.advance(seen + 600 - rig.clock.uptime());
        rig.settledRun();
        QCOMPARE(rig.lastLine(),
                 QStringLiteral("camera not watched, mic also used by us.zoom.xos -> in a call, no meeting on camera"));
        QCOMPARE(rig.extensions->checks, 0);
        // Let go: the call ends on the next run.
        rig.audio->setProcesses({zoom(false)});
        rig.settledRun();
        QCOMPARE(rig.lastLine(),
                 QStringLiteral("camera not watched, mic also used by nobody -> no call, no meeting on camera"));
        QCOMPARE(rig.extensions->checks, 1);
    }

    // What keeps the self-rename from acting: a call check at idle offers it the
    // moment; any one of the six reasons to stay alone withholds it.
    void theRenameWaitsForAnIdleMoment_data()
    {
        QTest::addColumn<QString>("busy");
        QTest::addRow("idle") << QString();
        for (const char *busy :
             {"meeting live", "preview open", "in a call", "camera watched", "installer busy", "update waiting"})
            QTest::addRow("%s", busy) << QString::fromLatin1(busy);
    }

    void theRenameWaitsForAnIdleMoment()
    {
        QFETCH(QString, busy);
        // The installer counts as busy until its first check has answered; an
        // app without a camera extension answers at once.
        Rig rig(m_http.url(QStringLiteral("/")), {.extension = busy == QLatin1String("installer busy")});
        rig.model->installer()->refresh();
        rig.model->startCapturing();
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->compositor()->inUseKnown(); }));
        QCOMPARE(rig.model->compositor()->inUse(), std::optional<bool>(false));

        if (busy == QLatin1String("meeting live")) {
            rig.model->meetings()->newMeeting();
            QVERIFY(rig.model->meetings()->liveID());
        } else if (busy == QLatin1String("preview open")) {
            rig.model->setPreviewOpen(QStringLiteral("preview"), true);
        } else if (busy == QLatin1String("in a call")) {
            // Seen watched, then not: the call lasts 120 s past the sighting,
            // while the camera itself no longer counts.
            rig.cameraWatched(true);
            rig.settledRun();
            rig.cameraWatched(false);
        } else if (busy == QLatin1String("camera watched")) {
            // A watched camera is a call as well; the gate has no other answer.
            rig.cameraWatched(true);
        } else if (busy == QLatin1String("installer busy")) {
            // The system never answers the installer's check of the extension.
            QVERIFY(rig.model->installer()->busy());
        } else if (busy == QLatin1String("update waiting")) {
            // A downloaded update waits for the quit.
            rig.model->appUpdates()->installsOnQuit(UpdateItem{}, {});
            QVERIFY(TestSupport::waitUntil([&] { return rig.model->appUpdates()->busy(); }));
        }
        rig.settledRun();
        rig.model->checkCall();
        QCOMPARE(rig.renameConsidered(), busy.isEmpty());
        if (busy == QLatin1String("in a call"))
            QVERIFY(rig.lastLine().contains(QLatin1String("camera not watched")) &&
                    rig.lastLine().contains(QLatin1String("-> in a call")));
    }
};

QTEST_MAIN(TestAppModelCallCheck)
#include "tst_appmodel_callcheck.moc"
