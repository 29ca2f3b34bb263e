// The Google calendar tools: the merged tool list, the pass-through of the
// endpoint's own tools, the check before a change, and the three writes against
// a scripted events collection.
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "tools/CalendarServer.h"
#include "tools/EventInput.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>
#include <QUrlQuery>

namespace {

// JSON written with single quotes, which keeps the tables readable.
QByteArray json(const char *text)
{
    // Every single quote is replaced, so the text itself can't contain an apostrophe: {'a':1}
    // becomes {"a":1}.
    return QByteArray(text).replace('\'', '"');
}

QJsonObject object(const char *text)
{
    // Text that doesn't parse gives an empty object, so a typo in an expected value shows up as a
    // mismatch, not as a parse error.
    return QJsonDocument::fromJson(json(text)).object();
}

// Stands in for the remote endpoint whose tools CalendarServer wraps. It answers without any
// network and records what was forwarded to it.
class FakeMcp : public ToolServer
{
public:
    QList<std::pair<QString, QByteArray>> calls;

    QCoro::Task<QList<MCPTool>> listTools() override
    {
        // The endpoint's own create_event sits between two read-only tools on purpose: the merge
        // has to take it out of the middle and keep the order of the others.
        co_return QList<MCPTool>{{"list_events", "List", "{}", true},
                                 {"create_event", "Theirs", "{}", false},
                                 {"search_events", "Search", "{}", true}};
    }
    QCoro::Task<MCPToolResult> callTool(QString name, QByteArray arguments, Http::Abort) override
    {
        // The bytes are kept unparsed, so a test can tell whether the arguments arrived exactly as
        // they were given.
        calls.append({name, arguments});
        co_return MCPToolResult{QStringLiteral("passed"), false};
    }
};

// Passes the ownership check through organizer.self and lasts one hour, which the row that moves
// only the start relies on. Ann's mixed-case address and her accepted status let the guest row
// check that matching ignores case and keeps existing replies.
const char *ownedEvent =
    "{'id':'e1','summary':'Weekly sync','organizer':{'self':true},"
    "'start':{'dateTime':'2026-09-30T10:00:00+02:00'},'end':{'dateTime':'2026-09-30T11:00:00+02:00'},"
    "'attendees':[{'email':'Ann@x.org','responseStatus':'accepted'},{'email':'bob@x.org'}]}";

} // namespace

// Drives CalendarServer directly, with FakeMcp as the endpoint and a FakeHttpServer as the events
// collection. Tests script the HTTP answers with on(), make a call, then compare both the result
// and the requests that were sent. Problems surface in two ways: a refusal the model can act on
// comes back as an MCPToolResult whose second field is true, while a failed request throws
// MCPError.
class TestCalendarServer : public QObject
{
    Q_OBJECT

    FakeHttpServer *m_google = nullptr;
    // CalendarServer gets this by reference, since a network manager can't be copied, so it has to
    // outlive m_server.
    QNetworkAccessManager *m_network = nullptr;
    std::shared_ptr<FakeMcp> m_mcp;
    std::shared_ptr<CalendarServer> m_server;

    MCPToolResult call(const QString &name, const QByteArray &arguments)
    {
        // Waits until the coroutine is done. An MCPError thrown inside it comes out here, which
        // failure() depends on.
        return TestSupport::waitFor(m_server->callTool(name, arguments));
    }

    // The error a call throws, or nothing.
    std::optional<MCPError> failure(const QString &name, const QByteArray &arguments)
    {
        // A refusal returned as an error result isn't an exception, so it gives nothing here;
        // tests for those compare the result of call() instead.
        try {
            call(name, arguments);
        } catch (const MCPError &error) {
            return error;
        }
        return std::nullopt;
    }

    // Everything that isn't a GET, in the order it was sent. Lookups are GETs, so an empty list
    // means the calendar was not asked to change anything.
    QList<HttpRequest> writes() const
    {
        QList<HttpRequest> list;
        for (const HttpRequest &request : m_google->requests()) {
            if (request.method != "GET")
                list.append(request);
        }
        return list;
    }

private slots:
    void init()
    {
        // Qt Test runs init() and cleanup() around every data row, so scripted answers and logged
        // requests don't carry over from one row to the next.
        m_google = new FakeHttpServer(this);
        QVERIFY(m_google->listen());
        m_network = new QNetworkAccessManager(this);
        m_mcp = std::make_shared<FakeMcp>();
        // The last argument is the collection's address: creates POST to it, and lookups and
        // changes add "/" and the event id. The Berlin zone is what the expected bodies and
        // messages below are written in.
        m_server = std::make_shared<CalendarServer>(m_mcp, QStringLiteral("tok"), *m_network,
                                                    QTimeZone(QByteArray("Europe/Berlin")), m_google->url("/cal/events"));
    }

    void cleanup()
    {
        // The server goes before the network manager it refers to. The explicit deletes are needed
        // because the parent, the test object, lives until all tests are done.
        m_server.reset();
        delete m_google;
        delete m_network;
    }

    void toolListEndsWithTheLocalWrites()
    {
        const QList<MCPTool> tools = TestSupport::waitFor(m_server->listTools());
        QStringList names;
        for (const MCPTool &tool : tools)
            names.append(tool.name);
        // The endpoint lists list, create and search. Its create is dropped, the other two keep
        // their order, and the three local writes follow, so index 2 below is the local
        // create_event.
        QCOMPARE(names, (QStringList{"list_events", "search_events", "create_event", "update_event", "delete_event"}));
        QCOMPARE(tools[2].description, CalendarServer::createDescription);
        QCOMPARE(tools[2].inputSchema, EventInput::schemaData(CalendarServer::createSchema()));
        QVERIFY(!tools[2].readOnly && !tools[3].readOnly && !tools[4].readOnly);
    }

    void endpointToolsPassThrough()
    {
        // The arguments aren't valid JSON, so the call can succeed only if CalendarServer hands
        // them on without parsing them.
        QCOMPARE(call("list_events", "not json {"), (MCPToolResult{"passed", false}));
        QCOMPARE(m_mcp->calls, (QList<std::pair<QString, QByteArray>>{{"list_events", "not json {"}}));
        QVERIFY(m_google->requests().isEmpty());
    }

    void lookupRefusals_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QString>("message"); // the error result
        // Lookups per tool call: 0 means the arguments were refused before any request, 1 that the
        // refusal came from the answer.
        QTest::addColumn<int>("lookups");
        const QString noId = "eventId is required: find the event with list_events or search_events";
        // Valid JSON but not an object, so it holds no eventId and is treated like a missing one.
        QTest::addRow("an array") << QByteArray("[1]") << 200 << QByteArray() << noId << 0;
        QTest::addRow("spaces") << json("{'eventId':'   '}") << 200 << QByteArray() << noId << 0;
        // The id becomes the last segment of the request path, where a slash would address
        // something else. It is turned down before a URL is requested.
        QTest::addRow("a slash") << json("{'eventId':'abc/def'}") << 200 << QByteArray()
                                 << "abc/def isn't an event id; use the one list_events or search_events gave" << 0;
        QTest::addRow("a space") << json("{'eventId':'abc def'}") << 200 << QByteArray()
                                 << "abc def isn't an event id; use the one list_events or search_events gave" << 0;
        const QString gone = "No event e1 on the presenter's primary calendar; find it again with list_events";
        // The id is trimmed first: ' e1 ' is looked up, and named in the message, as e1.
        QTest::addRow("404") << json("{'eventId':' e1 '}") << 404 << QByteArray() << gone << 1;
        QTest::addRow("410") << json("{'eventId':'e1'}") << 410 << QByteArray() << gone << 1;
        // Cancellation is checked before ownership, since this event would fail both. It has no
        // summary, so the message falls back to "(no title)".
        QTest::addRow("cancelled, someone else's")
            << json("{'eventId':'e1'}") << 200 << json("{'status':'cancelled','organizer':{'email':'o@x.org'}}")
            << QString("\u201C(no title)\u201D is already cancelled") << 1;
        // The organizer's display name is preferred to the address when both are there.
        QTest::addRow("by name") << json("{'eventId':'e1'}") << 200
                                 << json("{'summary':'Plan','organizer':{'displayName':'Olga','email':'o@x.org'}}")
                                 << QString("\u201CPlan\u201D is organized by Olga, not the presenter, so Quillo can't "
                                            "change it")
                                 << 1;
        QTest::addRow("by address") << json("{'eventId':'e1'}") << 200
                                    << json("{'summary':'Plan','organizer':{'self':false,'email':'o@x.org'}}")
                                    << QString("\u201CPlan\u201D is organized by o@x.org, not the presenter, so Quillo "
                                               "can't change it")
                                    << 1;
        // Without an organizer the event isn't taken to be the presenter's. It also repeats, so
        // the row shows that ownership is checked before recurrence.
        QTest::addRow("nobody named")
            << json("{'eventId':'e1'}") << 200 << json("{'summary':'Plan','recurrence':['RRULE:FREQ=DAILY']}")
            << QString("\u201CPlan\u201D is organized by someone else, not the presenter, so Quillo can't change it")
            << 1;
        // The presence of the recurrence key marks a series, even when its value is null.
        QTest::addRow("a series") << json("{'eventId':'e1'}") << 200
                                  << json("{'summary':'Plan','organizer':{'self':true},'recurrence':null}")
                                  << QString(
                                         "\u201CPlan\u201D repeats, and Quillo changes one occurrence at a time: use "
                                         "the id of that day's occurrence from list_events")
                                  << 1;
    }

    void lookupRefusals()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, event);
        QFETCH(QString, message);
        QFETCH(int, lookups);
        m_google->on("GET", "/cal/events/e1", HttpResponse::text(status, event, "application/json"));
        // Both tools go through the same check and give the same text. The arguments hold no
        // change for update_event, so the lookup refusal has to come before "nothing to change".
        for (const char *tool : {"update_event", "delete_event"})
            QCOMPARE(call(tool, arguments), (MCPToolResult{message, true}));
        // Both tools ran, so a row with one lookup leaves two GETs and a row with none leaves an
        // empty log.
        QCOMPARE(int(m_google->requests().size()), 2 * lookups);
        QVERIFY(writes().isEmpty());
    }

    void failedLookupsThrow_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        // Google's own message is used when the error body has one; the next row has a body that
        // isn't JSON and gets the fixed text.
        QTest::addRow("403 with Google's message") << 403 << json("{'error':{'code':403,'message':'Forbidden here'}}")
                                                   << int(MCPError::Kind::Http) << "Forbidden here";
        QTest::addRow("500 without") << 500 << QByteArray("oops") << int(MCPError::Kind::Http)
                                     << "the calendar didn't find that event";
        // An expired or wrong token has its own kind, so a caller can tell it from other HTTP
        // failures.
        QTest::addRow("401") << 401 << QByteArray() << int(MCPError::Kind::Unauthorized) << QString();
    }

    void failedLookupsThrow()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, text);
        m_google->on("GET", "/cal/events/e1", HttpResponse::text(status, body, "application/json"));
        // The title is a real change, so a PATCH would follow if the failed lookup were ignored;
        // the empty writes() below rules that out.
        const auto error = failure("update_event", json("{'eventId':'e1','title':'New'}"));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(error->text(), text);
        QVERIFY(writes().isEmpty());
        const HttpRequest lookup = m_google->requests().first();
        QCOMPARE(lookup.header("authorization"), QByteArray("Bearer tok"));
    }

    void createSendsAMeetRequest()
    {
        // The phone entry comes first, so the Meet link has to be chosen by entryPointType and not
        // by position. The escaped slashes reach the parser as \/, which JSON reads as a plain
        // slash.
        m_google->on("POST", "/cal/events",
                     HttpResponse::text(200,
                                        json("{'htmlLink':'https:\\/\\/cal\\/e','conferenceData':{'entryPoints':["
                                             "{'entryPointType':'phone','uri':'tel:1'},"
                                             "{'entryPointType':'video','uri':'https:\\/\\/meet\\/abc'}]}}"),
                                        "application/json"));
        // The input is untidy on purpose: spaces around the title, a blank guest, a number as a
        // guest, and an offset on the end but not on the start.
        const MCPToolResult result = call(
            "create_event",
            json("{'title':' Weekly sync ','start':'2026-09-30T15:00','end':'2026-09-30T16:00:00+02:00',"
                 "'attendees':['a@x.org',' ',3],'description':'Plans'}"));
        QCOMPARE(result, (MCPToolResult{"Created Weekly sync.\nhttps://cal/e\nMeet: https://meet/abc", false}));
        const HttpRequest post = writes().first();
        // Google ignores conference data in a request without conferenceDataVersion=1. One guest
        // is left after clean-up, so updates go to all.
        QCOMPARE(post.url.query(), QStringLiteral("conferenceDataVersion=1&sendUpdates=all"));
        QCOMPARE(post.header("content-type"), QByteArray("application/json"));
        QJsonObject body = post.json();
        const QString requestId = body["conferenceData"].toObject()["createRequest"].toObject()["requestId"].toString();
        // The id differs on each call, so its form is checked here, a UUID in upper case without
        // braces, and it is then removed so the rest of the body can be compared exactly.
        QVERIFY(
            QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(requestId).hasMatch());
        body.remove("conferenceData");
        // The blank and the 3 are dropped from the guests. Times are sent as they were written,
        // with the zone added to both, including the end that already has an offset.
        QCOMPARE(body, object("{'summary':'Weekly sync','description':'Plans','attendees':[{'email':'a@x.org'}],"
                              "'start':{'dateTime':'2026-09-30T15:00','timeZone':'Europe/Berlin'},"
                              "'end':{'dateTime':'2026-09-30T16:00:00+02:00','timeZone':'Europe/Berlin'}}"));
    }

    void createWithoutGuests()
    {
        // A 200 counts as created even when its body can't be read; the message then goes without
        // links.
        m_google->on("POST", "/cal/events", HttpResponse::text(200, "not json", "application/json"));
        const QByteArray arguments = json("{'title':'Solo','start':'2026-09-30T15:00','end':'2026-09-30T16:00'}");
        QCOMPARE(call("create_event", arguments), (MCPToolResult{"Created Solo.", false}));
        // The same arguments are sent twice to get two request ids. Google treats a repeated id as
        // the same conference request, so they must differ below.
        QCOMPARE(call("create_event", arguments), (MCPToolResult{"Created Solo.", false}));
        const QList<HttpRequest> posts = writes();
        QCOMPARE(posts[0].url.query(), QStringLiteral("conferenceDataVersion=1&sendUpdates=none"));
        QVERIFY(!posts[0].json().contains("attendees") && !posts[0].json().contains("description"));
        const auto id = [](const HttpRequest &request) {
            return request.json()["conferenceData"].toObject()["createRequest"].toObject()["requestId"].toString();
        };
        QVERIFY(id(posts[0]) != id(posts[1]));
        // A start made of spaces counts as missing and is refused before any request, which the
        // unchanged count of two writes confirms.
        QCOMPARE(call("create_event", json("{'title':'Solo','start':' ','end':'2026-09-30T16:00'}")),
                 (MCPToolResult{"title, start and end are required", true}));
        QCOMPARE(writes().size(), 2);
    }

    void createRefusedByGoogle()
    {
        m_google->on("POST", "/cal/events", HttpResponse::text(400, "{}", "application/json"));
        // Create doesn't check the times itself: 'x' and 'y' reach the calendar, whose 400 becomes
        // the error. Update, by contrast, parses them, as its "start not a date" row shows.
        const auto error = failure("create_event", json("{'title':'T','start':'x','end':'y'}"));
        QVERIFY(error);
        QCOMPARE(*error, MCPError::http(400, "the calendar refused that event"));
    }

    void update_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("body"); // the PATCH body; empty: none sent
        QTest::addColumn<MCPToolResult>("result");
        // The body holds just the changed field. The answer has no summary, so the message uses
        // the new title, and no attendees, so it doesn't mention guests although the event has
        // some.
        QTest::addRow("title only") << json("{'eventId':'e1','title':'Renamed'}") << json("{'htmlLink':'L'}")
                                    << json("{'summary':'Renamed'}")
                                    << MCPToolResult{"Updated \u201CRenamed\u201D.\nL", false};
        // With only a start given, the end moves along: the event ran 10:00 to 11:00, so a start
        // at 15:00 gives an end at 16:00. The start is read in Berlin time, hence +02:00. One
        // guest in the answer is enough for the sentence about email.
        QTest::addRow("start keeps the length")
            << json("{'eventId':'e1','start':'2026-09-30T15:00'}") << json("{'summary':'Weekly sync','attendees':[{}]}")
            << json("{'start':{'dateTime':'2026-09-30T15:00:00+02:00','timeZone':'Europe/Berlin'},"
                    "'end':{'dateTime':'2026-09-30T16:00:00+02:00','timeZone':'Europe/Berlin'}}")
            << MCPToolResult{
                   "Updated \u201CWeekly sync\u201D: 2026-09-30 15:00\u201316:00 (Europe/Berlin). Guests were "
                   "emailed.",
                   false};
        QTest::addRow("guests by case")
            << json("{'eventId':'e1','addAttendees':['ann@X.org','cy@x.org'],'removeAttendees':'BOB@x.org'}")
            << QByteArray()
            << json("{'attendees':[{'email':'Ann@x.org','responseStatus':'accepted'},{'email':'cy@x.org'}]}")
            << MCPToolResult{"Updated \u201CWeekly sync\u201D.", false};
        // A blank title and an empty list both count as not given.
        QTest::addRow("nothing to change")
            << json("{'eventId':'e1','title':' ','addAttendees':[]}") << QByteArray() << QByteArray()
            << MCPToolResult{"nothing to change: give a new title, start, end, description, or guests to add or remove",
                             true};
        QTest::addRow("end before start")
            << json("{'eventId':'e1','start':'2026-09-30T15:00','end':'2026-09-30T14:00'}") << QByteArray()
            << QByteArray() << MCPToolResult{"end must be after start", true};
        // Neither time can be read; the start is the one reported.
        QTest::addRow("start not a date")
            << json("{'eventId':'e1','start':'soon','end':'later'}") << QByteArray() << QByteArray()
            << MCPToolResult{"start must be an ISO 8601 date-time, like 2026-09-30T15:00:00", true};
    }

    void update()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, body);
        QFETCH(MCPToolResult, result);
        m_google->on("GET", "/cal/events/e1", HttpResponse::text(200, json(ownedEvent), "application/json"));
        m_google->on("PATCH", "/cal/events/e1", HttpResponse::text(200, answer, "application/json"));
        QCOMPARE(call("update_event", arguments), result);
        const QList<HttpRequest> sent = writes();
        // Rows with an empty body are refused after the lookup, so the GET is logged but no write
        // may follow.
        QCOMPARE(sent.size(), body.isEmpty() ? 0 : 1);
        if (!body.isEmpty()) {
            QCOMPARE(sent[0].method, QByteArray("PATCH"));
            QCOMPARE(sent[0].url.query(), QStringLiteral("sendUpdates=all"));
            // Compared as objects, so the order of keys doesn't matter but an extra field would
            // fail the row.
            QCOMPARE(sent[0].json(), QJsonDocument::fromJson(body).object());
        }
    }

    void allDayMovesAreRefused()
    {
        // All-day events carry date instead of dateTime, and the end date is exclusive, so this
        // one covers 30 September alone.
        m_google->on("GET", "/cal/events/d1",
                     HttpResponse::text(200,
                                        json("{'summary':'Offsite','organizer':{'self':true},"
                                             "'start':{'date':'2026-09-30'},'end':{'date':'2026-10-01'}}"),
                                        "application/json"));
        m_google->on("PATCH", "/cal/events/d1", HttpResponse::text(200, "{}", "application/json"));
        m_google->on("DELETE", "/cal/events/d1", HttpResponse::text(204, ""));
        QCOMPARE(
            call("update_event", json("{'eventId':'d1','start':'2026-09-30T15:00'}")),
            (MCPToolResult{"\u201COffsite\u201D is an all-day event; Quillo moves only events with a start and end "
                           "time",
                           true}));
        // The refusal above concerns times only: the same event can be renamed and, below,
        // cancelled. Both messages leave out the time, as there is none to show.
        QCOMPARE(call("update_event", json("{'eventId':'d1','title':'Retreat'}")),
                 (MCPToolResult{"Updated \u201CRetreat\u201D.", false}));
        QCOMPARE(call("delete_event", json("{'eventId':'d1'}")), (MCPToolResult{"Cancelled \u201COffsite\u201D.", false}));
    }

    void cancel_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cancelled");
        QTest::addRow("204") << 204 << true;
        // An event that is already gone is what the caller wanted, so a 410 on DELETE gives the
        // same success message as a 204. On a lookup the same status is a refusal.
        QTest::addRow("410, already gone") << 410 << true;
        QTest::addRow("403") << 403 << false;
    }

    void cancel()
    {
        QFETCH(int, status);
        QFETCH(bool, cancelled);
        m_google->on("GET", "/cal/events/e1", HttpResponse::text(200, json(ownedEvent), "application/json"));
        m_google->on("DELETE", "/cal/events/e1", HttpResponse::text(status, "", "application/json"));
        // The extra 'event' argument does no harm; the event is found by eventId.
        const QByteArray arguments = json("{'eventId':'e1','event':'Weekly sync'}");
        if (cancelled) {
            // The title and time come from the lookup made before the DELETE, whose answer has no
            // body to take them from.
            QCOMPARE(call("delete_event", arguments),
                     (MCPToolResult{"Cancelled \u201CWeekly sync\u201D on 2026-09-30 10:00\u201311:00 (Europe/Berlin). "
                                    "Guests were emailed.",
                                    false}));
        } else {
            const auto error = failure("delete_event", arguments);
            QVERIFY(error);
            QCOMPARE(*error, MCPError::http(403, "the calendar refused to cancel it"));
        }
        // Checked for all three rows: the request asks for guests to be told whatever the calendar
        // then answers.
        QCOMPARE(writes().first().url.query(), QStringLiteral("sendUpdates=all"));
    }
};

// Needs no display, as it sets up a QCoreApplication. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCalendarServer)
#include "tst_tools_calendarserver.moc"
