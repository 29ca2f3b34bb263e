/*
 * Builds the app's services, ties them together and shows them to QML as one root object. The
 * constructor makes them in dependency order and forwards their change signals; start() then sets
 * the hooks, starts the services and repeats the call check on a timer. Speech runs from the two
 * streamers through the model's own signals to the overlay page, while a meeting is live or a
 * preview is open, and the page's saved state goes back to the meeting controller. Backend
 * requests are coroutines that can outlive the model, so they hold the account weakly and check it
 * again after a wait.
 */
#include "AppModel.h"

#include "AppServices.h"
#include "BundleStore.h"
#include "BundleUpdater.h"
#include "CalendarSource.h"
#include "CallAudioInput.h"
#include "Clock.h"
#include "FileMeetingPersistence.h"
#include "FreedesktopNotificationCenter.h"
#include "KestroError.h"
#include "KestroLog.h"
#include "ListeningRule.h"
#include "MeetingPrompts.h"
#include "MicInput.h"
#include "MicUsers.h"
#include "OverlayMeetingLink.h"
#include "Preferences.h"
#include "SessionLog.h"
#include "SilentInput.h"
#include "WorkerAPI.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <QPointer>

#include <algorithm>

namespace {
// The first model made, until it is destroyed. A second one made meanwhile neither replaces it nor
// clears it when it goes.
AppModel *g_shared = nullptr;

// A backend request whose answer nobody waits for; failures are only logged.
QCoro::Task<> sendUnheeded(QPointer<Account> account, QString path, QJsonObject body)
{
    if (!account)
        co_return;
    // The callers drop the task, so an exception that left here would reach nobody; it ends as a
    // log line instead.
    try {
        co_await account->send(path, body, WorkerAPI::defaultTimeout);
    } catch (const std::exception &error) {
        qCInfo(lcMeeting, "%s failed: %s", qUtf8Printable(path), error.what());
    }
}

} // namespace

// Makes and connects the services but starts none of them: no hook is set and no audio captured
// until start().
AppModel::AppModel(AppServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
    // The creation order is fixed: later services may take earlier ones.
    m_account = std::make_unique<Account>(*services.prefs, *services.keychain, *services.network);
    // "me" hears the microphone and "them" the call apps, through the sound
    // server; without one (the in-memory services of tests) both hear nothing.
    std::unique_ptr<AudioInput> micInput;
    std::unique_ptr<AudioInput> callInput;
    if (services.audio) {
        micInput = std::make_unique<MicInput>(*services.audio, *services.prefs, *services.clock);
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
    // Sessions in /data/sessions put the bundles' root at /data, as path() drops the last part.
    // With no sessions folder the option keeps its default.
    m_store = std::make_unique<BundleStore>(bundles);
    m_sessionLog = std::make_unique<SessionLog>(services.sessionsDir, services.clock);
    m_meetings = std::make_unique<MeetingController>(
        services.sessionsDir.isEmpty() ? std::make_unique<FileMeetingPersistence>()
                                       : std::make_unique<FileMeetingPersistence>(services.sessionsDir, services.clock),
        *services.clock);
    // The notes typed in the last second, and every queued write, reach the disk before the process ends.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        // The controller is the connection's context, so the connection ends with it and the
        // captured plain pointer isn't used afterwards.
        connect(app, &QCoreApplication::aboutToQuit, m_meetings.get(),
                [meetings = m_meetings.get()] { meetings->finishPendingSaves(); });
    }

    m_overlay = std::make_unique<OverlayHost>(*m_store, *m_sessionLog, *services.prefs, services.clock);
    m_overlayMeetings = std::make_unique<OverlayMeetingLink>(*m_overlay);
    // The controller gets plain pointers here; the model keeps ownership of both the link and the
    // host.
    m_meetings->setOverlay(m_overlayMeetings.get(), m_overlay.get());

    // The calendar feed arrives with the calendar connectors; until then nothing is connected.
    m_calendar = std::make_unique<NoCalendars>();
    m_prompts = std::make_unique<MeetingPrompts>(*m_calendar, std::make_unique<FreedesktopNotificationCenter>(),
                                                 *services.clock);
    m_updater = std::make_unique<BundleUpdater>(*m_store, m_account->apiBase(), services.clock);
    // A preference that was never set counts as on.
    m_systemAudioOn = services.prefs->boolean(QLatin1String(Preferences::Key::systemAudioOn)).value_or(true);

    republish(m_account.get(), SIGNAL(stateChanged()));
    for (SpeechStreamer *streamer : streamers()) {
        republish(streamer, SIGNAL(stateChanged()));
        republish(streamer, SIGNAL(listeningChanged(bool)));
        republish(streamer, SIGNAL(streamingChanged(bool)));
        republish(streamer, SIGNAL(levelChanged(float)));
        republish(streamer, SIGNAL(heardChanged()));
    }
    republish(m_overlay.get(), SIGNAL(changed()));
    republish(m_meetings.get(), SIGNAL(meetingsChanged()));
    republish(m_meetings.get(), SIGNAL(liveIDChanged()));
    republish(m_meetings.get(), SIGNAL(setupNudgesChanged()));
    republish(m_meetings.get(), SIGNAL(wrappingChanged()));
    republish(m_meetings.get(), SIGNAL(wrapFailuresChanged()));
    republish(m_prompts.get(), SIGNAL(notificationAccessChanged()));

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

// The factory through which QML gets its singleton. It hands out the model that already exists, so
// one must have been made before QML first asks for it.
AppModel *AppModel::create(QQmlEngine *, QJSEngine *)
{
    AppModel *model = shared();
    Q_ASSERT(model);
    // The model belongs to C++; without this the QML engine could take it for its own and delete
    // it.
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

// Signals are passed as strings so that one helper serves services of different classes. A signal
// with an argument, such as levelChanged(float), still fits changed(), as Qt drops arguments the
// receiver doesn't take.
void AppModel::republish(QObject *service, const char *signal)
{
    // Queued, so an observer of the root object reads the service after its
    // change has landed rather than inside the service's own notice.
    connect(service, signal, this, SIGNAL(changed()), Qt::QueuedConnection);
}

// Runs once; later calls return at the flag. The hooks of the prompts and the overlay are set
// before those services start, so nothing they report at the start is missed.
void AppModel::start()
{
    if (m_started)
        return;
    m_started = true;

    wireSpeech();

    // The meeting controller's hooks.
    QPointer<AppModel> self(this);
    QPointer<Account> account(m_account.get());
    // A model that is gone answers no, so no meeting goes live without an account to check.
    m_meetings->mayGoLive = [self] { return self && self->mayGoLive(); };
    // Deleting a meeting closes it on the backend too, and takes its shared notes down when it has
    // a slug.
    m_meetings->onDelete = [self](const Meeting &meeting) {
        if (!self)
            return;
        self->closeMeetingRequest(meeting.id);
        if (const auto slug = meeting.slug())
            self->unpublishOnDelete(*slug);
    };
    // The lambda isn't a coroutine itself: it passes its captures by value to one, so the request
    // doesn't depend on the hook staying in place. It takes the account and not the model, which
    // it doesn't need.
    m_meetings->wrapUp = [account](QUuid id, QJsonObject state, QString name, QString userNotes) {
        return wrapUpRequest(account, id, std::move(state), std::move(name), std::move(userNotes));
    };
    m_meetings->onWrapped = [self](const QUuid &id) {
        if (self)
            self->closeMeetingRequest(id);
    };

    m_prompts->showMainWindow = [self] {
        if (self)
            emit self->mainWindowRequested();
    };
    m_prompts->start(*m_meetings);

    wireOverlay();
    m_overlay->start(m_account->apiBase(), m_account->token());
    m_meetings->showLiveOnOverlay();
    m_updater->start();

    // The call check, every 2 s, for the life of the process.
    m_callTimer = m_services.clock->createTimer(this);
    connect(m_callTimer.get(), &Timer::timeout, this, &AppModel::checkCall);
    m_callTimer->start(std::chrono::seconds(2));

    // Where the permissions haven't been asked for yet, start() leaves the microphone and the call
    // audio alone.
    if (permissionsAsked())
        startCapturing();
}

// Sets the host's callbacks, then connects the signals that feed it. Listening and level are also
// pushed once by hand, since their signals tell of changes and not of the value at the start.
void AppModel::wireOverlay()
{
    QPointer<AppModel> self(this);
    // The compositor takes these once it exists (Compositor::setOverlay, setGlass
    // and setStackShown); until then they stop at the sinks.
    m_overlay->onFrame = [self](const std::optional<QImage> &frame) {
        if (self && self->overlayFrameSink)
            self->overlayFrameSink(frame);
    };
    m_overlay->onGlass = [self](const PageShapes &glass) {
        if (self && self->overlayGlassSink)
            self->overlayGlassSink(glass);
    };
    m_overlay->onStack = [self](bool shown) {
        if (self && self->overlayStackSink)
            self->overlayStackSink(shown);
    };
    m_overlay->onAuthError = [self] {
        // A refused token signs the whole app out, not just the page, with the message for an
        // expired sign-in.
        if (self)
            self->m_account->signOut(QString::fromLatin1(Account::expiredMessage));
    };
    m_overlay->onConnectorCall = [self](QString name, QByteArray input) {
        return callConnector(self, std::move(name), std::move(input));
    };
    QPointer<MeetingController> meetings(m_meetings.get());
    m_overlay->onMeetingStateSaved = [meetings](const QJsonObject &state, const QUuid &id) {
        if (meetings)
            meetings->applyState(state, id);
    };
    m_overlay->onPracticeEnded = [self](const QUuid &id) {
        if (self)
            closePracticeRequest(self->m_account.get(), self->m_services.clock, id);
    };

    // The model sends and the host is the context, so the connection ends with whichever goes
    // first.
    connect(this, &AppModel::speechMessage, m_overlay.get(), [this](const QString &message, Speaker speaker) {
        m_overlay->sendASR(message, rawValue(speaker));
    });
    connect(this, &AppModel::speechStreamEnded, m_overlay.get(),
            [this](Speaker speaker) { m_overlay->sendASREnded(rawValue(speaker)); });
    connect(m_mic.get(), &SpeechStreamer::listeningChanged, this, &AppModel::updateOverlayListening);
    // What the page is told depends on the microphone and on whether a meeting is live, so a
    // change of either works it out again.
    connect(m_meetings.get(), &MeetingController::liveIDChanged, this, &AppModel::updateOverlayListening);
    updateOverlayListening();
    // The page has one level for both streams, the louder: 0.2 from the microphone and 0.6 from
    // the call gives 0.6.
    const auto sendLevel = [this] { m_overlay->setLevel(std::max(m_mic->level(), m_callAudio->level())); };
    connect(m_mic.get(), &SpeechStreamer::levelChanged, this, sendLevel);
    connect(m_callAudio.get(), &SpeechStreamer::levelChanged, this, sendLevel);
    sendLevel();
    connect(m_updater.get(), &BundleUpdater::stagedChanged, m_overlay.get(), &OverlayHost::offerUpdate);
    // A preview opening or closing switches the page's practice mode, then runs
    // the call check once the change has landed.
    connect(this, &AppModel::previewingChanged, this, [this] {
        m_overlay->setPracticing(previewing());
        updateOverlayListening();
        QMetaObject::invokeMethod(this, &AppModel::checkCall, Qt::QueuedConnection);
    });
    // Still to come: the tool list (ConnectorStore::onToolsChanged →
    // OverlayHost::setConnectors) with the connectors.
}

// The page shows listening when the microphone hears and its words have somewhere to go; outside a
// meeting or preview it shows none, even with the microphone on.
void AppModel::updateOverlayListening()
{
    m_overlay->setListening(m_mic->listening() && speechReachesPage());
}

QCoro::Task<QString> AppModel::callConnector(QPointer<AppModel> self, QString name, QByteArray input)
{
    if (!self || !self->connectorCall)
        throw KestroError(QStringLiteral("nothing is connected"));
    // A copy kept in the coroutine's frame: the member may be replaced, or the model destroyed,
    // while the call is still running.
    auto call = self->connectorCall;
    co_return co_await call(std::move(name), std::move(input));
}

void AppModel::checkForCardUpdates()
{
    m_updater->check();
}

void AppModel::wireSpeech()
{
    QPointer<AppModel> self(this);
    QPointer<Account> account(m_account.get());
    for (SpeechStreamer *streamer : streamers()) {
        // Copied out so that the callbacks below needn't reach back into the streamer.
        const Speaker speaker = streamer->speaker();
        streamer->fetchKey = [account, speaker] { return fetchSpeechKey(account, speaker); };
        streamer->onMessage = [self, speaker](const QString &message) {
            // Checked as a message arrives, not when the stream starts: words heard outside a
            // meeting or preview are dropped, and a stream already running begins to deliver as
            // soon as one opens.
            if (self && self->speechReachesPage())
                emit self->speechMessage(message, speaker);
        };
        streamer->onStreamEnded = [self, speaker] {
            if (self && self->speechReachesPage())
                emit self->speechStreamEnded(speaker);
        };
    }
    // Signing in makes both streamers retry at once rather than after their back-off.
    connect(m_account.get(), &Account::stateChanged, this, &AppModel::accountStateChanged);
    // Run once by hand, as the account may have reached its state before the connection was made.
    accountStateChanged();
}

// The account's signal can come without a new state. Such a repeat stops at the comparison, so it
// neither sends the token again nor cuts the streamers' back-off short.
void AppModel::accountStateChanged()
{
    const Account::State state = m_account->state();
    if (m_lastAccountState == state)
        return;
    m_lastAccountState = state;
    // Set on signing out as well as in, so the page doesn't keep the token of an earlier state. It
    // comes before the retries, so the page has the new token when speech returns.
    m_overlay->setToken(m_account->token());
    if (state == Account::State::SignedIn) {
        for (SpeechStreamer *streamer : streamers())
            streamer->retryNow();
    }
}

QCoro::Task<QJsonObject> AppModel::fetchSpeechKey(QPointer<Account> account, Speaker speaker)
{
    // An account that is gone reads as signed out, so the streamer gets an error it can handle
    // like any other failed key request.
    if (!account)
        throw AccountError::signedOut();
    co_return co_await account->send(QStringLiteral("v1/asr/token"), WorkerAPI::speechKeyBody(rawValue(speaker)),
                                     WorkerAPI::defaultTimeout);
}

// The one test for whether speech is for the page: it gates the words, the end-of-stream notices
// and the listening state alike.
bool AppModel::speechReachesPage() const
{
    return m_meetings->liveID().has_value() || previewing();
}

bool AppModel::mayGoLive() const
{
    return m_account->isSignedIn();
}

// Tries the meeting's own wrap-up first, then the one that takes the whole state. A 404 leads to
// the second request, a 500 goes to the outer handler and becomes "other", and a signed-out
// account becomes "signIn". Failures of either request come back as a result and not as an
// exception.
QCoro::Task<MeetingController::WrapResult> AppModel::wrapUpRequest(QPointer<Account> account, QUuid id,
                                                                   QJsonObject state, QString name,
                                                                   QString userNotes)
{
    using WrapResult = MeetingController::WrapResult;
    using WrapFailure = MeetingController::WrapFailure;
    // Applies to each request by itself, so a wrap-up that needs both can take up to twice as
    // long.
    constexpr int timeout = 120;
    if (!account)
        co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
    try {
        std::optional<QJsonObject> answer;
        try {
            answer = co_await account->send(WorkerAPI::meetingPath(id, QStringLiteral("wrapup")),
                                            WorkerAPI::meetingWrapBody(name, userNotes), timeout);
        } catch (const AccountError &error) {
            // A backend that doesn't know the meeting wraps up from the state we send.
            if (error.kind() != AccountError::Kind::Server || error.code() != 404)
                throw;
        }
        // Still empty after a 404. The second request is made here because C++ allows no co_await
        // inside a catch block.
        if (!answer) {
            // The account may have gone while the first request was waiting.
            if (!account)
                co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
            answer = co_await account->send(QStringLiteral("v1/wrapup"),
                                            WorkerAPI::wrapupBody(state, name, userNotes), timeout);
        }
        const WorkerAPI::WrapupAnswer read = WorkerAPI::wrapupAnswer(*answer);
        // An answer without a state counts as a failure, but a title that came with it is still
        // passed on.
        co_return WrapResult{read.title, read.state,
                             read.state ? std::nullopt : std::optional<WrapFailure>(WrapFailure::other)};
    } catch (const AccountError &error) {
        const bool signedOut = error.kind() == AccountError::Kind::SignedOut;
        qCInfo(lcMeeting, "wrap-up failed: %s", error.what());
        co_return WrapResult{std::nullopt, std::nullopt, signedOut ? WrapFailure::signIn : WrapFailure::other};
    } catch (const std::exception &error) {
        qCInfo(lcMeeting, "wrap-up failed: %s", error.what());
        co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
    }
}

// Used both when a meeting is deleted and when its wrap-up is done. The task is dropped and runs
// on by itself; a failure isn't tried again.
void AppModel::closeMeetingRequest(const QUuid &id)
{
    sendUnheeded(m_account.get(), WorkerAPI::meetingPath(id, QStringLiteral("done")), QJsonObject());
}

void AppModel::unpublishOnDelete(const QString &slug)
{
    sendUnheeded(m_account.get(), QStringLiteral("v1/notes/delete"), WorkerAPI::deleteNotesBody(slug));
}

void AppModel::startCapturing()
{
    // Guards against a second start of the streamers, whichever path asks for it.
    if (m_capturing)
        return;
    m_capturing = true;
    // The compositor starts first here, once it exists.
    for (SpeechStreamer *streamer : streamers())
        streamer->start();
}

void AppModel::checkCall()
{
    // The other apps that hold the microphone; this app and the system's speech
    // services are left out.
    const QStringList names = m_services.audio ? MicUsers::names(*m_services.audio) : QStringList();
    // One reading of the live meeting serves both streams. The microphone's rule also weighs an
    // open preview; the call audio's weighs the user's setting instead and doesn't look at
    // previews.
    const bool live = m_meetings->liveID().has_value();
    m_mic->setInCall(ListeningRule::mic(live, previewing()));
    m_callAudio->setInCall(ListeningRule::callAudio(live, m_systemAudioOn));
    // Whether a call app watches the virtual camera is unknown until the
    // compositor exists: the prompts get no answer, and the run ends here,
    // without a call decision or a reason line.
    m_prompts->tick(std::nullopt, names, m_services.clock->now());
}

// Saves the choice and applies it to the running stream. Setting the value it already has does
// nothing, so a control bound to it can't set off a loop of signals.
void AppModel::setSystemAudioOn(bool on)
{
    if (on == m_systemAudioOn)
        return;
    m_systemAudioOn = on;
    emit systemAudioOnChanged();
    m_services.prefs->setValue(QLatin1String(Preferences::Key::systemAudioOn), on);
    if (!on) {
        // Both the call state and the manual switch are cleared, so neither keeps the stream on
        // after the user turned it off.
        m_callAudio->setInCall(false);
        m_callAudio->switchByHand(false);
    } else if (m_mic->isOn()) {
        // Turned on while the microphone is off, the call audio isn't switched on by hand; the
        // check below leaves it to the rule.
        m_callAudio->switchByHand(true);
    }
    // Applies the rule now instead of at the next timer run, up to two seconds later.
    checkCall();
}

void AppModel::toggleListening()
{
    // Read before the switch, since both streams follow the microphone's old state. With it on,
    // both go off; with it off, the microphone goes on and the call audio joins if the setting
    // allows.
    const bool on = m_mic->isOn();
    m_mic->switchByHand(!on);
    m_callAudio->switchByHand(on ? false : m_systemAudioOn);
}

// Previews are tracked by id, so opening the same one twice counts once and closing one leaves the
// others open. The signal goes out when previewing() itself flips; a change that leaves it as it
// was stays silent.
void AppModel::setPreviewOpen(const QString &id, bool open)
{
    const bool before = previewing();
    if (open)
        m_openPreviews.insert(id);
    else
        m_openPreviews.remove(id);
    if (previewing() != before)
        emit previewingChanged();
}

// Publishes the meeting as it stands at the call and returns the link. A meeting that is missing
// or has no state yet throws before any request is made.
QCoro::Task<QString> AppModel::publishNotes(QUuid id)
{
    const std::optional<Meeting> meeting = m_meetings->meeting(id);
    if (!meeting || !meeting->state)
        throw AccountError::server(0, QStringLiteral("nothing to share"));
    QPointer<AppModel> self(this);
    const QJsonObject answer = co_await m_account->send(
        QStringLiteral("v1/notes/publish"), WorkerAPI::publishBody(*meeting->state, meeting->userNotes, meeting->name), 30);
    const auto link = WorkerAPI::publishAnswer(answer);
    // The 200 says that the server did answer, just without a usable link.
    if (!link)
        throw AccountError::server(200, QStringLiteral("no link in the answer"));
    // If the model went while the request ran, the link isn't stored but the caller still gets it.
    if (self)
        self->m_meetings->setLink(link->url, link->slug, id);
    co_return link->url;
}

// The stored link is cleared after the backend has deleted the notes: a failed request throws past
// that step, and the meeting keeps the link to notes that are still up. Without a slug there is
// nothing to delete, and the link is cleared at once.
QCoro::Task<> AppModel::unpublishNotes(QUuid id)
{
    const std::optional<Meeting> meeting = m_meetings->meeting(id);
    if (!meeting)
        co_return;
    QPointer<AppModel> self(this);
    if (const auto slug = meeting->slug())
        co_await m_account->send(QStringLiteral("v1/notes/delete"), WorkerAPI::deleteNotesBody(*slug));
    if (self)
        self->m_meetings->setLink(std::nullopt, QString(), id);
}

// The slug decides whether notes are shared: without one there is no link, even if a URL is
// stored. With one, the stored URL wins; otherwise slug "abc" gives "n/abc" on the API base.
std::optional<QString> AppModel::shareLink(const Meeting &meeting) const
{
    const auto slug = meeting.slug();
    if (!slug)
        return std::nullopt;
    if (meeting.shareURL)
        return meeting.shareURL;
    return WorkerAPI::appendPath(m_account->apiBase(), QStringLiteral("n/") + *slug).toString(QUrl::FullyEncoded);
}

// Asks up to three times: at once, 3 seconds after a 409, and 10 seconds after a second one. A
// third 409 or another kind of failure ends it without a word, as nobody waits for the outcome.
QCoro::Task<> AppModel::closePracticeRequest(QPointer<Account> account, Clock *clock, QUuid id)
{
    const QString path = WorkerAPI::meetingPath(id, QStringLiteral("done"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            co_await clock->sleep(std::chrono::seconds(attempt == 1 ? 3 : 10));
        // Checked in each round, because the account may go during the sleep.
        if (!account)
            co_return;
        try {
            co_await account->send(path, QJsonObject(), WorkerAPI::defaultTimeout);
            co_return;
        } catch (const AccountError &error) {
            // The backend may still be closing the practice session: ask again.
            if (error.kind() != AccountError::Kind::Server || error.code() != 409)
                co_return;
        } catch (const std::exception &) {
            co_return;
        }
    }
}
