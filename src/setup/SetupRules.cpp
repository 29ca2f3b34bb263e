/*
 * Turns states and lists into what the onboarding and settings pages show: labels, enabled flags,
 * row controls and the action behind a button. The functions work from their arguments and fixed
 * texts and keep nothing between calls, so a caller has to ask again when an input changes.
 * Functions that must agree share a helper, as welcome() and submit() do for the busy state and
 * the trimmed code. The switches over states have no default case, which lets the compiler warn
 * when a new value isn't handled.
 */
#include "setup/SetupRules.h"

namespace SetupRules {

namespace {
// Used for both the title and the first menu entry, so the closed control and its menu read the
// same.
const QString defaultMic = QStringLiteral("System default");
const QString cameraUse = QStringLiteral("Lets Zoom, Meet and Teams use Quillo as a camera.");
const QString guidingDetail = QStringLiteral("Follow the two steps in the guide. Quillo notices on its own.");
const QString restartDetail = QStringLiteral(
    "Quillo's camera is on but didn't start. Restart it, or restart your computer. Until then, Zoom and Meet "
    "won't list it.");
// The camera runs, but no loopback device carries it yet: only an administrator can load one.
const QString moduleDetail = QStringLiteral(
    "Call apps will see Quillo once an administrator loads the camera "
    "module with: sudo modprobe v4l2loopback card_label=Quillo exclusive_caps=1");
// The device was left unusable by a camera that ended, and the camera couldn't take it back.
const QString reloadDetail = QStringLiteral(
    "Call apps can't see Quillo until an administrator reloads the camera module with: sudo modprobe -r "
    "v4l2loopback && sudo modprobe v4l2loopback card_label=Quillo exclusive_caps=1");
// This label and the next serve the onboarding row as well as the settings row, so a change shows
// on both pages.
const QString turnOnCamera = QStringLiteral("Turn On Camera");
const QString restartCamera = QStringLiteral("Restart Camera");
const QString openSettings = QStringLiteral("Open System Settings");

bool busy(Account::State state)
{
    // Reading the stored token at start is a check like a redeem: nothing to type yet.
    return state == Account::State::Redeeming || state == Account::State::SigningIn;
}
} // namespace

QList<int> capsuleWidths(Onboarding::Step step)
{
    QList<int> widths;
    // Without this return the move page would get four narrow capsules with none marked as
    // current, since progress() doesn't contain it.
    if (step == Onboarding::Step::move)
        return widths;
    // For tryIt, the third progress step, the result is 8, 8, 22, 8.
    for (Onboarding::Step each : Onboarding::progress())
        widths.append(each == step ? currentCapsuleWidth : otherCapsuleWidth);
    return widths;
}

QString trimmedCode(const QString &code)
{
    qsizetype begin = 0;
    qsizetype end = code.size();
    // Narrower than QString::trimmed(): a line break at either end stays, as do blanks inside the
    // code. A tab, a space, "AB 12" and a space have size 8; begin stops at 2, end at 7, and the
    // five characters between are returned.
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(code[begin]))
        ++begin;
    // The bound is begin, not 0: for a code of blanks alone begin has already reached end, so this
    // loop doesn't run and the result is empty.
    while (end > begin && blank(code[end - 1]))
        --end;
    return code.mid(begin, end - begin);
}

Welcome welcome(Account::State state, const QString &failureMessage, const QString &code, bool typedSinceFailure)
{
    Welcome result;
    const bool checking = busy(state);
    result.buttonLabel = checking ? QStringLiteral("Checking…") : QStringLiteral("Continue");
    // Checking wins over everything else. When signed in the field is hidden, so the button must
    // work without a code.
    if (checking)
        result.buttonEnabled = false;
    else if (state == Account::State::SignedIn)
        result.buttonEnabled = true;
    else
        result.buttonEnabled = !trimmedCode(code).isEmpty();
    result.fieldShown = state != Account::State::SignedIn;
    result.fieldEnabled = !checking;
    // Typing after a failure ends the refusal, although the state is still Failed: the border
    // returns to normal and the ordinary hint replaces the failure message. When signed in the
    // hint stays empty.
    const bool refused = state == Account::State::Failed && !typedSinceFailure;
    result.borderDanger = refused;
    if (refused) {
        result.hint = failureMessage;
        result.hintDanger = true;
    } else if (state != Account::State::SignedIn) {
        result.hint = QStringLiteral("It came with your download link. Links that open Quillo fill it in for you.");
    }
    return result;
}

Submit submit(Account::State state, const QString &code)
{
    // Tested first because a signed-in user may have no code, which the next check would turn into
    // nothing.
    if (state == Account::State::SignedIn)
        return Submit::advance;
    // These are the cases in which welcome() disables the button, so a submission that doesn't
    // come from the button is held back too. The caller gets only the decision and has to trim the
    // code itself.
    if (busy(state) || trimmedCode(code).isEmpty())
        return Submit::nothing;
    return Submit::redeem;
}

PermissionControl permissionControl(Permission status)
{
    switch (status) {
    case Permission::notDetermined:
        return PermissionControl::allow;
    case Permission::authorized:
        return PermissionControl::allowed;
    // Both leave the switch for the common return: the app can't ask again in either case, so they
    // look the same to the user.
    case Permission::denied:
    case Permission::restricted:
        break;
    }
    return PermissionControl::turnedOff;
}

ExtensionRow onboardingExtensionRow(ExtensionInstaller::State state, bool guiding, const QString &failureMessage,
                                    bool moduleReload)
{
    using State = ExtensionInstaller::State;
    ExtensionRow row;
    // A starting value that several states below replace. The guide's text therefore shows only
    // where a case sets no detail of its own, such as notInstalled.
    row.detail = guiding ? guidingDetail : cameraUse;
    switch (state) {
    case State::checking:
    case State::installing:
        row.control = ExtensionRow::Control::progress;
        break;
    case State::installed:
        row.control = ExtensionRow::Control::allowed;
        break;
    // Uses the same control as an installed camera, because there is nothing to turn on; only the
    // detail tells the two apart.
    case State::unavailable:
        row.detail = QStringLiteral("This copy of Quillo has no camera extension.");
        row.control = ExtensionRow::Control::allowed;
        break;
    // Sets its own detail, then shares the button with the states below. With guiding true and
    // moduleReload false, the row shows the module's load command beside "Show Steps Again".
    case State::needsApproval:
        row.detail = moduleReload ? reloadDetail : moduleDetail;
        [[fallthrough]];
    case State::wrongLocation:
    case State::notInstalled:
        row.control = ExtensionRow::Control::button;
        row.buttonLabel = guiding ? QStringLiteral("Show Steps Again") : turnOnCamera;
        row.action = Action::openExtensionSettings;
        break;
    case State::needsRestart:
        row.detail = restartDetail;
        row.control = ExtensionRow::Control::button;
        row.buttonLabel = restartCamera;
        row.action = Action::openSettingsPane;
        break;
    // The label stays "Try Again" during guiding too, and the failure's own text takes the place
    // of the guide's.
    case State::failed:
        row.detail = failureMessage;
        row.control = ExtensionRow::Control::button;
        row.buttonLabel = QStringLiteral("Try Again");
        row.action = Action::openExtensionSettings;
        break;
    }
    return row;
}

bool permissionsComplete(Permission microphone, Permission camera, ExtensionInstaller::State state)
{
    // The installer is judged by settled(), as in Onboarding::firstUnfinishedStep(), so the page
    // and the step logic agree on when the extension is dealt with.
    return microphone == Permission::authorized && camera == Permission::authorized && ExtensionInstaller::settled(state);
}

QList<ToolRow> toolRows(const QList<ToolEntry> &entries)
{
    struct Known
    {
        const char *id;
        const char *title;
        const char *detail;
        bool primary;
    };
    // This table, not the caller's list, sets the order and wording of the rows: entries given as
    // slack, google come out as google, slack. An entry whose id isn't listed here gets no row, so
    // a new connector needs a line here.
    static const Known known[] = {
        {"google", "Google",
         "Calendar, Gmail and Drive. Quillo reminds you before each meeting and names your notes after it.", true},
        {"microsoft", "Microsoft 365", "Outlook mail and calendar, and OneDrive.", false},
        {"slack", "Slack", "Search messages in your channels.", false},
        {"github", "GitHub", "Look up issues and pull requests.", false},
    };
    QList<ToolRow> rows;
    for (const Known &each : known) {
        const QString id = QString::fromLatin1(each.id);
        // If an id occurs twice in the entries, the first one decides the row.
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const ToolEntry &e) { return e.id == id; });
        if (entry == entries.end())
            continue;
        ToolRow row;
        row.id = id;
        row.title = QString::fromUtf8(each.title);
        row.detail = QString::fromUtf8(each.detail);
        row.connectPrimary = each.primary;
        switch (entry->status) {
        case ToolEntry::Status::on:
            row.control = ToolRow::Control::connected;
            break;
        case ToolEntry::Status::signingIn:
            row.control = ToolRow::Control::signingIn;
            break;
        case ToolEntry::Status::trouble:
        case ToolEntry::Status::reconnect:
        case ToolEntry::Status::off:
            row.control = ToolRow::Control::connect;
            // Trouble and reconnect offer the same button as off. It is disabled only when the
            // entry's sign-in isn't set up; the other two controls leave the flag at its default.
            row.connectEnabled = entry->setUp;
            break;
        }
        rows.append(row);
    }
    return rows;
}

QString microphoneTitle(const QList<Named> &mics, const std::optional<QString> &chosen)
{
    // A chosen id missing from the list, such as that of an unplugged device, gives the same title
    // as no choice at all.
    if (chosen) {
        for (const Named &mic : mics) {
            if (mic.id == *chosen)
                return mic.name;
        }
    }
    return defaultMic;
}

MicMenu microphoneMenu(const QList<Named> &mics)
{
    MicMenu menu;
    // The settings page relies on this entry being first: it cuts it off for the device names and
    // counts devices from 1.
    menu.titles.append(defaultMic);
    menu.divider = !mics.isEmpty();
    for (const Named &mic : mics)
        menu.titles.append(mic.name);
    return menu;
}

CameraControl cameraControl(const QList<Named> &cameras, const QString &selectedID, bool cameraAllowed)
{
    CameraControl control;
    // The permission matters only here, to explain why the list is empty. Once cameras are listed
    // it has no effect on the result.
    if (cameras.isEmpty()) {
        control.title = cameraAllowed ? QStringLiteral("None found") : QStringLiteral("Not allowed yet");
        return control;
    }
    control.menu = true;
    // Stays in place when nothing is selected and also when the selected camera is no longer in
    // the list.
    control.title = QStringLiteral("Choose…");
    if (!selectedID.isEmpty()) {
        for (const Named &camera : cameras) {
            if (camera.id == selectedID) {
                control.title = camera.name;
                break;
            }
        }
    }
    return control;
}

StatusRow settingsPermissionRow(Permission status)
{
    StatusRow row;
    // No case sets an action, so it stays none and the page itself has to decide what the button
    // calls.
    switch (permissionControl(status)) {
    case PermissionControl::allow:
        row.control = StatusRow::Control::button;
        row.buttonLabel = QStringLiteral("Allow");
        break;
    case PermissionControl::allowed:
        row.control = StatusRow::Control::allowed;
        break;
    case PermissionControl::turnedOff:
        row.control = StatusRow::Control::warning;
        row.warning = QStringLiteral("Not allowed");
        row.buttonLabel = openSettings;
        break;
    }
    return row;
}

StatusRow callAudioRow(bool denied)
{
    StatusRow row;
    // Without a denial the row keeps its defaults, allowed and with no button, so an undecided
    // permission looks like a granted one.
    if (denied) {
        row.control = StatusRow::Control::warning;
        row.warning = QStringLiteral("Not allowed");
        row.buttonLabel = openSettings;
    }
    return row;
}

StatusRow settingsExtensionRow(ExtensionInstaller::State state)
{
    using State = ExtensionInstaller::State;
    StatusRow row;
    switch (state) {
    case State::checking:
    case State::installing:
        row.control = StatusRow::Control::progress;
        break;
    case State::installed:
    case State::unavailable:
        row.control = StatusRow::Control::allowed;
        break;
    // Differs from onboardingExtensionRow(), which offers to turn the camera on in this state;
    // here the button reveals the app so that it can be moved.
    case State::wrongLocation:
        row.control = StatusRow::Control::button;
        row.buttonLabel = QStringLiteral("Show in Files");
        row.action = Action::revealApp;
        break;
    case State::needsRestart:
        row.control = StatusRow::Control::warning;
        row.warning = QStringLiteral("Turn it off and on");
        row.buttonLabel = restartCamera;
        row.action = Action::openSettingsPane;
        break;
    case State::notInstalled:
    case State::needsApproval:
    case State::failed:
        // A failure's text isn't shown here: the row offers what an extension that is off offers.
        row.control = StatusRow::Control::warning;
        row.warning = QStringLiteral("Off");
        row.buttonLabel = turnOnCamera;
        row.action = Action::openExtensionSettings;
        break;
    }
    return row;
}

bool deleteAllEnabled(const QStringList &meetingIDs, const std::optional<QString> &liveID)
{
    // One meeting besides the live one is enough: a and b with a live give true, a alone with a
    // live gives false, and so does an empty list. The ids are compared as text, so both sides
    // need the same format.
    return std::any_of(meetingIDs.begin(), meetingIDs.end(), [&](const QString &id) { return !liveID || id != *liveID; });
}

QString deleteAllTitle()
{
    return QStringLiteral("Delete all meetings?");
}

QString deleteAllMessage(bool meetingLive)
{
    // The text has to fit what the deletion covers, and the live meeting isn't part of it.
    if (meetingLive)
        return QStringLiteral("Every ended meeting's transcript, notes and summary are deleted from this computer, and "
                              "shared links stop working. The meeting on camera stays. This can't be undone.");
    return QStringLiteral("Every meeting's transcript, notes and summary are deleted from this computer, and shared "
                          "links stop working. This can't be undone.");
}

} // namespace SetupRules
