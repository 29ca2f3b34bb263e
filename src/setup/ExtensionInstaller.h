#pragma once

#include "platform/sysext/SystemExtensionManager.h"

#include <QObject>
#include <QQmlEngine>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Timer;

// The app's side of the camera extension's life: whether it can be installed
// from where the app lies, whether it is installed, enabled or waiting for
// approval, the activation that installs or replaces it, the poll while the
// presenter approves it, and the check that its camera really appears.
// Main thread only; the manager answers on the main thread.
class ExtensionInstaller : public QObject, public SystemExtensionDelegate
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root object makes the one installer")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    // The message of the failed state; empty in every other state.
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stateChanged)
    Q_PROPERTY(bool guiding READ guiding NOTIFY guidingChanged)
    // Waiting for approval because the camera's device is left unusable until an
    // administrator reloads its module.
    Q_PROPERTY(bool moduleNeedsReload READ moduleNeedsReload NOTIFY stateChanged)

public:
    enum class State {
        failed,
        checking,
        unavailable,
        wrongLocation,
        notInstalled,
        installing,
        needsApproval,
        installed,
        needsRestart
    };
    Q_ENUM(State)

    static constexpr const char *extensionID = "ai.brightloom.kestro.camera";

    // What the installer reads of the app and asks of the desktop.
    struct Environment
    {
        // The embedded extension's "CFBundleVersion" when it is a string; none
        // when the bundle or the key is missing, or the value is of another type.
        std::function<std::optional<QString>()> bundleVersion;
        // The app's bundle lies under the applications folder.
        std::function<bool()> isInApplications;
        // The virtual camera's device is there.
        std::function<bool()> cameraPresent;
        // The camera can't write to its device until its module is reloaded.
        std::function<bool()> moduleNeedsReload;
        // Shows the app's bundle in the file manager.
        std::function<void()> revealApp;
        // Brings the main window forward without changing its page.
        std::function<void()> showMainWindow;
    };

    ExtensionInstaller(SystemExtensionManager &manager, Clock &clock, Environment environment, QObject *parent = nullptr);
    ~ExtensionInstaller() override;

    State state() const { return m_state; }
    // Whether setup may finish and meetings go live in this state: the camera is
    // on, this copy has none, or it runs and only waits for an administrator to
    // load the loopback module, which no presenter's step can hurry.
    static bool settled(State state)
    {
        return state == State::installed || state == State::unavailable || state == State::needsApproval;
    }
    QString failureMessage() const { return m_state == State::failed ? m_failure : QString(); }
    bool guiding() const { return m_guiding; }
    bool moduleNeedsReload() const { return m_state == State::needsApproval && m_moduleReload; }
    // Something is under way: a request, the guide, a camera check, or the state
    // is checking or installing.
    bool busy() const;

    // Whether an older installed extension may be replaced now; true unless set.
    std::function<bool()> mayReplace = [] { return true; };

    // The embedded extension's version, a decimal integer in the signed 64-bit range.
    std::optional<qint64> embeddedVersion() const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void activate();
    // There is no settings pane to open here: the activation runs again, the
    // presenter is guided, and the poll watches for the camera's device.
    Q_INVOKABLE void openExtensionSettings();
    // Restarts the camera's service (a new activation), the remedy for a camera
    // that is enabled but never appeared.
    Q_INVOKABLE void openSettingsPane();
    Q_INVOKABLE void revealApp();
    Q_INVOKABLE void hideGuide();

    bool polling() const;
    bool checkingCamera() const;

    // The manager's calls.
    ReplacementAction actionForReplacing(const SystemExtensionRequest &request, const QString &existingVersion,
                                         const QString &newVersion) override;
    void requestNeedsUserApproval(const SystemExtensionRequest &request) override;
    void requestDidFinish(const SystemExtensionRequest &request, int result) override;
    void requestDidFail(const SystemExtensionRequest &request, const SystemExtensionError &error) override;
    void requestFoundProperties(const SystemExtensionRequest &request,
                                const QList<SystemExtensionProperties> &properties) override;

signals:
    void stateChanged();
    void guidingChanged();

private:
    bool preconditionsHold();
    void setState(State state, const QString &failure = {});
    void setGuiding(bool guiding);
    void awaitApproval();
    void startPolling();
    void markInstalled();
    void watchCamera(double grace);
    void checkCamera(double start, double grace);
    void stopCameraCheck();
    void upgradeIfNewer(const QList<SystemExtensionProperties> &installed);
    void askAgain();
    void stopAskingAgain();

    SystemExtensionManager &m_manager;
    Clock &m_clock;
    Environment m_env;
    State m_state = State::checking;
    QString m_failure;
    bool m_guiding = false;
    bool m_moduleReload = false;
    bool m_activationInFlight = false;
    bool m_propertiesInFlight = false;
    bool m_upgradeRequested = false;
    std::unique_ptr<Timer> m_pollTimer;
    std::unique_ptr<Timer> m_cameraCheck;
    // Asks again about an installed camera that didn't answer, each time
    // twice as late, up to a minute.
    std::unique_ptr<Timer> m_askAgain;
    std::chrono::milliseconds m_askAgainDelay;
};
