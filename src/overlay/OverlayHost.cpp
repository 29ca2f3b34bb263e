#include "overlay/OverlayHost.h"

#include "core/KestroIDs.h"
#include "overlay/BundleSchemeHandler.h"
#include "overlay/OverlayLog.h"
#include "overlay/PageBridge.h"
#include "overlay/PageLoader.h"
#include "platform/base/Clock.h"
#include "platform/base/KestroError.h"
#include "platform/base/Preferences.h"
#include "platform/base/UrlSafety.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QQuickWindow>

void OverlayHost::prepareProcess()
{
    // The web engine, opened later from its module, draws through OpenGL, which
    // must be chosen before the application object exists. Its shared GL context
    // is made when the module opens (PageLoader): made here, the application
    // object would build it, and load the GL driver for it, before the window.
    // The engine's "kestro" scheme is registered when the module opens, before
    // its first profile.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

namespace {
// Every program that links the host gets the same before its main() runs, as it
// did while it linked the engine, whose libraries set it when they load.
void prepareProcessAtLoad()
{
    OverlayHost::prepareProcess();
}
} // namespace
Q_CONSTRUCTOR_FUNCTION(prepareProcessAtLoad)

OverlayHost::OverlayHost(BundleStore &store, SessionLog &sessionLog, Preferences &prefs, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_sessionLog(sessionLog)
    , m_prefs(prefs)
    , m_clock(clock ? *clock : Clock::system())
    , m_scheme(std::make_unique<BundleSchemeHandler>())
    , m_frames(m_clock)
{
    m_activatedAt = now();
    onConnectorCall = [](QString, QByteArray) -> QCoro::Task<QString> {
        throw KestroError(QStringLiteral("nothing is connected"));
        co_return QString();
    };
    m_loader = std::make_unique<PageLoader>(*m_scheme, m_clock);
    connect(m_loader.get(), &PageLoader::loadFailed, this, &OverlayHost::loadFailed);
    connect(m_loader.get(), &PageLoader::rendererCrashed, this, &OverlayHost::contentProcessCrashed);
}

OverlayHost::~OverlayHost()
{
    // Deleting the page answers its pending script calls; nobody may hear them
    // from a host that is going away.
    m_closing = true;
    m_frames.setView(nullptr);
    m_loader.reset();
}

OverlayHost::Time OverlayHost::now() const
{
    return Time(Seconds(m_clock.now()));
}

bool OverlayHost::hasWebView() const
{
    return m_loader->built();
}

// --- Configuration ---------------------------------------------------------------

QByteArray OverlayHost::configuration(const PageConfig &config)
{
    QJsonObject object;
    object.insert(QStringLiteral("bundle"), config.bundleVersion.value_or(QStringLiteral("dev")));
    if (config.apiBase && config.token) {
        QString base = config.apiBase->toString(QUrl::FullyEncoded);
        while (base.startsWith(QLatin1Char('/')))
            base.remove(0, 1);
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        object.insert(QStringLiteral("apiBase"), base);
        object.insert(QStringLiteral("token"), *config.token);
    }
    if (config.meetingID) {
        object.insert(QStringLiteral("meetingId"), KestroIDs::uuidString(*config.meetingID));
        if (config.meetingState)
            object.insert(QStringLiteral("meeting"), *config.meetingState);
    } else if (config.practiceID) {
        object.insert(QStringLiteral("meetingId"), KestroIDs::uuidString(*config.practiceID));
        object.insert(QStringLiteral("practice"), true);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// --- The development page ----------------------------------------------------------

std::optional<QUrl> OverlayHost::developmentPage() const
{
    const std::optional<QString> text = m_prefs.string(QString::fromLatin1(Preferences::Key::bundleURL));
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // The page would receive the device token: only a page served from this
    // machine is trusted with it.
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !UrlSafety::isLoopbackHost(url.host())) {
        if (m_warnedDevValue != *text) {
            m_warnedDevValue = *text;
            qCWarning(lcOverlay, "development page %s ignored: only http(s) on this machine is loaded",
                      qUtf8Printable(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        }
        return std::nullopt;
    }
    return url;
}

// --- Starting ------------------------------------------------------------------------

void OverlayHost::start(const QUrl &apiBase, const std::optional<QString> &token)
{
    m_apiBase = apiBase;
    m_token = token;
    if (!m_loader->built()) {
        m_bridge = std::make_unique<PageBridge>();
        QPointer<OverlayHost> self(this);
        m_bridge->accepts = [self](double generation) {
            return self && quint64(generation) == self->m_loadGeneration && self->acceptsMessages();
        };
        m_bridge->onPost = [self](const QString &handler, const QJsonValue &body) {
            if (self && handler == QLatin1String("kestro"))
                self->handleMessage(body);
        };
        m_bridge->onRequest = [self](const QString &handler, const QJsonValue &body, PageBridge::Reply reply) {
            if (!self) {
                reply(false, {}, QStringLiteral("Quillo is closing"));
                return;
            }
            self->handleRequest(handler, body, std::move(reply));
        };
        if (!m_loader->build(m_bridge.get()))
            return;
        m_frames.setView(m_loader->view());
    }
    load(m_store.pick(), false);
}

void OverlayHost::stop()
{
    if (!m_loader->built())
        return;
    qCInfo(lcOverlay, "card page stopped");
    if (m_readyTimer)
        m_readyTimer->stop();
    if (m_swapTimer)
        m_swapTimer->stop();
    m_offered.reset();
    // Posts still on their way from the page are of a load that is over.
    ++m_loadGeneration;
    m_frames.setView(nullptr);
    m_loader->unbuild();
    m_bridge.reset();
    m_current.reset();
    m_pageTakesSpeakers = false;
    m_pageReady = false;
    // Nothing needs the cards, so no meeting is live: what was kept is of one
    // that ended before its page came up.
    m_keptSpeech.clear();
    m_keptSpeechDropped = 0;
    m_stage.clear();
    m_stage.setStatus(Status::starting());
    if (onGlass)
        onGlass({});
    if (onStack)
        onStack(false);
    m_frames.blank();
}

// --- Loading ----------------------------------------------------------------------------

QString OverlayHost::bridgeScript() const
{
    // The channel's library ships with the engine module, which is open by now.
    static const QString library = m_loader->engine().channelScript();
    static const QString shim = [] {
        QFile file(QStringLiteral(":/kestro/overlay/PageBridge.js"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return QStringLiteral("(function () {\nvar generation = %1;\n").arg(m_loadGeneration) + library +
           QStringLiteral("\n") + shim + QStringLiteral("\n})();");
}

void OverlayHost::load(const std::optional<BundleStore::Candidate> &candidate, bool keepStatus)
{
    loadPage(candidate, keepStatus, false);
}

void OverlayHost::loadPage(const std::optional<BundleStore::Candidate> &candidate, bool keepStatus, bool afterCrash)
{
    if (!m_loader->built())
        return;
    if (m_readyTimer)
        m_readyTimer->stop();

    QUrl pageURL;
    if (const std::optional<QUrl> dev = developmentPage()) {
        m_current.reset();
        m_stage.setBundleVersion(QStringLiteral("dev"));
        pageURL = *dev;
        // The presenter sees the development page's cards, not the bundles':
        // say so once for each page taken into use.
        if (m_warnedDevPage != dev) {
            m_warnedDevPage = dev;
            qCWarning(lcOverlay, "development card page %s in use instead of the card bundles",
                      qUtf8Printable(dev->toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        }
    } else if (!candidate) {
        m_stage.setStatus(Status::failed(QString::fromLatin1(noBundleMessage)));
        return;
    } else {
        m_warnedDevPage.reset();
        pageURL = QUrl(QStringLiteral("kestro://bundle/") + candidate->manifest.entry, QUrl::StrictMode);
        if (!BundleStore::isSafePath(candidate->manifest.entry) || !pageURL.isValid() ||
            pageURL.host() != QLatin1String("bundle")) {
            // Verification keeps such bundles out; should one slip through, it
            // fails over like a page that never came up.
            qCWarning(lcOverlay, "bundle %s has no loadable entry", qUtf8Printable(candidate->manifest.version));
            m_current = candidate;
            m_stage.setBundleVersion(candidate->manifest.version);
            failBundle(candidate->manifest.version, Failure::Check);
            return;
        }
        m_current = candidate;
        m_scheme->setRoot(candidate->root);
        m_stage.setBundleVersion(candidate->manifest.version);
        m_store.setPinned(candidate->manifest.version);
    }

    if (!keepStatus)
        m_stage.setStatus(m_token ? Status::starting() : Status::waitingForAccount());

    // A crash loop must be able to reach the failover rule, so the reload after a
    // crash keeps the activation time and the crash list; every other load starts
    // them afresh.
    if (!afterCrash) {
        m_activatedAt = now();
        m_crashes.clear();
    }

    ++m_loadGeneration;
    m_lastConfiguration = configuration(
        PageConfig{m_stage.bundleVersion(), m_apiBase, m_token, m_meetingID, m_meetingState, m_practiceID});
    if (m_lastConfiguration.isEmpty())
        m_lastConfiguration = "{}";

    m_frames.reset();
    if (onGlass)
        onGlass({});
    if (onStack)
        onStack(false);
    m_pageTakesSpeakers = false;
    m_pageReady = false;

    m_loader->load(pageURL,
                   {{QStringLiteral("kestro-config"), QStringLiteral("window.__KESTRO_CONFIG__ = ") +
                                                          QString::fromUtf8(m_lastConfiguration) + QStringLiteral(";")},
                    {QStringLiteral("kestro-bridge"), bridgeScript()}});
    armReadyTimer();
}

void OverlayHost::armReadyTimer()
{
    if (!m_readyTimer) {
        m_readyTimer = m_clock.createTimer(this);
        m_readyTimer->setSingleShot(true);
    }
    m_readyTimer->disconnect(this);
    const std::optional<QString> version = m_stage.bundleVersion();
    QPointer<OverlayHost> self(this);
    connect(m_readyTimer.get(), &Timer::timeout, this, [self, version] {
        // Run after the timer's own notice, like a task on the main thread.
        QMetaObject::invokeMethod(
            self,
            [self, version] {
                if (self)
                    self->readyTimedOut(version);
            },
            Qt::QueuedConnection);
    });
    m_readyTimer->start(readyDeadline);
}

std::optional<BundleStore::Candidate> OverlayHost::currentOrPick() const
{
    return m_current ? m_current : m_store.pick();
}

void OverlayHost::setToken(const std::optional<QString> &token)
{
    if (token == m_token)
        return;
    m_token = token;
    load(currentOrPick(), false);
}

void OverlayHost::setMeeting(const std::optional<QUuid> &id, const std::optional<QJsonObject> &state)
{
    m_meetingID = id;
    m_meetingState = id ? state : std::nullopt;
    if (!id)
        clearStage();
    syncPractice();
    load(currentOrPick(), false);
}

void OverlayHost::clearStage()
{
    m_stage.clear();
    if (onGlass)
        onGlass({});
    if (onStack)
        onStack(false);
    m_frames.reset();
}

void OverlayHost::syncPractice()
{
    if (m_practicing && !m_meetingID) {
        if (!m_practiceID)
            m_practiceID = QUuid::createUuid();
        return;
    }
    if (m_practiceID) {
        const QUuid ended = *m_practiceID;
        m_practiceID.reset();
        if (onPracticeEnded)
            onPracticeEnded(ended);
    }
}

void OverlayHost::setPracticing(bool on)
{
    if (on == m_practicing)
        return;
    m_practicing = on;
    if (m_meetingID)
        return;
    clearStage();
    syncPractice();
    load(currentOrPick(), false);
}

void OverlayHost::offerUpdate(const BundleManifest &manifest)
{
    if (usesDevBundle())
        return;
    if (m_current ? m_current->manifest.build >= manifest.build : manifest.build <= 0)
        return;
    m_offered = manifest;
    if (!m_swapTimer) {
        m_swapTimer = m_clock.createTimer(this);
        connect(m_swapTimer.get(), &Timer::timeout, this, [self = QPointer<OverlayHost>(this)] {
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self)
                        self->swapTick();
                },
                Qt::QueuedConnection);
        });
    }
    m_swapTimer->stop();
    m_swapTimer->start(swapInterval);
}

void OverlayHost::swapTick()
{
    if (!m_swapTimer || !m_swapTimer->isActive() || !m_offered)
        return;
    if (m_lastSpeechAt != Time::min() && now() - m_lastSpeechAt <= swapQuiet)
        return;
    m_swapTimer->stop();
    qCInfo(lcOverlay, "applying bundle update %s", qUtf8Printable(m_offered->version));
    m_offered.reset();
    load(m_store.pick(), false);
}

void OverlayHost::readyTimedOut(const std::optional<QString> &version)
{
    if (!version || m_stage.bundleVersion() != version || usesDevBundle())
        return;
    qCCritical(lcOverlay, "bundle %s never reported ready", qUtf8Printable(*version));
    failBundle(*version, Failure::Check);
}

void OverlayHost::failBundle(const QString &version, Failure failure)
{
    // The bundle the app ships is the last thing to fall back on: it is never
    // marked, so a restart or a new build always brings the cards back.
    const bool shipped = m_current && m_current->isStarter && m_current->manifest.version == version;
    if (!shipped) {
        if (failure == Failure::Crashes)
            m_store.markBadForThisRun(version);
        else
            m_store.markBad(version);
    }
    const std::optional<BundleStore::Candidate> next = m_store.pick();
    if (!next || next->manifest.version == version) {
        m_stage.setStatus(Status::failed(QString::fromLatin1(cardsFailedMessage)));
        return;
    }
    load(next, false);
}

void OverlayHost::loadFailed(const QString &description)
{
    qCCritical(lcOverlay, "overlay load failed: %s", qUtf8Printable(description));
    const std::optional<QUrl> dev = developmentPage();
    if (!dev)
        return;
    qCCritical(lcOverlay, "card page %s is offline, trying again in 2 s",
               qUtf8Printable(dev->toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded)));
    m_stage.setStatus(Status::failed(QString::fromLatin1(devOfflineMessage)));
    auto retry = m_clock.createTimer(this);
    Timer *timer = retry.release(); // owned by this host until it fires
    timer->setSingleShot(true);
    QPointer<OverlayHost> self(this);
    connect(timer, &Timer::timeout, this, [self, timer] {
        timer->deleteLater();
        if (!self || self->m_stage.statusKind() != StatusKind::Failed)
            return;
        self->load(std::nullopt, true);
    });
    timer->start(devRetry);
}

void OverlayHost::contentProcessCrashed()
{
    qCCritical(lcOverlay, "overlay web content process crashed");
    const Time at = now();
    m_crashes.append(at);
    m_crashes.removeIf([this](Time crash) { return crash < m_activatedAt; });
    const std::optional<QString> version = m_stage.bundleVersion();
    if (version && !usesDevBundle() && m_crashes.size() >= 2 && at - m_activatedAt < crashWindow) {
        failBundle(*version, Failure::Crashes);
        return;
    }
    loadPage(currentOrPick(), false, true);
}

#include "moc_OverlayHost.cpp"
