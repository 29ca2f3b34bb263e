#pragma once

#include "overlay/BundleManifest.h"
#include "overlay/BundleStore.h"
#include "overlay/FrameTap.h"
#include "overlay/OverlayStage.h"
#include "overlay/PageMessages.h"
#include "overlay/PageShape.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class BundleSchemeHandler;
class Clock;
class PageBridge;
class PageLoader;
class Preferences;
class SessionLog;
class Timer;
struct OverlayTestAccess;

// Runs the card page: the entry file of a verified card bundle, or a development
// page named by the "bundleURL" preference, in a 1280×720 web view that is never
// shown. Chooses what to load, fails over to the next bundle when a page never
// comes up or keeps crashing, swaps in updates while nobody speaks, and carries
// calls and messages both ways. The web view and its loads are the page
// loader's, what the windows show is the stage's, and the frames are the frame
// tap's.
//
// Threads: everything here runs on the main thread. The only state other threads
// could read is the scheme handler's root and previews, behind its lock.
class OverlayHost : public QObject
{
    Q_OBJECT
    Q_PROPERTY(OverlayStage *stage READ stagePointer CONSTANT)

public:
    using Status = OverlayStage::Status;
    using StatusKind = OverlayStage::StatusKind;
    using CardItem = OverlayCard;
    using Seconds = std::chrono::duration<double>;
    // Wall-clock time, as the injected clock tells it.
    using Time = std::chrono::sys_time<Seconds>;

    static constexpr std::chrono::seconds readyDeadline{8};
    static constexpr std::chrono::seconds swapInterval{30};
    static constexpr std::chrono::seconds swapQuiet{120};
    static constexpr std::chrono::seconds devRetry{2};
    static constexpr std::chrono::seconds crashWindow{600};
    // Transcript messages kept for a page that is not up yet: at the service's
    // pace, at most one answer per tenth of a second for each speaker, about
    // 100 s of both talking, far beyond a bundle's ready deadline and a few
    // failovers, and a few megabytes of text at most.
    static constexpr int keptSpeechLimit = 2000;

    static constexpr const char *noBundleMessage = "No card bundle available";
    static constexpr const char *cardsFailedMessage = "Cards failed to load";
    static constexpr const char *devOfflineMessage = "Dev server offline";

    // Sets what the web engine needs before the application object exists; the
    // engine itself loads only when the page first starts. main() calls it
    // first; so does every test that runs the web view.
    static void prepareProcess();

    // clock: wall time and timers (the system clock when null).
    OverlayHost(BundleStore &store, SessionLog &sessionLog, Preferences &prefs, Clock *clock = nullptr,
                QObject *parent = nullptr);
    ~OverlayHost() override;

    // --- Hooks, set by the root object ---------------------------------------
    std::function<void()> onAuthError;
    std::function<void(const PageShapes &)> onGlass;
    std::function<void(bool)> onStack;
    // Runs a connected tool for the page; the thrown error's text is the page's answer.
    std::function<QCoro::Task<QString>(QString name, QByteArray input)> onConnectorCall;
    std::function<void(const QJsonObject &state, const QUuid &meeting)> onMeetingStateSaved;
    std::function<void(const QUuid &practice)> onPracticeEnded;
    // Whoever takes the overlay's frames (the compositor) sets itself here; an
    // empty consumer says nobody does, and no snapshot work runs until one comes.
    void setFrameConsumer(FrameTap::Consumer consumer) { m_frames.setConsumer(std::move(consumer)); }

    // --- Page loading ------------------------------------------------------------
    // Makes the web view, when there is none, and loads the page.
    void start(const QUrl &apiBase, const std::optional<QString> &token);
    // Lets go of the web view and the page's renderer when nothing shows the
    // cards: no frames, panels or card stack remain, and the status is back to
    // starting. What the page was told (token, meeting, tools) is kept for the
    // next start, which loads the best bundle afresh.
    void stop();
    // The development page the "bundleURL" preference names, when it is an
    // http(s) address on this machine; read afresh on every call.
    std::optional<QUrl> developmentPage() const;
    Q_INVOKABLE bool usesDevBundle() const { return developmentPage().has_value(); }
    void setToken(const std::optional<QString> &token);
    // The live meeting's id and the page's saved state of it; none when no meeting is live.
    void setMeeting(const std::optional<QUuid> &id, const std::optional<QJsonObject> &state);
    void setPracticing(bool on);
    void offerUpdate(const BundleManifest &manifest);

    // The configuration object injected as window.__KESTRO_CONFIG__, compact JSON.
    struct PageConfig
    {
        std::optional<QString> bundleVersion;
        std::optional<QUrl> apiBase;
        std::optional<QString> token;
        std::optional<QUuid> meetingID;
        std::optional<QJsonObject> meetingState;
        std::optional<QUuid> practiceID;
    };
    static QByteArray configuration(const PageConfig &config);

    // --- Calls into the page -------------------------------------------------------
    // Transcript messages and stream ends made while the page loads or reloads
    // (until its ready message) are kept, in order, and handed to it when it is
    // ready; every other call reaches only a page that is there at that moment.
    void pageSnapshot(std::function<void(std::optional<QJsonObject>)> completion);
    void sendASR(const QString &message, const QString &speaker);
    void sendASREnded(const QString &speaker);
    void setListening(bool on);
    void setLevel(float level);
    void setConnectors(const QString &toolsJson);
    void control(const QString &command, const std::optional<QString> &argument = std::nullopt);
    Q_INVOKABLE void place(double cx, double cy, double scale);
    Q_INVOKABLE void resetPlace();
    void focusCard(const QString &id);
    void removeCard(const QString &id);

    // --- What the windows, the meeting controller and the tests read ---------------------
    OverlayStage &stage() { return m_stage; }
    const OverlayStage &stage() const { return m_stage; }
    bool pageTakesSpeakers() const { return m_pageTakesSpeakers; }
    std::optional<BundleStore::Candidate> current() const { return m_current; }
    std::optional<QUuid> meetingID() const { return m_meetingID; }
    std::optional<QJsonObject> meetingState() const { return m_meetingState; }
    std::optional<QUuid> practiceID() const { return m_practiceID; }
    bool practicing() const { return m_practicing; }
    Time lastSpeechAt() const { return m_lastSpeechAt; }
    bool micListening() const { return m_micListening; }
    std::optional<int> lastLevel() const { return m_lastLevel; }
    QString connectorTools() const { return m_connectorTools; }
    QByteArray lastConfiguration() const { return m_lastConfiguration; }
    std::optional<QUrl> apiBase() const { return m_apiBase; }
    bool hasWebView() const;
    BundleSchemeHandler &scheme() const { return *m_scheme; }
    const FrameTap &frames() const { return m_frames; }
    const QList<Time> &crashes() const { return m_crashes; }
    Time activatedAt() const { return m_activatedAt; }

    // Every expression evaluated in the page, in order (tests watch the bridge).
    std::function<void(const QString &expression)> onEvaluate;

private:
    friend struct OverlayTestAccess;

    OverlayStage *stagePointer() { return &m_stage; }
    Time now() const;

    // Loading and failing over.
    void load(const std::optional<BundleStore::Candidate> &candidate, bool keepStatus);
    void loadPage(const std::optional<BundleStore::Candidate> &candidate, bool keepStatus, bool afterCrash);
    std::optional<BundleStore::Candidate> currentOrPick() const;
    void armReadyTimer();
    void readyTimedOut(const std::optional<QString> &version);
    // Why a bundle is given up: a failed check is a fault of the bundle, a
    // renderer crash may be the machine's (memory) and is held against the
    // bundle only for this run.
    enum class Failure { Check, Crashes };
    void failBundle(const QString &version, Failure failure);
    void loadFailed(const QString &description);
    void contentProcessCrashed();
    void clearStage();
    void syncPractice();
    void swapTick();
    QString bridgeScript() const;

    // The page's messages and requests.
    void evaluate(const QString &expression);
    // The meeting, or else the practice, the page is loaded for.
    std::optional<QUuid> pageSubject() const { return m_meetingID ? m_meetingID : m_practiceID; }
    // The microphone always; the call only when the ready page says it takes it.
    bool pageTakes(const QString &speaker) const;
    struct KeptSpeech
    {
        QString message; // none for a stream end
        QString speaker;
        bool ended = false;
        std::optional<QUuid> subject; // what the page was loading for when it was said
    };
    void keepSpeech(KeptSpeech speech);
    void handOverKeptSpeech();
    bool acceptsMessages() const;
    // One "kestro" message body, as the page posted it.
    void handleMessage(const QJsonValue &body);
    // A "kestroPreview" body: the preview address, or nothing ("bad preview").
    std::optional<QString> handlePreview(const QJsonValue &body);
    void handleReady(const QJsonObject &message);
    void handleStage(const QJsonObject &message);
    void handleMeeting(const QJsonObject &message);
    void handleRequest(const QString &handler, const QJsonValue &body,
                       std::function<void(bool ok, const QString &value, const QString &error)> reply);
    QCoro::Task<> runConnectorCall(QString name, QByteArray input,
                                   std::function<void(bool, const QString &, const QString &)> reply);

    BundleStore &m_store;
    SessionLog &m_sessionLog;
    Preferences &m_prefs;
    Clock &m_clock;

    OverlayStage m_stage;
    bool m_pageTakesSpeakers = false;
    // From a load's start until the page's ready message, the page has no
    // bridge to take speech: what is said meanwhile waits here.
    bool m_pageReady = false;
    std::deque<KeptSpeech> m_keptSpeech;
    int m_keptSpeechDropped = 0; // the oldest, over the limit

    std::unique_ptr<BundleSchemeHandler> m_scheme;
    std::unique_ptr<PageBridge> m_bridge;
    std::unique_ptr<PageLoader> m_loader;
    FrameTap m_frames;

    std::optional<BundleStore::Candidate> m_current;
    std::unique_ptr<Timer> m_readyTimer;
    Time m_activatedAt;
    QList<Time> m_crashes;
    quint64 m_loadGeneration = 0;
    std::optional<QUrl> m_warnedDevPage; // the development page last warned about

    std::optional<QUuid> m_meetingID;
    std::optional<QJsonObject> m_meetingState;
    bool m_practicing = false;
    std::optional<QUuid> m_practiceID;

    std::optional<QUrl> m_apiBase;
    std::optional<QString> m_token;
    Time m_lastSpeechAt = Time::min(); // the distant past
    std::unique_ptr<Timer> m_swapTimer;
    std::optional<BundleManifest> m_offered;
    bool m_micListening = false;
    std::optional<int> m_lastLevel;
    QString m_connectorTools = QStringLiteral("[]");
    QByteArray m_lastConfiguration;
    mutable QString m_warnedDevValue;
    bool m_closing = false;
};
