#pragma once

#include "camera/Compositor.h"
#include "camera/PreviewWindow.h"
#include "connectors/ConnectorStore.h"
#include "core/AskStep.h"
#include "connectors/SignInFlows.h"
#include "core/Account.h"
#include "listening/CallGate.h"
#include "meetings/MeetingController.h"
#include "overlay/OverlayHost.h"
#include "listening/SpeechStreamer.h"
#include "setup/ExtensionInstaller.h"
#include "setup/Onboarding.h"

#include <QObject>
#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QQmlEngine>

#include <QCoroTask>
#include <QCoroQmlTask>

#include <functional>
#include <memory>

struct AppServices;
class AppRename;
class AppUpdates;
class AskSession;
class AskSessions;
class StoreConnectors;
class BundleStore;
class BundleUpdater;
class CalendarConnectors;
class CalendarSource;
class ConnectorsHost;
class FaceDetector;
class OverlayMeetingLink;
class MeetingBackend;
class MeetingPrompts;
class MicDevices;
class MicUsersReader;
class SessionLog;
class SystemExtensionManager;
class SignInCallbacks;
class Timer;

// The root object: creates every long-lived service of the app once, in a fixed
// order, keeps them for the life of the process, hands them to the windows as
// typed properties, and wires them together in start().
// Everything here lives on the main thread.
class AppModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Account *account READ account CONSTANT)
    Q_PROPERTY(ExtensionInstaller *installer READ installer CONSTANT)
    Q_PROPERTY(Onboarding *onboarding READ onboarding CONSTANT)
    Q_PROPERTY(bool permissionsAsked READ permissionsAsked NOTIFY changed)
    Q_PROPERTY(MeetingController *meetings READ meetings CONSTANT)
    Q_PROPERTY(SpeechStreamer *mic READ mic CONSTANT)
    Q_PROPERTY(SpeechStreamer *callAudio READ callAudio CONSTANT)
    Q_PROPERTY(OverlayHost *overlay READ overlay CONSTANT)
    Q_PROPERTY(ConnectorStore *connectors READ connectors CONSTANT)
    Q_PROPERTY(Compositor *compositor READ compositor CONSTANT)
    Q_PROPERTY(AppUpdates *appUpdates READ appUpdates CONSTANT)
    Q_MOC_INCLUDE("app/AppUpdates.h")
    Q_PROPERTY(bool systemAudioOn READ systemAudioOn WRITE setSystemAudioOn NOTIFY systemAudioOnChanged)
    Q_PROPERTY(bool previewing READ previewing NOTIFY previewingChanged)
    Q_PROPERTY(bool askingInvite READ askingInvite NOTIFY askingInviteChanged)
    // Each connector's status ("on", "off", "signingIn", "trouble", "reconnect"), in the
    // store's order, for the sidebar's Connectors row.
    Q_PROPERTY(QStringList connectorStatuses READ connectorStatuses NOTIFY connectorStatusesChanged)

public:
    explicit AppModel(AppServices &services, QObject *parent = nullptr);
    ~AppModel() override;

    // The one instance the app made; QML's AppModel singleton is this object.
    static AppModel *shared();
    static AppModel *create(QQmlEngine *, QJSEngine *engine);

    Account *account() const { return m_account.get(); }
    // The camera extension's installer, made second and kept for the process's life.
    ExtensionInstaller *installer() const { return m_installer.get(); }
    // The first-run setup model, made on first use (it reads the account and the
    // installer as they are then).
    Onboarding *onboarding();
    // Where opened sign-in links meet the connector sign-ins waiting for them.
    SignInCallbacks *signInCallbacks() const { return m_signInCallbacks.get(); }
    Compositor *compositor() const { return m_compositor.get(); }
    // The speech streams of "me" (the microphone) and "them" (the call audio).
    SpeechStreamer *mic() const { return m_mic.get(); }
    SpeechStreamer *callAudio() const { return m_callAudio.get(); }
    // mic, then callAudio: every step that treats each streamer goes in this order.
    QList<SpeechStreamer *> streamers() const { return {m_mic.get(), m_callAudio.get()}; }
    // The presenter's choice of microphone, which the microphone input follows.
    MicDevices *micDevices() const { return m_micDevices.get(); }
    SessionLog &sessionLog() const { return *m_sessionLog; }
    MeetingController *meetings() const { return m_meetings.get(); }
    MeetingPrompts *prompts() const { return m_prompts.get(); }
    BundleStore &bundleStore() const { return *m_store; }
    OverlayHost *overlay() const { return m_overlay.get(); }
    ConnectorStore *connectors() const { return m_connectors.get(); }
    QStringList connectorStatuses() const { return m_connectorStatuses; }
    // The connected calendars' feed the meeting prompts read.
    CalendarSource *calendar() const { return m_calendar.get(); }
    BundleUpdater &bundleUpdater() const { return *m_updater; }
    // The app's own updates; the menu and the idle test read it.
    AppUpdates *appUpdates() const { return m_appUpdates.get(); }
    // The preview window's controller, QML's PreviewWindow.
    PreviewWindow *previewWindow() const { return m_previewWindow.get(); }
    AppServices &services() const { return m_services; }

    // Wires and starts everything. Only the first call does anything.
    void start();
    // Quit Quillo, whoever asks (the menu and Ctrl+Q, the desktop's signals, the
    // self-rename), in two steps on the main loop (AppModelQuit.cpp). First the
    // windows go and the ask sessions close, and the write actions already sent
    // get a short while (AskSessions::quitWait) to come back and record what they
    // did; then the event loop ends, and the quit handler writes the meetings
    // without running the loop again. Asked again while it waits, the quit waits
    // no longer: what is still out is recorded as unanswered and the loop ends.
    void quit();
    bool isStarted() const { return m_started; }
    // Starts capture: the compositor first, then the microphone and the call's
    // audio. Only the first call does anything.
    void startCapturing();
    bool isCapturing() const { return m_capturing; }
    // Camera and microphone permission are both decided: this platform asks for
    // neither, so both count as authorised from the start.
    bool permissionsAsked() const { return true; }
    // Linux asks no camera or microphone permission: both are always allowed.
    Q_INVOKABLE bool cameraAllowed() const { return true; }
    Q_INVOKABLE bool microphoneAllowed() const { return true; }
    enum class MediaType { camera, microphone };
    Q_ENUM(MediaType)
    // Asks for access to one kind of device. The answer comes later, on the main
    // thread: the root object's change notice, then capture once both are decided.
    Q_INVOKABLE void requestAccess(AppModel::MediaType type);
    // Selects a file or folder in the desktop's file manager
    // (org.freedesktop.FileManager1), else opens the folder it lies in.
    static void revealInFileManager(const QString &path);
    // One run of the call check; a timer runs it every 2 s once started.
    void checkCall();

    // Whether the call's audio is heard ("systemAudioOn", true when never set).
    bool systemAudioOn() const { return m_systemAudioOn; }
    void setSystemAudioOn(bool on);
    // "Start Listening" / "Stop Listening": switches the streamers by hand.
    Q_INVOKABLE void toggleListening();
    // A preview ("window", "onboarding") opened or closed; previewing is true
    // while any is open.
    Q_INVOKABLE void setPreviewOpen(const QString &id, bool open);
    bool previewing() const { return !m_openPreviews.isEmpty(); }

    // The meetings' backend requests (wrap-up, close, publish, withdraw).
    MeetingBackend *meetingBackend() const { return m_backend.get(); }
    // The windows' share actions, through the meeting backend.
    QCoro::Task<QString> publishNotes(QUuid meeting);
    QCoro::Task<> unpublishNotes(QUuid meeting);
    std::optional<QString> shareLink(const Meeting &meeting) const;
    static QCoro::Task<> closePracticeRequest(QPointer<Account> account, Clock *clock, QUuid id);

    // Whether setup allows a meeting to go live: signed in, both permissions, and
    // the camera extension installed (or not carried by this app).
    bool mayGoLive() const;
    // Whether the app knows yet if setup is done: the account has read its token
    // back from the secret store, and the installer has checked the camera
    // extension. Until then mayGoLive() answers false for want of knowing, and a
    // meeting asked for must wait rather than be refused.
    bool knowsSetup() const;
    // Runs `action` once knowsSetup() holds: now when it does, else on the main
    // loop after the change that makes it hold (so the others that follow the
    // account and the installer have seen it first), in the order asked; never
    // once `context` is gone.
    void whenSetupKnown(QObject *context, std::function<void()> action);

    // One ask step: v1/ask through the account, 60 s; none for an unusable answer.
    // Aborting the handle drops the request in flight.
    static QCoro::Task<std::optional<AskStep>> askStep(QPointer<Account> account, QJsonObject state, QString userNotes,
                                                       QJsonArray messages, QList<OfferedTool> tools,
                                                       Http::Abort abort = {});
    // A conversation about the meeting, opened for a summary's next step or none;
    // none when the meeting is unknown or has no state.
    std::shared_ptr<AskSession> makeAskSession(const QUuid &meetingID, const std::optional<QString> &step);

    // The speech key of one speaker (SpeechKey::fetch).
    static QCoro::Task<QJsonObject> fetchSpeechKey(QPointer<Account> account, Speaker speaker);
    // Whether the speech streams reach the card page: a meeting is live or a
    // preview is open.
    bool speechReachesPage() const;

    // "Check for Card Updates": one bundle check now; nothing is shown when it ends.
    Q_INVOKABLE QCoro::QmlTask checkForCardUpdates();

    // An opened invite link: the presenter is asked first, in the main window,
    // whether to sign in with it to this app's backend (the same question
    // whether or not an account is signed in), so no web page can choose the
    // account by itself. Links wait their turn, in the order they were opened.
    void askInvite(const QString &code);
    // Whether an opened invite link waits for the presenter's answer.
    bool askingInvite() const { return !m_invites.isEmpty(); }
    // The presenter's answer to the oldest waiting link: true redeems it.
    Q_INVOKABLE void answerInvite(bool use);

    // The call check's reason line: whether the camera is watched, who else
    // holds the microphone, the call decision, the meeting and the preview.
    static QString callReason(std::optional<bool> watched, const QStringList &micApps, bool inCall, bool live,
                              bool previewing);

signals:
    // The root object's own change notice: the installer changed, or an access
    // request was answered. Sent later, never inside the installer's own notice.
    void changed();
    // A meeting prompt was accepted: the main window comes forward, on its current page.
    void mainWindowRequested();
    // A speech service's text message, raw, and the end of a stream, sent only
    // while speechReachesPage(). The card page takes them (OverlayHost::sendASR
    // and OverlayHost::sendASREnded are connected to these in start()).
    void speechMessage(const QString &message, Speaker speaker);
    void speechStreamEnded(Speaker speaker);
    void systemAudioOnChanged();
    void previewingChanged();
    void askingInviteChanged();
    void connectorStatusesChanged();

private:
    // start()'s steps, one file per concern.
    void wireOverlayHooks(); // AppModelOverlay.cpp
    void wireSpeech();       // AppModelSpeech.cpp
    void wireMeetings();     // AppModelMeetings.cpp
    static QCoro::Task<MeetingController::WrapResult> failedWrapUp();
    void wireConnectors();    // AppModelConnectors.cpp
    void wireCalendar();      // AppModelCalendar.cpp
    void wirePageListening(); // AppModelOverlay.cpp
    void wirePreviewWindow(); // AppModelCamera.cpp
    void wireCallCheck();     // AppModelCallCheck.cpp
    void startCallTimer();    // AppModelCallCheck.cpp
    void wireStagedBundles(); // AppModelOverlay.cpp
    void wireCardPage();      // AppModelOverlay.cpp
    // Whether anything shows the card page's cards: a live meeting, an open
    // preview, or a call app that watches the camera.
    bool cardPageNeeded() const;
    void queueCardPageCheck();
    void updateCardPage();
    void wireAccountState(); // AppModelSpeech.cpp
    void wireSetup();        // AppModelSetup.cpp
    void accountStateChanged();
    // Runs what waits for knowsSetup(), once it holds.
    void setupStateChanged();
    void queueCallCheck();
    // The calendar feed and the connectors it reads (AppModelCalendar.cpp).
    void createCalendar();
    void createInstaller();
    void createConnectors();
    void updateConnectorStatuses();
    void checkCallWithCamera(const QStringList &micApps, bool live);
    void updateOverlayListening();
    // The ask dock's sessions, published to QML (AppModelAsk.cpp).
    void createAskSessions();
    // The quit handler's work (AppModelQuit.cpp).
    void lastWrites();

    AppServices &m_services;
    std::unique_ptr<Account> m_account;
    std::unique_ptr<SystemExtensionManager> m_extensions;
    std::unique_ptr<ExtensionInstaller> m_installer;
    std::unique_ptr<class AppOnboardingFacts> m_onboardingFacts;
    std::unique_ptr<Onboarding> m_onboarding;
    std::unique_ptr<SignInCallbacks> m_signInCallbacks;
    std::unique_ptr<MicDevices> m_micDevices;
    // Which other apps hold the microphone; none without a sound server.
    std::unique_ptr<MicUsersReader> m_micUsers;
    std::unique_ptr<FaceDetector> m_faces;
    std::unique_ptr<Compositor> m_compositor;
    std::unique_ptr<SpeechStreamer> m_mic;
    std::unique_ptr<SpeechStreamer> m_callAudio;
    std::unique_ptr<BundleStore> m_store;
    std::unique_ptr<SessionLog> m_sessionLog;
    std::unique_ptr<MeetingController> m_meetings;
    std::unique_ptr<MeetingBackend> m_backend;
    std::unique_ptr<SignInFlows> m_signIns;
    std::unique_ptr<ConnectorStore> m_connectors;
    std::unique_ptr<ConnectorsHost> m_connectorsHost; // the connectors' views reach the store through it
    std::unique_ptr<StoreConnectors> m_askConnectors; // the ask sessions' view of the connectors
    // The feed's connectors outlive the feed.
    std::unique_ptr<CalendarConnectors> m_calendarConnectors;
    std::unique_ptr<CalendarSource> m_calendar;
    std::unique_ptr<MeetingPrompts> m_prompts;
    // The link outlives the host: the meeting controller reaches it only while the host lives.
    std::unique_ptr<OverlayMeetingLink> m_overlayMeetings;
    std::unique_ptr<OverlayHost> m_overlay;
    std::unique_ptr<BundleUpdater> m_updater;
    std::unique_ptr<AppUpdates> m_appUpdates;
    std::unique_ptr<AppRename> m_rename;
    std::unique_ptr<PreviewWindow> m_previewWindow;
    bool m_started = false;
    bool m_quitAsked = false;
    std::optional<Account::State> m_lastAccountState;
    bool m_capturing = false;
    bool m_systemAudioOn = true;
    QSet<QString> m_openPreviews;
    QStringList m_invites; // the codes of opened links, oldest first; never logged
    // What waits for knowsSetup(), oldest first.
    QList<QPair<QPointer<QObject>, std::function<void()>>> m_setupWaits;
    bool m_setupWaitsQueued = false;
    std::unique_ptr<Timer> m_callTimer;
    CallGate m_callGate;
    QString m_lastCallReason;
    bool m_wasInCall = false;
    // The card page runs (started, and not stopped since); never where the web
    // engine refuses to start.
    bool m_cardPageOn = false;
    bool m_cardPageAllowed = true;
    bool m_cardPageCheckQueued = false;
    // Whether a calendar connector was on at the last change of the connectors.
    std::optional<bool> m_calendarOn;
    QStringList m_connectorStatuses;
    // Last, so it goes first: its sessions reach the services above, and it ends
    // their work as it goes, before any of those does.
    std::unique_ptr<AskSessions> m_askSessions;
};
