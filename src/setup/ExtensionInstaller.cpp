/*
 * Drives the camera extension's setup as a state machine fed by a request manager, timers and
 * callbacks into the app. refresh() asks for the installed extension's properties and activate()
 * asks for an install; the manager's answers come back through the delegate methods, which set the
 * state. Each kind of request has an in-flight flag that blocks a second one until an answer
 * clears it. An enabled extension is marked installed, then a camera check confirms that its
 * device appears or moves the state to needsRestart. Separate timers serve the approval poll, that
 * check and the retries for a silent camera.
 */
#include "setup/ExtensionInstaller.h"

#include "platform/base/Clock.h"
#include "platform/bundle/BundleInfo.h"
#include "setup/SetupLog.h"

#include <QGuiApplication>
#include <QPointer>

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(2000);
constexpr auto cameraCheckInterval = std::chrono::milliseconds(1000);
constexpr double graceAfterActivation = 3.0;
// Seconds allowed after the grace. With a grace of 3, the camera is first looked for 3 seconds
// after the check starts and given up on at 18.
constexpr double cameraLimit = 15.0;
// How soon an installed camera that didn't answer is asked about again: at
// first soon, as it may only be starting, then ever less often.
constexpr auto firstAskAgain = std::chrono::milliseconds(2000);
// The cap on the doubling: the waits run 2, 4, 8, 16, 32 and then 60 seconds, since 64 would pass
// it.
constexpr auto lastAskAgain = std::chrono::milliseconds(60000);

// A timer stopped from inside its own tick is deleted once the tick is over.
void dropTimer(std::unique_ptr<Timer> &timer)
{
    // The pointer is null afterwards, so a non-null m_pollTimer or m_cameraCheck means that timer
    // is still in use; other methods test just that.
    if (!timer)
        return;
    timer->stop();
    timer.release()->deleteLater();
}

} // namespace

ExtensionInstaller::ExtensionInstaller(SystemExtensionManager &manager, Clock &clock, Environment environment,
                                       QObject *parent)
    : QObject(parent), m_manager(manager), m_clock(clock), m_env(std::move(environment)), m_askAgainDelay(firstAskAgain)
{
    // Every time the app comes to the front, the installer looks again.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refresh();
        });
    }
}

// Defined here because the header only forward-declares Timer, and destroying the unique_ptr
// members needs the complete type.
ExtensionInstaller::~ExtensionInstaller() = default;

bool ExtensionInstaller::busy() const
{
    // The approval poll and a pending retry don't count by themselves, only the request they send.
    return m_activationInFlight || m_propertiesInFlight || m_guiding || checkingCamera() ||
           m_state == State::checking || m_state == State::installing;
}

bool ExtensionInstaller::polling() const
{
    return m_pollTimer && m_pollTimer->isActive();
}

bool ExtensionInstaller::checkingCamera() const
{
    return m_cameraCheck && m_cameraCheck->isActive();
}

std::optional<qint64> ExtensionInstaller::embeddedVersion() const
{
    // A missing callback, a missing version and text that doesn't parse all give none, which
    // preconditionsHold() turns into unavailable.
    const std::optional<QString> text = m_env.bundleVersion ? m_env.bundleVersion() : std::nullopt;
    return text ? BundleInfo::parseVersion(*text) : std::nullopt;
}

void ExtensionInstaller::setState(State state, const QString &failure)
{
    // The message is kept only for failed, so two failures with different texts still notify,
    // while repeating the same state and message emits nothing.
    const QString message = state == State::failed ? failure : QString();
    if (state == m_state && message == m_failure)
        return;
    m_state = state;
    m_failure = message;
    emit stateChanged();
}

void ExtensionInstaller::setGuiding(bool guiding)
{
    if (guiding == m_guiding)
        return;
    m_guiding = guiding;
    emit guidingChanged();
}

// Sets the state that explains a refusal, so callers just return. The version is checked first: a
// copy without a readable one is unavailable wherever it lies. An unset isInApplications counts as
// the wrong location.
bool ExtensionInstaller::preconditionsHold()
{
    if (!embeddedVersion()) {
        setState(State::unavailable);
        return false;
    }
    if (!m_env.isInApplications || !m_env.isInApplications()) {
        setState(State::wrongLocation);
        return false;
    }
    return true;
}

void ExtensionInstaller::refresh()
{
    if (!preconditionsHold())
        return;
    // One question at a time: the answer still out tells as much, and a
    // question may wait seconds for a camera that is starting.
    if (m_propertiesInFlight)
        return;
    // Set before submitting: if the answer came inside the call, setting it afterwards would leave
    // the flag stuck and block later refreshes.
    m_propertiesInFlight = true;
    m_manager.submitProperties(QString::fromLatin1(extensionID), this);
}

void ExtensionInstaller::activate()
{
    if (!preconditionsHold())
        return;
    if (m_activationInFlight)
        return;
    m_activationInFlight = true;
    // needsApproval stays while the activation is repeated, so the approval hints remain;
    // requestDidFinish() accepts a completion from either state.
    if (m_state != State::needsApproval)
        setState(State::installing);
    m_manager.submitActivation(QString::fromLatin1(extensionID), this);
}

void ExtensionInstaller::openExtensionSettings()
{
    activate();
    setGuiding(true);
    startPolling();
}

void ExtensionInstaller::openSettingsPane()
{
    activate();
}

void ExtensionInstaller::revealApp()
{
    if (m_env.revealApp)
        m_env.revealApp();
}

void ExtensionInstaller::hideGuide()
{
    setGuiding(false);
}

void ExtensionInstaller::startPolling()
{
    // Any earlier poll is replaced, so the next question comes a full interval from now.
    dropTimer(m_pollTimer);
    m_pollTimer = m_clock.createTimer(this);
    connect(m_pollTimer.get(), &Timer::timeout, this, &ExtensionInstaller::refresh);
    m_pollTimer->start(pollInterval);
}

ExtensionInstaller::ReplacementAction ExtensionInstaller::actionForReplacing(const SystemExtensionRequest &,
                                                                             const QString &, const QString &)
{
    // Each replacement the manager asks about is accepted. mayReplace is consulted earlier, in
    // upgradeIfNewer(), before that upgrade is requested.
    return ReplacementAction::replace;
}

void ExtensionInstaller::requestNeedsUserApproval(const SystemExtensionRequest &)
{
    awaitApproval();
    startPolling();
}

void ExtensionInstaller::awaitApproval()
{
    const bool reload = m_env.moduleNeedsReload && m_env.moduleNeedsReload();
    // setState() would stay quiet when the state is already needsApproval, so a changed reload
    // flag is announced here. In the other case the flag is stored before setState(), so listeners
    // to stateChanged read the new value.
    if (m_state == State::needsApproval && reload != m_moduleReload) {
        m_moduleReload = reload;
        emit stateChanged();
        return;
    }
    m_moduleReload = reload;
    setState(State::needsApproval);
}

// Sorts the answer in order of strength: an enabled entry wins over one awaiting approval, which
// wins over one that is present but silent. Entries being uninstalled are ignored. An empty answer
// moves the state to notInstalled only from checking and with no activation in flight.
void ExtensionInstaller::requestFoundProperties(const SystemExtensionRequest &,
                                                const QList<SystemExtensionProperties> &properties)
{
    m_propertiesInFlight = false;
    QList<SystemExtensionProperties> present;
    for (const SystemExtensionProperties &entry : properties)
        if (!entry.isUninstalling)
            present.append(entry);

    QList<SystemExtensionProperties> enabled;
    bool awaiting = false;
    for (const SystemExtensionProperties &entry : present) {
        if (entry.isEnabled)
            enabled.append(entry);
        awaiting = awaiting || entry.isAwaitingUserApproval;
    }
    // Silent means present, yet neither enabled nor awaiting approval. Any other answer, even an
    // empty one, ends the retries and resets their delay.
    const bool silent = enabled.isEmpty() && !awaiting && !present.isEmpty();
    if (!silent)
        stopAskingAgain();
    if (!enabled.isEmpty()) {
        // needsRestart isn't cleared by an enabled entry alone; checkCamera() leaves it once the
        // camera is seen. Otherwise each refresh would flip the state back to installed.
        if (m_state != State::needsRestart)
            markInstalled();
        // A grace of zero keeps a check already running, so repeated answers can't keep pushing
        // back its time limit.
        watchCamera(0);
    } else if (awaiting) {
        awaitApproval();
        // A running poll keeps its rhythm instead of being restarted by its own answers.
        if (!m_pollTimer)
            startPolling();
    } else if (silent && !m_pollTimer) {
        // Installed, but its camera didn't answer in time (a loaded machine, or
        // one still starting, or one that fails): asked again, which starts it
        // again, until it answers, not only when the app next comes to the front.
        askAgain();
    }
    // The version installed decides, whether or not its camera answers: an
    // older camera that runs silent may be just what the newer one mends.
    upgradeIfNewer(present);
    // A once-known state never falls back to notInstalled here.
    if (enabled.isEmpty() && !awaiting && !m_activationInFlight && m_state == State::checking)
        setState(State::notInstalled);
}

void ExtensionInstaller::askAgain()
{
    if (m_askAgain && m_askAgain->isActive())
        return;
    if (!m_askAgain) {
        m_askAgain = m_clock.createTimer(this);
        m_askAgain->setSingleShot(true);
        connect(m_askAgain.get(), &Timer::timeout, this, [this] {
            // Doubled as the timer fires, so the delay is ready if the coming answer is silent too
            // and askAgain() runs again.
            m_askAgainDelay = std::min(m_askAgainDelay * 2, lastAskAgain);
            refresh();
        });
    }
    m_askAgain->start(m_askAgainDelay);
}

void ExtensionInstaller::stopAskingAgain()
{
    if (m_askAgain)
        m_askAgain->stop();
    m_askAgainDelay = firstAskAgain;
}

void ExtensionInstaller::requestDidFinish(const SystemExtensionRequest &request, int result)
{
    // Both flags are cleared before any early return, as one left set would turn away later
    // requests.
    m_activationInFlight = false;
    m_propertiesInFlight = false;
    if (request.identifier != QLatin1String(extensionID))
        return;
    if (result == willCompleteAfterReboot) {
        setState(State::needsRestart);
        return;
    }
    if (result == completed && (m_state == State::installing || m_state == State::needsApproval)) {
        markInstalled();
        watchCamera(graceAfterActivation);
    }
}

void ExtensionInstaller::requestDidFail(const SystemExtensionRequest &, const SystemExtensionError &error)
{
    m_activationInFlight = false;
    m_propertiesInFlight = false;
    // While still checking, an unknown extension simply means nothing is installed, so it isn't
    // reported as a failure.
    if (error.errorDomain == QLatin1String(SystemExtensionError::domain) &&
        error.code == SystemExtensionError::extensionNotFound && m_state == State::checking) {
        setState(State::notInstalled);
        return;
    }
    QString message = error.description;
    if (!error.underlying.isEmpty())
        message += QLatin1Char(' ') + error.underlying;
    qCCritical(lcExtension, "extension request failed: %s", qUtf8Printable(message));
    // The poll goes on: a later answer may still show the extension enabled.
    setState(State::failed, message);
}

void ExtensionInstaller::markInstalled()
{
    // Read before setState() overwrites the state: the main window comes forward only if the
    // presenter was being guided or approval was pending.
    const bool waiting = m_state == State::needsApproval || m_guiding;
    setState(State::installed);
    dropTimer(m_pollTimer);
    if (waiting) {
        setGuiding(false);
        // Later, on the main thread, not inside this answer.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_env.showMainWindow)
                    m_env.showMainWindow();
            },
            Qt::QueuedConnection);
    }
}

void ExtensionInstaller::watchCamera(double grace)
{
    // A non-zero grace, given after a fresh activation, replaces a running check and starts its
    // clock again.
    if (m_cameraCheck && grace == 0)
        return;
    dropTimer(m_cameraCheck);
    const double start = m_clock.uptime();
    m_cameraCheck = m_clock.createTimer(this);
    connect(m_cameraCheck.get(), &Timer::timeout, this, [this, start, grace] { checkCamera(start, grace); });
    m_cameraCheck->start(cameraCheckInterval);
}

void ExtensionInstaller::stopCameraCheck()
{
    dropTimer(m_cameraCheck);
}

void ExtensionInstaller::checkCamera(double start, double grace)
{
    // A new activation or another state makes this check pointless; requestDidFinish() starts a
    // fresh one when the activation completes.
    if (m_activationInFlight || (m_state != State::installed && m_state != State::needsRestart)) {
        stopCameraCheck();
        return;
    }
    const double elapsed = m_clock.uptime() - start;
    if (elapsed < grace)
        return;
    const bool present = m_env.cameraPresent && m_env.cameraPresent();
    if (!present) {
        if (elapsed < grace + cameraLimit)
            return;
        stopCameraCheck();
        // Later checks that fail while already in needsRestart aren't logged again.
        if (m_state != State::needsRestart)
            qCCritical(lcExtension, "camera extension is enabled but its camera never appeared; turning it off and "
                                    "on with Reinstall Camera Extension, or a restart, starts it again");
        setState(State::needsRestart);
        return;
    }
    stopCameraCheck();
    if (m_state == State::needsRestart) {
        qCInfo(lcExtension, "Quillo camera appeared");
        markInstalled();
    }
}

void ExtensionInstaller::upgradeIfNewer(const QList<SystemExtensionProperties> &installed)
{
    // One automatic upgrade per installer object, so an extension that still reports the old
    // version can't cause endless activations.
    if (m_upgradeRequested)
        return;
    const std::optional<qint64> embedded = embeddedVersion();
    if (!embedded)
        return;
    if (installed.isEmpty())
        return;
    // Entries whose version doesn't parse are skipped; if none parses, the installed version
    // counts as 0. With 41 and 43 installed, an embedded 44 upgrades and an embedded 43 doesn't.
    qint64 newest = 0;
    bool any = false;
    for (const SystemExtensionProperties &entry : installed) {
        if (const std::optional<qint64> version = BundleInfo::parseVersion(entry.bundleVersion)) {
            newest = any ? std::max(newest, *version) : *version;
            any = true;
        }
    }
    if (newest >= *embedded)
        return;
    if (mayReplace()) {
        m_upgradeRequested = true;
        qCInfo(lcExtension, "replacing camera extension %lld with %lld", newest, *embedded);
        activate();
    } else {
        // m_upgradeRequested stays false here, so the next properties answer tries again.
        qCInfo(lcExtension, "camera extension %lld -> %lld waits until no call uses the camera", newest, *embedded);
    }
}

#include "moc_ExtensionInstaller.cpp"
