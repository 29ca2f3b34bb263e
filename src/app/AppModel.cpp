#include "app/AppModel.h"

#include "app/AppLog.h"
#include "app/AppOnboardingFacts.h"
#include "app/AppRename.h"
#include "app/AppServices.h"
#include "app/AppUpdates.h"
#include "ask/AskConnectors.h"
#include "ask/AskSession.h"
#include "ask/AskSessions.h"
#include "app/OverlayMeetingLink.h"
#include "camera/FaceDetectorModule.h"
#include "connectors/oauth/SignInCallbacks.h"
#include "connectors/qml/ConnectorsHost.h"
#include "core/SessionLog.h"
#include "listening/CallAudioInput.h"
#include "listening/MicDevices.h"
#include "listening/MicInput.h"
#include "listening/MicUsersReader.h"
#include "listening/SilentInput.h"
#include "meetings/CalendarSource.h"
#include "tools/CalendarConnectors.h"
#include "meetings/FileMeetingPersistence.h"
#include "meetings/FreedesktopNotificationCenter.h"
#include "meetings/MeetingBackend.h"
#include "meetings/MeetingPrompts.h"
#include "overlay/BundleStore.h"
#include "overlay/BundleUpdater.h"
#include "pages/console/MainWindow.h"
#include "platform/bundle/AppBundle.h"
#include "platform/base/Clock.h"
#include "platform/base/Preferences.h"

#include <QCoreApplication>
#include <QCoroQml>
#include <QFileInfo>

#include <unistd.h>

// The root object's creation order and its surface for the windows. Its wiring
// lives beside it, one file per concern: AppModelSpeech.cpp, AppModelOverlay.cpp,
// AppModelMeetings.cpp, AppModelConnectors.cpp, AppModelCalendar.cpp,
// AppModelCamera.cpp, AppModelCallCheck.cpp, AppModelSetup.cpp, AppModelAsk.cpp and
// AppModelQuit.cpp.
// The menu commands that drive it are AppCommands, made by the app delegate.

namespace {
AppModel *g_shared = nullptr;

// The web engine ends the whole process, without a word the presenter would
// see, when it starts as root with its sandbox on. The app never turns the
// sandbox off itself (scripts/run does, for development runs as root); it
// leaves the card page unstarted and says why instead.
bool engineRefusesToStart()
{
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return false;
    const auto noSandbox = QStringLiteral("--no-sandbox");
    if (qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(QLatin1Char(' ')).contains(noSandbox))
        return false;
    return !QCoreApplication::arguments().contains(noSandbox);
}
} // namespace

AppModel::AppModel(AppServices &services, QObject *parent) : QObject(parent), m_services(services)
{
    // The creation order is fixed: later services may take earlier ones.
    m_account = std::make_unique<Account>(*services.prefs, *services.keychain, *services.network);
    createInstaller();
    // Whoever waits for the setup state hears of it from both.
    connect(m_account.get(), &Account::stateChanged, this, &AppModel::setupStateChanged);
    connect(m_installer.get(), &ExtensionInstaller::stateChanged, this, &AppModel::setupStateChanged);
    m_signInCallbacks = std::make_unique<SignInCallbacks>();
    m_faces = std::make_unique<ModuleFaceDetector>();
    m_compositor = std::make_unique<Compositor>(Compositor::Services{
        services.prefs.get(), services.camera.get(), m_faces.get(), services.cameraSink.get(), services.clock});
    // "me" hears the microphone and "them" the call apps, through the sound
    // server; without one (the in-memory services of tests) both hear nothing.
    std::unique_ptr<AudioInput> micInput;
    std::unique_ptr<AudioInput> callInput;
    m_micDevices = std::make_unique<MicDevices>(*services.prefs);
    if (services.audio) {
        m_micUsers = std::make_unique<MicUsersReader>(*services.audio);
        micInput = std::make_unique<MicInput>(*services.audio, *m_micDevices, *services.clock);
        callInput = std::make_unique<CallAudioInput>(*services.audio, *services.clock);
    } else {
        micInput = std::make_unique<SilentInput>();
        callInput = std::make_unique<SilentInput>();
    }
    m_mic = std::make_unique<SpeechStreamer>(Speaker::Me, std::move(micInput), true, services.clock);
    m_callAudio = std::make_unique<SpeechStreamer>(Speaker::Them, std::move(callInput), false, services.clock);
    BundleStore::Options bundles;
    bundles.network = services.network.get();
    // The bundles live beside the sessions folder, in the app's data folder (a
    // test's own folder when the services are in memory).
    if (!services.sessionsDir.isEmpty())
        bundles.dataRoot = QFileInfo(services.sessionsDir).path();
    m_store = std::make_unique<BundleStore>(bundles);
    m_sessionLog = std::make_unique<SessionLog>(services.sessionsDir, services.clock);
    auto meetingStore = services.sessionsDir.isEmpty()
                            ? std::make_unique<FileMeetingPersistence>()
                            : std::make_unique<FileMeetingPersistence>(services.sessionsDir, services.clock);
    // What a delete owes the backend is kept where the store keeps its own.
    const QStringList owedFolders = QStringList{meetingStore->dir()} + meetingStore->keepFolders();
    m_meetings = std::make_unique<MeetingController>(std::move(meetingStore), *services.clock);
    m_backend = std::make_unique<MeetingBackend>(*m_account, *m_meetings, *services.clock, owedFolders);
    createConnectors();
    m_appUpdates = std::make_unique<AppUpdates>(
        AppUpdates::Environment{AppBundle::bundlePath(), AppBundle::applicationsRoot(), services.prefs.get(),
                                services.network.get(), services.clock, AppUpdates::builtInKey()});
    // The helper waits for this process to end: the quit goes as the presenter's does, so
    // an action sent just before still records what it did.
    m_rename = std::make_unique<AppRename>(AppRename::system(
        *services.prefs,
        [] {
            const MainWindow *window = MainWindow::shared();
            return window && window->isOnScreen();
        },
        [this] { quit(); }));
    m_systemAudioOn = services.prefs->boolean(QLatin1String(Preferences::Key::systemAudioOn)).value_or(true);
    // The notes typed in the last second, and every queued write, reach the disk before the process ends;
    // what the store can't write there it keeps elsewhere for the next start, and the log says which.
    // The write actions already sent came back before, while quit() waited on the running loop.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, m_meetings.get(), [this] { lastWrites(); });

    m_overlay = std::make_unique<OverlayHost>(*m_store, *m_sessionLog, *services.prefs, services.clock);
    createCalendar();
    m_prompts = std::make_unique<MeetingPrompts>(*m_calendar, std::make_unique<FreedesktopNotificationCenter>(),
                                                 *services.clock);
    m_overlayMeetings = std::make_unique<OverlayMeetingLink>(*m_overlay);
    m_meetings->setOverlay(m_overlayMeetings.get(), m_overlay.get());
    m_updater = std::make_unique<BundleUpdater>(*m_store, m_account->apiBase(), services.clock);
    m_previewWindow = std::make_unique<PreviewWindow>(*services.prefs);

    createAskSessions();

    if (!g_shared)
        g_shared = this;
}

AppModel::~AppModel()
{
    if (g_shared == this)
        g_shared = nullptr;
}

AppModel *AppModel::shared()
{
    return g_shared;
}

AppModel *AppModel::create(QQmlEngine *, QJSEngine *)
{
    AppModel *model = shared();
    Q_ASSERT(model);
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    // The coroutines QML calls answer QCoro::QmlTask, which QML awaits with .then();
    // registered once per process, whatever the number of engines.
    static const bool qmlTasks = (QCoro::Qml::registerTypes(), true);
    Q_UNUSED(qmlTasks);
    return model;
}

void AppModel::start()
{
    if (m_started)
        return;
    m_started = true;

    // The hooks first: nothing below may reach a service whose hooks are unset.
    wireOverlayHooks();
    wireSpeech();
    wireMeetings();
    wireConnectors();
    m_connectors->start();
    if (m_services.listCameras)
        m_services.listCameras();
    wireCalendar();
    m_prompts->start(*m_meetings);
    // Then what follows the services' changes, and the call check's heartbeat.
    wirePageListening();
    wirePreviewWindow();
    wireCallCheck();
    startCallTimer();
    // Then the card page, which runs only while something shows its cards and
    // learns the live meeting once it is loading.
    m_cardPageAllowed = !engineRefusesToStart();
    if (!m_cardPageAllowed)
        qCCritical(lcApp, "the card page is off: the web engine refuses to run as root with its sandbox on "
                          "(start Quillo as your own user, or with --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS)");
    wireCardPage();
    m_meetings->showLiveOnOverlay();
    m_updater->start();
    wireStagedBundles();
    wireAccountState();
    wireSetup();

    if (permissionsAsked())
        startCapturing();
}

QCoro::QmlTask AppModel::checkForCardUpdates()
{
    return m_updater->check();
}

void AppModel::askInvite(const QString &code)
{
    m_invites.append(code);
    if (m_invites.size() == 1)
        emit askingInviteChanged();
}

void AppModel::answerInvite(bool use)
{
    if (m_invites.isEmpty())
        return;
    const QString code = m_invites.takeFirst();
    if (use)
        m_account->redeem(code);
    else
        qCInfo(lcApp, "invite link declined");
    // The next link's question follows as a new one, even when the dialog stays up.
    emit askingInviteChanged();
}

bool AppModel::mayGoLive() const
{
    const ExtensionInstaller::State installer = m_installer->state();
    return m_account->isSignedIn() && cameraAllowed() && microphoneAllowed() && ExtensionInstaller::settled(installer);
}

bool AppModel::knowsSetup() const
{
    return m_account->state() != Account::State::SigningIn && m_installer->state() != ExtensionInstaller::State::checking;
}

void AppModel::whenSetupKnown(QObject *context, std::function<void()> action)
{
    // Behind what already waits, so a click and a key keep their order.
    if (knowsSetup() && m_setupWaits.isEmpty()) {
        action();
        return;
    }
    m_setupWaits.append({QPointer<QObject>(context), std::move(action)});
}

void AppModel::setupStateChanged()
{
    if (m_setupWaits.isEmpty() || !knowsSetup() || m_setupWaitsQueued)
        return;
    m_setupWaitsQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_setupWaitsQueued = false;
            // Known a moment ago; still known, unless a check started again since.
            while (knowsSetup() && !m_setupWaits.isEmpty()) {
                auto [context, action] = m_setupWaits.takeFirst();
                if (context)
                    action();
            }
        },
        Qt::QueuedConnection);
}

void AppModel::setSystemAudioOn(bool on)
{
    // The same value still stores it and switches again: the "them" streamer may
    // have been switched by hand since, and the switch puts it back in line.
    if (on != m_systemAudioOn) {
        m_systemAudioOn = on;
        emit systemAudioOnChanged();
    }
    m_services.prefs->setValue(QLatin1String(Preferences::Key::systemAudioOn), on);
    if (!on) {
        m_callAudio->setInCall(false);
        m_callAudio->switchByHand(false);
    } else if (m_mic->isOn()) {
        m_callAudio->switchByHand(true);
    }
    checkCall();
}

void AppModel::toggleListening()
{
    const bool on = m_mic->isOn();
    m_mic->switchByHand(!on);
    m_callAudio->switchByHand(on ? false : m_systemAudioOn);
}

void AppModel::setPreviewOpen(const QString &id, bool open)
{
    const bool before = previewing();
    if (open)
        m_openPreviews.insert(id);
    else
        m_openPreviews.remove(id);
    // An open preview shows the compositor's picture, so the compositor makes frames.
    m_compositor->setPictureShown(id, open);
    if (previewing() == before)
        return;
    emit previewingChanged();
}

#include "moc_AppModel.cpp"
