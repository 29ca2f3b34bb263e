// The installer's state machine on a scripted manager, a manual clock and a
// camera device the test switches on and off.
#include "setup/ExtensionInstaller.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using State = ExtensionInstaller::State;

// Records the requests; the test answers them through the installer's delegate calls.
class ScriptedManager final : public SystemExtensionManager
{
public:
    // Kinds in the order they were asked. The extension identifiers are dropped, so tests check
    // what was requested and how often, not for which extension.
    QList<SystemExtensionRequest::Kind> submitted;
    // Nothing is answered here, so a request stays in flight until the test calls a delegate
    // method on the installer. That is what lets a test hold a request open while it advances the
    // clock.
    void submitActivation(const QString &, SystemExtensionDelegate *) override
    {
        submitted.append(SystemExtensionRequest::Kind::activation);
    }
    void submitProperties(const QString &, SystemExtensionDelegate *) override
    {
        submitted.append(SystemExtensionRequest::Kind::properties);
    }
    int count(SystemExtensionRequest::Kind kind) const { return int(submitted.count(kind)); }
};

// The request handed back in delegate calls. The installer compares its identifier with its own,
// so finishes() builds a different one to see a foreign answer left alone.
const SystemExtensionRequest ours{SystemExtensionRequest::Kind::activation,
                                  QString::fromLatin1(ExtensionInstaller::extensionID)};

// The fields after the version are enabled, awaiting approval and uninstalling, in that order.
// Swapping two of them would still compile and quietly test another case.
SystemExtensionProperties enabled(const QString &version)
{
    return {version, true, false, false};
}

// Carries version 8, the same as the default bundle in Rig, so this answer brings approval into
// play without also setting off a replacement.
SystemExtensionProperties awaiting()
{
    return {QStringLiteral("8"), false, true, false};
}

// One installer with its whole surroundings. The environment callbacks capture this, so a Rig has
// to stay where it was constructed; moving it would leave them pointing at the old object.
struct Rig
{
    ScriptedManager manager;
    ManualClock clock;
    // No value stands for a bundle without a version string, which is a different case from a
    // string that doesn't parse.
    std::optional<QString> version = QStringLiteral("8");
    // This and the two flags below are read through the callbacks on each call, so a test can flip
    // them at any moment and the installer sees the change the next time it asks.
    bool inApplications = true;
    bool camera = true;
    bool stuck = false;
    int windowShown = 0;
    int revealed = 0;
    // Declared last so that it is destroyed first, while the manager and the clock it was given
    // still exist.
    std::unique_ptr<ExtensionInstaller> installer;

    // Building the installer sends no request: it stays in checking until a test calls refresh()
    // or another entry point. mayReplace isn't set here; without it a replacement goes ahead
    // unasked.
    Rig()
    {
        ExtensionInstaller::Environment env;
        env.bundleVersion = [this] { return version; };
        env.isInApplications = [this] { return inApplications; };
        env.cameraPresent = [this] { return camera; };
        env.moduleNeedsReload = [this] { return stuck; };
        env.showMainWindow = [this] { ++windowShown; };
        env.revealApp = [this] { ++revealed; };
        installer = std::make_unique<ExtensionInstaller>(manager, clock, env);
    }
    int requests(SystemExtensionRequest::Kind kind) const { return manager.count(kind); }
    // Plays the system's answer to a properties request. The list is the complete answer, so an
    // empty one means no extension was found. The installer also accepts an answer it never asked
    // for, which several tests use to skip refresh().
    void properties(const QList<SystemExtensionProperties> &list)
    {
        installer->requestFoundProperties({SystemExtensionRequest::Kind::properties, ours.identifier}, list);
    }
};

constexpr auto activation = SystemExtensionRequest::Kind::activation;
constexpr auto propertiesKind = SystemExtensionRequest::Kind::properties;

} // namespace

// Each test builds its own Rig, so no state carries over between slots or data rows. Time moves
// only through advance(); the one thing that needs the real event loop is the call that brings the
// window forward.
class TestExtensionInstaller : public QObject
{
    Q_OBJECT

private slots:
    void versions_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        // An empty optional here means the text must not parse.
        QTest::addColumn<std::optional<qint64>>("version");
        QTest::addRow("plain") << std::optional<QString>(QStringLiteral("8")) << std::optional<qint64>(8);
        QTest::addRow("plus") << std::optional<QString>(QStringLiteral("+7")) << std::optional<qint64>(7);
        QTest::addRow("minus") << std::optional<QString>(QStringLiteral("-3")) << std::optional<qint64>(-3);
        QTest::addRow("largest") << std::optional<QString>(QStringLiteral("9223372036854775807"))
                                 << std::optional<qint64>(std::numeric_limits<qint64>::max());
        QTest::addRow("smallest") << std::optional<QString>(QStringLiteral("-9223372036854775808"))
                                  << std::optional<qint64>(std::numeric_limits<qint64>::min());
        // One above the largest qint64, so it has to be rejected rather than wrapped or clamped.
        QTest::addRow("2^63") << std::optional<QString>(QStringLiteral("9223372036854775808")) << std::optional<qint64>();
        QTest::addRow("letters") << std::optional<QString>(QStringLiteral("12a")) << std::optional<qint64>();
        QTest::addRow("empty") << std::optional<QString>(QString()) << std::optional<qint64>();
        QTest::addRow("sign only") << std::optional<QString>(QStringLiteral("+")) << std::optional<qint64>();
        QTest::addRow("space") << std::optional<QString>(QStringLiteral(" 8")) << std::optional<qint64>();
        QTest::addRow("dotted") << std::optional<QString>(QStringLiteral("1.2")) << std::optional<qint64>();
        QTest::addRow("no string") << std::optional<QString>() << std::optional<qint64>();
    }

    // A version that doesn't parse makes the app one without an extension.
    void versions()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<qint64>, version);
        Rig rig;
        // Set after the installer was constructed, so the test passes only if the bundle version
        // is read when it is needed and not kept from the constructor.
        rig.version = text;
        QCOMPARE(rig.installer->embeddedVersion(), version);
        rig.installer->refresh();
        // A parsed version leads to exactly one properties question, and the state stays checking
        // until that is answered. Otherwise the state is settled at once and the system isn't
        // asked at all.
        if (version) {
            QCOMPARE(rig.installer->state(), State::checking);
            QCOMPARE(rig.requests(propertiesKind), 1);
        } else {
            QCOMPARE(rig.installer->state(), State::unavailable);
            QCOMPARE(rig.manager.submitted.size(), 0);
        }
    }

    // Outside the applications folder nothing is asked, but the guide and the poll still run.
    void wrongLocation()
    {
        Rig rig;
        rig.inApplications = false;
        rig.installer->refresh();
        QCOMPARE(rig.installer->state(), State::wrongLocation);
        rig.installer->activate();
        QCOMPARE(rig.installer->state(), State::wrongLocation);
        rig.installer->openExtensionSettings();
        QCOMPARE(rig.installer->state(), State::wrongLocation);
        QVERIFY(rig.installer->guiding());
        QVERIFY(rig.installer->polling());
        QCOMPARE(rig.manager.submitted.size(), 0);
        // One period of the poll. The tick looks at the location again and, finding it still
        // wrong, submits nothing.
        rig.clock.advance(2.0);
        QCOMPARE(rig.installer->state(), State::wrongLocation);
        QCOMPARE(rig.manager.submitted.size(), 0);
        // The poll asks again once the app lies where it should.
        rig.inApplications = true;
        rig.clock.advance(2.0);
        QCOMPARE(rig.requests(propertiesKind), 1);
    }

    // Enabled at launch: installed, and the camera check notices a camera that never shows.
    void enabledAtLaunchWithoutCamera()
    {
        // Created before the Rig so that it catches the installer's messages from the start.
        LogCapture log;
        Rig rig;
        rig.camera = false;
        rig.installer->refresh();
        rig.properties({enabled(QStringLiteral("8"))});
        QCOMPARE(rig.installer->state(), State::installed);
        QVERIFY(rig.installer->checkingCamera());
        // The state is already settled and no request is out, so it is the running camera check
        // that keeps the installer busy.
        QVERIFY(rig.installer->busy());
        // Still inside the 15 s window of the camera check; the next step brings the total to 16 s
        // and past it.
        rig.clock.advance(14.0);
        QCOMPARE(rig.installer->state(), State::installed);
        rig.clock.advance(2.0);
        QCOMPARE(rig.installer->state(), State::needsRestart);
        QVERIFY(!rig.installer->checkingCamera());
        QCOMPARE(log.messages(QStringLiteral("extension")),
                 QStringList{QStringLiteral("camera extension is enabled but its camera never appeared; turning it "
                                            "off and on with Reinstall Camera Extension, or a restart, starts it "
                                            "again")});
        // A later answer keeps needsRestart until the check sees the device.
        rig.properties({enabled(QStringLiteral("8"))});
        QCOMPARE(rig.installer->state(), State::needsRestart);
        // Longer than the 15 s window, so a check begun by the last answer has run out as well.
        // The log still holds one message: the complaint isn't repeated while the state is already
        // needsRestart.
        rig.clock.advance(20.0);
        QCOMPARE(rig.installer->state(), State::needsRestart);
        QCOMPARE(log.messages(QStringLiteral("extension")).size(), 1);
        rig.camera = true;
        // The device alone changes nothing yet. The answer sets the check going again, and its
        // first look within a second finds the camera and takes the state back to installed.
        rig.properties({enabled(QStringLiteral("8"))});
        rig.clock.advance(1.0);
        QCOMPARE(rig.installer->state(), State::installed);
        QCOMPARE(log.messages(QStringLiteral("extension")).last(), QStringLiteral("Quillo camera appeared"));
        QVERIFY(!rig.installer->checkingCamera());
    }

    void enabledAtLaunchWithCamera()
    {
        Rig rig;
        rig.installer->refresh();
        rig.properties({enabled(QStringLiteral("8"))});
        QCOMPARE(rig.installer->state(), State::installed);
        // One second is enough for the check to find a camera that is there. After that nothing is
        // pending and busy() turns false.
        rig.clock.advance(1.0);
        QVERIFY(!rig.installer->checkingCamera());
        QVERIFY(!rig.installer->busy());
        QCOMPARE(rig.windowShown, 0);
    }

    // The presenter approves: installed, the poll stops, the guide closes, the window comes forward once.
    void approval()
    {
        Rig rig;
        rig.installer->refresh();
        // From checking, an empty answer means the extension isn't installed. Once a state is
        // known it no longer does, see emptyAnswerKeepsAKnownState().
        rig.properties({});
        QCOMPARE(rig.installer->state(), State::notInstalled);
        // Does three things at once: submits the activation, opens the guide and starts the poll.
        rig.installer->openExtensionSettings();
        QCOMPARE(rig.installer->state(), State::installing);
        QVERIFY(rig.installer->guiding());
        rig.installer->requestNeedsUserApproval(ours);
        QCOMPARE(rig.installer->state(), State::needsApproval);
        QVERIFY(rig.installer->polling());
        // Compared as a difference because refresh() has already asked once. The tick at 2 s must
        // add exactly one question.
        const int before = rig.requests(propertiesKind);
        rig.clock.advance(2.0);
        QCOMPARE(rig.requests(propertiesKind), before + 1);
        // Answers the question of that tick. Without an answer it would stay in flight and hold
        // back further ones.
        rig.properties({awaiting()});
        QCOMPARE(rig.installer->state(), State::needsApproval);
        // The device shows: the held activation finishes before any answer shows it enabled.
        rig.installer->requestDidFinish(ours, SystemExtensionDelegate::completed);
        QCOMPARE(rig.installer->state(), State::installed);
        QVERIFY(!rig.installer->polling());
        QVERIFY(!rig.installer->guiding());
        // The window is brought forward through the event loop rather than inside
        // requestDidFinish(), so the test has to let events run until the count arrives.
        QTRY_COMPARE(rig.windowShown, 1);
        rig.properties({enabled(QStringLiteral("8"))});
        // Gives a second queued window call the chance to arrive, so that the count staying at 1
        // means something.
        QCoreApplication::processEvents();
        QCOMPARE(rig.windowShown, 1);
        const int after = rig.requests(propertiesKind);
        // Five periods of the poll pass without a question, which shows that it has really stopped
        // and doesn't just report so.
        rig.clock.advance(10.0);
        QCOMPARE(rig.requests(propertiesKind), after);
    }

    // An answer awaiting approval starts the poll only when none runs.
    void awaitingStartsThePoll()
    {
        Rig rig;
        rig.installer->refresh();
        // Nobody opened the settings here, so it is this answer that starts the poll. The enabled
        // answer below then ends it and brings the window forward, as in approval().
        rig.properties({awaiting()});
        QCOMPARE(rig.installer->state(), State::needsApproval);
        QVERIFY(rig.installer->polling());
        rig.properties({enabled(QStringLiteral("8"))});
        QCOMPARE(rig.installer->state(), State::installed);
        QVERIFY(!rig.installer->polling());
        QTRY_COMPARE(rig.windowShown, 1);
    }

    void aCameraThatDoesNotRunIsAskedAgain_data()
    {
        QTest::addColumn<SystemExtensionProperties>("later");
        QTest::addColumn<State>("state");
        // Whether the approval poll runs after the later answer: a camera still awaiting approval
        // goes on being polled, an enabled one doesn't.
        QTest::addColumn<bool>("polling");
        QTest::addRow("with its device") << enabled(QStringLiteral("8")) << State::installed << false;
        QTest::addRow("without one") << awaiting() << State::needsApproval << true;
    }

    // Installed, but its camera didn't answer in time: asked again, without
    // the app coming to the front, one question at a time, 2 s after the
    // answer, then each time twice as late, up to a minute, until an answer
    // shows the camera running.
    void aCameraThatDoesNotRunIsAskedAgain()
    {
        QFETCH(SystemExtensionProperties, later);
        QFETCH(State, state);
        QFETCH(bool, polling);
        Rig rig;
        rig.installer->refresh();
        // Neither enabled nor awaiting approval nor being uninstalled: the system lists the
        // extension, but its camera gave no sign. The state reads notInstalled, and the repeated
        // questions are what sets it apart from an empty answer.
        const SystemExtensionProperties silent{QStringLiteral("8"), false, false, false};
        rig.properties({silent});
        QCOMPARE(rig.installer->state(), State::notInstalled);
        int asked = rig.requests(propertiesKind);
        // The fifth doubling would give 64 s, so the wait is held at 60 s; the second 60 shows
        // that it stays there.
        for (const double wait : {2.0, 4.0, 8.0, 16.0, 32.0, 60.0, 60.0}) {
            // Stops just short of the deadline to prove that the question doesn't come early; the
            // remaining 0.1 s then sets it off.
            rig.clock.advance(wait - 0.1);
            QCOMPARE(rig.requests(propertiesKind), asked);
            rig.clock.advance(0.1);
            QCOMPARE(rig.requests(propertiesKind), ++asked);
            // Nothing more is asked while the answer is out, whoever asks.
            rig.installer->refresh();
            rig.clock.advance(300.0);
            QCOMPARE(rig.requests(propertiesKind), asked);
            // The next wait counts from this answer, not from the question, so the 300 s above
            // don't shorten it.
            rig.properties({silent});
        }
        rig.properties({later});
        QCOMPARE(rig.installer->state(), state);
        QCOMPARE(rig.installer->polling(), polling);
        // Lets a queued window call arrive before the count is checked, as in approval().
        QCoreApplication::processEvents();
        QCOMPARE(rig.windowShown, 0);
        // Answered: the asking ends, and starts over at 2 s for a camera that falls silent.
        if (!polling) {
            rig.clock.advance(300.0);
            QCOMPARE(rig.requests(propertiesKind), asked);
            rig.installer->refresh();
            rig.properties({silent});
            rig.clock.advance(2.0);
            // One question from refresh() and one from the 2 s wait after the silent answer. Had
            // the wait gone on from 60 s, only the first would be there.
            QCOMPARE(rig.requests(propertiesKind), asked + 2);
        }
    }

    void anOlderCameraIsReplacedWhetherOrNotItAnswers_data()
    {
        QTest::addColumn<SystemExtensionProperties>("older");
        QTest::addColumn<State>("state");
        QTest::addRow("running with its device") << enabled(QStringLiteral("7")) << State::installing;
        // The activation goes out here too, but the state stays needsApproval instead of changing
        // to installing, since the user still has to act.
        QTest::addRow("running without one")
            << SystemExtensionProperties{QStringLiteral("7"), false, true, false} << State::needsApproval;
        QTest::addRow("silent") << SystemExtensionProperties{QStringLiteral("7"), false, false, false} << State::installing;
        QTest::addRow("silent, its version unreadable")
            << SystemExtensionProperties{QString(), false, false, false} << State::installing;
    }

    // The version installed decides the replacement, not whether its camera answers.
    void anOlderCameraIsReplacedWhetherOrNotItAnswers()
    {
        QFETCH(SystemExtensionProperties, older);
        QFETCH(State, state);
        LogCapture log;
        Rig rig;
        rig.installer->refresh();
        rig.properties({older});
        QCOMPARE(rig.requests(activation), 1);
        QCOMPARE(rig.installer->state(), state);
        // A version that can't be read is logged as 0, the value it also counts as when compared
        // with 8.
        QCOMPARE(log.messages(QStringLiteral("extension")),
                 QStringList{QStringLiteral("replacing camera extension %1 with 8")
                                 .arg(older.bundleVersion.isEmpty() ? QStringLiteral("0") : older.bundleVersion)});
    }

    // Waiting because the device was left unusable: said while waiting, and
    // followed on every answer of the poll.
    void awaitingAReloadOfTheModule()
    {
        Rig rig;
        rig.stuck = true;
        // stateChanged also announces a change of moduleNeedsReload while the state itself stays
        // the same, which the count further down relies on.
        QSignalSpy changes(rig.installer.get(), &ExtensionInstaller::stateChanged);
        rig.installer->refresh();
        rig.properties({awaiting()});
        QCOMPARE(rig.installer->state(), State::needsApproval);
        QVERIFY(rig.installer->moduleNeedsReload());
        // Read by name through the meta-object, as a property binding does, so the declared
        // property is checked along with the getter.
        QCOMPARE(rig.installer->property("moduleNeedsReload").toBool(), true);

        // The administrator reloaded it; the camera has yet to take the device.
        rig.stuck = false;
        const qsizetype before = changes.size();
        rig.properties({awaiting()});
        QCOMPARE(rig.installer->state(), State::needsApproval);
        QVERIFY(!rig.installer->moduleNeedsReload());
        // Exactly one signal: the state was needsApproval before and after, so only the cleared
        // reload flag can have caused it.
        QCOMPARE(changes.size(), before + 1);

        rig.stuck = true;
        rig.installer->requestNeedsUserApproval(ours);
        QVERIFY(rig.installer->moduleNeedsReload());
        // The environment still reports the module as stuck. The flag goes false all the same,
        // because it counts only while the installer waits for approval.
        rig.properties({enabled(QStringLiteral("8"))});
        QCOMPARE(rig.installer->state(), State::installed);
        QVERIFY(!rig.installer->moduleNeedsReload());
    }

    void secondActivateIgnored()
    {
        Rig rig;
        rig.installer->activate();
        // The first activation is still in flight, so this one submits nothing.
        rig.installer->activate();
        QCOMPARE(rig.requests(activation), 1);
        QCOMPARE(rig.installer->state(), State::installing);
        // needsApproval stays needsApproval on a new activation.
        rig.installer->requestNeedsUserApproval(ours);
        // The failure takes the first activation out of flight, which is why the activate() below
        // can submit a second. The approval call in between puts the state back from failed to
        // needsApproval.
        rig.installer->requestDidFail(ours, {QStringLiteral("other"), 9, QStringLiteral("no"), {}});
        rig.installer->requestNeedsUserApproval(ours);
        rig.installer->activate();
        QCOMPARE(rig.requests(activation), 2);
        QCOMPARE(rig.installer->state(), State::needsApproval);
    }

    void replacement_data()
    {
        QTest::addColumn<bool>("may");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("line");
        QTest::addRow("may replace") << true << State::installing << QStringLiteral("replacing camera extension 7 with 8");
        // A held replacement leaves the old camera in use, so the state is installed and not
        // installing.
        QTest::addRow("in a call") << false << State::installed
                                   << QStringLiteral("camera extension 7 -> 8 waits until no call uses the camera");
    }

    void replacement()
    {
        QFETCH(bool, may);
        QFETCH(State, state);
        QFETCH(QString, line);
        LogCapture log;
        Rig rig;
        int asked = 0;
        // Counts the calls as well as answering them, to tell a replacement that was refused from
        // one that was never considered.
        rig.installer->mayReplace = [&] {
            ++asked;
            return may;
        };
        rig.installer->refresh();
        // The entry that doesn't parse is passed over; the log line names 7, the highest version
        // that could be read.
        rig.properties({enabled(QStringLiteral("7")), enabled(QStringLiteral("x"))});
        QCOMPARE(rig.installer->state(), state);
        QCOMPARE(log.messages(QStringLiteral("extension")), QStringList{line});
        QCOMPARE(rig.requests(activation), may ? 1 : 0);
        QCOMPARE(asked, 1);
        // The replacement is asked for once per run; a held one tries again.
        rig.installer->requestDidFinish(ours, SystemExtensionDelegate::completed);
        rig.properties({enabled(QStringLiteral("7"))});
        QCOMPARE(rig.requests(activation), may ? 1 : 0);
        // After a replacement was submitted, the second answer stops before mayReplace is called,
        // so the count stays 1. After a refusal nothing was used up, so it is called again and the
        // count is 2.
        QCOMPARE(asked, may ? 1 : 2);
    }

    void newerOrUnparsedInstalledIsLeft_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<int>("activations");
        QTest::addRow("same") << QStringList{QStringLiteral("8")} << 0;
        // The highest installed version decides: 9 is above 8, so the older 2 beside it doesn't
        // bring on a replacement.
        QTest::addRow("newer") << QStringList{QStringLiteral("9"), QStringLiteral("2")} << 0;
        // With no readable version the installed one counts as 0, and 0 is below 8.
        QTest::addRow("none parses counts as 0") << QStringList{QStringLiteral("x")} << 1;
    }

    void newerOrUnparsedInstalledIsLeft()
    {
        QFETCH(QStringList, installed);
        QFETCH(int, activations);
        Rig rig;
        QList<SystemExtensionProperties> list;
        for (const QString &v : installed)
            list.append(enabled(v));
        rig.properties(list);
        QCOMPARE(rig.requests(activation), activations);
    }

    void finishes_data()
    {
        QTest::addColumn<State>("before");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<int>("result");
        QTest::addColumn<State>("after");
        const QString id = QString::fromLatin1(ExtensionInstaller::extensionID);
        // Result 0 leads to installed only from a state that waits for the activation, while
        // result 1 asks for a restart even when the camera was already installed. Other results
        // leave the state alone.
        QTest::addRow("completed while installing") << State::installing << id << 0 << State::installed;
        QTest::addRow("after a reboot") << State::installing << id << 1 << State::needsRestart;
        QTest::addRow("after a reboot when installed") << State::installed << id << 1 << State::needsRestart;
        QTest::addRow("completed when not installing") << State::notInstalled << id << 0 << State::notInstalled;
        QTest::addRow("another result") << State::installing << id << 2 << State::installing;
        QTest::addRow("another extension") << State::installing << QStringLiteral("other.camera") << 1 << State::installing;
    }

    void finishes()
    {
        QFETCH(State, before);
        QFETCH(QString, identifier);
        QFETCH(int, result);
        QFETCH(State, after);
        Rig rig;
        rig.installer->refresh();
        if (before == State::installing) {
            rig.installer->activate();
        } else if (before == State::notInstalled) {
            rig.properties({});
        } else if (before == State::installed) {
            rig.properties({enabled(QStringLiteral("8"))});
        }
        QCOMPARE(rig.installer->state(), before);
        rig.installer->requestDidFinish({SystemExtensionRequest::Kind::activation, identifier}, result);
        QCOMPARE(rig.installer->state(), after);
        // The in-flight flags are cleared even for another extension: a new activation goes out.
        rig.installer->activate();
        // Starting from installing, the activation that led there counts as the first and the new
        // one as the second. The other rows reach their state through an answer alone, so only the
        // new one is counted.
        QCOMPARE(rig.requests(activation), before == State::installing ? 2 : 1);
    }

    // A completed activation gives the camera 3 s before the 15 s check.
    void graceAfterActivation()
    {
        Rig rig;
        rig.camera = false;
        rig.installer->activate();
        rig.installer->requestDidFinish(ours, 0);
        // 3 s of grace and 15 s of checking end at 18 s. At 17 s the state must still be
        // installed, which would fail without the grace; at 19 s the check has given up.
        rig.clock.advance(17.0);
        QCOMPARE(rig.installer->state(), State::installed);
        rig.clock.advance(2.0);
        QCOMPARE(rig.installer->state(), State::needsRestart);
    }

    void failures_data()
    {
        QTest::addColumn<State>("before");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<State>("after");
        QTest::addColumn<QString>("message");
        // Hides the request of the same name for this function: here ours is the error domain,
        // while in failures() it is the request again.
        const QString ours = QString::fromLatin1(SystemExtensionError::domain);
        // Code 4 means not installed only in the system extension domain and only while checking,
        // where it is an ordinary answer and leaves no failure message. The other rows each break
        // one of these two conditions.
        QTest::addRow("not found while checking") << State::checking << ours << 4 << State::notInstalled << QString();
        // The shown message is the error's description and its suggestion, joined by a space.
        QTest::addRow("not found later") << State::installing << ours << 4 << State::failed
                                         << QStringLiteral("The Quillo camera didn't start (failed) Unit failed.");
        QTest::addRow("code 4 of another domain")
            << State::checking << QStringLiteral("org.example") << 4 << State::failed
            << QStringLiteral("The Quillo camera didn't start (failed) Unit failed.");
    }

    void failures()
    {
        QFETCH(State, before);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(State, after);
        QFETCH(QString, message);
        LogCapture log;
        Rig rig;
        // Guided and polled while installing; a fresh installer is still checking.
        if (before == State::installing)
            rig.installer->openExtensionSettings();
        ExtensionInstaller &installer = *rig.installer;
        QCOMPARE(installer.state(), before);
        installer.requestDidFail(ours, {domain, code, QStringLiteral("The Quillo camera didn't start (failed)"),
                                        QStringLiteral("Unit failed.")});
        QCOMPARE(installer.state(), after);
        QCOMPARE(installer.failureMessage(), message);
        if (after == State::failed) {
            QCOMPARE(log.messages(QStringLiteral("extension")),
                     QStringList{QStringLiteral("extension request failed: ") + message});
            // The poll goes on after a failure.
            QCOMPARE(rig.installer->polling(), before == State::installing);
        } else {
            QVERIFY(log.messages(QStringLiteral("extension")).isEmpty());
        }
    }

    // Two failed states are one state only with the same message.
    void failedStatesCompareByMessage()
    {
        Rig rig;
        QSignalSpy changed(rig.installer.get(), &ExtensionInstaller::stateChanged);
        const SystemExtensionError a{QStringLiteral("x"), 1, QStringLiteral("a"), {}};
        const SystemExtensionError b{QStringLiteral("x"), 1, QStringLiteral("b"), {}};
        rig.installer->requestDidFail(ours, a);
        rig.installer->requestDidFail(ours, a);
        rig.installer->requestDidFail(ours, b);
        // Three failures, two signals: the first a changes the state, the second a equals it, and
        // b differs by its message.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(rig.installer->failureMessage(), QStringLiteral("b"));
    }

    // An empty answer never brings a known state back to notInstalled.
    void emptyAnswerKeepsAKnownState()
    {
        Rig rig;
        rig.installer->refresh();
        rig.properties({enabled(QStringLiteral("8"))});
        rig.properties({});
        QCOMPARE(rig.installer->state(), State::installed);

        Rig during;
        // Activation, failure and a second activation lead to needsApproval without any properties
        // answer having been seen, so the state is known only from the activation's side.
        during.installer->activate();
        during.installer->requestDidFail(ours, {QStringLiteral("x"), 1, QStringLiteral("a"), {}});
        during.installer->activate();
        during.installer->requestNeedsUserApproval(ours);
        during.properties({});
        QCOMPARE(during.installer->state(), State::needsApproval);

        // Uninstalling entries don't count.
        Rig masked;
        masked.installer->refresh();
        // Enabled, but also marked as uninstalling. The entry is left out, so the answer is
        // treated as an empty one; without the last flag it would give installed.
        masked.properties({{QStringLiteral("8"), true, false, true}});
        QCOMPARE(masked.installer->state(), State::notInstalled);
    }

    void busy_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("busy");
        // Each name has to match a branch in busy() exactly. One that matches none would leave the
        // Rig settled, and its row would fail.
        for (const char *cause :
             {"checking", "installing", "activation in flight", "properties in flight", "guiding", "camera check"})
            QTest::addRow("%s", cause) << QString::fromLatin1(cause) << true;
        QTest::addRow("settled") << QStringLiteral("settled") << false;
    }

    void busy()
    {
        QFETCH(QString, cause);
        QFETCH(bool, busy);
        Rig rig;
        // Settle first: installed with the camera seen.
        rig.installer->refresh();
        rig.properties({enabled(QStringLiteral("8"))});
        // Lets the camera check find the device and end; otherwise it would keep busy() true in
        // every row.
        rig.clock.advance(1.0);
        QVERIFY(!rig.installer->busy());
        if (cause == QLatin1String("checking")) {
            // A fresh installer is busy before anything is asked, because it starts in checking.
            Rig fresh;
            QVERIFY(fresh.installer->busy());
            return;
        }
        if (cause == QLatin1String("installing")) {
            rig.installer->activate();
            // Goes through failed first, so that the second activation shows installing rather
            // than starting from an installed camera.
            rig.installer->requestDidFail(ours, {QStringLiteral("x"), 1, QStringLiteral("a"), {}});
            rig.installer->activate();
            QCOMPARE(rig.installer->state(), State::installing);
        } else if (cause == QLatin1String("activation in flight")) {
            rig.installer->activate();
            // Moves the state on from installing while the activation stays unanswered, so the
            // request in flight is what counts.
            rig.installer->requestNeedsUserApproval(ours);
        } else if (cause == QLatin1String("properties in flight")) {
            rig.installer->refresh();
        } else if (cause == QLatin1String("guiding")) {
            rig.installer->openExtensionSettings();
            // Ends the activation but leaves the guide open, so neither the activation nor the
            // installing state accounts for busy().
            rig.installer->requestDidFail(ours, {QStringLiteral("x"), 1, QStringLiteral("a"), {}});
        } else if (cause == QLatin1String("camera check")) {
            // With the device gone, the check that follows the finished activation can't end
            // early.
            rig.camera = false;
            rig.installer->activate();
            rig.installer->requestDidFinish(ours, 0);
        }
        QCOMPARE(rig.installer->busy(), busy);
    }

    void revealAndHide()
    {
        Rig rig;
        rig.installer->revealApp();
        QCOMPARE(rig.revealed, 1);
        rig.installer->openExtensionSettings();
        // Closing the guide only hides the help. The poll goes on, so an approval given later is
        // still noticed.
        rig.installer->hideGuide();
        QVERIFY(!rig.installer->guiding());
        QVERIFY(rig.installer->polling());
    }
};

// Runs with a QCoreApplication, without a display, yet with the event loop that QTRY_COMPARE and
// processEvents() need.
QTEST_GUILESS_MAIN(TestExtensionInstaller)
#include "tst_extensioninstaller.moc"
