// The onboarding model with facts held in plain fields and in-memory preferences.
#include "platform/base/Preferences.h"
#include "setup/Onboarding.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using Step = Onboarding::Step;
using Installer = ExtensionInstaller::State;

// Answers the model's questions from fields a test may change while the model lives, because the
// model asks again on each decision. The defaults describe a machine with nothing left to do, so a
// test only sets what is lacking.
struct Facts final : OnboardingFacts
{
    Installer installer = Installer::installed;
    bool signedInNow = true;
    bool settling = false;
    bool camera = true;
    bool microphone = true;
    Installer installerState() const override { return installer; }
    bool signedIn() const override { return signedInNow; }
    bool accountSettling() const override { return settling; }
    bool cameraAllowed() const override { return camera; }
    bool microphoneAllowed() const override { return microphone; }
};

// Built from the keys Preferences itself uses, so that the seeded maps and the checks can't drift
// from what the model reads and writes.
const QString stepKey = QString::fromLatin1(Preferences::Key::onboardingStep);
const QString doneKey = QString::fromLatin1(Preferences::Key::onboardingDone);

} // namespace

// Each test builds its own preferences, facts and model, in that order, because the model is
// handed references to the other two. Nothing is shared between tests, so there is no init() or
// cleanup().
class TestOnboarding : public QObject
{
    Q_OBJECT

private slots:
    // The raw values are what is stored between starts. Parsing is exact: a different case or a
    // trailing blank gives no step. The progress list leaves out move, which only comes up when
    // the app lies in the wrong place.
    void rawValues()
    {
        QCOMPARE(Onboarding::rawValue(Step::tryIt), QStringLiteral("tryIt"));
        QCOMPARE(Onboarding::parse(QStringLiteral("permissions")), Step::permissions);
        QCOMPARE(Onboarding::parse(QStringLiteral("TryIt")), std::nullopt);
        QCOMPARE(Onboarding::parse(QStringLiteral("move ")), std::nullopt);
        QCOMPARE(Onboarding::progress(), (QList<Step>{Step::welcome, Step::permissions, Step::tryIt, Step::tools}));
    }

    void building_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<Installer>("installer");
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QVariant>("storedDone");
        // An invalid variant means the key must be absent afterwards, which is not the same as a
        // stored false.
        const QVariant missing;
        QTest::addRow("fresh, everything ready")
            << QVariantMap{} << true << true << Installer::installed << Step::welcome << true << QVariant(true);
        // The shortcut looks at the account and the camera but not at the installer, so a wrong
        // location or a missing extension still ends in done.
        QTest::addRow("shortcut ignores the location")
            << QVariantMap{} << true << true << Installer::wrongLocation << Step::welcome << true << QVariant(true);
        QTest::addRow("shortcut ignores the extension")
            << QVariantMap{} << true << true << Installer::notInstalled << Step::welcome << true << QVariant(true);
        QTest::addRow("fresh, signed out")
            << QVariantMap{} << false << true << Installer::installed << Step::welcome << false << missing;
        QTest::addRow("fresh, camera missing")
            << QVariantMap{} << true << false << Installer::installed << Step::welcome << false << missing;
        // A valid stored step means the sequence was begun before, so it is taken up there even
        // though everything is ready.
        QTest::addRow("stored step turns the shortcut off")
            << QVariantMap{{stepKey, QStringLiteral("tryIt")}} << true << true << Installer::installed << Step::tryIt
            << false << missing;
        // "TRYIT" doesn't parse, so it counts as no stored step: the model starts at welcome and
        // the shortcut applies.
        QTest::addRow("unknown stored step") << QVariantMap{{stepKey, QStringLiteral("TRYIT")}} << true << true
                                             << Installer::installed << Step::welcome << true << QVariant(true);
        QTest::addRow("unknown stored step, signed out") << QVariantMap{{stepKey, QStringLiteral("tryit")}} << false << true
                                                         << Installer::installed << Step::welcome << false << missing;
        // A stored done stands whatever the facts say; here the account, the camera and the
        // installer are all lacking.
        QTest::addRow("finished") << QVariantMap{{stepKey, QStringLiteral("tools")}, {doneKey, true}} << false << false
                                  << Installer::failed << Step::tools << true << QVariant(true);
    }

    void building()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(bool, signedIn);
        QFETCH(bool, camera);
        QFETCH(Installer, installer);
        QFETCH(Step, step);
        QFETCH(bool, done);
        QFETCH(QVariant, storedDone);
        auto prefs = Preferences::inMemory(stored);
        Facts facts;
        facts.signedInNow = signedIn;
        facts.camera = camera;
        facts.installer = installer;
        // The constructor reads the preferences and decides on the shortcut, so the facts have to
        // be complete before this line.
        Onboarding onboarding(*prefs, facts);
        QCOMPARE(onboarding.step(), step);
        QCOMPARE(onboarding.done(), done);
        QVERIFY(!onboarding.resuming());
        // Turns the row's variant into what boolean() returns: a value, or nothing for an absent
        // key.
        QCOMPARE(prefs->boolean(doneKey), storedDone.isValid() ? std::optional<bool>(storedDone.toBool()) : std::nullopt);
        // The shortcut writes no step.
        QCOMPARE(prefs->string(stepKey), stored.contains(stepKey) ? prefs->string(stepKey) : std::nullopt);
    }

    void theShortcutWaitsForTheAccount_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("camera");
        // Either empty or "go", which makes the test choose a step while the account is still
        // settling.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("done");
        QTest::addRow("a stored token") << QVariantMap{} << true << true << QString() << true;
        QTest::addRow("no token") << QVariantMap{} << false << true << QString() << false;
        QTest::addRow("camera missing") << QVariantMap{} << true << false << QString() << false;
        // Everything turns out ready, yet done stays false: a step taken by hand gives up the
        // shortcut.
        QTest::addRow("a step taken meanwhile") << QVariantMap{} << true << true << QStringLiteral("go") << false;
        QTest::addRow("an unknown stored step")
            << QVariantMap{{stepKey, QStringLiteral("Tools")}} << true << true << QString() << true;
        // Even the stored name of the first step counts as a sequence already begun.
        QTest::addRow("a valid stored step")
            << QVariantMap{{stepKey, QStringLiteral("welcome")}} << true << true << QString() << false;
    }

    // The secret store answers after the onboarding is made: the first-start
    // shortcut is decided on the account's answer, not on its "signing in".
    void theShortcutWaitsForTheAccount()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(bool, signedIn);
        QFETCH(bool, camera);
        QFETCH(QString, meanwhile);
        QFETCH(bool, done);
        auto prefs = Preferences::inMemory(stored);
        Facts facts;
        // While the account settles, signedIn() is false but is no answer yet; the constructor has
        // to leave the decision open and write nothing.
        facts.settling = true;
        facts.signedInNow = false;
        facts.camera = camera;
        Onboarding onboarding(*prefs, facts);
        QSignalSpy doneChanges(&onboarding, &Onboarding::doneChanged);
        QVERIFY(!onboarding.done());
        QVERIFY(!prefs->contains(doneKey));
        if (meanwhile == QLatin1String("go"))
            onboarding.go(Step::welcome);

        // A notice while the read is still under way decides nothing.
        onboarding.accountSettled();
        QVERIFY(!onboarding.done());

        facts.settling = false;
        facts.signedInNow = signedIn;
        onboarding.accountSettled();
        QCOMPARE(onboarding.done(), done);
        // The change is announced once when the shortcut applies and not at all otherwise.
        QCOMPARE(doneChanges.count(), done ? 1 : 0);
        QCOMPARE(prefs->boolean(doneKey), done ? std::optional(true) : std::nullopt);
        QVERIFY(!onboarding.resuming());
        // Nothing may stay pending whichever way it went, or a later notice could still finish the
        // sequence.
        QVERIFY(!onboarding.shortcutPending());

        // Decided once: a sign-in later is no first start.
        if (!done) {
            // Now both facts the shortcut asks for are true, so only the earlier decision can keep
            // done false.
            facts.signedInNow = true;
            facts.camera = true;
            onboarding.accountSettled();
            QVERIFY(!onboarding.done());
        }
    }

    // The rows fix the order of precedence: the location comes first, then the account, then
    // camera, microphone and installer together as permissions. Signed out in the wrong place
    // therefore gives move, not welcome.
    void firstUnfinished_data()
    {
        QTest::addColumn<Installer>("installer");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<std::optional<Step>>("first");
        const std::optional<Step> none;
        QTest::addRow("all done") << Installer::installed << true << true << true << none;
        // This state and needsApproval count as done, since the sequence has no step of its own
        // left for them.
        QTest::addRow("unavailable counts as done") << Installer::unavailable << true << true << true << none;
        QTest::addRow("awaiting the loopback module") << Installer::needsApproval << true << true << true << none;
        QTest::addRow("location wins, camera missing")
            << Installer::wrongLocation << true << false << true << std::optional(Step::move);
        QTest::addRow("location wins, signed out")
            << Installer::wrongLocation << false << true << true << std::optional(Step::move);
        QTest::addRow("signed out") << Installer::installed << false << true << true << std::optional(Step::welcome);
        QTest::addRow("camera missing") << Installer::installed << true << false << true
                                        << std::optional(Step::permissions);
        QTest::addRow("microphone missing")
            << Installer::installed << true << true << false << std::optional(Step::permissions);
        // The state's number goes into the row name, so a failing row tells which state it was.
        for (Installer state : {Installer::failed, Installer::checking, Installer::notInstalled, Installer::installing,
                                Installer::needsRestart})
            QTest::addRow("installer %d", int(state)) << state << true << true << true << std::optional(Step::permissions);
    }

    void firstUnfinished()
    {
        QFETCH(Installer, installer);
        QFETCH(bool, signedIn);
        QFETCH(bool, camera);
        QFETCH(bool, microphone);
        QFETCH(std::optional<Step>, first);
        Facts facts;
        facts.installer = installer;
        facts.signedInNow = signedIn;
        facts.camera = camera;
        facts.microphone = microphone;
        // A static function of the facts alone: no model and no preferences are needed.
        QCOMPARE(Onboarding::firstUnfinishedStep(facts), first);
    }

    void forwardAndBack()
    {
        auto prefs = Preferences::inMemory();
        Facts facts;
        facts.signedInNow = false;
        // Stays at the wrong location throughout, to show that moving by hand doesn't consult it.
        facts.installer = Installer::wrongLocation;
        Onboarding onboarding(*prefs, facts);
        onboarding.go(Step::move);
        // Forward from move doesn't look at the location.
        onboarding.next();
        QCOMPARE(onboarding.step(), Step::welcome);
        // Welcome is the first step as far as going back is concerned; back() doesn't lead to
        // move.
        onboarding.back();
        QCOMPARE(onboarding.step(), Step::welcome);
        QCOMPARE(prefs->string(stepKey), QStringLiteral("welcome"));
        const QList<Step> forward{Step::permissions, Step::tryIt, Step::tools};
        // The account is signed out all along, yet next() leaves welcome: outside a resumed
        // sequence the model doesn't check the facts. Each step is stored as it is reached, so
        // that a restart can take it up.
        for (Step step : forward) {
            onboarding.next();
            QCOMPARE(onboarding.step(), step);
            QCOMPARE(prefs->string(stepKey), Onboarding::rawValue(step));
        }
        // Back from tools to tryIt, forward to tools again, and only the next() on tools finishes.
        // The step stays at tools then, as there is nothing after it.
        onboarding.back();
        QCOMPARE(onboarding.step(), Step::tryIt);
        onboarding.next();
        QVERIFY(!onboarding.done());
        onboarding.next();
        QVERIFY(onboarding.done());
        QCOMPARE(onboarding.step(), Step::tools);
        QCOMPARE(prefs->boolean(doneKey), true);
        // Back on move writes nothing.
        prefs->remove(stepKey);
        onboarding.go(Step::move);
        // Removed again after go(), so that a key found below could only have been written by
        // back().
        prefs->remove(stepKey);
        onboarding.back();
        QCOMPARE(onboarding.step(), Step::move);
        QVERIFY(!prefs->contains(stepKey));
    }

    // Walks one model through several reopenings in a row; each part starts from the state the
    // part before it left.
    void resume()
    {
        auto prefs = Preferences::inMemory({{stepKey, QStringLiteral("tools")}, {doneKey, true}});
        Facts facts;
        Onboarding onboarding(*prefs, facts);
        // Nothing unfinished: nothing changes.
        onboarding.resume();
        QVERIFY(onboarding.done());
        QVERIFY(!onboarding.resuming());
        QCOMPARE(onboarding.step(), Step::tools);

        // Signed out after finishing: welcome, and after signing in, permissions when something lacks.
        facts.signedInNow = false;
        // Both the account and the extension are lacking now. The account comes first, so resume()
        // opens welcome.
        facts.installer = Installer::notInstalled;
        onboarding.resume();
        QVERIFY(!onboarding.done());
        QVERIFY(onboarding.resuming());
        QCOMPARE(onboarding.step(), Step::welcome);
        // Reopening changes done() in memory only. The stored value stays true, which the relaunch
        // at the end depends on.
        QCOMPARE(prefs->boolean(doneKey), true);
        facts.signedInNow = true;
        // While resuming, next() goes to the first step still unfinished, not to the following
        // one: with the extension missing that is permissions.
        onboarding.next();
        QCOMPARE(onboarding.step(), Step::permissions);
        // Going on from a step that is still the first unfinished one finishes.
        onboarding.next();
        // The extension is still missing, so the first unfinished step is the one being left.
        // Finishing here keeps next() from returning to the same page for ever.
        QVERIFY(onboarding.done());
        QVERIFY(!onboarding.resuming());
        QCOMPARE(onboarding.step(), Step::permissions);

        // Nothing left after signing in: finished at once.
        facts.signedInNow = false;
        facts.installer = Installer::installed;
        onboarding.resume();
        facts.signedInNow = true;
        onboarding.next();
        QVERIFY(onboarding.done());
        QCOMPARE(onboarding.step(), Step::welcome);

        // The location wins even when signed out.
        facts.signedInNow = false;
        facts.installer = Installer::wrongLocation;
        onboarding.resume();
        QCOMPARE(onboarding.step(), Step::move);

        // Quitting during a reopened sequence: the next start shows the console.
        Onboarding relaunched(*prefs, facts);
        QVERIFY(relaunched.done());
        QCOMPARE(relaunched.step(), Step::move);
    }

    // Only a wrong location or a settled answer on the move page changes the step. Leaving move
    // goes to the first unfinished step: signed out gives welcome, a missing extension gives
    // permissions.
    void followInstaller_data()
    {
        QTest::addColumn<Step>("before");
        QTest::addColumn<Installer>("installer");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<Step>("after");
        QTest::addRow("sent to move") << Step::permissions << Installer::wrongLocation << true << Step::move;
        // Checking is no answer yet, so the page must not give way to it.
        QTest::addRow("move waits while checking") << Step::move << Installer::checking << true << Step::move;
        QTest::addRow("moved, signed out") << Step::move << Installer::notInstalled << false << Step::welcome;
        QTest::addRow("moved, extension missing") << Step::move << Installer::notInstalled << true << Step::permissions;
        // There is no unfinished step to go to here, so welcome is the fallback.
        QTest::addRow("moved, nothing left") << Step::move << Installer::installed << true << Step::welcome;
        QTest::addRow("other steps stay") << Step::tryIt << Installer::installed << true << Step::tryIt;
    }

    // The move page gives way once the app lies in the applications folder.
    void followInstaller()
    {
        QFETCH(Step, before);
        QFETCH(Installer, installer);
        QFETCH(bool, signedIn);
        QFETCH(Step, after);
        // The stored step puts the model where the row wants it and also turns the first-start
        // shortcut off, which would otherwise finish the sequence in the rows where everything is
        // ready.
        auto prefs = Preferences::inMemory({{stepKey, Onboarding::rawValue(before)}});
        Facts facts;
        facts.installer = installer;
        facts.signedInNow = signedIn;
        Onboarding onboarding(*prefs, facts);
        onboarding.followInstaller();
        QCOMPARE(onboarding.step(), after);
        // The new step has to be stored too, or a restart would come back to the page that was
        // left.
        QCOMPARE(prefs->string(stepKey), Onboarding::rawValue(after));
    }
};

// The model needs no window or screen, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestOnboarding)
#include "tst_onboarding.moc"
