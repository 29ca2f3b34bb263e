// The installer in the root object: made second, refreshed at start and at a
// call's end, its replacement held while the camera is watched or a call is on,
// and the go-live rule.
#include "SetupAppRig.h"

#include "app/AppModel.h"
#include "app/AppOnboardingFacts.h"
#include "app/AppServices.h"
#include "platform/base/Preferences.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using State = ExtensionInstaller::State;

SystemExtensionProperties enabled(const QString &version)
{
    return {version, true, false, false};
}

} // namespace

class TestSetupAppModel : public QObject
{
    Q_OBJECT

private slots:
    void goLive_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("carriesCamera");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("mayGoLive");
        QTest::addRow("installed") << true << true << QStringLiteral("enabled") << true;
        QTest::addRow("no camera in the app") << true << false << QString() << true;
        QTest::addRow("signed out") << false << true << QStringLiteral("enabled") << false;
        QTest::addRow("not installed") << true << true << QStringLiteral("none") << false;
        QTest::addRow("awaiting the loopback module") << true << true << QStringLiteral("awaiting") << true;
        QTest::addRow("still checking") << true << true << QString() << false;
    }

    void goLive()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, carriesCamera);
        QFETCH(QString, answer);
        QFETCH(bool, mayGoLive);
        Rig rig(carriesCamera ? std::optional<QString>(QStringLiteral("8")) : std::nullopt);
        QVERIFY(rig.model->cameraAllowed());
        QVERIFY(rig.model->microphoneAllowed());
        if (signedIn)
            rig.signIn();
        rig.installer().refresh();
        if (answer == QLatin1String("enabled"))
            rig.answer({enabled(QStringLiteral("8"))});
        else if (answer == QLatin1String("none"))
            rig.answer({});
        else if (answer == QLatin1String("awaiting"))
            rig.answer({{QStringLiteral("8"), false, true, false}});
        QCOMPARE(rig.model->mayGoLive(), mayGoLive);
        // Setup is finished by the same rule.
        QCOMPARE(!Onboarding::firstUnfinishedStep(AppOnboardingFacts(*rig.model)).has_value(), mayGoLive);
    }

    void startRefreshesOnce()
    {
        Rig rig;
        QCOMPARE(rig.installer().state(), State::checking);
        QCOMPARE(rig.manager->properties, 0);
        rig.model->start();
        QCOMPARE(rig.manager->properties, 1);
        rig.model->start();
        QCOMPARE(rig.manager->properties, 1);
    }

    void mayReplace_data()
    {
        QTest::addColumn<std::optional<bool>>("watching");
        QTest::addColumn<bool>("may");
        QTest::addRow("not watched") << std::optional<bool>(false) << true;
        QTest::addRow("watched") << std::optional<bool>(true) << false;
        // No answer yet counts as a call.
        QTest::addRow("unknown") << std::optional<bool>() << false;
    }

    // The older camera waits while a call app watches it or a call is on, and
    // goes at the refresh when the call ends.
    void mayReplace()
    {
        QFETCH(std::optional<bool>, watching);
        QFETCH(bool, may);
        Rig rig(QStringLiteral("8"), watching);
        rig.model->start();
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->compositor()->inUseKnown(); }));
        rig.model->checkCall();
        rig.answer({enabled(QStringLiteral("7"))});
        QCOMPARE(rig.manager->activations, may ? 1 : 0);
        QCOMPARE(rig.installer().state(), may ? State::installing : State::installed);
    }

    void oneRefreshPerCallEnd()
    {
        Rig rig(QStringLiteral("8"), true);
        rig.model->start();
        rig.answer({enabled(QStringLiteral("8"))});
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->compositor()->inUseKnown(); }));
        rig.model->checkCall();
        // No longer watched: the call lasts 120 s after the camera was last seen watched.
        rig.sink->watching = false;
        QVERIFY(TestSupport::waitUntil([&] {
            rig.clock.advance(0.25);
            return rig.model->compositor()->inUse() == std::optional<bool>(false);
        }));
        const int before = rig.manager->properties;
        rig.model->checkCall();
        QCOMPARE(rig.manager->properties, before);
        // The 2 s call check notices the end by itself, once.
        rig.clock.advance(125.0);
        QCOMPARE(rig.manager->properties, before + 1);
        rig.clock.advance(10.0);
        rig.model->checkCall();
        QCOMPARE(rig.manager->properties, before + 1);
    }

    // "Reinstall Camera Extension" submits a new activation.
    void menuActivates()
    {
        Rig rig;
        rig.model->installer()->activate();
        QCOMPARE(rig.manager->activations, 1);
        QCOMPARE(rig.installer().state(), State::installing);
    }

    // The installer's notices reach the root object later, never inside the installer's own.
    void republished()
    {
        Rig rig;
        QSignalSpy changed(rig.model.get(), &AppModel::changed);
        rig.installer().refresh();
        rig.answer({});
        QCOMPARE(changed.count(), 0);
        QTRY_COMPARE(changed.count(), 1);
        rig.model->requestAccess(AppModel::MediaType::microphone);
        QCOMPARE(changed.count(), 1);
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(rig.model->isCapturing());
    }

    // The approval brings the main window forward once.
    void approvalShowsTheWindow()
    {
        Rig rig;
        QSignalSpy shown(rig.model.get(), &AppModel::mainWindowRequested);
        rig.installer().openExtensionSettings();
        rig.answer({enabled(QStringLiteral("8"))});
        QTRY_COMPARE(shown.count(), 1);
    }
};

QTEST_MAIN(TestSetupAppModel)
#include "tst_setup_appmodel.moc"
