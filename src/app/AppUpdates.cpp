/*
 * Creates and starts an updater if the running copy passes the checks on its place and identity.
 * Otherwise m_controller stays null, canCheck stays false and a request to check does nothing. The
 * controller's signals feed canCheck and message, while the delegate methods supply the feed
 * address, log the outcomes and note an update that waits for the quit.
 */
#include "app/AppUpdates.h"

#include "core/KestroIDs.h"
#include "platform/base/MainThread.h"
#include "platform/base/Preferences.h"
#include "platform/bundle/AppBundle.h"
#include "platform/bundle/BundleInfo.h"
#include "platform/updates/UpdateLog.h"

AppUpdates::AppUpdates(const Environment &env, QObject *parent) : QObject(parent), m_prefs(env.prefs)
{
    if (!AppBundle::isInApplications(env.bundlePath, env.applicationsRoot))
        return;
    const std::optional<BundleInfo> info = BundleInfo::read(env.bundlePath);
    // An unreadable bundle or a missing identifier ends here too.
    if (!info || info->string(QStringLiteral("CFBundleIdentifier")) != KestroIDs::bundleID())
        return;
    UpdaterConfig config;
    config.bundlePath = env.bundlePath;
    config.bundleFeedURL = info->string(QStringLiteral("KestroUpdateFeed")).value_or(QString());
    // A version that is missing or doesn't parse counts as build 0.
    config.runningBuild =
        BundleInfo::parseVersion(info->string(QStringLiteral("CFBundleVersion")).value_or(QString())).value_or(0);
    config.bundleID = KestroIDs::bundleID();
    config.executable = QStringLiteral("Quillo");
    config.publicKey = env.publicKey;
    m_controller = std::make_unique<UpdaterController>(config, this, env.network, *env.clock);
    connect(m_controller.get(), &UpdaterController::canCheckForUpdatesChanged, this,
            [this] { setCanCheck(m_controller->canCheckForUpdates()); });
    connect(m_controller.get(), &UpdaterController::userMessage, this, &AppUpdates::message);
    // Takes the controller's present state, since the signal tells of changes alone. Both
    // connections are in place before start, so nothing it emits is missed.
    setCanCheck(m_controller->canCheckForUpdates());
    m_controller->start();
}

AppUpdates::~AppUpdates() = default;

void AppUpdates::setCanCheck(bool canCheck)
{
    if (m_canCheck == canCheck)
        return;
    m_canCheck = canCheck;
    emit canCheckChanged();
}

bool AppUpdates::busy() const
{
    // Once an update is held for the quit this stays true for the rest of the object's life, even
    // with no session running.
    return m_heldForQuit || (m_controller && m_controller->sessionInProgress());
}

void AppUpdates::checkForUpdates()
{
    if (m_controller)
        m_controller->checkForUpdates();
}

std::optional<QString> AppUpdates::feedURL()
{
    // The environment wins even when it is empty: that is how a run turns the feed off.
    if (qEnvironmentVariableIsSet("KESTRO_UPDATE_FEED"))
        return qEnvironmentVariable("KESTRO_UPDATE_FEED");
    if (m_prefs)
        return m_prefs->string(QLatin1String(Preferences::Key::updateFeedURL));
    return std::nullopt;
}

void AppUpdates::updateFound(const UpdateItem &item)
{
    qCInfo(lcUpdate, "app update found: build %s", qUtf8Printable(QString::number(item.build)));
}

bool AppUpdates::installsOnQuit(const UpdateItem &item, const std::function<void()> &)
{
    qCInfo(lcUpdate, "app build %s downloaded; installs when Quillo quits", qUtf8Printable(QString::number(item.build)));
    QPointer<AppUpdates> self(this);
    // The flag is set in a posted call, which may run after this object is gone; the QPointer is
    // null by then and the call does nothing.
    MainThread::post([self] {
        if (self)
            self->m_heldForQuit = true;
    });
    return false;
}

void AppUpdates::updateFailed(const UpdateError &error)
{
    // Finding no update is an ordinary outcome and isn't logged as a failure. The domain is
    // compared as well, because a code has meaning only within its own domain.
    if (error.domain() == QLatin1String(UpdateError::domainName) && error.code() == UpdateError::NoUpdate)
        return;
    qCCritical(lcUpdate, "app update check failed: %s", qUtf8Printable(error.message()));
}

#include "moc_AppUpdates.cpp"
