/*
 * Checks the decisions behind the setup and settings pages without any page: plain values such as
 * an account state, a permission or a list of devices go in, and the labels, flags and actions a
 * page would show come out. A slot ending in _data builds a table, and QtTest runs the slot of the
 * same name once for each row; the other slots list their cases directly. The tests share no state
 * and can run in any order. The sentences for the user are written out in full, so a change of
 * wording in the rules has to be made here too.
 */
#include "setup/SetupRules.h"

#include <QTest>

using namespace SetupRules;
using AState = Account::State;
using IState = ExtensionInstaller::State;

// Inside the class a slot hides a rule of the same name, in spite of the using directive above.
// That is why some slots are named a little differently from the rule they test, and
// settingsExtensionRow() has to qualify its call.
class TestSetupRules : public QObject
{
    Q_OBJECT

private slots:
    void capsules_data();
    void capsules();
    void welcomeRules_data();
    void welcomeRules();
    void submitting_data();
    void submitting();
    void permissionControls();
    void extensionRow_data();
    void extensionRow();
    void extensionRowAwaitingReload();
    void completeness();
    void toolRowsWithoutMicrosoft();
    void toolControls_data();
    void toolControls();
    void microphoneTitleAndMenu();
    void cameraControls_data();
    void cameraControls();
    void settingsRows();
    void settingsExtensionRow_data();
    void settingsExtensionRow();
    void deleteAll_data();
    void deleteAll();
    void deleteMessages();
};

// The step shown has the wide capsule, 22, and the others are 8. Its place follows the step: first
// for welcome, third for try, fourth for tools. The move step has no capsules at all, so its list
// is empty.
void TestSetupRules::capsules_data()
{
    QTest::addColumn<Onboarding::Step>("step");
    QTest::addColumn<QList<int>>("widths");
    QTest::addRow("move") << Onboarding::Step::move << QList<int>{};
    QTest::addRow("welcome") << Onboarding::Step::welcome << QList<int>{22, 8, 8, 8};
    QTest::addRow("try") << Onboarding::Step::tryIt << QList<int>{8, 8, 22, 8};
    QTest::addRow("tools") << Onboarding::Step::tools << QList<int>{8, 8, 8, 22};
}

void TestSetupRules::capsules()
{
    QFETCH(Onboarding::Step, step);
    QFETCH(QList<int>, widths);
    QCOMPARE(capsuleWidths(step), widths);
}

// Every account state is combined with an empty, a blank and a real code, and the failed state
// also with and without typing since: 3 codes by 5 cases, 15 rows.
void TestSetupRules::welcomeRules_data()
{
    QTest::addColumn<AState>("state");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("typedSinceFailure");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("buttonEnabled");
    QTest::addColumn<bool>("fieldShown");
    QTest::addColumn<bool>("fieldEnabled");
    // One column for two results: the border and the hint must turn red together.
    QTest::addColumn<bool>("red");
    QTest::addColumn<QString>("hint");

    const QString usual = "It came with your download link. Links that open Quillo fill it in for you.";
    const QString refused = "That invite code isn't valid.";
    // The middle code is only spaces and a tab. It must count as not filled in, just like the
    // empty one.
    const QStringList codes{"", " \t ", "KST-1"};
    for (const QString &code : codes) {
        const bool filled = code == "KST-1";
        const QByteArray name = code.isEmpty() ? "empty" : (filled ? "code" : "blank");
        // Signed out, the button depends on the code alone.
        QTest::addRow("signedOut %s", name.constData())
            << AState::SignedOut << code << false << "Continue" << filled << true << true << false << usual;
        // While a code is being redeemed the field stays visible but locked, and the button is off
        // even with a code in it, so it can't be sent twice.
        QTest::addRow("redeeming %s", name.constData())
            << AState::Redeeming << code << false << "Checking…" << false << true << false << false << usual;
        // Once signed in no code is needed: the field and its hint go away, and the button works
        // even when the code is empty.
        QTest::addRow("signedIn %s", name.constData())
            << AState::SignedIn << code << false << "Continue" << true << false << true << false << QString();
        // A refused code can be sent again as it stands. The refusal takes the place of the usual
        // hint, in red.
        QTest::addRow("failed %s", name.constData())
            << AState::Failed << code << false << "Continue" << filled << true << true << true << refused;
        // A change to the field takes the refusal away, as the sheets' errors go.
        QTest::addRow("failed %s, typed since", name.constData())
            << AState::Failed << code << true << "Continue" << filled << true << true << false << usual;
    }
}

void TestSetupRules::welcomeRules()
{
    QFETCH(AState, state);
    QFETCH(QString, code);
    QFETCH(bool, typedSinceFailure);
    // The error text is passed only with the failed state, and the hint column expects exactly
    // that text back until something is typed.
    const Welcome result = welcome(state, state == AState::Failed ? "That invite code isn't valid." : "", code,
                                   typedSinceFailure);
    QTEST(result.buttonLabel, "label");
    QTEST(result.buttonEnabled, "buttonEnabled");
    QTEST(result.fieldShown, "fieldShown");
    QTEST(result.fieldEnabled, "fieldEnabled");
    QTEST(result.borderDanger, "red");
    QTEST(result.hintDanger, "red");
    QTEST(result.hint, "hint");
}

// What submitting the form does in each state. It has to agree with the button's state above,
// since a form can also be submitted with the Return key.
void TestSetupRules::submitting_data()
{
    QTest::addColumn<AState>("state");
    QTest::addColumn<QString>("code");
    QTest::addColumn<Submit>("action");
    // The code is empty here on purpose: signed in, it isn't looked at.
    QTest::addRow("signed in advances") << AState::SignedIn << "" << Submit::advance;
    QTest::addRow("blank does nothing") << AState::SignedOut << " \t " << Submit::nothing;
    // Spaces and tabs around a code don't stop it from being redeemed.
    QTest::addRow("code redeems") << AState::SignedOut << " KST-1\t" << Submit::redeem;
    QTest::addRow("after a refusal") << AState::Failed << "KST-1" << Submit::redeem;
    // A second submit during redeeming must not start another one, even though the code is filled
    // in.
    QTest::addRow("while redeeming") << AState::Redeeming << "KST-1" << Submit::nothing;
}

void TestSetupRules::submitting()
{
    QFETCH(AState, state);
    QFETCH(QString, code);
    QTEST(submit(state, code), "action");
    // Only the ends are trimmed. The space inside "KST-1 2" stays, because it is part of what was
    // typed. This doesn't depend on the row and is simply repeated with each.
    QCOMPARE(trimmedCode(" \t KST-1 2\t "), QString("KST-1 2"));
}

// Only an undecided permission can be asked for, so only that one gives the allow control. Denied
// and restricted look the same to the user.
void TestSetupRules::permissionControls()
{
    QCOMPARE(permissionControl(Permission::notDetermined), PermissionControl::allow);
    QCOMPARE(permissionControl(Permission::authorized), PermissionControl::allowed);
    QCOMPARE(permissionControl(Permission::denied), PermissionControl::turnedOff);
    QCOMPARE(permissionControl(Permission::restricted), PermissionControl::turnedOff);
}

// Nine installer states, each with and without the guide open. Guiding changes the general
// sentence and the "Turn On Camera" label, while a state with its own sentence keeps it either
// way.
void TestSetupRules::extensionRow_data()
{
    using C = ExtensionRow::Control;
    QTest::addColumn<IState>("state");
    QTest::addColumn<bool>("guiding");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<C>("control");
    QTest::addColumn<QString>("label");
    QTest::addColumn<Action>("action");

    const QString use = "Lets Zoom, Meet and Teams use Quillo as a camera.";
    const QString guide = "Follow the two steps in the guide. Quillo notices on its own.";
    const QString restart = "Quillo's camera is on but didn't start. Restart it, or restart your computer. Until "
                            "then, Zoom and Meet won't list it.";
    for (bool guiding : {false, true}) {
        const char *g = guiding ? "guiding" : "plain";
        // The detail expected for states that have nothing special to say.
        const QString a = guiding ? guide : use;
        QTest::addRow("checking %s", g) << IState::checking << guiding << a << C::progress << "" << Action::none;
        QTest::addRow("installing %s", g) << IState::installing << guiding << a << C::progress << "" << Action::none;
        QTest::addRow("installed %s", g) << IState::installed << guiding << a << C::allowed << "" << Action::none;
        // An app without the extension shows the row as allowed with nothing to press.
        // completeness() expects the same: this state doesn't hold setup up.
        QTest::addRow("unavailable %s", g)
            << IState::unavailable << guiding << "This copy of Quillo has no camera extension." << C::allowed << ""
            << Action::none;
        // With the guide already open the same action is offered under another label, because it
        // only brings the steps back.
        const QString turnOn = guiding ? "Show Steps Again" : "Turn On Camera";
        for (IState off : {IState::wrongLocation, IState::notInstalled})
            QTest::addRow("%s %s", QMetaEnum::fromType<IState>().valueToKey(int(off)), g)
                << off << guiding << a << C::button << turnOn << Action::openExtensionSettings;
        // Running without a loopback device: one sentence with the exact command.
        QTest::addRow("needsApproval %s", g)
            << IState::needsApproval << guiding
            << "Call apps will see Quillo once an administrator loads the camera module with: sudo modprobe "
               "v4l2loopback card_label=Quillo exclusive_caps=1"
            << C::button << turnOn << Action::openExtensionSettings;
        // The one state whose button opens the settings pane, since the extension is there and
        // needs restarting, not turning on.
        QTest::addRow("needsRestart %s", g)
            << IState::needsRestart << guiding << restart << C::button << "Restart Camera" << Action::openSettingsPane;
        // The detail is the error text that extensionRow() passes in, shown word for word.
        QTest::addRow("failed %s", g) << IState::failed << guiding << "The camera didn't load." << C::button
                                      << "Try Again" << Action::openExtensionSettings;
    }
}

void TestSetupRules::extensionRow()
{
    QFETCH(IState, state);
    QFETCH(bool, guiding);
    // The error text is passed with every state, although only the failed rows expect it. The
    // other rows so prove that it doesn't leak into their detail.
    const ExtensionRow row = onboardingExtensionRow(state, guiding, "The camera didn't load.");
    QTEST(row.detail, "detail");
    QTEST(row.control, "control");
    QTEST(row.buttonLabel, "label");
    QTEST(row.action, "action");
}

// The last argument says that the module is loaded but has to be reloaded. It replaces the
// sentence with the longer command, which removes the module first, and leaves the control and the
// action as they were.
void TestSetupRules::extensionRowAwaitingReload()
{
    const QString reload = "Call apps can't see Quillo until an administrator reloads the camera module with: sudo "
                           "modprobe -r v4l2loopback && sudo modprobe v4l2loopback card_label=Quillo exclusive_caps=1";
    // The guide makes no difference to the sentence.
    for (bool guiding : {false, true}) {
        const ExtensionRow row = onboardingExtensionRow(IState::needsApproval, guiding, {}, true);
        QCOMPARE(row.detail, reload);
        QCOMPARE(row.control, ExtensionRow::Control::button);
        QCOMPARE(row.action, Action::openExtensionSettings);
    }
    // Only waiting for approval says so.
    QCOMPARE(onboardingExtensionRow(IState::installed, false, {}, true).detail,
             QString("Lets Zoom, Meet and Teams use Quillo as a camera."));
}

// Setup is complete when both permissions are authorized and the installer's state doesn't block.
// Installed, unavailable and needsApproval let it finish; notInstalled and installing don't.
void TestSetupRules::completeness()
{
    const auto ok = Permission::authorized;
    QVERIFY(permissionsComplete(ok, ok, IState::installed));
    QVERIFY(permissionsComplete(ok, ok, IState::unavailable));
    // Each permission is refused in turn while the camera is installed, so neither can be made up
    // for by the rest.
    QVERIFY(!permissionsComplete(Permission::denied, ok, IState::installed));
    QVERIFY(!permissionsComplete(ok, Permission::notDetermined, IState::installed));
    // Waiting for the module holds nothing up: setup finishes, and the camera
    // comes on its own once the module is loaded.
    QVERIFY(permissionsComplete(ok, ok, IState::needsApproval));
    QVERIFY(!permissionsComplete(ok, ok, IState::notInstalled));
    QVERIFY(!permissionsComplete(ok, ok, IState::installing));
}

// Five entries give three rows. "custom-1" isn't a tool this list knows, and Microsoft has no
// entry, so neither gets a row.
void TestSetupRules::toolRowsWithoutMicrosoft()
{
    using S = ToolEntry::Status;
    // The store's order doesn't matter, and a repeated id uses its first entry.
    const QList<ToolEntry> entries{
        {"github", S::on, true},  {"custom-1", S::off, true}, {"slack", S::signingIn, true},
        {"google", S::off, true}, {"google", S::on, true},
    };
    // The rows come out as Google, Slack, GitHub although the entries start with GitHub. Google's
    // first entry is off and its second on, so the connect control below shows that the first one
    // counts.
    const QList<ToolRow> rows = toolRows(entries);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].title, QString("Google"));
    QCOMPARE(rows[1].title, QString("Slack"));
    QCOMPARE(rows[2].title, QString("GitHub"));
    QCOMPARE(rows[0].control, ToolRow::Control::connect);
    QVERIFY(rows[0].connectPrimary);
    QCOMPARE(rows[1].control, ToolRow::Control::signingIn);
    QCOMPARE(rows[2].control, ToolRow::Control::connected);
    QCOMPARE(rows[1].detail, QString("Search messages in your channels."));
}

// The setUp column decides whether connecting is possible: without it the connect button is still
// shown but disabled. In these rows the primary style goes to Google's connect button and to no
// other.
void TestSetupRules::toolControls_data()
{
    using S = ToolEntry::Status;
    using C = ToolRow::Control;
    QTest::addColumn<QString>("id");
    QTest::addColumn<S>("status");
    QTest::addColumn<bool>("setUp");
    QTest::addColumn<C>("control");
    QTest::addColumn<bool>("primary");
    QTest::addColumn<bool>("enabled");
    QTest::addRow("on") << "microsoft" << S::on << true << C::connected << false << true;
    QTest::addRow("signing in") << "microsoft" << S::signingIn << true << C::signingIn << false << true;
    // Trouble and reconnect both lead back to the connect control, the same one a tool that is off
    // gets.
    QTest::addRow("trouble") << "microsoft" << S::trouble << true << C::connect << false << true;
    QTest::addRow("reconnect") << "slack" << S::reconnect << true << C::connect << false << true;
    QTest::addRow("off") << "google" << S::off << true << C::connect << true << true;
    QTest::addRow("not set up") << "github" << S::off << false << C::connect << false << false;
    // The style and the enabled flag are independent: Google's button stays primary even when it
    // can't be pressed.
    QTest::addRow("not set up google") << "google" << S::reconnect << false << C::connect << true << false;
}

void TestSetupRules::toolControls()
{
    QFETCH(QString, id);
    QFETCH(ToolEntry::Status, status);
    QFETCH(bool, setUp);
    // A list with a single entry, so the row under test is always the first.
    const QList<ToolRow> rows = toolRows({{id, status, setUp}});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].id, id);
    QTEST(rows[0].control, "control");
    QTEST(rows[0].connectPrimary, "primary");
    QTEST(rows[0].connectEnabled, "enabled");
}

// A stored id that is missing from the list, or any id with an empty list, reads as the system
// default. That covers a microphone that has been unplugged.
void TestSetupRules::microphoneTitleAndMenu()
{
    // Two devices share the id "dup". The title takes the first of them, while the menu below
    // still lists both.
    const QList<Named> mics{{"usb", "USB Mic"}, {"dup", "First"}, {"dup", "Second"}};
    QCOMPARE(microphoneTitle(mics, std::nullopt), QString("System default"));
    QCOMPARE(microphoneTitle(mics, QString("usb")), QString("USB Mic"));
    QCOMPARE(microphoneTitle(mics, QString("dup")), QString("First"));
    QCOMPARE(microphoneTitle(mics, QString("gone")), QString("System default"));
    QCOMPARE(microphoneTitle({}, QString("usb")), QString("System default"));

    // The default is always the first entry. The divider separates it from the devices, so without
    // devices there is none.
    const MicMenu empty = microphoneMenu({});
    QCOMPARE(empty.titles, QStringList{"System default"});
    QVERIFY(!empty.divider);
    const MicMenu full = microphoneMenu(mics);
    QCOMPARE(full.titles, (QStringList{"System default", "USB Mic", "First", "Second"}));
    QVERIFY(full.divider);
}

// A menu is offered as soon as there is a camera to choose. Without one the title explains why,
// and permission decides which of the two reasons it gives.
void TestSetupRules::cameraControls_data()
{
    QTest::addColumn<QList<Named>>("cameras");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("menu");
    QTest::addColumn<QString>("title");
    const QList<Named> two{{"a", "Front"}, {"b", "Desk"}};
    QTest::addRow("selected") << two << "b" << true << true << "Desk";
    QTest::addRow("none selected") << two << "" << true << true << "Choose…";
    // A selected camera that has gone reads like no selection. The title doesn't fall back to
    // another camera's name.
    QTest::addRow("no longer listed") << two << "c" << true << true << "Choose…";
    // The selected id has no effect here: with no cameras there is nothing to match it with.
    QTest::addRow("none found") << QList<Named>{} << "a" << true << false << "None found";
    QTest::addRow("not allowed") << QList<Named>{} << "" << false << false << "Not allowed yet";
}

void TestSetupRules::cameraControls()
{
    QFETCH(QList<Named>, cameras);
    QFETCH(QString, selected);
    QFETCH(bool, allowed);
    const CameraControl control = cameraControl(cameras, selected, allowed);
    QTEST(control.menu, "menu");
    QTEST(control.title, "title");
}

// The settings page shows permissions in its own row type, with a warning text beside the button
// where the setup page shows a turned-off control.
void TestSetupRules::settingsRows()
{
    using C = StatusRow::Control;
    QCOMPARE(settingsPermissionRow(Permission::notDetermined).control, C::button);
    QCOMPARE(settingsPermissionRow(Permission::notDetermined).buttonLabel, QString("Allow"));
    QCOMPARE(settingsPermissionRow(Permission::authorized).control, C::allowed);
    // Both kinds of refusal lead to the system's settings and give the same row.
    for (Permission refused : {Permission::denied, Permission::restricted}) {
        const StatusRow row = settingsPermissionRow(refused);
        QCOMPARE(row.control, C::warning);
        QCOMPARE(row.warning, QString("Not allowed"));
        QCOMPARE(row.buttonLabel, QString("Open System Settings"));
    }
    // The argument is the bad case: true means that call audio is refused, and false gives the
    // allowed mark.
    QCOMPARE(callAudioRow(false).control, C::allowed);
    QCOMPARE(callAudioRow(true).control, C::warning);
    QCOMPARE(callAudioRow(true).warning, QString("Not allowed"));
}

// The same nine states as on the setup page but with shorter rows: a control, at most a two- or
// five-word warning, and no sentence. There is no guiding here.
void TestSetupRules::settingsExtensionRow_data()
{
    using C = StatusRow::Control;
    QTest::addColumn<IState>("state");
    QTest::addColumn<C>("control");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("label");
    QTest::addColumn<Action>("action");
    QTest::addRow("checking") << IState::checking << C::progress << ""
                              << "" << Action::none;
    QTest::addRow("installing") << IState::installing << C::progress << ""
                                << "" << Action::none;
    QTest::addRow("installed") << IState::installed << C::allowed << ""
                               << "" << Action::none;
    QTest::addRow("unavailable") << IState::unavailable << C::allowed << ""
                                 << "" << Action::none;
    // Here the button shows where the app is, while the setup page offers to open the extension
    // settings for the same state.
    QTest::addRow("wrongLocation") << IState::wrongLocation << C::button << ""
                                   << "Show in Files" << Action::revealApp;
    QTest::addRow("needsRestart") << IState::needsRestart << C::warning << "Turn it off and on"
                                  << "Restart Camera" << Action::openSettingsPane;
    // The settings page doesn't tell these three apart. The setup page does, with "Try Again" and
    // the error text for a failure.
    for (IState off : {IState::notInstalled, IState::needsApproval, IState::failed})
        QTest::addRow("%s", QMetaEnum::fromType<IState>().valueToKey(int(off)))
            << off << C::warning << "Off"
            << "Turn On Camera" << Action::openExtensionSettings;
}

void TestSetupRules::settingsExtensionRow()
{
    QFETCH(IState, state);
    // Qualified because the slot has the same name; unqualified, the call would find the slot
    // itself and not compile with an argument.
    const StatusRow row = SetupRules::settingsExtensionRow(state);
    QTEST(row.control, "control");
    QTEST(row.warning, "warning");
    QTEST(row.buttonLabel, "label");
    QTEST(row.action, "action");
}

// The button needs at least one id other than the live one. An empty live column stands for no
// live meeting.
void TestSetupRules::deleteAll_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("live");
    QTest::addColumn<bool>("enabled");
    QTest::addRow("none") << QStringList{} << "" << false;
    // The live meeting isn't in the list here. Being live alone must not enable the button.
    QTest::addRow("none while live") << QStringList{} << "m1" << false;
    QTest::addRow("only the live one") << QStringList{"m1"} << "m1" << false;
    QTest::addRow("one ended beside the live one") << QStringList{"m1", "m0"} << "m1" << true;
    QTest::addRow("one ended") << QStringList{"m0"} << "" << true;
}

void TestSetupRules::deleteAll()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, live);
    // A table column can't easily hold "none" next to plain strings, so the empty string is turned
    // into nullopt before the call.
    QTEST(deleteAllEnabled(ids, live.isEmpty() ? std::nullopt : std::optional(live)), "enabled");
}

// With a live meeting the message speaks of ended meetings only and adds that the one on camera
// stays. The settings page's test compares with the function's own result, so the wording itself
// is fixed only here.
void TestSetupRules::deleteMessages()
{
    QCOMPARE(deleteAllTitle(), QString("Delete all meetings?"));
    QCOMPARE(deleteAllMessage(true),
             QString("Every ended meeting's transcript, notes and summary are deleted from this computer, and shared "
                     "links stop working. The meeting on camera stays. This can't be undone."));
    QCOMPARE(deleteAllMessage(false), QString("Every meeting's transcript, notes and summary are deleted from this "
                                              "computer, and shared links stop working. This can't be undone."));
}

// The rules need no window or display, so a core application is enough and the test also runs
// without a screen.
QTEST_GUILESS_MAIN(TestSetupRules)
#include "tst_setuprules.moc"
