#pragma once

#include "overlay/BundleManifest.h"
#include "overlay/BundleStore.h"
#include "overlay/ChangeProbe.h"
#include "overlay/PageMessages.h"
#include "overlay/PageShape.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class BundleSchemeHandler;
class Clock;
class OverlayPage;
class PageBridge;
class Preferences;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class SessionLog;
class Timer;

// Runs the card page: the entry file of a verified card bundle, or a development
// page named by the "bundleURL" preference, in a 1280×720 web view that is never
// shown. Injects the page's configuration, carries calls and messages both ways,
// fails over to the next bundle when a page never comes up, swaps in updates
// while nobody speaks, and turns page snapshots into overlay frames.
//
// Threads: everything here runs on the main thread. The only state other threads
// could read is the scheme handler's root and previews, behind its lock.
class OverlayHost : public QObject
{
    Q_OBJECT
    Q_PROPERTY(StatusKind statusKind READ statusKind NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString bundleVersion READ bundleVersionText NOTIFY bundleVersionChanged)
    Q_PROPERTY(bool pageTakesConnectors READ pageTakesConnectors NOTIFY pageTakesConnectorsChanged)
    Q_PROPERTY(QString focus READ focusText NOTIFY focusChanged)
    Q_PROPERTY(QString aside READ asideText NOTIFY asideChanged)
    Q_PROPERTY(QRectF panel READ panelRect NOTIFY panelChanged)
    Q_PROPERTY(double panelScale READ panelScale NOTIFY panelScaleChanged)
    Q_PROPERTY(int cardCount READ cardCount NOTIFY cardsChanged)

public:
    enum class StatusKind { Starting, WaitingForAccount, Live, Failed };
    Q_ENUM(StatusKind)

    struct Status
    {
        StatusKind kind = StatusKind::Starting;
        QString text; // the version when live, the sentence when failed

        static Status starting() { return {StatusKind::Starting, {}}; }
        static Status waitingForAccount() { return {StatusKind::WaitingForAccount, {}}; }
        static Status live(const QString &version) { return {StatusKind::Live, version}; }
        static Status failed(const QString &message) { return {StatusKind::Failed, message}; }
        bool operator==(const Status &) const = default;
    };

    using CardItem = OverlayCard;

    static constexpr int pageWidth = 1280;
    static constexpr int pageHeight = 720;
    static constexpr std::chrono::milliseconds snapshotInterval{125};
    static constexpr std::chrono::seconds readyDeadline{8};
    static constexpr std::chrono::seconds swapInterval{30};
    static constexpr double swapQuietSeconds = 120;
    static constexpr std::chrono::seconds devRetry{2};
    static constexpr double crashWindowSeconds = 600;

    static constexpr const char *noBundleMessage = "No card bundle available";
    static constexpr const char *cardsFailedMessage = "Cards failed to load";
    static constexpr const char *devOfflineMessage = "Dev server offline";

    // Registers the "kestro" scheme and what the web engine needs before the
    // application object exists. main() calls it first; so does every test that
    // runs the web view.
    static void prepareProcess();

    // clock: wall time and timers (the system clock when null).
    OverlayHost(BundleStore &store, SessionLog &sessionLog, Preferences &prefs, Clock *clock = nullptr,
                QObject *parent = nullptr);
    ~OverlayHost() override;

    // --- Hooks, set by the root object ---------------------------------------
    std::function<void(const std::optional<QImage> &frame)> onFrame;
    std::function<void()> onAuthError;
    std::function<void(const PageShapes &)> onGlass;
    std::function<void(bool)> onStack;
    // Runs a connected tool for the page; the thrown error's text is the page's answer.
    std::function<QCoro::Task<QString>(QString name, QByteArray input)> onConnectorCall;
    std::function<void(const QJsonObject &state, const QUuid &meeting)> onMeetingStateSaved;
    std::function<void(const QUuid &practice)> onPracticeEnded;

    // --- Page loading ------------------------------------------------------------
    void start(const QUrl &apiBase, const std::optional<QString> &token);
    // The development page the "bundleURL" preference names, when it is an
    // http(s) address on this machine; read afresh on every call.
    std::optional<QUrl> developmentPage() const;
    bool usesDevBundle() const { return developmentPage().has_value(); }
    void load(const std::optional<BundleStore::Candidate> &candidate, bool keepStatus);
    void setToken(const std::optional<QString> &token);
    // The live meeting's id and the page's saved state of it; none when no meeting is live.
    void setMeeting(const std::optional<QUuid> &id, const std::optional<QJsonObject> &state);
    void clearStage();
    void syncPractice();
    void setPracticing(bool on);
    void offerUpdate(const BundleManifest &manifest);
    void readyTimedOut(const std::optional<QString> &version);
    void failBundle(const QString &version);
    void loadFailed(const QString &description);
    void contentProcessCrashed();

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
    void pageSnapshot(std::function<void(std::optional<QJsonObject>)> completion);
    void sendASR(const QString &message, const QString &speaker);
    void sendASREnded(const QString &speaker);
    void setListening(bool on);
    void setLevel(float level);
    void setConnectors(const QString &toolsJson);
    void control(const QString &command, const std::optional<QString> &argument = std::nullopt);
    void place(double cx, double cy, double scale);
    void resetPlace();
    void focusCard(const QString &id);
    void removeCard(const QString &id);

    // --- Messages from the page -------------------------------------------------------
    // One "kestro" message body, as the page posted it.
    void handleMessage(const QJsonValue &body);
    // A "kestroPreview" body: the preview address, or nothing ("bad preview").
    std::optional<QString> handlePreview(const QJsonValue &body);

    // --- Frames -------------------------------------------------------------------------
    void snapshotTick();
    // The page's picture as the view draws it now; null without a view.
    QImage grabPage() const;

    // --- State the windows observe ----------------------------------------------------
    Status status() const { return m_status; }
    StatusKind statusKind() const { return m_status.kind; }
    QString statusText() const { return m_status.text; }
    std::optional<QString> bundleVersion() const { return m_bundleVersion; }
    QString bundleVersionText() const { return m_bundleVersion.value_or(QString()); }
    const QList<CardItem> &cards() const { return m_cards; }
    int cardCount() const { return int(m_cards.size()); }
    std::optional<QString> focus() const { return m_focus; }
    QString focusText() const { return m_focus.value_or(QString()); }
    std::optional<QString> aside() const { return m_aside; }
    QString asideText() const { return m_aside.value_or(QString()); }
    std::optional<QRectF> panel() const { return m_panel; }
    QRectF panelRect() const { return m_panel.value_or(QRectF()); }
    double panelScale() const { return m_panelScale; }
    bool pageTakesConnectors() const { return m_pageTakesConnectors; }
    bool pageTakesSpeakers() const { return m_pageTakesSpeakers; }

    // --- What the tests and the meeting controller read ---------------------------------
    std::optional<BundleStore::Candidate> current() const { return m_current; }
    std::optional<QUuid> meetingID() const { return m_meetingID; }
    std::optional<QJsonObject> meetingState() const { return m_meetingState; }
    std::optional<QUuid> practiceID() const { return m_practiceID; }
    bool practicing() const { return m_practicing; }
    double lastSpeechAt() const { return m_lastSpeechAt; }
    bool micListening() const { return m_micListening; }
    std::optional<int> lastLevel() const { return m_lastLevel; }
    QString connectorTools() const { return m_connectorTools; }
    QByteArray lastConfiguration() const { return m_lastConfiguration; }
    std::optional<QUrl> apiBase() const { return m_apiBase; }
    bool hasWebView() const { return m_view != nullptr; }
    QWebEngineView *webView() const { return m_view.get(); }
    BundleSchemeHandler &scheme() const { return *m_scheme; }
    ChangeProbe &probe() { return m_probe; }
    const QList<double> &crashes() const { return m_crashes; }
    double activatedAt() const { return m_activatedAt; }

    // Every expression evaluated in the page, in order (tests watch the bridge).
    std::function<void(const QString &expression)> onEvaluate;

signals:
    void statusChanged();
    void bundleVersionChanged();
    void cardsChanged();
    void focusChanged();
    void asideChanged();
    void panelChanged();
    void panelScaleChanged();
    void pageTakesConnectorsChanged();
    // Any of the above.
    void changed();

private:
    void buildWebView();
    void setStatus(const Status &status);
    void setBundleVersion(const std::optional<QString> &version);
    std::optional<BundleStore::Candidate> currentOrPick() const;
    void loadPage(const std::optional<BundleStore::Candidate> &candidate, bool keepStatus, bool afterCrash);
    void evaluate(const QString &expression);
    void armReadyTimer();
    void swapTick();
    bool acceptsMessages() const;
    void handleReady(const QJsonObject &message);
    void handleStage(const QJsonObject &message);
    void handleMeeting(const QJsonObject &message);
    void handleRequest(const QString &handler, const QJsonValue &body,
                       std::function<void(bool ok, const QString &value, const QString &error)> reply);
    QCoro::Task<> runConnectorCall(QString name, QByteArray input,
                                   std::function<void(bool, const QString &, const QString &)> reply);
    QString bridgeScript() const;

    BundleStore &m_store;
    SessionLog &m_sessionLog;
    Preferences &m_prefs;
    Clock &m_clock;

    Status m_status = Status::starting();
    std::optional<QString> m_bundleVersion;
    QList<CardItem> m_cards;
    std::optional<QString> m_focus;
    std::optional<QString> m_aside;
    std::optional<QRectF> m_panel;
    double m_panelScale = 1.0;
    bool m_pageTakesConnectors = true;
    bool m_pageTakesSpeakers = false;

    std::unique_ptr<BundleSchemeHandler> m_scheme;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<OverlayPage> m_page;
    std::unique_ptr<QWebEngineView> m_view;
    std::unique_ptr<QWebChannel> m_channel;
    std::unique_ptr<PageBridge> m_bridge;
    std::unique_ptr<Timer> m_snapshotTimer;
    bool m_snapshotInFlight = false;
    ChangeProbe m_probe;

    std::optional<BundleStore::Candidate> m_current;
    std::unique_ptr<Timer> m_readyTimer;
    double m_activatedAt = 0;
    QList<double> m_crashes;
    quint64 m_loadGeneration = 0;
    QUrl m_pageURL;

    std::optional<QUuid> m_meetingID;
    std::optional<QJsonObject> m_meetingState;
    bool m_practicing = false;
    std::optional<QUuid> m_practiceID;

    std::optional<QUrl> m_apiBase;
    std::optional<QString> m_token;
    double m_lastSpeechAt = -1e300; // the distant past
    std::unique_ptr<Timer> m_swapTimer;
    std::optional<BundleManifest> m_offered;
    bool m_micListening = false;
    std::optional<int> m_lastLevel;
    QString m_connectorTools = QStringLiteral("[]");
    QByteArray m_lastConfiguration;
    mutable QString m_warnedDevValue;
    bool m_closing = false;
};

Q_DECLARE_METATYPE(OverlayHost::Status)
