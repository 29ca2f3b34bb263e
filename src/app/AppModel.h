#pragma once

#include "camera/Compositor.h"
#include "core/Account.h"
#include "listening/CallGate.h"
#include "meetings/MeetingController.h"
#include "overlay/OverlayHost.h"
#include "listening/SpeechStreamer.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QQmlEngine>

#include <QCoroTask>
#include <QCoroQmlTask>

#include <memory>

struct AppServices;
class BundleStore;
class BundleUpdater;
class CalendarSource;
class FaceDetector;
class OverlayMeetingLink;
class MeetingBackend;
class MeetingPrompts;
class MicDevices;
class MicUsersReader;
class SessionLog;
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
    Q_PROPERTY(MeetingController *meetings READ meetings CONSTANT)
    Q_PROPERTY(SpeechStreamer *mic READ mic CONSTANT)
    Q_PROPERTY(SpeechStreamer *callAudio READ callAudio CONSTANT)
    Q_PROPERTY(OverlayHost *overlay READ overlay CONSTANT)
    Q_PROPERTY(Compositor *compositor READ compositor CONSTANT)
    Q_PROPERTY(bool systemAudioOn READ systemAudioOn WRITE setSystemAudioOn NOTIFY systemAudioOnChanged)
    Q_PROPERTY(bool previewing READ previewing NOTIFY previewingChanged)
    Q_PROPERTY(bool askingInvite READ askingInvite NOTIFY askingInviteChanged)

public:
    explicit AppModel(AppServices &services, QObject *parent = nullptr);
    ~AppModel() override;

    // The one instance the app made; QML's AppModel singleton is this object.
    static AppModel *shared();
    static AppModel *create(QQmlEngine *, QJSEngine *engine);

    Account *account() const { return m_account.get(); }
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
    BundleUpdater &bundleUpdater() const { return *m_updater; }
    AppServices &services() const { return m_services; }

    // Wires and starts everything. Only the first call does anything.
    void start();
    bool isStarted() const { return m_started; }
    // Starts capture: the compositor first, then the microphone and the call's
    // audio. Only the first call does anything.
    void startCapturing();
    bool isCapturing() const { return m_capturing; }
    // Camera and microphone permission are both decided: this platform asks for
    // neither, so both count as authorised from the start.
    bool permissionsAsked() const { return true; }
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

    // Whether setup allows a meeting to go live: signed in (this platform asks no
    // camera or microphone permission, and the camera extension is not built yet).
    bool mayGoLive() const;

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
    // Runs a connected tool for the card page; the connector store takes this
    // over once connectors exist. Unset, every call fails as "nothing is connected".
    std::function<QCoro::Task<QString>(QString name, QByteArray input)> connectorCall;

signals:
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

private:
    void wireSpeech();
    void wireMeetings();
    static QCoro::Task<MeetingController::WrapResult> failedWrapUp();
    void wireOverlay();
    void wireCallCheck();
    void wireCamera();
    void checkCallWithCamera(const QStringList &micApps, bool live);
    void updateOverlayListening();
    static QCoro::Task<QString> callConnector(QPointer<AppModel> self, QString name, QByteArray input);
    void accountStateChanged();

    AppServices &m_services;
    std::unique_ptr<Account> m_account;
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
    std::unique_ptr<CalendarSource> m_calendar;
    std::unique_ptr<MeetingPrompts> m_prompts;
    // The link outlives the host: the meeting controller reaches it only while the host lives.
    std::unique_ptr<OverlayMeetingLink> m_overlayMeetings;
    std::unique_ptr<OverlayHost> m_overlay;
    std::unique_ptr<BundleUpdater> m_updater;
    bool m_started = false;
    std::optional<Account::State> m_lastAccountState;
    bool m_capturing = false;
    bool m_systemAudioOn = true;
    QSet<QString> m_openPreviews;
    QStringList m_invites; // the codes of opened links, oldest first; never logged
    std::unique_ptr<Timer> m_callTimer;
    CallGate m_callGate;
    QString m_lastCallReason;
    bool m_wasInCall = false;
};
