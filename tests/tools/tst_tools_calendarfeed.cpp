// The connected-calendars feed against fake Google and Graph endpoints, with a
// fake connector store and a manual clock: who counts as connected, one fetch at
// a time, the schedule counted from a fetch's end, the traces a removed feed's
// fetch must not leave, the merged order without duplicates, and the log line of
// a failure.
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"
#include "tools/CalendarConnectors.h"
#include "tools/ConnectedCalendars.h"
#include "tools/EventInput.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTest>
#include <QUrlQuery>

#include <QCoroTimer>

namespace {

// Drives the feed through its one reading call and checks which requests it sends and which events
// it shows. Reading returns the events held at that moment and also starts the fetches that are
// due, so a test typically sets credentials, queues answers, reads once, waits, and reads again.
// The waiting rests on the fake connectors, which count the token runs started and ended; equal
// counts mean that no fetch is under way. The schedule follows a clock moved by hand, while the
// delays of answers pass in real time. Each test gets its own server, connectors, clock and feed
// from init(), and cleanup() lets the runs end before it deletes them.
const QString googlePath = QStringLiteral("/google/calendar/v3/calendars/primary/events");
// Must equal the path that accounts() builds from the server's "/graph" base, as the server's
// answers are registered and counted under it.
const QString graphPath = QStringLiteral("/graph/me/calendarView");

// The store as the feed sees it: a credential (token, granted scopes, account)
// per connector; counts the token runs started and ended, however they ended.
class FakeConnectors final : public CalendarConnectors
{
public:
    // An absent account means that the connector has no account name to give, as with the Outlook
    // credential below; it doesn't mean disconnected.
    struct Credential
    {
        QString token;
        QStringList scopes;
        std::optional<QString> account;
    };
    // Keyed by connector name. Removing an entry is how a test disconnects a calendar, and that
    // may happen while a token run for it is still going.
    QHash<QString, Credential> credentials;
    // The difference between this count and the next one is the number of runs under way.
    int started = 0;
    int ended = 0;
    // Set: each run first waits until released, as the store's refresh of an
    // expiring token does, and then runs with the token read before it.
    bool refreshesFirst = false;
    // Lets the runs held by refreshesFirst go on; they look at it every 2 ms.
    bool released = false;

    // Without a credential the answer is false even for an empty list of scopes. Further granted
    // scopes do no harm: the Outlook credential also holds a mail scope.
    bool hasScopes(const QString &connector, const QStringList &scopes) const override
    {
        const auto found = credentials.constFind(connector);
        if (found == credentials.constEnd())
            return false;
        for (const QString &scope : scopes) {
            if (!found->scopes.contains(scope))
                return false;
        }
        return true;
    }

    // A missing credential and one without an account both give nothing, so this can't tell
    // whether the connector is connected; hasScopes can.
    std::optional<QString> account(const QString &connector) const override
    {
        const auto found = credentials.constFind(connector);
        return found == credentials.constEnd() ? std::nullopt : found->account;
    }

    // Every way out adds one to `ended`, or the waits in the tests would run into their limit. The
    // arguments are taken by value because the coroutine can outlive the call that started it.
    QCoro::Task<> withToken(QString connector, TokenOperation operation) override
    {
        // A QCoro task runs at once up to its first suspension, so the count has risen by the time
        // the call returns. Tests read it straight after events(), without going through the event
        // loop.
        ++started;
        const auto found = credentials.constFind(connector);
        if (found == credentials.constEnd()) {
            // This exit lies before the try block, so it has to do its own counting.
            ++ended;
            throw MCPError::unauthorized();
        }
        // Copied before the wait. A test may remove or replace the credential meanwhile, which
        // would leave the iterator `found` invalid.
        const QString token = found->token;
        try {
            while (refreshesFirst && !released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            co_await operation(token);
        } catch (...) {
            // Counts the failed run and passes the error on, so that the feed still sees it and
            // can log it.
            ++ended;
            throw;
        }
        ++ended;
    }

    // Inserting replaces an existing credential, so a second call switches the token or the
    // account without a disconnected state in between.
    void connectGoogle(const QString &token = QStringLiteral("google-token"),
                       const QString &who = QStringLiteral("ann@example.org"))
    {
        credentials.insert(QStringLiteral("google"), {token, {CalendarAccount::googleCalendarScope}, who});
    }
    void connectOutlook(const QString &token = QStringLiteral("graph-token"))
    {
        credentials.insert(QStringLiteral("microsoft"),
                           {token, {QStringLiteral("Mail.Read"), QStringLiteral("Calendars.Read")}, std::nullopt});
    }
};

struct Item
{
    QString id;
    QString title;
    QString start; // an internet date-time
};

// The end equals the start, since these tests look at keys and order and not at durations.
HttpResponse googleAnswer(const QList<Item> &items)
{
    QJsonArray array;
    for (const Item &item : items) {
        array.append(QJsonObject{{"id", item.id},
                                 {"summary", item.title},
                                 {"start", QJsonObject{{"dateTime", item.start}}},
                                 {"end", QJsonObject{{"dateTime", item.start}}}});
    }
    return HttpResponse::json(200, {{"items", array}});
}

// Graph's times come in UTC without an offset, as the request's Prefer header asks.
HttpResponse graphAnswer(const QList<Item> &items)
{
    QJsonArray array;
    for (const Item &item : items) {
        // The first 19 characters are the date and time to the second: "2025-06-15T15:00:00Z"
        // becomes "2025-06-15T15:00:00". An offset would be cut off unread, so an Item's start for
        // Graph has to be given in UTC.
        const QString utc = item.start.left(19);
        array.append(QJsonObject{{"id", item.id},
                                 {"subject", item.title},
                                 {"start", QJsonObject{{"dateTime", utc}, {"timeZone", "UTC"}}},
                                 {"end", QJsonObject{{"dateTime", utc}, {"timeZone", "UTC"}}}});
    }
    return HttpResponse::json(200, {{"value", array}});
}

// Keeps the feed's order, so comparing with a list of keys checks the order as well as the
// contents.
QStringList keys(const QList<CalendarEvent> &events)
{
    QStringList list;
    for (const CalendarEvent &event : events)
        list.append(event.key);
    return list;
}

} // namespace

// Needed for the table columns that hold lists of items. The macro specialises a template of Qt's,
// so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<Item>)

class TestCalendarFeed : public QObject
{
    Q_OBJECT

    FakeHttpServer *m_server = nullptr;
    FakeConnectors *m_connectors = nullptr;
    ManualClock *m_clock = nullptr;
    // Two tests delete the feed themselves and set this to null, which turns the delete in
    // cleanup() into a no-op.
    ConnectedCalendars *m_feed = nullptr;

    // Takes the connector names and scopes of the real accounts but points their requests at the
    // fake server. Google comes first, and the order of the merged events follows from that.
    QList<CalendarAccount> accounts() const
    {
        const QUrl events = GoogleCalendarAPI::eventsURL(m_server->url(QStringLiteral("/google")));
        const QUrl view = OutlookCalendarAPI::calendarViewURL(m_server->url(QStringLiteral("/graph")));
        return {
            {CalendarAccount::google().connector, CalendarAccount::google().scopes,
             GoogleCalendarAPI::api(events, [] { return QTimeZone::utc(); })},
            {CalendarAccount::outlook().connector, CalendarAccount::outlook().scopes, OutlookCalendarAPI::api(view)},
        };
    }

    // More than a read: it also notices changed credentials and starts a fetch that is due at the
    // clock's present time.
    QList<CalendarEvent> events() { return m_feed->events(m_clock->now()); }

    // Waits for the token runs started so far to end, then reads the feed.
    QList<CalendarEvent> eventsAfterFetches()
    {
        // QVERIFY leaves its function with a bare return, which a function with a result doesn't
        // allow, hence the lambda. If the wait fails, the test is marked as failed but the feed is
        // still read.
        [&] { QVERIFY(TestSupport::waitUntil([&] { return m_connectors->ended == m_connectors->started; })); }();
        return events();
    }

private slots:
    // Runs before each test and each row of a table, so no events, queued answers or counts carry
    // over.
    void init()
    {
        m_server = new FakeHttpServer(this);
        QVERIFY(m_server->listen());
        // The standing answer is an empty calendar; a queued answer is used once and goes before
        // it. A second fetch with nothing queued therefore empties the list.
        m_server->on("GET", googlePath, googleAnswer({}));
        m_server->on("GET", graphPath, graphAnswer({}));
        m_connectors = new FakeConnectors;
        m_clock = new ManualClock;
        m_feed = new ConnectedCalendars(*m_connectors, *m_clock, accounts());
    }

    void cleanup()
    {
        // The connectors must outlive every token run they started.
        QVERIFY(TestSupport::waitUntil([&] { return m_connectors->ended == m_connectors->started; }));
        // The feed goes first, because it was built on the connectors and the clock. If the wait
        // above fails, the test leaves before these lines, and a run still going keeps its
        // objects.
        delete m_feed;
        delete m_clock;
        delete m_connectors;
        delete m_server;
        // The feed's network manager goes with the next round of deferred deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Checks the real account list, including its order, since accounts() replaces just the
    // addresses for the other tests.
    void accountsServed()
    {
        QCOMPARE(CalendarAccount::all().size(), 2);
        QCOMPARE(CalendarAccount::all()[0].connector, QStringLiteral("google"));
        QCOMPARE(CalendarAccount::all()[0].scopes, QStringList{CalendarAccount::googleCalendarScope});
        QCOMPARE(CalendarAccount::all()[1].connector, QStringLiteral("microsoft"));
        QCOMPARE(CalendarAccount::all()[1].scopes, QStringList{QStringLiteral("Calendars.Read")});
        // The scope is Google's calendar scope by name, whatever origin the build's requests go to.
        const QUrl scope(CalendarAccount::googleCalendarScope);
        QCOMPARE(scope.scheme(), QStringLiteral("https"));
        QCOMPARE(scope.host(), QStringLiteral("www.googleapis.com"));
        QCOMPARE(scope.path(), QStringLiteral("/auth/calendar"));
    }

    void nothingConnected()
    {
        // A credential that doesn't cover the calendar scope counts as not connected.
        m_connectors->credentials.insert(QStringLiteral("google"), {QStringLiteral("t"), {QStringLiteral("drive")}, {}});
        QVERIFY(m_feed->noneConnected());
        // Read twice, because a read is what starts fetches: neither may start a token run or send
        // a request.
        QVERIFY(events().isEmpty());
        QVERIFY(events().isEmpty());
        QCOMPARE(m_connectors->started, 0);
        QVERIFY(m_server->requests().isEmpty());
    }

    void firstFetchThenItsEvents()
    {
        m_connectors->connectGoogle();
        QVERIFY(!m_feed->noneConnected());
        // The delay of 400 ms keeps the answer away long enough for the second read to fall into
        // the running fetch, which must not start another one.
        m_server->enqueue("GET", googlePath, googleAnswer({{"g1", "Standup", "2025-06-15T15:30:00Z"}}).after(400));
        QVERIFY(events().isEmpty());
        QVERIFY(TestSupport::waitUntil([&] { return m_server->count(googlePath) == 1; }));
        QVERIFY(events().isEmpty()); // the answer is still on its way
        QCOMPARE(m_connectors->started, 1);

        QCOMPARE(keys(eventsAfterFetches()), QStringList{"google:g1"});
        // The read that returned the new event started no fetch, as the next one isn't due yet.
        QCOMPARE(m_connectors->started, 1);
        QCOMPARE(m_server->count(googlePath), 1);

        const HttpRequest request = m_server->requests(googlePath).first();
        QCOMPARE(request.header("authorization"), QByteArray("Bearer google-token"));
        QCOMPARE(request.header("accept"), QByteArray("application/json"));
        const QUrlQuery query(request.url);
        // The window reaches from one hour before the clock's time to two hours after it: 3600 s
        // back and 7200 s ahead.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(qint64(m_clock->now()), QTimeZone::utc());
        QCOMPARE(query.queryItemValue("timeMin"), EventInput::isoText(now.addSecs(-3600), QTimeZone::utc()));
        QCOMPARE(query.queryItemValue("timeMax"), EventInput::isoText(now.addSecs(7200), QTimeZone::utc()));
        QVERIFY(query.queryItemValue("timeMin").endsWith(u'Z'));
    }

    void refetchAfterFiveMinutes()
    {
        m_connectors->connectGoogle();
        m_server->enqueue("GET", googlePath, googleAnswer({{"g1", "Standup", "2025-06-15T15:30:00Z"}}));
        events();
        QCOMPARE(keys(eventsAfterFetches()), QStringList{"google:g1"});
        // The first fetch took no time by the manual clock, so the next is due exactly 300 s
        // later: at 299 s nothing starts, and one second more is enough.
        m_clock->advance(299);
        events();
        QCOMPARE(m_connectors->started, 1);
        m_clock->advance(1);
        QCOMPARE(keys(events()), QStringList{"google:g1"}); // the old events until the new fetch ends
        QCOMPARE(m_connectors->started, 2);
        // Nothing was queued for this fetch, so the empty standing answer arrives, and a
        // successful empty answer replaces the old events.
        QVERIFY(eventsAfterFetches().isEmpty());
    }

    void failureKeepsEventsAndRetriesAMinuteAfterItsEnd()
    {
        m_connectors->connectGoogle();
        m_server->enqueue("GET", googlePath, googleAnswer({{"g1", "Standup", "2025-06-15T15:30:00Z"}}));
        events();
        QCOMPARE(keys(eventsAfterFetches()), QStringList{"google:g1"});

        LogCapture log;
        m_clock->advance(300);
        // The body is empty, so the expected log line ends with the status code. The delay leaves
        // the fetch running while the clock is moved.
        m_server->enqueue("GET", googlePath, HttpResponse::text(500, {}).after(100));
        events();
        // The fetch takes 30 s by the clock; the retry counts from its end.
        m_clock->advance(30);
        QCOMPARE(keys(eventsAfterFetches()), QStringList{"google:g1"});
        QCOMPARE(log.messages(QStringLiteral("calendar")),
                 QStringList{QStringLiteral("google calendar: the server answered 500")});
        for (const LogCapture::Line &line : log.lines()) {
            if (line.category == QStringLiteral("ai.brightloom.kestro.calendar"))
                QCOMPARE(line.type, QtCriticalMsg);
        }

        // The fetch began at 300 s and ended at 330 s, so the retry is due at 390 s. At 389 s
        // nothing may start; counted from the beginning of the fetch, the retry would have been
        // due at 360 s already.
        m_clock->advance(59);
        events();
        QCOMPARE(m_connectors->started, 2);
        m_clock->advance(1);
        events();
        QCOMPARE(m_connectors->started, 3);
    }

    void failureTexts_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("line");
        // The page is 361 characters long, so the expected line shows that an answer's text is cut
        // after 200 characters before it is logged.
        const QByteArray page = "<html><head><title>Sign in</title></head><body>" + QByteArray(300, 'x') + "</body></html>";
        QTest::addRow("an HTML page with 200")
            << HttpResponse::text(200, page, "text/html")
            << QStringLiteral("google calendar: the server answered 200: ") + QString::fromLatin1(page.left(200));
        // The body is valid JSON with status 200, but a calendar answer has to be an object, so
        // this counts as a failure.
        QTest::addRow("a JSON array") << HttpResponse::text(200, "[]", "application/json")
                                      << QStringLiteral("google calendar: the server answered 200: []");
        QTest::addRow("Google's error form")
            << HttpResponse::json(403, {{"error", QJsonObject{{"code", 403}, {"message", "Insufficient Permission"}}}})
            << QStringLiteral("google calendar: the server answered 403: Insufficient Permission");
        // A 401 gets a fixed text, and the server's own message is left out.
        QTest::addRow("refused") << HttpResponse::json(401, {{"error", "invalid_token"}})
                                 << QStringLiteral("google calendar: the server refused the sign-in (401)");
    }

    void failureTexts()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, line);
        // A distinctive token, so that looking for it in all the captured lines, and not just the
        // calendar's, means something.
        m_connectors->connectGoogle(QStringLiteral("secret-google-token"));
        m_server->enqueue("GET", googlePath, answer);
        LogCapture log;
        events();
        QVERIFY(eventsAfterFetches().isEmpty());
        QCOMPARE(log.messages(QStringLiteral("calendar")), QStringList{line});
        for (const LogCapture::Line &logged : log.lines())
            QVERIFY(!logged.message.contains(QStringLiteral("secret-google-token")));
    }

    void disconnectMidFetchLeavesNoTrace()
    {
        m_connectors->connectGoogle();
        m_connectors->connectOutlook();
        // Google is fetched twice in this test. Without the second queued answer the refetch would
        // bring the empty standing answer, and g1 would vanish for a reason unrelated to Outlook.
        for (int i = 0; i < 2; ++i)
            m_server->enqueue("GET", googlePath, googleAnswer({{"g1", "Standup", "2025-06-15T15:30:00Z"}}));
        m_server->enqueue("GET", graphPath, graphAnswer({{"o1", "Review", "2025-06-15T16:00:00Z"}}));
        events();
        QCOMPARE(keys(eventsAfterFetches()), (QStringList{"google:g1", "outlook:o1"}));

        // A refetch of Outlook is under way when the presenter disconnects it and
        // connects it again; the old fetch's answer must not land in the new feed.
        m_clock->advance(300);
        m_server->enqueue("GET", graphPath, graphAnswer({{"old", "Stale", "2025-06-15T16:00:00Z"}}).after(300));
        // Delayed longer than the stale answer (900 ms against 300 ms), so that the old fetch ends
        // while the new one is still waiting.
        m_server->enqueue("GET", graphPath, graphAnswer({{"new", "Fresh", "2025-06-15T16:00:00Z"}}).after(900));
        events();
        QVERIFY(TestSupport::waitUntil([&] { return m_server->count(graphPath) == 2; }));

        m_connectors->credentials.remove(QStringLiteral("microsoft"));
        QVERIFY(!m_feed->noneConnected());
        // This read between the removal and the reconnection matters: it lets the feed see the
        // credential gone. The same account put back unseen could pass for an unchanged one.
        QCOMPARE(keys(events()), QStringList{"google:g1"}); // Outlook's events are gone at once
        m_connectors->connectOutlook();
        QCOMPARE(keys(events()), QStringList{"google:g1"}); // a new feed, fetching at once
        QVERIFY(TestSupport::waitUntil([&] { return m_server->count(graphPath) == 3; }));

        // The removed feed's fetch ends first and changes nothing.
        QVERIFY(TestSupport::waitUntil([&] { return m_connectors->ended == m_connectors->started - 1; }));
        // One run is left, the new feed's. Had the old answer been taken over, "outlook:old" would
        // show up here.
        QCOMPARE(keys(events()), QStringList{"google:g1"});
        QCOMPARE(keys(eventsAfterFetches()), (QStringList{"google:g1", "outlook:new"}));
        QCOMPARE(m_server->count(graphPath), 3);
        // Two runs at first, two for the refetch and one for the reconnected Outlook.
        QCOMPARE(m_connectors->started, 5);
    }

    // A feed dropped while its fetch runs takes the fetch with it at once: the
    // request in flight ends, none goes out after the token handling's wait,
    // and nothing of it is logged.
    void droppedFeedEndsItsFetch_data()
    {
        QTest::addColumn<bool>("refreshing");
        QTest::addRow("its request in flight") << false;
        QTest::addRow("its token being refreshed") << true;
    }
    void droppedFeedEndsItsFetch()
    {
        QFETCH(bool, refreshing);
        LogCapture log;
        m_connectors->connectOutlook();
        // Has to be set before the read, which starts the token run straight away.
        m_connectors->refreshesFirst = refreshing;
        m_server->enqueue("GET", graphPath, HttpResponse::held());
        QVERIFY(events().isEmpty());
        // While the token is being refreshed no request goes out, so this wait is for the other
        // row alone.
        if (!refreshing)
            QVERIFY(TestSupport::waitUntil([&] { return m_server->count(graphPath) == 1; }));
        QCOMPARE(m_connectors->started, 1);

        m_connectors->credentials.remove(QStringLiteral("microsoft"));
        QVERIFY(events().isEmpty());
        // Ends the refresh only after the feed has been dropped. That is the moment when a request
        // could still slip out with the token read earlier.
        m_connectors->released = true;
        QVERIFY(TestSupport::waitUntil([&] { return m_connectors->ended == 1; }));
        // Gives a late request or log line time to appear; without the pause, the checks for their
        // absence could pass too early.
        QTest::qWait(50);
        QCOMPARE(m_server->count(graphPath), refreshing ? 0 : 1);
        QCOMPARE(m_connectors->started, 1);
        QVERIFY(log.messages(QStringLiteral("calendar")).isEmpty());
    }

    void anotherAccountStartsAfresh()
    {
        m_connectors->connectGoogle(QStringLiteral("token-ann"), QStringLiteral("ann@example.org"));
        m_server->enqueue("GET", googlePath, googleAnswer({{"a1", "Ann's sync", "2025-06-15T15:30:00Z"}}));
        events();
        QCOMPARE(keys(eventsAfterFetches()), QStringList{"google:a1"});

        // Replaces the account with no read in between, so the change of name alone must make the
        // feed start over.
        m_connectors->connectGoogle(QStringLiteral("token-bob"), QStringLiteral("bob@example.org"));
        m_server->enqueue("GET", googlePath, googleAnswer({{"b1", "Bob's sync", "2025-06-15T15:30:00Z"}}));
        QVERIFY(events().isEmpty()); // the old account's events go at once
        // The clock hasn't moved since the first fetch, so this one shows that the new account
        // doesn't inherit the old one's schedule.
        QCOMPARE(m_connectors->started, 2);
        QCOMPARE(keys(eventsAfterFetches()), QStringList{"google:b1"});
        QCOMPARE(m_server->requests(googlePath).last().header("authorization"), QByteArray("Bearer token-bob"));

        // The same account name again keeps the feed and its schedule.
        m_connectors->connectGoogle(QStringLiteral("token-bob-2"), QStringLiteral("bob@example.org"));
        QCOMPARE(keys(events()), QStringList{"google:b1"});
        QCOMPARE(m_connectors->started, 2);
    }

    void mergedWithoutDuplicates_data()
    {
        QTest::addColumn<QList<Item>>("google");
        QTest::addColumn<QList<Item>>("outlook");
        QTest::addColumn<QStringList>("expected");
        // Events with the same start and the same title, upper and lower case aside, count as one,
        // and the earlier account's copy stays.
        QTest::addRow("the same meeting in both calendars")
            << QList<Item>{{"g", "Weekly Sync", "2025-06-15T15:00:00Z"}}
            << QList<Item>{{"o", "weekly sync", "2025-06-15T15:00:00Z"}} << QStringList{"google:g"};
        // Starts are compared by whole seconds, cut and not rounded: .200 and .900 both fall into
        // second 0. Rounding would put the second event into second 1 and keep both.
        QTest::addRow("fractions of one second")
            << QList<Item>{{"a", "Sync", "2025-06-15T10:00:00.200Z"}, {"b", "Sync", "2025-06-15T10:00:00.900Z"}}
            << QList<Item>{} << QStringList{"google:a"};
        QTest::addRow("one second apart")
            << QList<Item>{{"a", "Sync", "2025-06-15T10:00:00Z"}, {"b", "Sync", "2025-06-15T10:00:01Z"}}
            << QList<Item>{} << QStringList{"google:a", "google:b"};
        QTest::addRow("same start, other titles")
            << QList<Item>{{"a", "Sync", "2025-06-15T10:00:00Z"}}
            << QList<Item>{{"b", "Review", "2025-06-15T10:00:00Z"}} << QStringList{"google:a", "outlook:b"};
        // Google's event at 17:00 stays ahead of Outlook's at 09:00, so whoever reads the feed
        // can't take the first event for the earliest.
        QTest::addRow("grouped by account, not sorted")
            << QList<Item>{{"late", "Late", "2025-06-15T17:00:00Z"}}
            << QList<Item>{{"early", "Early", "2025-06-15T09:00:00Z"}} << QStringList{"google:late", "outlook:early"};
    }

    void mergedWithoutDuplicates()
    {
        QFETCH(QList<Item>, google);
        QFETCH(QList<Item>, outlook);
        QFETCH(QStringList, expected);
        m_connectors->connectGoogle();
        m_connectors->connectOutlook();
        m_server->enqueue("GET", googlePath, googleAnswer(google));
        m_server->enqueue("GET", graphPath, graphAnswer(outlook));
        events();
        QCOMPARE(keys(eventsAfterFetches()), expected);
    }

    void load_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("failure"); // empty: the object comes back
        QTest::addRow("object") << HttpResponse::json(200, {{"items", QJsonArray()}}) << QString();
        // A 204 is a success in HTTP, but it brings no object to return, so load() reports it as a
        // failure.
        QTest::addRow("no content") << HttpResponse::text(204, {}) << QStringLiteral("the server answered 204");
        QTest::addRow("not found") << HttpResponse::json(404, {{"error", QJsonObject{{"message", "Not Found"}}}})
                                   << QStringLiteral("the server answered 404: Not Found");
        QTest::addRow("refused") << HttpResponse::text(401, "no")
                                 << QStringLiteral("the server refused the sign-in (401)");
        QTest::addRow("gone") << HttpResponse::text(410, "gone") << QStringLiteral("the server answered 410: gone");
    }

    void load()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, failure);
        m_server->enqueue("GET", googlePath, answer);
        auto network = std::make_shared<QNetworkAccessManager>();
        QUrl url = m_server->url(googlePath);
        // The query is set beforehand and compared afterwards: load() must add its headers without
        // touching the address.
        url.setQuery(QStringLiteral("timeMin=x"));
        const QNetworkRequest request(url);
        try {
            const QJsonObject object = TestSupport::waitFor(ConnectedCalendars::load(request, "tok", network));
            // Reached when load() returned an object. In a row that expects a failure this check
            // stops the test and prints the text that should have come.
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QVERIFY(object.contains("items"));
        } catch (const MCPError &error) {
            QCOMPARE(error.message(), failure);
        }
        // Checked on both paths, so a refused or failed request must have carried the same headers
        // as a successful one.
        const HttpRequest sent = m_server->requests(googlePath).first();
        QCOMPARE(sent.url.query(), QStringLiteral("timeMin=x"));
        QCOMPARE(sent.header("authorization"), QByteArray("Bearer tok"));
        QCOMPARE(sent.header("accept"), QByteArray("application/json"));
    }

    // The feed goes while a fetch waits for its answer: the fetch ends without
    // touching it, on a network manager that is still there.
    void feedDeletedMidFetch()
    {
        m_connectors->connectGoogle();
        m_server->enqueue("GET", googlePath, googleAnswer({{"g1", "Standup", "2025-06-15T15:30:00Z"}}).after(200));
        events();
        // Waits for the request to arrive, so that the feed is deleted while the answer is pending
        // and not before the fetch has reached the network.
        QVERIFY(TestSupport::waitUntil([&] { return m_server->count(googlePath) == 1; }));
        delete m_feed;
        m_feed = nullptr;
        QVERIFY(TestSupport::waitUntil([&] { return m_connectors->ended == 1; }));
        // Carries out the deferred deletions here, while the server is still alive, so that a
        // fault in them shows up in this test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The feed and the fake server go while the answer is held back.
    void everythingDeletedMidFetch()
    {
        m_connectors->connectGoogle();
        // This answer never comes, so the run can't end by receiving it; the wait at the end
        // passes only if the deletions end the fetch.
        m_server->enqueue("GET", googlePath, HttpResponse::held());
        events();
        QVERIFY(TestSupport::waitUntil([&] { return m_server->count(googlePath) == 1; }));
        delete m_feed;
        m_feed = nullptr;
        delete m_server;
        m_server = nullptr;
        QVERIFY(TestSupport::waitUntil([&] { return m_connectors->ended == 1; }));
    }
};

// The QCoreApplication set up here supplies the event loop that the network requests and the
// coroutine timers depend on.
QTEST_GUILESS_MAIN(TestCalendarFeed)
#include "tst_tools_calendarfeed.moc"
