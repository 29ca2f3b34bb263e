#include "overlay/OverlayHost.h"

#include "core/KestroIDs.h"
#include "overlay/BundleSchemeHandler.h"
#include "platform/base/Clock.h"
#include "platform/base/KestroError.h"
#include "overlay/OverlayLog.h"
#include "overlay/OverlayPage.h"
#include "overlay/PageBridge.h"
#include "platform/base/Preferences.h"
#include "platform/base/UrlSafety.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QQuickWidget>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

void OverlayHost::prepareProcess()
{
    BundleSchemeHandler::registerScheme();
    // The web engine shares its GL contexts with the app's; this must be set
    // before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

OverlayHost::OverlayHost(BundleStore &store, SessionLog &sessionLog, Preferences &prefs, Clock *clock, QObject *parent)
    : QObject(parent),
      m_store(store),
      m_sessionLog(sessionLog),
      m_prefs(prefs),
      m_clock(clock ? *clock : Clock::system()),
      m_scheme(std::make_unique<BundleSchemeHandler>())
{
    m_activatedAt = m_clock.now();
    onConnectorCall = [](QString, QByteArray) -> QCoro::Task<QString> {
        throw KestroError(QStringLiteral("nothing is connected"));
        co_return QString();
    };
    for (auto signal : {&OverlayHost::statusChanged, &OverlayHost::bundleVersionChanged, &OverlayHost::cardsChanged,
                        &OverlayHost::focusChanged, &OverlayHost::asideChanged, &OverlayHost::panelChanged,
                        &OverlayHost::panelScaleChanged, &OverlayHost::pageTakesConnectorsChanged})
        connect(this, signal, this, &OverlayHost::changed);
}

OverlayHost::~OverlayHost()
{
    // Deleting the page answers its pending script calls; nobody may hear them
    // from a host that is going away.
    m_closing = true;
    // The page goes before its profile, and both before the scheme handler.
    m_view.reset();
    m_page.reset();
    m_channel.reset();
    m_profile.reset();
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

// --- The web view ---------------------------------------------------------------------

void OverlayHost::buildWebView()
{
    // The web view is a widget: without a widget application there is no page to run.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcOverlay, "the card page needs a widget application; it stays unloaded");
        return;
    }
    m_profile = std::make_unique<QWebEngineProfile>(); // no storage name: nothing outlives the process
    m_profile->installUrlSchemeHandler(BundleSchemeHandler::scheme, m_scheme.get());

    m_page = std::make_unique<OverlayPage>(m_profile.get());
    m_page->setBackgroundColor(Qt::transparent);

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
    m_channel = std::make_unique<QWebChannel>();
    m_channel->registerObject(QStringLiteral("kestroBridge"), m_bridge.get());
    m_page->setWebChannel(m_channel.get(), QWebEngineScript::MainWorld);

    connect(m_page.get(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.url() == m_pageURL)
            loadFailed(info.errorString());
    });
    connect(m_page.get(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) { contentProcessCrashed(); });

    m_view = std::make_unique<QWebEngineView>();
    // Never on screen, but shown, so the page keeps painting; translucent, so a
    // snapshot keeps the page's alpha.
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    m_view->setAttribute(Qt::WA_TranslucentBackground);
    m_view->setAttribute(Qt::WA_ShowWithoutActivating);
    m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_view->setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    m_view->setPage(m_page.get());
    m_view->setFixedSize(pageWidth, pageHeight);
    m_view->move(-20000, -20000);
    m_view->show();
}

void OverlayHost::start(const QUrl &apiBase, const std::optional<QString> &token)
{
    m_apiBase = apiBase;
    m_token = token;
    if (!m_view)
        buildWebView();
    if (!m_view)
        return;
    load(m_store.pick(), false);
    if (!m_snapshotTimer) {
        m_snapshotTimer = m_clock.createTimer(this);
        connect(m_snapshotTimer.get(), &Timer::timeout, this, &OverlayHost::snapshotTick);
        m_snapshotTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(snapshotInterval));
    }
}

// --- Loading ----------------------------------------------------------------------------

QString OverlayHost::bridgeScript() const
{
    static const QString library = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    static const QString shim = [] {
        QFile file(QStringLiteral(":/kestro/overlay/PageBridge.js"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return QStringLiteral("(function () {\nvar generation = %1;\n").arg(m_loadGeneration) + library
        + QStringLiteral("\n") + shim + QStringLiteral("\n})();");
}

void OverlayHost::load(const std::optional<BundleStore::Candidate> &candidate, bool keepStatus)
{
    loadPage(candidate, keepStatus, false);
}

void OverlayHost::loadPage(const std::optional<BundleStore::Candidate> &candidate, bool keepStatus, bool afterCrash)
{
    if (!m_view)
        return;
    if (m_readyTimer)
        m_readyTimer->stop();

    QUrl pageURL;
    if (const std::optional<QUrl> dev = developmentPage()) {
        m_current.reset();
        setBundleVersion(QStringLiteral("dev"));
        pageURL = *dev;
    } else if (!candidate) {
        setStatus(Status::failed(QString::fromLatin1(noBundleMessage)));
        return;
    } else {
        pageURL = QUrl(QStringLiteral("kestro://bundle/") + candidate->manifest.entry, QUrl::StrictMode);
        if (!BundleStore::isSafePath(candidate->manifest.entry) || !pageURL.isValid()
            || pageURL.host() != QLatin1String("bundle")) {
            // Verification keeps such bundles out; should one slip through, it
            // fails over like a page that never came up.
            qCWarning(lcOverlay, "bundle %s has no loadable entry", qUtf8Printable(candidate->manifest.version));
            m_current = candidate;
            setBundleVersion(candidate->manifest.version);
            failBundle(candidate->manifest.version);
            return;
        }
        m_current = candidate;
        m_scheme->setRoot(candidate->root);
        setBundleVersion(candidate->manifest.version);
        m_store.setPinned(candidate->manifest.version);
    }

    if (!keepStatus)
        setStatus(m_token ? Status::starting() : Status::waitingForAccount());

    // A crash loop must be able to reach the failover rule, so the reload after a
    // crash keeps the activation time and the crash list; every other load starts
    // them afresh.
    if (!afterCrash) {
        m_activatedAt = m_clock.now();
        m_crashes.clear();
    }

    ++m_loadGeneration;
    m_lastConfiguration = configuration(PageConfig{m_bundleVersion, m_apiBase, m_token, m_meetingID,
                                                   m_meetingState, m_practiceID});
    if (m_lastConfiguration.isEmpty())
        m_lastConfiguration = "{}";

    QWebEngineScriptCollection &scripts = m_page->scripts();
    scripts.clear();
    QWebEngineScript config;
    config.setName(QStringLiteral("kestro-config"));
    config.setInjectionPoint(QWebEngineScript::DocumentCreation);
    config.setWorldId(QWebEngineScript::MainWorld);
    config.setRunsOnSubFrames(false);
    config.setSourceCode(QStringLiteral("window.__KESTRO_CONFIG__ = ") + QString::fromUtf8(m_lastConfiguration)
                         + QStringLiteral(";"));
    scripts.insert(config);
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("kestro-bridge"));
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    bridge.setSourceCode(bridgeScript());
    scripts.insert(bridge);

    m_probe.reset();
    if (onGlass)
        onGlass({});
    if (onStack)
        onStack(false);
    m_pageTakesSpeakers = false;

    m_pageURL = pageURL;
    m_page->setAllowedOrigin(pageURL);
    m_page->load(pageURL);
    armReadyTimer();
}

void OverlayHost::armReadyTimer()
{
    if (!m_readyTimer) {
        m_readyTimer = m_clock.createTimer(this);
        m_readyTimer->setSingleShot(true);
    }
    m_readyTimer->disconnect(this);
    const std::optional<QString> version = m_bundleVersion;
    QPointer<OverlayHost> self(this);
    connect(m_readyTimer.get(), &Timer::timeout, this, [self, version] {
        // Run after the timer's own notice, like a task on the main thread.
        QMetaObject::invokeMethod(
            self, [self, version] {
                if (self)
                    self->readyTimedOut(version);
            },
            Qt::QueuedConnection);
    });
    m_readyTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(readyDeadline));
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
    if (!m_cards.isEmpty()) {
        m_cards.clear();
        emit cardsChanged();
    }
    if (m_focus) {
        m_focus.reset();
        emit focusChanged();
    }
    if (m_aside) {
        m_aside.reset();
        emit asideChanged();
    }
    if (m_panel) {
        m_panel.reset();
        emit panelChanged();
    }
    if (m_panelScale != 1.0) {
        m_panelScale = 1.0;
        emit panelScaleChanged();
    }
    if (onGlass)
        onGlass({});
    if (onStack)
        onStack(false);
    m_probe.reset();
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
                self, [self] {
                    if (self)
                        self->swapTick();
                },
                Qt::QueuedConnection);
        });
    }
    m_swapTimer->stop();
    m_swapTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(swapInterval));
}

void OverlayHost::swapTick()
{
    if (!m_swapTimer || !m_swapTimer->isActive() || !m_offered)
        return;
    if (m_clock.now() - m_lastSpeechAt <= swapQuietSeconds)
        return;
    m_swapTimer->stop();
    qCInfo(lcOverlay, "applying bundle update %s", qUtf8Printable(m_offered->version));
    m_offered.reset();
    load(m_store.pick(), false);
}

void OverlayHost::readyTimedOut(const std::optional<QString> &version)
{
    if (!version || m_bundleVersion != version || usesDevBundle())
        return;
    qCCritical(lcOverlay, "bundle %s never reported ready", qUtf8Printable(*version));
    failBundle(*version);
}

void OverlayHost::failBundle(const QString &version)
{
    m_store.markBad(version);
    const std::optional<BundleStore::Candidate> next = m_store.pick();
    if (!next || next->manifest.version == version) {
        setStatus(Status::failed(QString::fromLatin1(cardsFailedMessage)));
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
    const Status offline = Status::failed(QString::fromLatin1(devOfflineMessage));
    if (m_status != offline)
        setStatus(offline);
    auto retry = m_clock.createTimer(this);
    Timer *timer = retry.release(); // owned by this host until it fires
    timer->setSingleShot(true);
    QPointer<OverlayHost> self(this);
    connect(timer, &Timer::timeout, this, [self, timer] {
        timer->deleteLater();
        if (!self || self->m_status.kind != StatusKind::Failed)
            return;
        self->load(std::nullopt, true);
    });
    timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(devRetry));
}

void OverlayHost::contentProcessCrashed()
{
    qCCritical(lcOverlay, "overlay web content process crashed");
    const double now = m_clock.now();
    m_crashes.append(now);
    m_crashes.removeIf([this](double at) { return at < m_activatedAt; });
    if (m_bundleVersion && !usesDevBundle() && m_crashes.size() >= 2 && now - m_activatedAt < crashWindowSeconds) {
        failBundle(*m_bundleVersion);
        return;
    }
    loadPage(currentOrPick(), false, true);
}

// --- Published state ------------------------------------------------------------------

void OverlayHost::setStatus(const Status &status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void OverlayHost::setBundleVersion(const std::optional<QString> &version)
{
    if (version == m_bundleVersion)
        return;
    m_bundleVersion = version;
    emit bundleVersionChanged();
}

// --- Frames -----------------------------------------------------------------------------

QImage OverlayHost::grabPage() const
{
    if (!m_view)
        return {};
    // The view draws the page through a Qt Quick widget; its framebuffer is the
    // page's picture with alpha, and costs nothing while the page stands still.
    if (auto *quick = qobject_cast<QQuickWidget *>(m_view->focusProxy()))
        return quick->grabFramebuffer();
    if (auto *quick = m_view->findChild<QQuickWidget *>())
        return quick->grabFramebuffer();
    return m_view->grab().toImage();
}

void OverlayHost::snapshotTick()
{
    if (!m_view || m_snapshotInFlight)
        return;
    m_snapshotInFlight = true;
    // One picture serves both the probe and, after a change, the frame: the
    // engine's picture is taken synchronously, so a second one would only repeat it.
    const QImage picture = grabPage();
    const bool changed = m_probe.check(picture);
    if (!changed) {
        m_snapshotInFlight = false;
        return;
    }
    m_snapshotInFlight = false;
    const std::optional<QImage> frame = OverlayFrames::frame(picture);
    if (!frame)
        m_probe.reset();
    if (onFrame)
        onFrame(frame);
}
