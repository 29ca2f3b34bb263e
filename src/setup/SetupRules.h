#pragma once

#include "core/Account.h"
#include "setup/ExtensionInstaller.h"
#include "setup/Onboarding.h"

#include <QList>
#include <QString>

#include <optional>

// The decisions of the onboarding pages and the settings page: what each
// control shows, when it is enabled and what it calls. Kept apart from the QML
// so they read the same in a test as on screen.
namespace SetupRules {

// A media type's authorisation as the system reports it.
enum class Permission { notDetermined, restricted, denied, authorized };

// What a button on a row calls.
enum class Action { none, openExtensionSettings, openSettingsPane, revealApp };

// ---- Onboarding header

// The progress capsules' design widths, one per progress step; none on move.
QList<int> capsuleWidths(Onboarding::Step step);
constexpr int currentCapsuleWidth = 22;
constexpr int otherCapsuleWidth = 8;

// ---- Welcome page

struct Welcome
{
    QString buttonLabel;
    bool buttonEnabled = false;
    bool fieldShown = true; // otherwise the "Signed in" row
    bool fieldEnabled = true;
    bool borderDanger = false; // the field's border in the danger ink
    QString hint;
    bool hintDanger = false;
};
// typedSinceFailure: the field changed after the refusal came, which takes the
// refusal away until the next Continue.
Welcome welcome(Account::State state, const QString &failureMessage, const QString &code, bool typedSinceFailure);

// The code with spaces and tabs trimmed from both ends.
QString trimmedCode(const QString &code);

enum class Submit { nothing, advance, redeem };
Submit submit(Account::State state, const QString &code);

// ---- Permissions page

enum class PermissionControl { allow, allowed, turnedOff };
PermissionControl permissionControl(Permission status);

struct ExtensionRow
{
    enum class Control { progress, allowed, button };
    QString detail;
    Control control = Control::progress;
    QString buttonLabel;
    Action action = Action::none;
};
// `moduleReload`: the camera's device waits for its module to be reloaded.
ExtensionRow onboardingExtensionRow(ExtensionInstaller::State state, bool guiding, const QString &failureMessage,
                                    bool moduleReload = false);

// Both media allowed and the camera installed, or there is none to install.
bool permissionsComplete(Permission microphone, Permission camera, ExtensionInstaller::State state);

// ---- Tools page

struct ToolEntry
{
    enum class Status { signingIn, trouble, reconnect, off, on };
    QString id;
    Status status = Status::off;
    bool setUp = true; // the sign-in kind of the entry exists in this build
};

struct ToolRow
{
    enum class Control { connected, signingIn, connect };
    QString id;
    QString title;
    QString detail;
    Control control = Control::connect;
    bool connectPrimary = false;
    bool connectEnabled = true;
};
// The rows in their fixed order; a connector the store doesn't list has none.
QList<ToolRow> toolRows(const QList<ToolEntry> &entries);

// ---- Settings page

struct Named
{
    QString id;
    QString name;
};

QString microphoneTitle(const QList<Named> &mics, const std::optional<QString> &chosen);

// The microphone menu: "System default" first, then a divider and the devices
// when there are any.
struct MicMenu
{
    QStringList titles;
    bool divider = false;
};
MicMenu microphoneMenu(const QList<Named> &mics);

struct CameraControl
{
    bool menu = false; // otherwise a plain text
    QString title;
};
CameraControl cameraControl(const QList<Named> &cameras, const QString &selectedID, bool cameraAllowed);

// A status label with its optional button, as the settings rows show them.
struct StatusRow
{
    enum class Control { progress, allowed, warning, button };
    Control control = Control::allowed;
    QString warning;     // with Control::warning
    QString buttonLabel; // with Control::warning (beside it) and Control::button
    Action action = Action::none;
};
StatusRow settingsPermissionRow(Permission status);
StatusRow callAudioRow(bool denied);
StatusRow settingsExtensionRow(ExtensionInstaller::State state);

bool deleteAllEnabled(const QStringList &meetingIDs, const std::optional<QString> &liveID);
QString deleteAllTitle();
QString deleteAllMessage(bool meetingLive);

} // namespace SetupRules
