// The Outlook calendar tools against the fake Graph: the listing's range, filter
// and text, and the three writes with the check before a change.
#include "support/FakeGraph.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"
#include "tools/GraphServer.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

namespace {

// Each GraphServer here is built with this zone, so times without an offset and the listed times
// follow it. In 2026 it is two hours ahead of UTC from 29 March to 25 October and one hour ahead
// otherwise, which explains the shifts in the expected texts.
const QTimeZone berlin("Europe/Berlin");

// Swaps single quotes for double ones so that JSON can be written in a C++ literal without
// escapes. The swap is blind, so a value can't hold an apostrophe. Text that doesn't parse gives
// an empty object without any failure, so a typo in a row shows up only through the comparison
// that uses it.
QJsonObject object(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

QJsonObject recipient(const QString &name, const QString &address = {})
{
    QJsonObject mail{{QStringLiteral("name"), name}};
    // Without an address the key is left out altogether, not stored as an empty string.
    if (!address.isEmpty())
        mail.insert(QStringLiteral("address"), address);
    return QJsonObject{{QStringLiteral("emailAddress"), mail}};
}

// Reads a time written without an offset as UTC. fromString takes such text as local time;
// setTimeZone then keeps the clock reading and changes just the zone, so "2026-09-30T13:00:00"
// becomes 13:00 UTC on a machine in any zone. Converting with toUTC instead would shift it by the
// machine's own offset.
QDateTime utc(const char *text)
{
    QDateTime moment = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    moment.setTimeZone(QTimeZone::utc());
    return moment;
}

// An event with its times in UTC, as the fake keeps them.
QJsonObject graphEvent(const QString &id, const char *start, const char *end, const QJsonObject &extra = {})
{
    QJsonObject event{{QStringLiteral("id"), id},
                      {QStringLiteral("start"), FakeGraph::utcTime(utc(start))},
                      {QStringLiteral("end"), FakeGraph::utcTime(utc(end))}};
    // The extra fields go in last, so one named id, start or end would replace the value set
    // above.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        event.insert(it.key(), it.value());
    return event;
}

// Joins two times with U+2013, the en dash of the tools' answers. A plain hyphen in an expected
// text would not compare equal.
QString dashed(const QString &from, const QString &to)
{
    return from + QChar(0x2013) + to;
}

// Wraps a title in the curly quotes U+201C and U+201D that the answers use. The listing's "No
// events matching" line has straight quotes instead, so that text is written out by hand.
QString quoted(const QString &title)
{
    return QChar(0x201C) + title + QChar(0x201D);
}

} // namespace

// Runs the tools through GraphServer over real HTTP requests to a fake Graph. A test stores events
// or queues replies, sets the clock where "today" matters, runs a tool with call(), then compares
// both the answer and the requests that were recorded. The fake server, its events and the clock
// are shared by the helpers and made anew for each test and each data row.
class TestGraphCalendar : public QObject
{
    Q_OBJECT

    FakeHttpServer *m_http = nullptr;
    FakeGraph *m_graph = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    // Has no QObject parent, unlike the three objects above, so cleanup() is what frees it.
    ManualClock *m_clock = nullptr;

    // Builds a new GraphServer for each call, so two calls in one test share just the fake, the
    // network manager and the clock. The token must equal the one init() gives the fake. The
    // shared pointer keeps the server alive until waitFor has the result; an MCPError comes out of
    // here as an exception, while refused input comes back as a result with isError set.
    MCPToolResult call(const QString &name, const QByteArray &arguments)
    {
        auto server = std::make_shared<GraphServer>(GraphServer::Area::Outlook, QStringLiteral("graph-secret"),
                                                    *m_network, berlin, m_graph->base(), m_clock);
        return TestSupport::waitFor(server->callTool(name, arguments));
    }
    MCPToolResult call(const QString &name, const QJsonObject &arguments)
    {
        return call(name, QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    }
    // Picks the recorded requests that aren't GET, in the order they were sent. Updates and
    // deletions read the event first, so counting all requests would mix that read with the change
    // itself.
    QList<HttpRequest> writes() const
    {
        QList<HttpRequest> found;
        for (const HttpRequest &request : m_graph->requests()) {
            if (request.method != "GET")
                found.append(request);
        }
        return found;
    }
    // The stored event for the update and delete tests, one that passes the ownership check. Its
    // id holds "=" and "/", which must be percent-encoded to stay within one path segment. The
    // three attendees differ on purpose: one has a name, type and response, one just an address,
    // and one no emailAddress at all.
    QJsonObject ownedEvent() const
    {
        return graphEvent(
            QStringLiteral("e=1/2"), "2026-09-30T13:00:00", "2026-09-30T14:00:00",
            QJsonObject{{QStringLiteral("subject"), QStringLiteral("Weekly sync")},
                        {QStringLiteral("isOrganizer"), true},
                        {QStringLiteral("webLink"), QStringLiteral("https://outlook.example/e1")},
                        {QStringLiteral("attendees"),
                         QJsonArray{object("{'emailAddress':{'name':'Ann','address':'Ann@X.org'},"
                                           "'type':'optional','status':{'response':'accepted'}}"),
                                    object("{'emailAddress':{'address':'bob@x.org'}}"), object("{'type':'resource'}")}}});
    }

private slots:
    // Qt Test runs this before each test function and, for those with data, before each row. No
    // event, queued reply or recorded request is carried over, which is why tests can count
    // requests from zero.
    void init()
    {
        m_http = new FakeHttpServer(this);
        QVERIFY(m_http->listen());
        m_graph = new FakeGraph(*m_http, QStringLiteral("/v1.0"), this);
        // The same text that call() and the directly built servers pass as their token.
        m_graph->token = QStringLiteral("graph-secret");
        m_network = new QNetworkAccessManager(this);
        m_clock = new ManualClock();
    }

    void cleanup()
    {
        // Deletes in the reverse order of init(), so the fake goes before the HTTP server it was
        // built on. The last three are children of the test object; deleting a child takes it off
        // its parent's list, so it isn't freed twice.
        delete m_clock;
        delete m_network;
        delete m_graph;
        delete m_http;
    }

    // Each row gives the current time in UTC, the tool's arguments and the full answer for an
    // empty calendar. The range in that answer also serves theRange() as the expected range of the
    // request.
    void theRange_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("text");
        // The default range is 7 times 24 hours, not seven calendar days. Midnight on 20 October
        // in Berlin is 22:00Z the day before; 168 hours later it is 22:00Z on the 26th, which is
        // 23:00 in Berlin because the clocks went back on the 25th.
        QTest::addRow("a week from midnight, ending at 23:00 after autumn's change")
            << "2026-10-20T08:00:00" << QJsonObject() << "No events from 2026-10-19T22:00:00Z to 2026-10-26T22:00:00Z.";
        // The opposite shift: midnight on 25 March is 23:00Z on the 24th, and 168 hours later it
        // is 23:00Z on the 31st, by then 01:00 on 1 April in Berlin.
        QTest::addRow("a week from midnight, ending at 01:00 after spring's change")
            << "2026-03-25T08:00:00" << QJsonObject() << "No events from 2026-03-24T23:00:00Z to 2026-03-31T23:00:00Z.";
        // 22:30Z on the 19th is already 00:30 on the 20th in Berlin. Taking the day from UTC would
        // start the range a day too early, at 22:00Z on the 18th.
        QTest::addRow("midnight of the presenter's day, not UTC's")
            << "2026-10-19T22:30:00" << QJsonObject() << "No events from 2026-10-19T22:00:00Z to 2026-10-26T22:00:00Z.";
        QTest::addRow("a start alone runs a week") << "2026-10-20T08:00:00" << object("{'start':'2026-09-30'}")
                                                   << "No events from 2026-09-29T22:00:00Z to 2026-10-06T22:00:00Z.";
        // A bare end date means the midnight that begins that day, so 1 October itself is left
        // out: the range stops at 22:00Z on 30 September. The start comes from the clock.
        QTest::addRow("an end alone runs from midnight")
            << "2026-09-28T08:00:00" << object("{'end':'2026-10-01'}")
            << "No events from 2026-09-27T22:00:00Z to 2026-09-30T22:00:00Z.";
        // From 1 January to 3 April is 31 + 28 + 31 + 2 = 92 days, so the limit itself is still
        // allowed. The first row of theRangeRefuses_data() adds one second and is refused.
        QTest::addRow("exactly 92 days") << "2026-10-20T08:00:00"
                                         << object("{'start':'2026-01-01T00:00:00Z','end':'2026-04-03T00:00:00Z'}")
                                         << "No events from 2026-01-01T00:00:00Z to 2026-04-03T00:00:00Z.";
        // The spaces around the query are dropped as well. theRange() expects the same request
        // with or without a query, so the words are not sent to Graph.
        QTest::addRow("a query is named lower-cased")
            << "2026-10-20T08:00:00" << object("{'query':' Q3 Budget '}")
            << "No events matching \"q3 budget\" from 2026-10-19T22:00:00Z to 2026-10-26T22:00:00Z.";
        QTest::addRow("a query of spaces is none") << "2026-10-20T08:00:00" << object("{'query':'   '}")
                                                   << "No events from 2026-10-19T22:00:00Z to 2026-10-26T22:00:00Z.";
    }

    void theRange()
    {
        QFETCH(QString, now);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, text);
        m_clock->setWall(double(utc(now.toLatin1().constData()).toSecsSinceEpoch()));
        QCOMPARE(call(QStringLiteral("list_events"), arguments), (MCPToolResult{text, false}));
        const QList<HttpRequest> requests = m_graph->requests();
        // One request means that an empty first page leads to no further reads.
        QCOMPARE(requests.size(), 1);
        // Takes the two ends of the range out of the expected answer: skips the six characters of
        // " from ", drops the final full stop and splits at " to ". This ties the request to the
        // text, so the two can't name different ranges.
        const QStringList ends = text.mid(text.indexOf(QStringLiteral(" from ")) + 6).chopped(1).split(QStringLiteral(" to "));
        // Encodes the colons of the times as %3A, as the request's query string has them.
        const auto encoded = [](const QString &time) { return QUrl::toPercentEncoding(time); };
        QCOMPARE(requests.first().target,
                 QByteArray("/v1.0/me/calendarView?startDateTime=") + encoded(ends.at(0)) +
                     "&endDateTime=" + encoded(ends.at(1)) +
                     "&$orderby=start%2FdateTime&$top=100&$select=id%2Csubject%2Cstart%2Cend%2CisAllDay%2Clocation"
                     "%2Corganizer%2CisOrganizer%2Cattendees%2CwebLink%2CisCancelled");
        // The listing asks for times in the presenter's zone, whereas the read before a change
        // asks for UTC, as ownEventRefuses() checks.
        QCOMPARE(requests.first().header("prefer"), QByteArray("outlook.timezone=\"Europe/Berlin\""));
    }

    void theRangeRefuses_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("text");
        QTest::addRow("a second past 92 days")
            << object("{'start':'2026-01-01T00:00:00Z','end':'2026-04-03T00:00:01Z'}") << "at most 92 days at a time";
        // The two texts differ but name one moment: 10:00 without an offset is Berlin time, thus
        // 08:00Z. Comparing the written clock times would give the wrong order as well as miss the
        // equality.
        QTest::addRow("end equal to start")
            << object("{'start':'2026-09-30T10:00','end':'2026-09-30T08:00:00Z'}") << "end must be after start";
        // With the clock at 20 October, the missing start becomes midnight of that day, which is
        // later than the given end.
        QTest::addRow("an end before today") << object("{'end':'2026-10-01'}") << "end must be after start";
        // Both values are bad and the answer names start, which fixes the order in which they are
        // checked.
        QTest::addRow("start is read first")
            << object("{'start':'soon','end':'later'}")
            << "start must be an ISO 8601 date or date-time, like 2026-09-30 or 2026-09-30T15:00:00+08:00";
        QTest::addRow("a bad end") << object("{'start':'2026-09-30','end':'2026-13-01'}")
                                   << "end must be an ISO 8601 date or date-time, like 2026-09-30 or "
                                      "2026-09-30T15:00:00+08:00";
    }

    void theRangeRefuses()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, text);
        m_clock->setWall(double(utc("2026-10-20T08:00:00").toSecsSinceEpoch()));
        QCOMPARE(call(QStringLiteral("list_events"), arguments), (MCPToolResult{text, true}));
        // Bad arguments are turned down before anything goes over the network.
        QCOMPARE(m_http->requests().size(), 0);
    }

    void theListing()
    {
        m_clock->setWall(double(utc("2026-09-30T06:00:00").toSecsSinceEpoch()));
        QJsonArray ten;
        // Ten attendees, two more than the listing names: it gives the full count but stops after
        // P8.
        for (int i = 1; i <= 10; ++i)
            ten.append(recipient(QStringLiteral("P%1").arg(i)));
        // Stored out of order to show that the listing goes by start time. Offsite runs from
        // 22:00Z to 22:00Z, a whole day from midnight in Berlin, so it is listed under 1 October
        // although its UTC start is on 30 September. The cancelled event must not appear. The last
        // one lacks a subject, organizer and location, to bring out the fallback texts.
        m_graph->events = {
            graphEvent("AAMkGI3", "2026-09-30T22:00:00", "2026-10-01T22:00:00",
                       QJsonObject{{QStringLiteral("subject"), QStringLiteral("Offsite")},
                                   {QStringLiteral("isAllDay"), true},
                                   {QStringLiteral("organizer"), recipient(QStringLiteral("Sam Guest"))}}),
            graphEvent("AAMkGI2", "2026-09-30T13:00:00", "2026-09-30T14:00:00",
                       QJsonObject{{QStringLiteral("subject"), QStringLiteral("Weekly sync")},
                                   {QStringLiteral("location"), object("{'displayName':'Room 4'}")},
                                   {QStringLiteral("organizer"), recipient(QStringLiteral("Pat Organizer"))},
                                   {QStringLiteral("isOrganizer"), true},
                                   {QStringLiteral("attendees"), QJsonArray{recipient(QStringLiteral("Pat Organizer")),
                                                                            recipient(QStringLiteral("Sam Guest"))}}}),
            graphEvent("gone", "2026-09-30T15:00:00", "2026-09-30T16:00:00",
                       QJsonObject{{QStringLiteral("subject"), QStringLiteral("Cancelled one")},
                                   {QStringLiteral("isCancelled"), true}}),
            graphEvent("big", "2026-10-02T07:00:00", "2026-10-03T08:30:00",
                       QJsonObject{{QStringLiteral("attendees"), ten},
                                   {QStringLiteral("webLink"), QStringLiteral("https://outlook.example/big")}}),
        };
        const MCPToolResult listing = call(QStringLiteral("list_events"), QJsonObject());
        QCOMPARE(listing.isError, false);
        // The exact layout matters, indents included: the location, guests and link have no text
        // when the event lacks them, while a missing title or organizer gets a placeholder. "(the
        // presenter)" follows from isOrganizer, not from comparing names.
        QCOMPARE(listing.text,
                 QStringLiteral("Times in Europe/Berlin.\n"
                                "- 2026-09-30 ") +
                     dashed(QStringLiteral("15:00"), QStringLiteral("16:00")) +
                     QStringLiteral(" Weekly sync\n"
                                    "  at Room 4\n"
                                    "  organizer Pat Organizer (the presenter); 2 attendees: Pat Organizer, Sam Guest\n"
                                    "  id: AAMkGI2\n"
                                    "- 2026-10-01 all day Offsite\n"
                                    "  organizer Sam Guest\n"
                                    "  id: AAMkGI3\n"
                                    "- 2026-10-02 ") +
                     dashed(QStringLiteral("09:00"), QStringLiteral("10:30")) +
                     QStringLiteral(" (no title)\n"
                                    "  organizer unknown; 10 attendees: P1, P2, P3, P4, P5, P6, P7, P8\n"
                                    "  id: big\n"
                                    "  https://outlook.example/big"));
    }

    // Each row gives a query and the ids that must be listed, in order. The two events in
    // theQueryFilter() differ so that each searched field can be told apart.
    void theQueryFilter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        // The query is split into words, the double space adds no empty word, and case and order
        // don't matter. The event with just "Budget" drops out because it has no "q3".
        QTest::addRow("two words, both needed") << "Budget  Q3" << QStringList{"both"};
        // The words may be found in different fields: "lisbon" in the location and "ann" among the
        // attendees.
        QTest::addRow("location and attendee") << "lisbon ann" << QStringList{"both"};
        QTest::addRow("one word") << "budget" << QStringList{"both", "subject"};
        // Orla organizes both events, so a search that looked at the organizer would list both.
        QTest::addRow("the organizer is not searched") << "orla" << QStringList{};
        QTest::addRow("an attendee's address") << "ann@x.org" << QStringList{"both"};
    }

    void theQueryFilter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        m_clock->setWall(double(utc("2026-09-30T06:00:00").toSecsSinceEpoch()));
        m_graph->events = {
            graphEvent("both", "2026-09-30T10:00:00", "2026-09-30T11:00:00",
                       QJsonObject{{QStringLiteral("subject"), QStringLiteral("Q3 BUDGET")},
                                   {QStringLiteral("location"), object("{'displayName':'Lisbon office'}")},
                                   {QStringLiteral("organizer"), recipient(QStringLiteral("Orla"))},
                                   {QStringLiteral("attendees"),
                                    QJsonArray{recipient(QStringLiteral("Ann"), QStringLiteral("ann@x.org"))}}}),
            graphEvent("subject", "2026-09-30T12:00:00", "2026-09-30T13:00:00",
                       QJsonObject{{QStringLiteral("subject"), QStringLiteral("Budget")},
                                   {QStringLiteral("organizer"), recipient(QStringLiteral("Orla"))}}),
        };
        const MCPToolResult result = call(QStringLiteral("list_events"), QJsonObject{{QStringLiteral("query"), query}});
        QStringList listed;
        for (const QString &line : result.text.split(u'\n')) {
            // Collects the ids from the listing's own "  id: " lines, whose prefix is six
            // characters long. The indent keeps a title that merely contains "id:" from counting.
            if (line.startsWith(QStringLiteral("  id: ")))
                listed.append(line.mid(6));
        }
        QCOMPARE(listed, ids);
        // Without this, an answer in some other form with no id lines would pass as an empty
        // listing.
        if (ids.isEmpty())
            QVERIFY(result.text.startsWith(QStringLiteral("No events matching \"") + query.toLower() + u'"'));
    }

    void createRetriesWithoutOnlineMeetingAfter400()
    {
        // Makes the fake turn down an event that asks for an online meeting, so that the first
        // POST fails and the second is accepted.
        m_graph->onlineMeetings = false;
        // The start has no offset and is read as Berlin time, the end carries its own +02:00; they
        // become 13:00 and 14:00 UTC. The blank attendee must vanish and the description lose its
        // outer spaces, while the capitals in Bob's address stay.
        const MCPToolResult result = call(
            QStringLiteral("create_event"),
            object("{'title':'Weekly sync','start':'2026-09-30T15:00','end':'2026-09-30T16:00:00+02:00',"
                   "'attendees':['ann@x.org',' ','Bob@X.org'],'description':' Plan Q3 '}"));
        const QList<HttpRequest> sent = writes();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).target, QByteArray("/v1.0/me/events"));
        QCOMPARE(sent.at(0).header("content-type"), QByteArray("application/json"));
        const QJsonObject first = sent.at(0).json();
        QCOMPARE(first, object("{'subject':'Weekly sync','isOnlineMeeting':true,"
                               "'start':{'dateTime':'2026-09-30T13:00:00','timeZone':'UTC'},"
                               "'end':{'dateTime':'2026-09-30T14:00:00','timeZone':'UTC'},"
                               "'attendees':[{'emailAddress':{'address':'ann@x.org'},'type':'required'},"
                               "{'emailAddress':{'address':'Bob@X.org'},'type':'required'}],"
                               "'body':{'contentType':'text','content':'Plan Q3'}}"));
        // The retry must be the first body less this one key, so a guest or description lost on
        // the way would show. QJsonObject compares by content, so key order plays no part.
        QJsonObject second = first;
        second.remove(QStringLiteral("isOnlineMeeting"));
        QCOMPARE(sent.at(1).json(), second);
        // The answer has no "Join:" line, since the event was made without a meeting.
        // createOnline() checks the counterpart.
        QCOMPARE(result, (MCPToolResult{QStringLiteral("Created ") + quoted(QStringLiteral("Weekly sync")) +
                                            QStringLiteral(": 2026-09-30 ") +
                                            dashed(QStringLiteral("15:00"), QStringLiteral("16:00")) +
                                            QStringLiteral(" (Europe/Berlin). Invites sent.\n"
                                                           "https://outlook.example/calendar/item/AAMkNew1"),
                                        false}));
    }

    // The plain case: the first POST is accepted, so there is no second. With no guests and no
    // description, their keys must be absent rather than empty, and the answer says nothing of
    // invites but ends with the join link.
    void createOnline()
    {
        const MCPToolResult result = call(
            QStringLiteral("create_event"),
            object("{'title':'Solo','start':'2026-09-30T15:00','end':'2026-09-30T15:30'}"));
        QCOMPARE(writes().size(), 1);
        QVERIFY(!writes().first().json().contains(QStringLiteral("attendees")));
        QVERIFY(!writes().first().json().contains(QStringLiteral("body")));
        QCOMPARE(result.text, QStringLiteral("Created ") + quoted(QStringLiteral("Solo")) + QStringLiteral(": 2026-09-30 ") +
                                  dashed(QStringLiteral("15:00"), QStringLiteral("15:30")) +
                                  QStringLiteral(" (Europe/Berlin).\nhttps://outlook.example/calendar/item/AAMkNew1\n"
                                                 "Join: https://teams.example/l/meetup/AAMkNew1"));
    }

    // Failures other than 400 must reach the caller after one attempt. A second POST would help
    // neither a denied nor a throttled request.
    void createFailuresAreNotRetried_data()
    {
        QTest::addColumn<HttpResponse>("first");
        QTest::addColumn<int>("status");
        QTest::addRow("403") << HttpResponse::json(403, object("{'error':{'message':'Access is denied.'}}")) << 403;
        QTest::addRow("429") << HttpResponse::text(429, "") << 429;
    }

    void createFailuresAreNotRetried()
    {
        QFETCH(HttpResponse, first);
        QFETCH(int, status);
        // The queued reply is used for the next POST to this path in place of the fake's own
        // answer.
        m_http->enqueue("POST", QStringLiteral("/v1.0/me/events"), first);
        try {
            call(QStringLiteral("create_event"),
                 object("{'title':'T','start':'2026-09-30T15:00','end':'2026-09-30T16:00'}"));
            // Reached only when call() returns normally; without it, a failure that never surfaced
            // would pass.
            QFAIL("no error");
        } catch (const MCPError &error) {
            // code() is a qint64, and QCOMPARE needs the same type on both sides, hence the cast.
            QCOMPARE(error.code(), qint64(status));
        }
        QCOMPARE(writes().size(), 1);
    }

    // Two queued 400 replies with different texts show which failure is reported: the one from the
    // retry. The count of two shows that the retry happens once and doesn't repeat.
    void aSecond400IsThrown()
    {
        m_http->enqueue("POST", QStringLiteral("/v1.0/me/events"), HttpResponse::text(400, "first"));
        m_http->enqueue("POST", QStringLiteral("/v1.0/me/events"),
                        HttpResponse::json(400, object("{'error':{'message':'second'}}")));
        try {
            call(QStringLiteral("create_event"),
                 object("{'title':'T','start':'2026-09-30T15:00','end':'2026-09-30T16:00'}"));
            QFAIL("no error");
        } catch (const MCPError &error) {
            QCOMPARE(error.text(), QStringLiteral("second"));
        }
        QCOMPARE(writes().size(), 2);
    }

    void createRefuses_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("text");
        // A title of spaces counts as missing.
        QTest::addRow("no title") << object("{'title':' ','start':'2026-09-30T15:00','end':'2026-09-30T16:00'}")
                                  << "title is required";
        // The end is unreadable too, yet the answer is about the missing start: presence is
        // checked before either value is parsed.
        QTest::addRow("no start") << object("{'title':'T','end':'bad'}") << "start and end are required";
        QTest::addRow("no end") << object("{'title':'T','start':'2026-09-30T15:00'}") << "start and end are required";
        // list_events accepts a date alone, but an event needs a time of day, so the same value is
        // refused here.
        QTest::addRow("a date alone") << object("{'title':'T','start':'2026-09-30','end':'2026-09-30T16:00'}")
                                      << "start must be an ISO 8601 date-time, like 2026-09-30T15:00:00";
        // Start and end are equal here, so an event of zero length is refused too.
        QTest::addRow("end before start")
            << object("{'title':'T','start':'2026-09-30T15:00','end':'2026-09-30T15:00'}") << "end must be after start";
    }

    void createRefuses()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, text);
        QCOMPARE(call(QStringLiteral("create_event"), arguments), (MCPToolResult{text, true}));
        QCOMPARE(m_http->requests().size(), 0);
    }

    // Each row holds fields that are added to a stored event and the refusal that must follow,
    // whichever tool asked.
    void ownEventRefuses_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("text");
        QTest::addRow("cancelled") << object("{'subject':'Sync','isCancelled':true,'isOrganizer':true}")
                                   << quoted(QStringLiteral("Sync")) + QStringLiteral(" is already cancelled");
        QTest::addRow("someone else's")
            << object("{'subject':'Sync','isOrganizer':false,'organizer':{'emailAddress':{'name':'Orla',"
                      "'address':'orla@x.org'}}}")
            << quoted(QStringLiteral("Sync")) +
                   QStringLiteral(" is organized by Orla <orla@x.org>, not the presenter, so Quillo can't change it");
        // isOrganizer counts only as the JSON value true. The string 'yes' doesn't qualify, so the
        // event is treated as someone else's, with placeholders for the absent title and
        // organizer.
        QTest::addRow("no organizer, no flag")
            << object("{'isOrganizer':'yes'}")
            << quoted(QStringLiteral("(no title)")) +
                   QStringLiteral(" is organized by unknown, not the presenter, so Quillo can't change it");
        // The presenter does own this event; the type alone stops it, since a change to the series
        // master would not be a change to one occurrence.
        QTest::addRow("a series")
            << object("{'subject':'Sync','isOrganizer':true,'type':'seriesMaster'}")
            << quoted(QStringLiteral("Sync")) +
                   QStringLiteral(" repeats, and Quillo changes one occurrence at a time: use the id of that day's "
                                  "occurrence from list_events");
    }

    void ownEventRefuses()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, text);
        m_graph->events = {graphEvent("e1", "2026-09-30T13:00:00", "2026-09-30T14:00:00", fields)};
        // One set of arguments serves both tools, and both must give the same refusal. The title
        // is there so that update_event has something to change.
        for (const char *tool : {"update_event", "delete_event"}) {
            QCOMPARE(call(QString::fromLatin1(tool), object("{'eventId':'e1','event':'Sync','title':'New'}")),
                     (MCPToolResult{text, true}));
        }
        QCOMPARE(writes().size(), 0);
        // The check reads the event by id with the fields it needs, such as type and isCancelled,
        // which the refusals above depend on.
        QCOMPARE(m_graph->requests().first().target,
                 QByteArray("/v1.0/me/events/e1?$select=subject%2Cstart%2Cend%2CisAllDay%2CisOrganizer%2CisCancelled"
                            "%2Corganizer%2Cattendees%2Ctype%2CwebLink"));
        QCOMPARE(m_graph->requests().first().header("prefer"), QByteArray("outlook.timezone=\"UTC\""));

        // Called directly, ownEvent() reports the refusal as a BadInput exception; through
        // callTool() the same refusal became an error result. Code that calls ownEvent() itself
        // has to expect the exception.
        auto server = std::make_shared<GraphServer>(GraphServer::Area::Outlook, QStringLiteral("graph-secret"),
                                                    *m_network, berlin, m_graph->base(), m_clock);
        QVERIFY_THROWS_EXCEPTION(GraphServer::BadInput,
                                 TestSupport::waitFor(server->ownEvent(object("{'eventId':'e1'}"))));
    }

    void anUnknownOrMissingEventId()
    {
        // The spaces around the id are dropped, and the answer shows the id as given while the
        // request has it encoded.
        QCOMPARE(call(QStringLiteral("delete_event"), object("{'eventId':' gone/1 ','event':'x'}")),
                 (MCPToolResult{QStringLiteral("No event gone/1 on the presenter's Outlook calendar; find it again "
                                               "with list_events"),
                                true}));
        // The first 27 characters cover the path and the start of the query. The slash must be
        // sent as %2F, or Graph would see an extra path segment.
        QCOMPARE(m_graph->requests().first().target.left(27), QByteArray("/v1.0/me/events/gone%2F1?$s"));
        QCOMPARE(call(QStringLiteral("update_event"), object("{'event':'x','title':'New'}")),
                 (MCPToolResult{QStringLiteral("eventId is required: find the event with list_events"), true}));
        QCOMPARE(writes().size(), 0);
    }

    // The accepting side of the check: ownEvent() hands back the event it read and a path with the
    // id already encoded and without the "/v1.0" prefix. It sends no write.
    void ownEventAnswersTheEvent()
    {
        m_graph->events = {ownedEvent()};
        auto server = std::make_shared<GraphServer>(GraphServer::Area::Outlook, QStringLiteral("graph-secret"),
                                                    *m_network, berlin, m_graph->base(), m_clock);
        const GraphServer::OwnEvent own = TestSupport::waitFor(server->ownEvent(object("{'eventId':'e=1/2'}")));
        QCOMPARE(own.path, QStringLiteral("/me/events/e%3D1%2F2"));
        QCOMPARE(own.event.value(QStringLiteral("subject")).toString(), QStringLiteral("Weekly sync"));
        // eventTimes() returns an optional, so the expected pair is wrapped in one to give
        // QCOMPARE equal types.
        QCOMPARE(GraphServer::eventTimes(own.event),
                 std::optional(EventInput::Times{utc("2026-09-30T13:00:00"), utc("2026-09-30T14:00:00")}));
        QCOMPARE(writes().size(), 0);
    }

    void updateRewritesAttendees()
    {
        m_graph->events = {ownedEvent()};
        const MCPToolResult result = call(
            QStringLiteral("update_event"),
            object("{'eventId':'e=1/2','event':'Weekly sync','removeAttendees':['BOB@x.org','nobody@x.org'],"
                   "'addAttendees':['ann@x.org','Cy@x.org','Cy@x.org']}"));
        const QList<HttpRequest> sent = writes();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("PATCH"));
        QCOMPARE(sent.first().target, QByteArray("/v1.0/me/events/e%3D1%2F2"));
        QCOMPARE(sent.first().json(),
                 object("{'attendees':[{'emailAddress':{'name':'Ann','address':'Ann@X.org'},'type':'optional'},"
                        "{'emailAddress':{},'type':'resource'},"
                        "{'emailAddress':{'address':'Cy@x.org'},'type':'required'},"
                        "{'emailAddress':{'address':'Cy@x.org'},'type':'required'}]}"));
        // No new times were given, so the answer shows the stored ones: 13:00 to 14:00 UTC is
        // 15:00 to 16:00 in Berlin.
        QCOMPARE(result, (MCPToolResult{QStringLiteral("Updated ") + quoted(QStringLiteral("Weekly sync")) +
                                            QStringLiteral(": 2026-09-30 ") +
                                            dashed(QStringLiteral("15:00"), QStringLiteral("16:00")) +
                                            QStringLiteral(" (Europe/Berlin). Outlook sends the guests the update.\n"
                                                           "https://outlook.example/e1"),
                                        false}));
    }

    // A new start without an end keeps the event's length. The stored hour moves to 09:30 in
    // Berlin, so 07:30 to 08:30 UTC. The body holds just what was changed, with no attendees, so
    // the guest list isn't touched, and the answer uses the new title.
    void updateMovesAndRenames()
    {
        m_graph->events = {ownedEvent()};
        const MCPToolResult result = call(
            QStringLiteral("update_event"),
            object("{'eventId':'e=1/2','event':'Weekly sync','title':'Planning','start':'2026-10-01T09:30',"
                   "'description':'Agenda'}"));
        QCOMPARE(writes().first().json(),
                 object("{'subject':'Planning','body':{'contentType':'text','content':'Agenda'},"
                        "'start':{'dateTime':'2026-10-01T07:30:00','timeZone':'UTC'},"
                        "'end':{'dateTime':'2026-10-01T08:30:00','timeZone':'UTC'}}"));
        QCOMPARE(result.text, QStringLiteral("Updated ") + quoted(QStringLiteral("Planning")) +
                                  QStringLiteral(": 2026-10-01 ") +
                                  dashed(QStringLiteral("09:30"), QStringLiteral("10:30")) +
                                  QStringLiteral(" (Europe/Berlin). Outlook sends the guests the update.\n"
                                                 "https://outlook.example/e1"));
    }

    void updateRefuses_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("text");
        // A list with nothing but a blank address counts as no change, so no empty PATCH is sent.
        QTest::addRow("nothing to change") << QJsonObject() << object("{'removeAttendees':[' ']}")
                                           << "nothing to change: give a new title, start, end, description, or "
                                              "guests to add or remove";
        QTest::addRow("moving an all-day event")
            << object("{'isAllDay':true}") << object("{'start':'2026-10-01T09:00'}")
            << quoted(QStringLiteral("Weekly sync")) +
                   QStringLiteral(" is an all-day event; Quillo moves only events with a start and end time");
        // 14:00 in Berlin is 12:00Z, an hour before the stored start of 13:00Z. An end given alone
        // is thus checked against the start the event already has.
        QTest::addRow("an end before the start")
            << QJsonObject() << object("{'end':'2026-09-30T14:00'}") << "end must be after start";
        QTest::addRow("a start that is no date-time")
            << QJsonObject() << object("{'start':'noon'}")
            << "start must be an ISO 8601 date-time, like 2026-09-30T15:00:00";
    }

    void updateRefuses()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, text);
        QJsonObject stored = ownedEvent();
        // The row's fields replace those of the same name in the stored event, so a row needs to
        // name only what differs.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            stored.insert(it.key(), it.value());
        m_graph->events = {stored};
        // Every row needs these two arguments, so they are added here and the rows hold just the
        // change under test.
        arguments.insert(QStringLiteral("eventId"), QStringLiteral("e=1/2"));
        arguments.insert(QStringLiteral("event"), QStringLiteral("Weekly sync"));
        QCOMPARE(call(QStringLiteral("update_event"), arguments), (MCPToolResult{text, true}));
        // The event may have been read by now, as some refusals need its stored values; what
        // counts is that no change was sent.
        QCOMPARE(writes().size(), 0);
    }

    void deleteCancels_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("text");
        QTest::addRow("timed, with guests")
            << QJsonObject()
            << QStringLiteral("Cancelled ") + quoted(QStringLiteral("Weekly sync")) +
                   QStringLiteral(" on 2026-09-30 ") + dashed(QStringLiteral("15:00"), QStringLiteral("16:00")) +
                   QStringLiteral(" (Europe/Berlin). Outlook sends the guests the cancellation.");
        // Without guests the sentence about the cancellation notice is dropped, and an all-day
        // event is named without a date or times. The empty list replaces the three attendees of
        // ownedEvent().
        QTest::addRow("all day, alone") << object("{'isAllDay':true,'attendees':[]}")
                                        << QStringLiteral("Cancelled ") + quoted(QStringLiteral("Weekly sync")) + u'.';
    }

    void deleteCancels()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, text);
        QJsonObject stored = ownedEvent();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            stored.insert(it.key(), it.value());
        m_graph->events = {stored};
        QCOMPARE(call(QStringLiteral("delete_event"), object("{'eventId':'e=1/2','event':'Weekly sync'}")),
                 (MCPToolResult{text, false}));
        const QList<HttpRequest> sent = writes();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("DELETE"));
        QCOMPARE(sent.first().target, QByteArray("/v1.0/me/events/e%3D1%2F2"));
        // The DELETE carries no body, and the next check shows that the fake really lost the
        // event.
        QVERIFY(sent.first().body.isEmpty());
        QVERIFY(m_graph->events.isEmpty());
    }
};

// Runs the tests under QCoreApplication: the network needs an event loop but no display. The moc
// file follows because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGraphCalendar)
#include "tst_tools_graphcalendar.moc"
