// The console's rules without QML: which page shows, the one inline rename of the
// window, the setup alert and the reactions, and the sidebar's list, clicks,
// connectors row and delete, all on a real meeting controller.
#include "ConsoleFixture.h"
#include "meetings/MeetingInfo.h"
#include "pages/console/ConsoleView.h"
#include "pages/console/MainWindow.h"
#include "pages/console/MeetingRename.h"
#include "pages/console/MeetingSidebarModel.h"
#include "core/Keychain.h"
#include "platform/base/Preferences.h"
#include "platform/keychain/SecretStore.h"
#include "platform/base/NextSignal.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <time.h>

namespace {

// A secret store that answers a read only when the test lets it, as the system's
// answers over D-Bus a moment after the account asked.
class HeldSecretStore final : public QObject, public SecretStore
{
    Q_OBJECT

public:
    bool holdsToken = false;

    QCoro::Task<ReadResult> read(QString, QString) override
    {
        co_await Signals::next(this, &HeldSecretStore::released);
        if (holdsToken)
            co_return ReadResult{{}, QByteArrayLiteral("stored-token")};
        co_return ReadResult{{Status::NotFound}, {}};
    }
    QCoro::Task<Status> write(QString, QString, QByteArray) override { co_return Status{}; }
    QCoro::Task<Status> remove(QString, QString) override { co_return Status{}; }

signals:
    void released();
};

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The sidebar's rows as one line each: "label On camera", "meeting Standup live".
QStringList rowLines(const MeetingSidebarModel &model)
{
    QStringList lines;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex at = model.index(i);
        const QString kind = at.data(MeetingSidebarModel::KindRole).toString();
        if (kind == QLatin1String("label"))
            lines << QStringLiteral("label ") + at.data(MeetingSidebarModel::TextRole).toString();
        else
            lines << QStringLiteral("meeting ") + at.data(MeetingSidebarModel::NameRole).toString() +
                         (at.data(MeetingSidebarModel::LiveRole).toBool() ? QStringLiteral(" live") : QString());
    }
    return lines;
}

// The console as MainView builds it, already on screen.
struct Console
{
    ConsoleFixture fixture;
    ConsoleNavigation navigation;
    ConsoleView view;
    MeetingSidebarModel sidebar;

    explicit Console(const QList<Meeting> &stored = {}, std::optional<QUuid> live = std::nullopt, bool onboardingDone = true)
        : fixture(stored, live)
    {
        view.setWindow(nullptr);
        view.setMeetings(fixture.meetings.get());
        view.setNavigation(&navigation);
        view.setOnboardingDone(onboardingDone);
        view.componentComplete();
        sidebar.setClock(fixture.clock);
        sidebar.setConsole(&view);
    }

    MeetingController &meetings() const { return *fixture.meetings; }
};

const Meeting older = record(QStringLiteral("Budget review"), 1749990000);
const Meeting newer = record(QStringLiteral("Standup"), 1749995000);
const Meeting newest = record(QStringLiteral("Design sync"), 1749999000);

// Enough transcript that folding all of it for a search takes a second or more.
constexpr int kLongMeetings = 120;
constexpr int kLongLines = 1000;

} // namespace

class TestConsoleView : public QObject
{
    Q_OBJECT

private slots:
    void shownPageFallsBack_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("withLive");
        QTest::addColumn<QString>("shown");
        const QString gone = idText(QUuid::createUuid());
        QTest::addRow("nothing chosen, none live: the newest") << QString() << false << idText(newest.id);
        QTest::addRow("nothing chosen: the live one") << QString() << true << idText(older.id);
        QTest::addRow("a deleted meeting: the live one") << gone << true << idText(older.id);
        QTest::addRow("a deleted meeting: the newest") << gone << false << idText(newest.id);
        QTest::addRow("a listed meeting stays") << idText(newer.id) << true << idText(newer.id);
        QTest::addRow("connectors") << QStringLiteral("connectors") << true << QStringLiteral("connectors");
        QTest::addRow("settings") << QStringLiteral("settings") << false << QStringLiteral("settings");
    }

    void shownPageFallsBack()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, withLive);
        QFETCH(QString, shown);
        Console console({older, newer, newest}, withLive ? std::optional(older.id) : std::nullopt);
        console.navigation.setPageText(chosen);
        QCOMPARE(console.view.shownPageText(), shown);
        // The choice itself is never rewritten by the fallback.
        QCOMPARE(console.navigation.pageText(), ConsolePage::text(ConsolePage::fromText(chosen)));
    }

    void noMeetingsShowsNoPage()
    {
        Console console;
        QCOMPARE(console.view.shownPage(), std::nullopt);
        QCOMPARE(console.sidebar.emptyLine(), QStringLiteral("No meetings yet"));
        console.sidebar.setQuery(QStringLiteral("anything"));
        QCOMPARE(console.sidebar.emptyLine(), QStringLiteral("No meetings yet"));
        QCOMPARE(console.sidebar.rowCount(), 0);
    }

    // The console is made while the store reads: a list read by then is shown from
    // the start, without the page for no meetings first.
    void aListAlreadyReadIsShownFromTheStart()
    {
        ReadingStore *store = nullptr;
        ConsoleFixture fixture({older, newest}, store);
        store->read(); // the notice is not delivered yet
        QSignalSpy changed(fixture.meetings.get(), &MeetingController::meetingsChanged);
        ConsoleNavigation navigation;
        ConsoleView view;
        view.setWindow(nullptr);
        view.setMeetings(fixture.meetings.get());
        view.setNavigation(&navigation);
        QCOMPARE(view.shownPage(), ConsolePage::meeting(newest.id));
        MeetingSidebarModel sidebar;
        sidebar.setClock(fixture.clock);
        sidebar.setConsole(&view);
        QCOMPARE(rowLines(sidebar), (QStringList{QStringLiteral("label Earlier"), QStringLiteral("meeting Design sync"),
                                                 QStringLiteral("meeting Budget review")}));
        // The notice, when it comes, changes nothing.
        store->notify();
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(view.shownPage(), ConsolePage::meeting(newest.id));
    }

    // Before the store has read its list, "no meetings" would be a guess: neither
    // the page nor the sidebar tells it until the list is in.
    void nothingIsToldBeforeTheStoreHasRead_data()
    {
        QTest::addColumn<bool>("withMeeting");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("emptyLine");
        QTest::addRow("none stored") << false << QString() << QStringLiteral("No meetings yet");
        QTest::addRow("one stored") << true << idText(older.id) << QString();
    }

    void nothingIsToldBeforeTheStoreHasRead()
    {
        QFETCH(bool, withMeeting);
        QFETCH(QString, shown);
        QFETCH(QString, emptyLine);
        ReadingStore *store = nullptr;
        ConsoleFixture fixture(withMeeting ? QList<Meeting>{older} : QList<Meeting>{}, store);
        ConsoleNavigation navigation;
        ConsoleView view;
        view.setWindow(nullptr);
        view.setMeetings(fixture.meetings.get());
        view.setNavigation(&navigation);
        MeetingSidebarModel sidebar;
        sidebar.setClock(fixture.clock);
        sidebar.setConsole(&view);
        QCOMPARE(view.shownPage(), std::nullopt);
        QCOMPARE(sidebar.rowCount(), 0);
        QCOMPARE(sidebar.emptyLine(), QString());

        store->read();
        store->notify();
        QTRY_VERIFY(fixture.meetings->isLoaded());
        QCOMPARE(view.shownPageText(), shown);
        QCOMPARE(sidebar.emptyLine(), emptyLine);
    }

    void aDeletedChoiceFallsBackWithoutChangingThePage()
    {
        Console console({older, newer, newest});
        console.view.openPage(ConsolePage::meeting(newer.id));
        console.meetings().deleteMeeting(newer.id);
        QCOMPARE(console.view.shownPage(), ConsolePage::meeting(newest.id));
        QCOMPARE(console.navigation.page(), ConsolePage::meeting(newer.id));
    }

    void setupMessage_data()
    {
        QTest::addColumn<Account::State>("state");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("message");
        const QString signIn = QStringLiteral("Sign in with your invite code, then start the meeting again.");
        const QString turnOn = QStringLiteral(
            "Turn on the Quillo camera in Quillo’s setup, so Zoom, Meet and Teams can use it.");
        const QString access = QStringLiteral(
            "Quillo needs camera and microphone access before a meeting can go on camera.");
        QTest::addRow("signed out") << Account::State::SignedOut << true << true << signIn;
        QTest::addRow("redeeming") << Account::State::Redeeming << false << false << signIn;
        QTest::addRow("failed") << Account::State::Failed << true << true << signIn;
        QTest::addRow("signed in, both allowed") << Account::State::SignedIn << true << true << turnOn;
        QTest::addRow("signed in, no microphone") << Account::State::SignedIn << true << false << access;
        QTest::addRow("signed in, no camera") << Account::State::SignedIn << false << true << access;
    }

    void setupMessage()
    {
        QFETCH(Account::State, state);
        QFETCH(bool, camera);
        QFETCH(bool, microphone);
        QFETCH(QString, message);
        QCOMPARE(ConsoleView::setupMessage(state, camera, microphone), message);
    }

    void aMeetingGoingLiveTakesThePageAndClosesTheRename()
    {
        Console console({older, newer});
        console.view.openPage(ConsolePage::settings());
        console.view.beginRename(MeetingRename{older.id, MeetingRename::Place::sidebar});
        console.meetings().newMeeting();
        const auto live = console.meetings().liveID();
        QVERIFY(live);
        QCOMPARE(console.navigation.page(), ConsolePage::meeting(*live));
        QCOMPARE(console.view.rename(), std::nullopt);

        // The live meeting ends: the rename closes, the chosen page stays.
        console.view.beginRename(MeetingRename{*live, MeetingRename::Place::header});
        console.meetings().endMeeting();
        QTRY_VERIFY(!console.meetings().liveID());
        QCOMPARE(console.view.rename(), std::nullopt);
        QCOMPARE(console.navigation.page(), ConsolePage::meeting(*live));
    }

    void reactionsWaitForTheViewToAppear()
    {
        ConsoleFixture fixture({older});
        ConsoleNavigation navigation;
        ConsoleView view;
        view.setWindow(nullptr);
        view.setMeetings(fixture.meetings.get());
        view.setNavigation(&navigation);
        view.setOnboardingDone(true);
        // Before the view appeared nothing reacts: no alert, no jump.
        fixture.meetings->mayGoLive = [] { return false; };
        fixture.meetings->newMeeting();
        QVERIFY(!view.refused());
        fixture.meetings->mayGoLive = [] { return true; };
        fixture.meetings->newMeeting();
        QVERIFY(fixture.meetings->liveID());
        QCOMPARE(navigation.page(), std::nullopt);

        view.componentComplete();
        fixture.meetings->mayGoLive = [] { return false; };
        fixture.meetings->continueMeeting(older.id);
        QVERIFY(view.refused());
        QCOMPARE(view.alertMessage(), ConsoleView::setupMessage(Account::State::SignedOut, true, true));
        view.answerAlert(false);
        QVERIFY(!view.refused());
    }

    void theSetupAlertIsTheConsolesOnly()
    {
        Console console({older}, std::nullopt, false);
        auto prefs = Preferences::inMemory();
        MainWindow owner(*prefs);
        int resumes = 0;
        owner.reopenOnboarding = [&resumes] { ++resumes; };
        console.view.setWindow(&owner);
        console.meetings().mayGoLive = [] { return false; };
        console.meetings().newMeeting();
        QVERIFY(!console.view.refused());
        console.view.setOnboardingDone(true);
        console.meetings().newMeeting();
        QVERIFY(console.view.refused());
        // "Cancel" only closes it; "Finish Setup" reopens the onboarding.
        console.view.answerAlert(false);
        QVERIFY(!console.view.refused());
        QCOMPARE(resumes, 0);
        console.meetings().newMeeting();
        QVERIFY(console.view.refused());
        console.view.answerAlert(true);
        QVERIFY(!console.view.refused());
        QCOMPARE(resumes, 1);
    }

    void aSignOutReopensSetup_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("resumes");
        QTest::addRow("signed out") << true << true << QStringLiteral("sign out") << 1;
        QTest::addRow("token refused") << true << true << QStringLiteral("expire") << 1;
        QTest::addRow("signed out again") << false << true << QStringLiteral("expire") << 1;
        // The launch's read only tells how the app starts: the console stays.
        QTest::addRow("a start without a token") << false << true << QString() << 0;
        QTest::addRow("a start with a token") << true << true << QString() << 0;
        QTest::addRow("during setup") << true << false << QStringLiteral("sign out") << 0;
    }

    // The account's state after the view appeared: a sign-out or a refused token
    // reopens the onboarding through the window's owner.
    void aSignOutReopensSetup()
    {
        QFETCH(bool, token);
        QFETCH(bool, done);
        QFETCH(QString, change);
        QFETCH(int, resumes);
        auto prefs = Preferences::inMemory();
        HeldSecretStore secrets;
        secrets.holdsToken = token;
        Keychain keychain(secrets);
        QNetworkAccessManager network;
        Account account(*prefs, keychain, network);
        QCOMPARE(account.state(), Account::State::SigningIn);

        ConsoleFixture fixture({older});
        ConsoleNavigation navigation;
        MainWindow owner(*prefs);
        int resumed = 0;
        owner.reopenOnboarding = [&resumed] { ++resumed; };
        ConsoleView view;
        view.setWindow(&owner);
        view.setMeetings(fixture.meetings.get());
        view.setNavigation(&navigation);
        view.setAccount(&account);
        view.setOnboardingDone(done);
        view.componentComplete();

        emit secrets.released();
        QTRY_VERIFY(account.state() != Account::State::SigningIn);
        QCOMPARE(account.isSignedIn(), token);
        QCOMPARE(resumed, 0);
        if (change == QLatin1String("sign out"))
            account.signOut();
        else if (change == QLatin1String("expire"))
            account.signOut(QString::fromLatin1(Account::expiredMessage));
        QCOMPARE(resumed, resumes);
    }

    void renameStateMachine()
    {
        Console console({older, newer});
        const QString a = idText(older.id);
        const QString b = idText(newer.id);

        // A header edit moved to a row: the header's late commit renames nothing.
        console.view.beginRename(b, ConsoleView::Header);
        console.view.beginRename(b, ConsoleView::Sidebar);
        console.view.commitRename(b, ConsoleView::Header, QStringLiteral("From the header"));
        QCOMPARE(console.meetings().meeting(newer.id)->name, QStringLiteral("Standup"));
        QCOMPARE(console.view.renamePlace(), ConsoleView::Sidebar);

        // A replaced field's cancel changes nothing either.
        console.view.beginRename(a, ConsoleView::Sidebar);
        console.view.cancelRename(b, ConsoleView::Sidebar);
        QCOMPARE(console.view.renameIDText(), a);

        // The live edit commits: closed first, then renamed, trimmed by the controller.
        QSignalSpy closed(&console.view, &ConsoleView::renameChanged);
        console.view.commitRename(a, ConsoleView::Sidebar, QStringLiteral("  Budget, final  "));
        QCOMPARE(console.view.rename(), std::nullopt);
        QCOMPARE(console.meetings().meeting(older.id)->name, QStringLiteral("Budget, final"));
        QCOMPARE(closed.size(), 1);
        // It moved to the top of "Earlier".
        QCOMPARE(rowLines(console.sidebar),
                 (QStringList{QStringLiteral("label Earlier"), QStringLiteral("meeting Budget, final"),
                              QStringLiteral("meeting Standup")}));

        // Opening a page closes any edit; so does the shown page moving away from it.
        console.view.beginRename(b, ConsoleView::Header);
        console.view.openPage(ConsolePage::meeting(newer.id));
        QCOMPARE(console.view.rename(), std::nullopt);
        console.view.beginRename(b, ConsoleView::Header);
        console.navigation.setPage(ConsolePage::connectors());
        QCOMPARE(console.view.rename(), std::nullopt);
        // An edit of the shown meeting stays while its page shows.
        console.navigation.setPage(ConsolePage::meeting(newer.id));
        console.view.beginRename(b, ConsoleView::Header);
        console.meetings().rename(older.id, QStringLiteral("Budget"));
        QCOMPARE(console.view.renameIDText(), b);
    }

    void sidebarClicks_data()
    {
        QTest::addColumn<QList<int>>("meetings");
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QStringList>("actions");
        QTest::addRow("within a second") << QList<int>{0, 0} << QList<double>{0, 1.0} << QStringList{"open", "rename"};
        QTest::addRow("just over, then again")
            << QList<int>{0, 0, 0} << QList<double>{0, 1.01, 1.5} << QStringList{"open", "open", "rename"};
        QTest::addRow("another row between")
            << QList<int>{0, 1, 0} << QList<double>{0, 0.2, 0.4} << QStringList{"open", "open", "open"};
        QTest::addRow("the pair resets after a rename")
            << QList<int>{0, 0, 0} << QList<double>{0, 0.5, 0.8} << QStringList{"open", "rename", "open"};
    }

    void sidebarClicks()
    {
        QFETCH(QList<int>, meetings);
        QFETCH(QList<double>, times);
        QFETCH(QStringList, actions);
        const QList<QUuid> ids{QUuid::createUuid(), QUuid::createUuid()};
        SidebarRenameClicks clicks;
        QStringList seen;
        for (qsizetype i = 0; i < meetings.size(); ++i) {
            switch (clicks.click(ids[meetings[i]], std::nullopt, times[i])) {
            case SidebarRenameClicks::Action::open:
                seen << QStringLiteral("open");
                break;
            case SidebarRenameClicks::Action::beginRename:
                seen << QStringLiteral("rename");
                break;
            case SidebarRenameClicks::Action::ignore:
                seen << QStringLiteral("ignore");
                break;
            }
        }
        QCOMPARE(seen, actions);
    }

    void aClickOnTheEditedRowIsIgnored()
    {
        const QUuid id = QUuid::createUuid();
        SidebarRenameClicks clicks;
        QCOMPARE(clicks.click(id, std::nullopt, 0), SidebarRenameClicks::Action::open);
        QCOMPARE(clicks.click(id, id, 0.5), SidebarRenameClicks::Action::ignore);
        // The pair is kept: the next click, with the edit gone, still renames.
        QCOMPARE(clicks.lastID, std::optional(id));
        QCOMPARE(clicks.lastAt, std::optional(0.0));
        QCOMPARE(clicks.click(id, std::nullopt, 0.9), SidebarRenameClicks::Action::beginRename);
        // The clock going back counts as quick; a time that is not a number doesn't.
        QCOMPARE(clicks.click(id, std::nullopt, 5), SidebarRenameClicks::Action::open);
        QCOMPARE(clicks.click(id, std::nullopt, 4), SidebarRenameClicks::Action::beginRename);
        QCOMPARE(clicks.click(id, std::nullopt, 5), SidebarRenameClicks::Action::open);
        QCOMPARE(clicks.click(id, std::nullopt, std::nan("")), SidebarRenameClicks::Action::open);
    }

    void sidebarClicksOpenThenRename()
    {
        Console console({older, newer});
        const QString a = idText(older.id);
        console.view.beginRename(a, ConsoleView::Header);
        // A header edit doesn't block the row: the first click opens (closing it)...
        console.sidebar.handleClick(a);
        QCOMPARE(console.navigation.page(), ConsolePage::meeting(older.id));
        QCOMPARE(console.view.rename(), std::nullopt);
        // ...and the second within a second, on the manual clock's uptime, edits the row.
        console.fixture.clock.advance(0.6);
        console.fixture.clock.setWall(1700000000); // a wall-clock step changes nothing
        console.sidebar.handleClick(a);
        QCOMPARE(console.view.rename(), (MeetingRename{older.id, MeetingRename::Place::sidebar}));
        // While the row's field shows, its clicks are ignored.
        console.fixture.clock.advance(0.1);
        console.sidebar.handleClick(a);
        QCOMPARE(console.view.renameIDText(), a);
    }

    // A pointer's pair is timed by its events: an app busy between the two
    // handles them seconds apart and still renames; a key's press is never the
    // second of a pointer's pair, nor the reverse.
    void sidebarPairsTimedByTheirEvents()
    {
        Console console({older, newer});
        const QString a = idText(older.id);
        console.sidebar.handleClick(a, 10000);
        QCOMPARE(console.navigation.page(), ConsolePage::meeting(older.id));
        console.fixture.clock.advance(5);
        console.sidebar.handleClick(a, 10400);
        QCOMPARE(console.view.rename(), (MeetingRename{older.id, MeetingRename::Place::sidebar}));
        console.view.cancelRename(a, ConsoleView::Sidebar);

        const QString b = idText(newer.id);
        console.sidebar.handleClick(b, 20000);
        console.sidebar.handleClick(b); // Space, on the clock
        QCOMPARE(console.view.rename(), std::nullopt);
        console.sidebar.handleClick(b, 20300); // a click after the key
        QCOMPARE(console.view.rename(), std::nullopt);
        console.sidebar.handleClick(b, 30000);
        console.sidebar.handleClick(b, 31001); // past the second
        QCOMPARE(console.view.rename(), std::nullopt);
        QCOMPARE(console.navigation.page(), ConsolePage::meeting(newer.id));
    }

    void sections_data()
    {
        QTest::addColumn<bool>("withLive");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("emptyLine");
        QTest::addRow("all, live first") << true << QString()
                                         << QStringList{"label On camera", "meeting Standup live", "label Earlier",
                                                        "meeting Design sync", "meeting Budget review"}
                                         << QString();
        QTest::addRow("none live") << false << QString()
                                   << QStringList{"label Earlier", "meeting Design sync", "meeting Standup",
                                                  "meeting Budget review"}
                                   << QString();
        QTest::addRow("the live one matches")
            << true << QStringLiteral("stand") << QStringList{"label On camera", "meeting Standup live"} << QString();
        QTest::addRow("the query hides the live one")
            << true << QStringLiteral("review") << QStringList{"label Earlier", "meeting Budget review"} << QString();
        QTest::addRow("spaces match everything")
            << false << QStringLiteral("   ")
            << QStringList{"label Earlier", "meeting Design sync", "meeting Standup", "meeting Budget review"}
            << QString();
        QTest::addRow("nothing matches") << true << QStringLiteral("zebra") << QStringList{}
                                         << QStringLiteral("No meetings match");
    }

    void sections()
    {
        QFETCH(bool, withLive);
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        QFETCH(QString, emptyLine);
        Console console({older, newer, newest}, withLive ? std::optional(newer.id) : std::nullopt);
        console.sidebar.setQuery(query);
        QCOMPARE(rowLines(console.sidebar), rows);
        QCOMPARE(console.sidebar.emptyLine(), emptyLine);
    }

    void theSelectedRowFollowsTheShownPage()
    {
        Console console({older, newer});
        const auto selected = [&] {
            QStringList names;
            for (int i = 0; i < console.sidebar.rowCount(); ++i)
                if (console.sidebar.index(i).data(MeetingSidebarModel::SelectedRole).toBool())
                    names << console.sidebar.index(i).data(MeetingSidebarModel::NameRole).toString();
            return names;
        };
        QCOMPARE(selected(), QStringList{QStringLiteral("Standup")});
        QSignalSpy names(&console.view, &ConsoleView::shownNameChanged);
        console.view.openPage(ConsolePage::meeting(older.id));
        QCOMPARE(selected(), QStringList{QStringLiteral("Budget review")});
        // The header's name is the new page's by the time it is announced.
        QVERIFY(!names.isEmpty());
        QCOMPARE(console.view.shownName(), QStringLiteral("Budget review"));
        console.view.openPage(ConsolePage::settings());
        QCOMPARE(selected(), QStringList{});
    }

    // The first search folds every meeting's transcript for comparison. Over many long
    // transcripts that takes a second or more, and the event loop keeps turning
    // meanwhile: a key typed then lands at once. The rows follow when every meeting is
    // read; a later search over the folded transcripts is done at once.
    void aFirstSearchOverLongTranscriptsKeepsTheLoopTurning()
    {
        QList<Meeting> stored;
        QElapsedTimer made;
        made.start();
        for (int m = 0; m < kLongMeetings; ++m) {
            QJsonArray entries;
            for (int i = 0; i < kLongLines; ++i) {
                const QString text = QStringLiteral("Line %1 of meeting %2: we went over the plan, the budget and "
                                                    "who does what before the next review.")
                                         .arg(i)
                                         .arg(m);
                entries.append(QJsonObject{{"type", "line"}, {"ts", 1.7499e12 + i * 1000.0}, {"text", text}});
            }
            if (m == 7)
                entries.append(QJsonObject{{"type", "line"}, {"ts", 1.75e12}, {"text", "The Zeppelin lands."}});
            Meeting meeting = record(QStringLiteral("Meeting %1").arg(m), 1749990000 + m);
            meeting.state = QJsonObject{{"context", QJsonObject{{"entries", entries}}}};
            stored.append(meeting);
        }
        Console console(stored);
        qInfo("%d meetings of %d lines ready in %lld ms", kLongMeetings, kLongLines, made.elapsed());

        // The most the main thread works between two turns of the loop while the
        // search runs, in its own CPU time: a busy machine that takes the thread
        // away mid-slice stretches the wall clock, not this.
        const auto threadMs = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        };
        qint64 lastTurn = threadMs();
        qint64 longest = 0;
        QTimer turns;
        turns.setInterval(0);
        connect(&turns, &QTimer::timeout, &turns, [&] {
            const qint64 now = threadMs();
            longest = std::max(longest, now - lastTurn);
            lastTurn = now;
        });
        QElapsedTimer search;
        search.start();
        lastTurn = threadMs();
        turns.start();
        console.sidebar.setQuery(QStringLiteral("zeppelin"));
        QVERIFY(TestSupport::waitUntil([&] { return !console.sidebar.isSearching(); }));
        const qint64 firstSearch = search.elapsed();
        QTest::qWait(20); // a turn after the last one of the search
        turns.stop();
        qInfo("the first search took %lld ms; the longest turn %lld ms of CPU", firstSearch, longest);
        QCOMPARE(rowLines(console.sidebar), (QStringList{"label Earlier", "meeting Meeting 7"}));
        QVERIFY2(longest < 150, qPrintable(QStringLiteral("the thread worked %1 ms without a turn").arg(longest)));

        // Folded now, every meeting kept parsed: the next word reads none of them
        // again (bench_pages_sidebar_search has the two searches' times).
        for (const Meeting &meeting : console.meetings().meetings())
            QVERIFY2(MeetingInfo::hasContent(meeting), qPrintable(meeting.name));
        console.sidebar.setQuery(QStringLiteral("lands"));
        QVERIFY(TestSupport::waitUntil([&] { return !console.sidebar.isSearching(); }));
        QCOMPARE(rowLines(console.sidebar), (QStringList{"label Earlier", "meeting Meeting 7"}));
    }

    // A row's subtitle reads the meeting's whole state, as the store hands it over:
    // text, parsed on first use. The rows are made without reading any state; a
    // subtitle is made when asked for, as it was for the meeting when the rows were
    // built. (With a thousand meetings, making them all kept the first window
    // waiting for seconds.)
    void subtitlesAreMadeWhenAskedFor()
    {
        QList<Meeting> stored;
        for (int m = 0; m < kLongMeetings; ++m) {
            QJsonArray entries;
            for (int i = 0; i < kLongLines; ++i)
                entries.append(QJsonObject{{"type", "line"},
                                           {"ts", 1.7499e12 + m * 1e7 + i * 1000.0},
                                           {"text", QStringLiteral("Line %1 of meeting %2.").arg(i).arg(m)}});
            Meeting meeting = record(QStringLiteral("Meeting %1").arg(m), 1749990000 + m);
            const QJsonObject state{{"startedAt", 1.7499e12 + m * 1e7}, {"context", QJsonObject{{"entries", entries}}}};
            meeting.state = MeetingState::fromText(QJsonDocument(state).toJson(QJsonDocument::Compact));
            stored.append(meeting);
        }
        Console console(stored);
        MeetingSidebarModel sidebar;
        sidebar.setClock(console.fixture.clock);
        sidebar.setConsole(&console.view);
        QCOMPARE(sidebar.rowCount(), kLongMeetings + 1);
        // No meeting's content was parsed for the rows (bench_pages_sidebar_search
        // has the rows' time beside the subtitles').
        for (const Meeting &meeting : console.meetings().meetings())
            QVERIFY2(!MeetingInfo::hasContent(meeting), qPrintable(meeting.name));

        // Asked for, a row's subtitle reads its own meeting, and no other.
        const auto parsed = [&] {
            const QList<Meeting> &meetings = console.meetings().meetings();
            return int(std::count_if(meetings.cbegin(), meetings.cend(),
                                     [](const Meeting &meeting) { return MeetingInfo::hasContent(meeting); }));
        };
        QStringList subtitles;
        for (int i = 0; i < sidebar.rowCount(); ++i) {
            subtitles << sidebar.index(i).data(MeetingSidebarModel::SubtitleRole).toString();
            if (i == 0)
                continue;
            const auto meeting = console.meetings().meeting(
                QUuid(sidebar.index(i).data(MeetingSidebarModel::MeetingIDRole).toString()));
            QVERIFY(meeting);
            QVERIFY(MeetingInfo::hasContent(*meeting));
            QCOMPARE(parsed(), i);
        }

        // What the rows show is the meetings' own subtitles.
        const double now = console.fixture.clock.now();
        for (int i = 1; i < sidebar.rowCount(); ++i) {
            const auto meeting = console.meetings().meeting(
                QUuid(sidebar.index(i).data(MeetingSidebarModel::MeetingIDRole).toString()));
            QVERIFY(meeting);
            QCOMPARE(subtitles.at(i), MeetingInfo::rowSubtitle(*meeting, false, now));
            QVERIFY(subtitles.at(i).contains(QStringLiteral(" min")));
        }
    }

    void connectorsRow_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("trailing");
        QTest::addColumn<QString>("shortTrailing");
        QTest::addColumn<bool>("attention");
        QTest::addRow("none") << QStringList{} << QString() << QString() << false;
        QTest::addRow("one on, one in trouble")
            << QStringList{"on", "trouble"} << QStringLiteral("1 connected") << QStringLiteral("1") << true;
        QTest::addRow("signing in counts for nothing")
            << QStringList{"signingIn", "off"} << QString() << QString() << false;
        QTest::addRow("two on, one to reconnect")
            << QStringList{"on", "reconnect", "on"} << QStringLiteral("2 connected") << QStringLiteral("2") << true;
    }

    void connectorsRow()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QString, trailing);
        QFETCH(QString, shortTrailing);
        QFETCH(bool, attention);
        MeetingSidebarModel sidebar;
        sidebar.setConnectorStatuses(statuses);
        QCOMPARE(sidebar.connectorsTrailing(), trailing);
        QCOMPARE(sidebar.connectorsShortTrailing(), shortTrailing);
        QCOMPARE(sidebar.needsAttention(), attention);
    }

    void subtitleFitting_data()
    {
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<int>("room");
        QTest::addColumn<QString>("shown");
        const QString three = QStringLiteral("Live now · 5 min · 3 assists");
        QTest::addRow("all three fit") << three << 40 << three;
        QTest::addRow("the first two") << three << 20 << QStringLiteral("Live now · 5 min");
        QTest::addRow("the first alone") << three << 10 << QStringLiteral("Live now");
        QTest::addRow("nothing fits: still the first") << three << 3 << QStringLiteral("Live now");
        QTest::addRow("one part") << QStringLiteral("Yesterday") << 1 << QStringLiteral("Yesterday");
    }

    void subtitleFitting()
    {
        QFETCH(QString, subtitle);
        QFETCH(int, room);
        QFETCH(QString, shown);
        // A stub measure: one unit per character.
        QCOMPARE(MeetingSidebarModel::fitSubtitle(subtitle, [&](const QString &text) { return text.size() <= room; }),
                 shown);
    }

    void deletingClosesAnEditOfThatMeetingFirst()
    {
        Console console({older, newer});
        console.view.beginRename(idText(older.id), ConsoleView::Header);
        console.sidebar.askDelete(idText(older.id));
        QVERIFY(console.sidebar.isDeleting());
        QCOMPARE(console.sidebar.deleteTitle(), QStringLiteral("Delete “Budget review”?"));
        QSignalSpy renames(&console.view, &ConsoleView::renameChanged);
        QObject::connect(console.fixture.meetings.get(), &MeetingController::meetingsChanged, &console.view, [&] {
            // By the time the list changes, the edit is gone.
            QCOMPARE(console.view.rename(), std::nullopt);
        });
        TestSupport::waitFor(console.sidebar.confirmDeleteTask());
        QCOMPARE(renames.size(), 1);
        QVERIFY(!console.meetings().meeting(older.id));
        QVERIFY(!console.sidebar.isDeleting());
    }

    void cancellingKeepsTheMeeting()
    {
        Console console({older});
        console.sidebar.askDelete(idText(older.id));
        console.sidebar.cancelDelete();
        QVERIFY(!console.sidebar.isDeleting());
        TestSupport::waitFor(console.sidebar.confirmDeleteTask());
        QVERIFY(console.meetings().meeting(older.id));
    }

    void aSharedMeetingGoesOnlyOnceItsLinkIsWithdrawn_data()
    {
        QTest::addColumn<bool>("withdraws");
        QTest::addRow("withdrawn") << true;
        QTest::addRow("failed") << false;
    }

    void aSharedMeetingGoesOnlyOnceItsLinkIsWithdrawn()
    {
        QFETCH(bool, withdraws);
        Meeting shared = older;
        shared.shareURL = QStringLiteral("https://share.example/abc");
        auto prefs = Preferences::inMemory();
        MainWindow owner(*prefs);
        QList<QUuid> withdrawn;
        owner.unpublishNotes = [&](QUuid id) -> QCoro::Task<> {
            withdrawn << id;
            if (!withdraws)
                throw std::runtime_error("offline");
            co_return;
        };
        Console console({shared, newer});
        console.view.setWindow(&owner);
        console.sidebar.askDelete(idText(shared.id));
        TestSupport::waitFor(console.sidebar.confirmDeleteTask());
        QCOMPARE(withdrawn, QList<QUuid>{shared.id});
        QCOMPARE(console.meetings().meeting(shared.id).has_value(), !withdraws);
        QCOMPARE(console.sidebar.deleteFailure(),
                 withdraws
                     ? QString()
                     : QStringLiteral("Couldn’t stop sharing “Budget review”. Check your connection and try again."));
        // An unshared meeting goes at once, without asking the backend.
        console.sidebar.askDelete(idText(newer.id));
        TestSupport::waitFor(console.sidebar.confirmDeleteTask());
        QVERIFY(!console.meetings().meeting(newer.id));
        QCOMPARE(withdrawn.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestConsoleView)
#include "tst_consoleview.moc"
