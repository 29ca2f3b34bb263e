// The menu commands as the menu bar and the tray read them: every title, key,
// divider and enabled state in order, following the states they show, and each
// action reaching what it drives.
#include "app/AppCommands.h"
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/AppUpdates.h"
#include "core/KestroIDs.h"
#include "pages/console/MainWindow.h"
#include "platform/base/Preferences.h"
#include "platform/sysext/SystemExtensionManager.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin is registered only when something refers to it, which these
// macros do for the QML modules.
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CorePlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CameraPlugin)

namespace {

// Counts the activation requests the installer submits.
class RecordingExtensions final : public SystemExtensionManager
{
public:
    // The request is counted and the delegate never called, so an activation asked for here stays
    // unanswered.
    void submitActivation(const QString &, SystemExtensionDelegate *) override { ++activations; }
    void submitProperties(const QString &, SystemExtensionDelegate *) override {}
    int activations = 0;
};

// The app as main() builds it, against the development backend, with its own
// updates made on a bundle in a temporary applications folder: in "Applications"
// the updater runs and a check may be asked for; elsewhere it doesn't.
struct Rig
{
    // The order of the members matters: they are destroyed from the last to the first, so the
    // commands go before the model, window and updater they were built on, and the clock, server
    // and folder outlast them all.
    QTemporaryDir data;
    ManualClock clock;
    FakeHttpServer server;
    DevBackend backend{server};
    AppServices services{AppServices::inMemory(data.path())};
    // Borrowed: the constructor hands the object itself to services and keeps this pointer for
    // reading the count.
    RecordingExtensions *extensions = nullptr;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<AppUpdates> updates;
    std::unique_ptr<AppCommands> commands;
    int quits = 0;

    explicit Rig(bool updaterRuns = false)
    {
        // The server listens before its URL is read for the two addresses in the preferences
        // below.
        server.listen();
        services.prefs = Preferences::inMemory(
            {{QStringLiteral("apiBase"), server.url(QStringLiteral("/")).toString()},
             {QStringLiteral("updateFeedURL"), server.url(QStringLiteral("/updates/feed.xml")).toString()}});
        services.clock = &clock;
        auto recording = std::make_unique<RecordingExtensions>();
        // The raw pointer is taken before the move, which leaves the local unique_ptr null.
        extensions = recording.get();
        services.extensions = std::move(recording);
        services.installerEnvironment.bundleVersion = [] { return std::optional<QString>(QStringLiteral("2")); };
        services.installerEnvironment.isInApplications = [] { return true; };
        services.installerEnvironment.cameraPresent = [] { return false; };
        model = std::make_unique<AppModel>(services);
        window = std::make_unique<MainWindow>(*services.prefs);
        window->setMeetings(model->meetings());

        // The parent folder's name is what differs between a rig whose updater runs and one whose
        // updater doesn't.
        const QString bundle = data.filePath(updaterRuns ? QStringLiteral("Applications/Quillo.app")
                                                         : QStringLiteral("Downloads/Quillo.app"));
        // The bundle has to exist before canonicalPath() is called on it below: for a missing path
        // that returns an empty string.
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
        info.open(QIODevice::WriteOnly);
        info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>" +
                   KestroIDs::bundleID().toUtf8() +
                   "</string><key>CFBundleVersion</key><string>8</string></dict></plist>\n");
        info.close();
        updates = std::make_unique<AppUpdates>(AppUpdates::Environment{
            QDir(bundle).canonicalPath(), data.path(), services.prefs.get(), services.network.get(), &clock, {}});
        commands = std::make_unique<AppCommands>(*model, *window, *updates);
        // Counts instead of quitting, so the test goes on after the command is triggered.
        commands->quit = [this] { ++quits; };
    }

    void signIn() { TestSupport::waitFor(model->account()->redeem(QStringLiteral("invite"))); }

    // Each command as "menu|title|key|on" or "menu|off", a divider as "menu|—".
    QStringList table() const
    {
        // A command without a key keeps its empty field, as in "Camera|Show Preview||on", so a row
        // that isn't a divider has four fields whatever the command.
        QStringList rows;
        for (const AppCommand *command : commands->commands()) {
            if (command->divider())
                rows.append(command->menu() + QStringLiteral("|—"));
            else
                rows.append(QStringList{command->menu(), command->title(), command->key(),
                                        command->enabled() ? QStringLiteral("on") : QStringLiteral("off")}
                                .join(QLatin1Char('|')));
        }
        return rows;
    }

    // Finds the command by its id and triggers it as a menu would. For an unknown id QVERIFY2
    // records a failure and returns from this helper before the null pointer is used; the calling
    // test itself runs on.
    void trigger(const char *id) const
    {
        AppCommand *command = commands->command(QString::fromLatin1(id));
        QVERIFY2(command, id);
        command->trigger();
    }
};

// The whole menu in order. The four flags change only the two enabled states and the two toggling
// titles: with listening true the row reads "Camera|Stop Listening|Ctrl+Shift+L|on", otherwise
// "Start Listening" with the same key.
QStringList expectedTable(bool canCheck, bool listening, bool cardsShown, bool signedIn)
{
    const auto on = [](bool enabled) { return enabled ? QStringLiteral("on") : QStringLiteral("off"); };
    return {
        QStringLiteral("Quillo|Check for Updates…||") + on(canCheck),
        QStringLiteral("Quillo|—"),
        QStringLiteral("Quillo|Settings…|Ctrl+,|on"),
        QStringLiteral("Quillo|—"),
        QStringLiteral("Quillo|Quit Quillo|Ctrl+Q|on"),
        QStringLiteral("File|New Meeting|Ctrl+N|on"),
        QStringLiteral("Camera|Show Quillo Window||on"),
        QStringLiteral("Camera|Show Preview||on"),
        QStringLiteral("Camera|—"),
        (listening ? QStringLiteral("Camera|Stop Listening") : QStringLiteral("Camera|Start Listening")) +
            QStringLiteral("|Ctrl+Shift+L|on"),
        (cardsShown ? QStringLiteral("Camera|Hide Cards") : QStringLiteral("Camera|Show Cards")) +
            QStringLiteral("|Ctrl+Shift+H|on"),
        QStringLiteral("Camera|—"),
        QStringLiteral("Camera|Reinstall Camera Extension||on"),
        QStringLiteral("Camera|Check for Card Updates||on"),
        QStringLiteral("Camera|—"),
        QStringLiteral("Camera|Sign Out||") + on(signedIn),
    };
}

} // namespace

// Each test function, and each data row of the first, builds its own Rig, so no sign-in, listening
// or hidden cards carry over to the next.
class TestAppCommands : public QObject
{
    Q_OBJECT

private slots:
    // The state column picks the steps the test takes; the other four are what expectedTable() is
    // given once they are done.
    void theTableFollowsTheStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("canCheck");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("cardsShown");
        QTest::addColumn<bool>("signedIn");
        QTest::addRow("at launch, signed out") << "launch" << false << false << true << false;
        QTest::addRow("signed in") << "signedIn" << false << false << true << true;
        QTest::addRow("redeeming an invite") << "redeeming" << false << false << true << false;
        QTest::addRow("listening") << "listening" << false << true << true << true;
        QTest::addRow("listening stopped") << "stopped" << false << false << true << true;
        QTest::addRow("cards hidden") << "cardsHidden" << false << false << false << false;
        QTest::addRow("updates can be checked") << "canCheck" << true << false << true << false;
    }

    void theTableFollowsTheStates()
    {
        QFETCH(QString, state);
        QFETCH(bool, canCheck);
        QFETCH(bool, listening);
        QFETCH(bool, cardsShown);
        QFETCH(bool, signedIn);
        // Where the bundle lies is settled when the rig is built, so the updater's row has to be
        // known here and takes no step later.
        Rig rig(state == QLatin1String("canCheck"));
        // Keeps the unfinished sign-in, so that the table can be read in the middle of it.
        std::optional<QCoro::Task<>> redeeming;
        if (state == QLatin1String("signedIn")) {
            rig.signIn();
        } else if (state == QLatin1String("redeeming")) {
            // The delayed answer holds the account in Redeeming while the table is compared; Sign
            // Out must still be off then.
            rig.server.enqueue("POST", QStringLiteral("/v1/device"),
                               HttpResponse::json(200, {{QStringLiteral("token"), QStringLiteral("late")}}).after(500));
            redeeming = rig.model->account()->redeem(QStringLiteral("invite"));
            QTRY_COMPARE(rig.model->account()->state(), Account::State::Redeeming);
        } else if (state == QLatin1String("listening") || state == QLatin1String("stopped")) {
            rig.signIn();
            rig.trigger("listening");
            // The same command starts and stops listening, so the microphone has to be on before a
            // second trigger can mean stop.
            QTRY_VERIFY(rig.model->mic()->isOn());
            if (state == QLatin1String("stopped")) {
                rig.trigger("listening");
                QTRY_VERIFY(!rig.model->mic()->isOn());
            }
        } else if (state == QLatin1String("cardsHidden")) {
            rig.trigger("cards");
        }
        QCOMPARE(rig.table(), expectedTable(canCheck, listening, cardsShown, signedIn));
        // The late answer is awaited while the rig still exists, and it must turn Sign Out on.
        if (redeeming) {
            TestSupport::waitFor(std::move(*redeeming));
            QVERIFY(rig.commands->command(QStringLiteral("signOut"))->enabled());
        }
    }

    void aDisabledCommandDoesNothing()
    {
        Rig rig;
        rig.trigger("signOut");
        QCOMPARE(rig.model->account()->state(), Account::State::SignedOut);
        rig.trigger("checkForUpdates");
        // Gives a request sent by mistake time to reach the server; a count read at once could
        // miss it.
        QTest::qWait(100);
        QCOMPARE(rig.server.count(QStringLiteral("/updates/feed.xml")), 0);
    }

    void theTitlesAnnounceTheirChanges()
    {
        Rig rig;
        AppCommand *cards = rig.commands->command(QStringLiteral("cards"));
        QSignalSpy changes(cards, &AppCommand::changed);
        // The state is changed on the compositor, not through the command, so the command has to
        // notice it by itself.
        rig.model->compositor()->setShowsCards(false);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(cards->title(), QStringLiteral("Show Cards"));
        AppCommand *signOut = rig.commands->command(QStringLiteral("signOut"));
        QSignalSpy signOutChanges(signOut, &AppCommand::changed);
        rig.signIn();
        QVERIFY(signOut->enabled());
        // One change for the whole sign-in: Sign Out is off both when signed out and while
        // redeeming, and turns on only at the end.
        QCOMPARE(signOutChanges.size(), 1);
    }

    void eachActionReachesWhatItDrives()
    {
        // The updater has to run and the account be signed in, since Check for Updates and Sign
        // Out do nothing while disabled.
        Rig rig(true);
        rig.signIn();
        // Setup is done once the installer reports the camera installed; here the
        // in-memory installer can't, so the window's pages are driven directly.
        QQuickWindow shown;
        // The main window shows this plain window, whose visibility the test can read directly.
        rig.window->makeWindow = [&shown] { return &shown; };

        rig.trigger("settings");
        QCOMPARE(rig.window->navigation()->pageText(), QStringLiteral("settings"));
        QVERIFY(shown.isVisible());

        // Hidden first, so that showing it is seen to be the command's work; the page must still
        // be settings afterwards.
        shown.hide();
        rig.trigger("showWindow");
        QVERIFY(shown.isVisible());
        QCOMPARE(rig.window->navigation()->pageText(), QStringLiteral("settings"));

        rig.trigger("newMeeting");
        QVERIFY(shown.isVisible());

        // The preview window tells the root object it is open once start() has wired it.
        rig.trigger("showPreview");
        // The window may not exist yet, so the pointer is tested before its visibility on every
        // try.
        QTRY_VERIFY(rig.model->previewWindow()->window() && rig.model->previewWindow()->window()->isVisible());

        rig.trigger("listening");
        QTRY_VERIFY(rig.model->mic()->isOn());

        rig.trigger("cards");
        QVERIFY(!rig.model->compositor()->showsCards());

        rig.trigger("reinstallCamera");
        QCOMPARE(rig.extensions->activations, 1);

        rig.trigger("cardUpdates");
        QTRY_VERIFY(rig.server.count(QStringLiteral("/bundles/stable.json")) >= 1);

        // Counted beforehand because the running updater may already have fetched the feed; only a
        // further request proves the command.
        const int feeds = rig.server.count(QStringLiteral("/updates/feed.xml"));
        rig.trigger("checkForUpdates");
        QTRY_VERIFY(rig.server.count(QStringLiteral("/updates/feed.xml")) > feeds);

        rig.trigger("quit");
        QCOMPARE(rig.quits, 1);

        // Comes after the other commands, which are tried while signed in.
        rig.trigger("signOut");
        QCOMPARE(rig.model->account()->state(), Account::State::SignedOut);
    }
};

// Makes the application object that the windows above need before any test runs.
QTEST_MAIN(TestAppCommands)
#include "tst_appcommands.moc"
