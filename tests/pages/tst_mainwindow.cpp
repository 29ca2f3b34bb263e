// The main window's owner: the frame arithmetic, the title bar's measure, the
// remembered frame, and the two layouts and show() on real offscreen windows.
#include "ConsoleFixture.h"
#include "pages/console/ConsoleView.h"
#include "pages/console/MainWindow.h"
#include "platform/base/Preferences.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

// A window owner whose factory makes a plain offscreen window.
struct Owner
{
    // Declared before the window owner because members are built in this order: the owner's
    // constructor is handed *prefs. Destruction runs the other way, so the preferences outlive the
    // owner that refers to them.
    std::unique_ptr<Preferences> prefs;
    MainWindow owner;
    QQuickWindow *window = nullptr;
    // Counts factory calls, which lets a test tell a reused window from a second one.
    int made = 0;
    // Read when the callback runs, not when it is installed, so a test may change it after
    // construction as long as it does so before show().
    bool done = true;

    explicit Owner(const QVariantMap &preferences = {}) : prefs(Preferences::inMemory(preferences)), owner(*prefs)
    {
        // Both callbacks capture this, so the struct has to stay where it was built. The
        // unique_ptr member already rules out copying.
        owner.makeWindow = [this] {
            ++made;
            window = new QQuickWindow;
            return window;
        };
        owner.onboardingDone = [this] { return done; };
    }

    // The destructor body runs before the members go, so the window is deleted while its
    // MainWindow still exists. If show() was never called the pointer is null and the delete does
    // nothing.
    ~Owner() { delete window; }
};

// Expected sizes are worked out from the real screen instead of fixed numbers, since the platform
// plugin decides how large its screen is.
QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first to
// fill its rows. Tests build their own owner and preferences, so little carries over between them;
// the static title bar height is the exception.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void consolePageEqualityAndHash_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        const QString one = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString two = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QTest::addRow("the same meeting") << one << one << true;
        // Case must not matter when an id is read: the upper case and lower case spellings of one
        // UUID have to give equal pages and equal hashes.
        QTest::addRow("the same meeting, lower case") << one << one.toLower() << true;
        QTest::addRow("two meetings") << one << two << false;
        QTest::addRow("connectors") << QStringLiteral("connectors") << QStringLiteral("connectors") << true;
        QTest::addRow("connectors and settings") << QStringLiteral("connectors") << QStringLiteral("settings") << false;
        QTest::addRow("a meeting and settings") << one << QStringLiteral("settings") << false;
    }

    void consolePageEqualityAndHash()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        const auto first = ConsolePage::fromText(a);
        const auto second = ConsolePage::fromText(b);
        // Guards the dereferences below: a failed QVERIFY returns from the test, so an empty
        // optional is never read.
        QVERIFY(first && second);
        QCOMPARE(*first == *second, equal);
        // Only equal pages are bound to share a hash, and only under the same seed, here 7.
        // Different pages may collide, so nothing is asked of their hashes.
        if (equal)
            QCOMPARE(qHash(*first, 7), qHash(*second, 7));
        // The set uses qHash and operator== together, as real containers do: equal pages collapse
        // to one entry, different ones stay two.
        QSet<ConsolePage> set{*first, *second};
        QCOMPARE(set.size(), equal ? 1 : 2);
        QCOMPARE(ConsolePage::fromText(first->text()), first);
    }

    void consolePageTextOfNothing()
    {
        // Empty text and an unknown word both read as no page, and no page is written as an empty
        // string, so a missing page survives the trip through text.
        QCOMPARE(ConsolePage::fromText(QString()), std::nullopt);
        QCOMPARE(ConsolePage::fromText(QStringLiteral("elsewhere")), std::nullopt);
        QCOMPARE(ConsolePage::text(std::nullopt), QString());
    }

    void sizes()
    {
        QCOMPARE(MainWindow::defaultSize(), QSizeF(1320, 1034));
        QCOMPARE(MainWindow::consoleMinSize(), QSizeF(990, 660));
        QCOMPARE(MainWindow::onboardingSize(), QSizeF(946, 748));
    }

    void minimumSize_data()
    {
        QTest::addColumn<QSizeF>("visible");
        QTest::addColumn<QSizeF>("minimum");
        // Each side is the console minimum cut to what is visible, and never under 1. A screen of
        // 1440 × 875 leaves 990 × 660 whole, 800 × 600 cuts both sides, and 0 × -5 still gives 1 ×
        // 1.
        QTest::addRow("a large screen") << QSizeF(1440, 875) << QSizeF(990, 660);
        QTest::addRow("a small screen") << QSizeF(800, 600) << QSizeF(800, 600);
        QTest::addRow("nothing visible") << QSizeF(0, -5) << QSizeF(1, 1);
    }

    void minimumSize()
    {
        QFETCH(QSizeF, visible);
        QFETCH(QSizeF, minimum);
        QCOMPARE(MainWindow::minimumSize(visible), minimum);
    }

    void defaultFrameSize_data()
    {
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<QSizeF>("size");
        // The width keeps its full 1320, but 1034 does not fit in 875, so the height comes down to
        // 803, which is 72 under the visible height.
        QTest::addRow("1440 × 875") << QRectF(0, 25, 1440, 875) << QSizeF(1320, 803);
        QTest::addRow("room for all of it") << QRectF(0, 0, 2560, 1415) << QSizeF(1320, 1034);
        // The minimum takes over here: its width of 990 is cut to the visible 900, while its
        // height of 660 still fits in 700 and is kept.
        QTest::addRow("smaller than the minimum") << QRectF(0, 0, 900, 700) << QSizeF(900, 660);
        QTest::addRow("tiny") << QRectF(0, 0, 500, 400) << QSizeF(500, 400);
    }

    void defaultFrameSize()
    {
        QFETCH(QRectF, visible);
        QFETCH(QSizeF, size);
        QCOMPARE(MainWindow::defaultFrameSize(visible), size);
    }

    void fitFrame_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<QRectF>("fitted");
        const QRectF screen(0, 0, 1440, 875);
        QTest::addRow("fits: unchanged") << QRectF(60, 36, 1320, 803) << screen << QRectF(60, 36, 1320, 803);
        // The right edge would be at 3200, past 1440, so x becomes 1440 - 1200 = 240. The y of 100
        // already fits and stays.
        QTest::addRow("on a detached screen: moved on")
            << QRectF(2000, 100, 1200, 700) << screen << QRectF(240, 100, 1200, 700);
        QTest::addRow("above and left: moved on") << QRectF(-3000, -900, 1000, 700) << screen << QRectF(0, 0, 1000, 700);
        // Size is settled before position: the width drops from 2000 to 1440, which leaves 0 as
        // the only x that fits.
        QTest::addRow("too wide: shrunk") << QRectF(100, 50, 2000, 700) << screen << QRectF(0, 50, 1440, 700);
        QTest::addRow("too small: grown to the minimum")
            << QRectF(100, 50, 300, 200) << screen << QRectF(100, 50, 990, 660);
        // The limits are counted from the visible rectangle's own origin. This frame spans 1500 to
        // 2500 on a screen spanning 1440 to 3360, so it must not be pulled back to the first
        // screen.
        QTest::addRow("a screen beside the first")
            << QRectF(1500, 0, 1000, 700) << QRectF(1440, 0, 1920, 1080) << QRectF(1500, 0, 1000, 700);
    }

    void fitFrame()
    {
        QFETCH(QRectF, frame);
        QFETCH(QRectF, visible);
        QFETCH(QRectF, fitted);
        // The minimum passed in is already cut to the same visible size, so growing a small frame
        // to it can't push the frame past the screen.
        QCOMPARE(MainWindow::fitFrame(frame, visible, MainWindow::minimumSize(visible.size())), fitted);
    }

    void measureTitlebar_data()
    {
        QTest::addColumn<double>("frameHeight");
        QTest::addColumn<double>("contentTop");
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<double>("height"); // -1: none
        QTest::addRow("a title bar") << 800.0 << 28.0 << false << 28.0;
        QTest::addRow("content from the top") << 800.0 << 0.0 << false << -1.0;
        // A title bar as tall as the whole frame leaves no content, so it counts as no
        // measurement, just like a height of zero.
        QTest::addRow("all title bar") << 28.0 << 28.0 << false << -1.0;
        QTest::addRow("full screen") << 800.0 << 28.0 << true << -1.0;
    }

    void measureTitlebar()
    {
        QFETCH(double, frameHeight);
        QFETCH(double, contentTop);
        QFETCH(bool, fullScreen);
        QFETCH(double, height);
        const auto measured = MainWindow::measureTitlebar(frameHeight, contentTop, fullScreen);
        QCOMPARE(measured.value_or(-1), height);
    }

    void titlebarChangesOverHalfAPointOnly()
    {
        // The height is static and shared by the whole process, so the starting value is kept here
        // and put back at the end for the tests that follow.
        const double start = MainWindow::titlebarHeight();
        QVERIFY(!MainWindow::adoptTitlebarHeight(std::nullopt));
        // A change of 0.4 is ignored and leaves the old height in place; 0.6 is over the half
        // point and is taken. The return value says whether the height changed.
        QVERIFY(!MainWindow::adoptTitlebarHeight(start + 0.4));
        QCOMPARE(MainWindow::titlebarHeight(), start);
        QVERIFY(MainWindow::adoptTitlebarHeight(start + 0.6));
        QCOMPARE(MainWindow::titlebarHeight(), start + 0.6);
        // Going back is itself a change of 0.6, enough to be adopted.
        QVERIFY(MainWindow::adoptTitlebarHeight(start));
    }

    void frameStringRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("frame"); // null: none
        QTest::addRow("a frame") << QStringLiteral("60 36 1320 803") << QRect(60, 36, 1320, 803);
        // Negative positions are valid, since a screen may lie left of or above the first one.
        // Only the size has to be positive, as the "no size" row shows with its width of 0.
        QTest::addRow("left of the first screen") << QStringLiteral("-1200 -40 990 660") << QRect(-1200, -40, 990, 660);
        QTest::addRow("three numbers") << QStringLiteral("1 2 3") << QRect();
        QTest::addRow("words") << QStringLiteral("a b c d") << QRect();
        QTest::addRow("no size") << QStringLiteral("10 10 0 600") << QRect();
    }

    void frameStringRoundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QRect, frame);
        const auto read = MainWindow::frameFromString(text);
        QCOMPARE(read.value_or(QRect()), frame);
        // Rejected text gives no frame to write back, so the return trip is checked only for the
        // rows that parse.
        if (read)
            QCOMPARE(MainWindow::frameString(*read), text);
    }

    void showBuildsOnceAndKeepsOrSetsThePage()
    {
        Owner owner;
        QVERIFY(!owner.owner.isOnScreen());
        const auto meeting = ConsolePage::meeting(QUuid::createUuid());
        // The page is set before the window exists; show() without an argument must leave it
        // alone, while show() with a page replaces it.
        owner.owner.navigation()->setPage(meeting);
        owner.owner.show();
        QCOMPARE(owner.made, 1);
        QVERIFY(owner.owner.isOnScreen());
        QCOMPARE(owner.owner.navigation()->page(), meeting);

        // Closed, then shown on the settings page: the same window comes back there.
        owner.window->close();
        // Closing takes the window off screen without destroying it. The factory count staying at
        // 1 below proves that the next show() reuses it.
        QVERIFY(!owner.owner.isOnScreen());
        owner.owner.show(ConsolePage::settings());
        QCOMPARE(owner.made, 1);
        QVERIFY(owner.owner.isOnScreen());
        QCOMPARE(owner.owner.navigation()->page(), ConsolePage::settings());
    }

    void theOnboardingLayout()
    {
        Owner owner;
        owner.done = false;
        owner.owner.show();
        QCOMPARE(owner.owner.onboarding(), std::optional(true));
        const QSize size = QSizeF(946, 748).boundedTo(available().size()).toSize();
        QCOMPARE(owner.window->size(), size);
        // Minimum and maximum both equal the size, which fixes the window at the onboarding size,
        // or at the screen's if that is smaller.
        QCOMPARE(owner.window->minimumSize(), size);
        QCOMPARE(owner.window->maximumSize(), size);
        // Centred; the platform may nudge a placed window by its frame.
        QVERIFY((owner.window->geometry().center() - available().center()).manhattanLength() <= 4);
        // Never remembered.
        owner.window->hide();
        QVERIFY(!owner.prefs->contains(QString::fromLatin1(MainWindow::frameKey)));
    }

    void theConsoleLayoutRemembersItsFrame()
    {
        Owner owner;
        owner.owner.show();
        QCOMPARE(owner.owner.onboarding(), std::optional(false));
        const QSizeF expected = MainWindow::defaultFrameSize(available());
        QCOMPARE(owner.window->size(), expected.toSize());
        QCOMPARE(owner.window->minimumSize(), MainWindow::minimumSize(QSizeF(available().size())).toSize());

        // Moved, then hidden: the frame is written as "x y width height".
        const QRect moved(available().x() + 10, available().y() + 20, 700, 500);
        // 700 × 500 is under the console minimum of 990 × 660 on purpose: the frame is stored as
        // it stands, and fitting happens only when it is read back.
        owner.window->setGeometry(moved);
        owner.window->hide();
        QCOMPARE(owner.prefs->string(QString::fromLatin1(MainWindow::frameKey)), MainWindow::frameString(moved));

        // The next run starts from it.
        Owner next({{QString::fromLatin1(MainWindow::frameKey), MainWindow::frameString(moved)}});
        next.owner.show();
        const QRect fitted =
            MainWindow::fitFrame(moved, available(), MainWindow::minimumSize(QSizeF(available().size()))).toRect();
        // On a screen with room for the minimum, the stored 700 × 500 comes back as 990 × 660; on
        // a smaller one, as the cut-down minimum.
        QCOMPARE(next.window->size(), fitted.size());
        QVERIFY((next.window->position() - fitted.topLeft()).manhattanLength() <= 4);
    }

    void applyingALayoutTwiceChangesNothing_data()
    {
        QTest::addColumn<bool>("onboarding");
        QTest::addRow("onboarding") << true;
        QTest::addRow("console") << false;
    }

    void applyingALayoutTwiceChangesNothing()
    {
        QFETCH(bool, onboarding);
        Owner owner;
        owner.done = !onboarding;
        owner.owner.show();
        // The presenter moves the window; the same layout again leaves it there.
        owner.window->setGeometry(owner.window->geometry().translated(-5, -5));
        // Read back instead of computed, because the platform may adjust a requested position.
        const QRect moved = owner.window->geometry();
        const QSize minimum = owner.window->minimumSize();
        const QSize maximum = owner.window->maximumSize();
        // This layout is already in force, so the call must not centre or resize again, which
        // would undo the move above.
        owner.owner.applyLayout(onboarding);
        QCOMPARE(owner.window->geometry(), moved);
        QCOMPARE(owner.window->minimumSize(), minimum);
        QCOMPARE(owner.window->maximumSize(), maximum);
    }

    void switchingLayoutsOnce()
    {
        Owner owner;
        owner.done = false;
        owner.owner.show();
        // The argument decides the layout; the onboardingDone callback still answers false here.
        owner.owner.applyLayout(false);
        QCOMPARE(owner.owner.onboarding(), std::optional(false));
        // 16777215 on each side is Qt's default maximum, meaning no limit. The fixed onboarding
        // maximum has to be lifted, or the window could not be enlarged as a console.
        QCOMPARE(owner.window->maximumSize(), QSize((1 << 24) - 1, (1 << 24) - 1));
        QCOMPARE(owner.window->size(), MainWindow::defaultFrameSize(available()).toSize());
    }

    void startNewMeetingShowsThenAsks()
    {
        Owner owner;
        ConsoleFixture fixture;
        owner.owner.setMeetings(fixture.meetings.get());
        owner.owner.navigation()->setPage(ConsolePage::connectors());
        // No whenSetupKnown is installed in this test, so the meeting is expected to be live as
        // soon as the call returns.
        owner.owner.startNewMeeting();
        QVERIFY(owner.owner.isOnScreen());
        QVERIFY(fixture.meetings->liveID());
        // The page is left to the root view's reaction.
        QCOMPARE(owner.owner.navigation()->page(), ConsolePage::connectors());
    }
    void aStartWaitsForSetupAndLaterAsksTakeItsPlace_data()
    {
        QTest::addColumn<QStringList>("asks");
        QTest::addColumn<QString>("live"); // "new" or "continued"
        QTest::addRow("a meeting prompt's continue") << QStringList{"prompt"} << QStringLiteral("continued");
        QTest::addRow("Continue on Camera") << QStringList{"view"} << QStringLiteral("continued");
        QTest::addRow("New Meeting three times") << QStringList{"new", "new", "new"} << QStringLiteral("new");
        QTest::addRow("a prompt's continue, then New Meeting") << QStringList{"prompt", "new"} << QStringLiteral("new");
        // The last ask alone decides the outcome: "new" then "view" ends in the earlier meeting
        // continued, with no new one made on the way.
        QTest::addRow("New Meeting, then Continue on Camera") << QStringList{"new", "view"} << QStringLiteral("continued");
    }

    // Every way to a live meeting waits for the app to know whether setup is
    // done, in one wait: the last ask is the one carried out, once.
    void aStartWaitsForSetupAndLaterAsksTakeItsPlace()
    {
        QFETCH(QStringList, asks);
        QFETCH(QString, live);
        const Meeting earlier = record(QStringLiteral("Budget review"), 1749990000);
        Owner owner;
        // The fixture starts with one meeting, so the count later separates the outcomes: 1 after
        // a continue, 2 after a new meeting.
        ConsoleFixture fixture({earlier});
        owner.owner.setMeetings(fixture.meetings.get());
        QList<std::function<void()>> held;
        // Keeps the action instead of running it, so setup stays unknown until the test calls the
        // held function itself.
        owner.owner.whenSetupKnown = [&held](QObject *, std::function<void()> action) { held.append(action); };
        ConsoleView view;
        // The view is tied to the same window owner, meetings and navigation, so that an ask made
        // through either one ends up in the same wait.
        view.setWindow(&owner.owner);
        view.setMeetings(fixture.meetings.get());
        view.setNavigation(owner.owner.navigation());
        view.setOnboardingDone(true);
        // Called by hand after the properties are set, as no QML engine creates this view and
        // would do it.
        view.componentComplete();

        for (const QString &ask : asks) {
            if (ask == QLatin1String("prompt"))
                owner.owner.continueMeeting(earlier.id);
            else if (ask == QLatin1String("view"))
                view.continueMeeting(earlier.id);
            else
                owner.owner.startNewMeeting();
        }
        // Three asks still leave one held action: a later ask replaces what the wait will do and
        // does not queue a second wait. Until it runs, no meeting is live and the view has
        // continued nothing.
        QCOMPARE(held.size(), 1);
        QVERIFY(!fixture.meetings->liveID());
        QCOMPARE(view.continuedIDText(), QString());

        // The action is taken off the list before it is called, so the list is empty again for the
        // check at the end.
        held.takeFirst()();
        QVERIFY(fixture.meetings->liveID());
        if (live == QLatin1String("continued")) {
            QCOMPARE(fixture.meetings->liveID(), std::optional(earlier.id));
            QCOMPARE(fixture.meetings->meetingCount(), 1);
            // Taken as the view's own continue: the notes open with the caret at their end.
            QCOMPARE(view.continuedIDText(), earlier.id.toString(QUuid::WithoutBraces).toUpper());
        } else {
            // The earlier meeting plus exactly one new one, even when New Meeting was asked for
            // three times.
            QCOMPARE(fixture.meetings->meetingCount(), 2);
            QVERIFY(fixture.meetings->liveID() != std::optional(earlier.id));
        }

        // Setup known, the next ask is carried out through a wait of its own.
        owner.owner.startNewMeeting();
        // The list was emptied above, so 1 means that a fresh wait began. If the first wait were
        // still taken as pending, nothing would be added.
        QCOMPARE(held.size(), 1);
    }

    void theLayoutFollowsSetup()
    {
        auto prefs = Preferences::inMemory();
        MainWindow owner(*prefs);
        QQuickWindow window;
        // The factory hands out a window on the stack, so it stays the test's own and is not
        // deleted through the pointer.
        owner.makeWindow = [&window] { return &window; };
        // Fixed at false for the whole test, so the layout changes below can come only from the
        // view's setOnboardingDone.
        owner.onboardingDone = [] { return false; };
        owner.show();
        QCOMPARE(owner.onboarding(), std::optional(true));

        ConsoleFixture fixture;
        ConsoleView view;
        view.setWindow(&owner);
        view.setMeetings(fixture.meetings.get());
        view.setNavigation(owner.navigation());
        view.setOnboardingDone(false);
        view.componentComplete();
        QCOMPARE(owner.onboarding(), std::optional(true));
        view.setOnboardingDone(true);
        QCOMPARE(owner.onboarding(), std::optional(false));
        // The layout follows in both directions: setup becoming undone brings the onboarding
        // layout back.
        view.setOnboardingDone(false);
        QCOMPARE(owner.onboarding(), std::optional(true));
    }
};

// Supplies main() with the application object that windows and primaryScreen() need. The moc
// include after it is required because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
