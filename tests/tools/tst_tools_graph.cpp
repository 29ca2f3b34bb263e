// The Graph tool server's frame: the tool table, dispatch, the request as it
// goes out, the reply check, and the shared readers and formatters.
#include "support/FakeGraph.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"
#include "tools/GraphServer.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

// Lets the parseDate table hold an optional as a column type. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(std::optional<QDateTime>)

namespace {

// Both the servers under test and the fake use this token, so calls are accepted unless a test
// changes the fake's copy. The log test searches for this same text.
const QString secret = QStringLiteral("graph-secret-token");

// Single quotes are turned into double quotes to keep the JSON below readable, so no text passed
// here may contain an apostrophe. JSON that doesn't parse gives an empty object.
QJsonObject object(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

} // namespace

// The tests talk to a fake HTTP server through a real QNetworkAccessManager, so they check what
// goes over the wire. The three fields are rebuilt around each test and each table row, which is
// why a test can count requests from zero.
class TestGraph : public QObject
{
    Q_OBJECT

    FakeHttpServer *m_http = nullptr;
    // Built on m_http and answering below /v1.0; its base() is where the servers under test send
    // their requests.
    FakeGraph *m_graph = nullptr;
    QNetworkAccessManager *m_network = nullptr;

    // Makes a new GraphServer for each use, so nothing kept inside one can carry over to the next
    // call. The zone is fixed to keep results independent of the machine's setting.
    std::shared_ptr<GraphServer> server(GraphServer::Area area, const QString &token = secret)
    {
        return std::make_shared<GraphServer>(area, token, *m_network, QTimeZone("Europe/Berlin"), m_graph->base());
    }

    MCPToolResult call(GraphServer::Area area, const QString &name, const QByteArray &arguments)
    {
        // The temporary shared pointer lives to the end of the full expression, so the server
        // exists for as long as waitFor waits. Errors the call throws come out here, which
        // replyCheck relies on.
        return TestSupport::waitFor(server(area)->callTool(name, arguments));
    }

private slots:
    // Qt Test calls this before each test function and again before each row of a table.
    void init()
    {
        m_http = new FakeHttpServer(this);
        QVERIFY(m_http->listen());
        m_graph = new FakeGraph(*m_http, QStringLiteral("/v1.0"), this);
        m_graph->token = secret;
        // The id holds a slash and an equals sign on purpose: both must be percent-encoded in a
        // path, which theRequestAsSent checks.
        m_graph->messages.append(object("{'id':'a/b=c','subject':'Hello','from':{'emailAddress':{'name':'Ann',"
                                        "'address':'ann@x.org'}},'body':{'content':'Hi'}}"));
        m_network = new QNetworkAccessManager(this);
    }

    // Runs after a failed test too. The objects are deleted in the reverse order of their making,
    // as the fake is built on the HTTP server. Left to their parent, they would pile up until the
    // whole run ends.
    void cleanup()
    {
        delete m_network;
        delete m_graph;
        delete m_http;
    }

    void listsTheAreasTools()
    {
        const QList<MCPTool> outlook = TestSupport::waitFor(server(GraphServer::Area::Outlook)->listTools());
        QStringList names;
        QList<bool> readOnly;
        for (const MCPTool &tool : outlook) {
            names.append(tool.name);
            readOnly.append(tool.readOnly);
        }
        // The order is part of the check. Reading tools come first, and the three that change
        // events must be the ones not marked read-only.
        QCOMPARE(names,
                 (QStringList{"search_mail", "read_mail", "list_events", "create_event", "update_event", "delete_event"}));
        QCOMPARE(readOnly, (QList<bool>{true, true, true, false, false, false}));
        QCOMPARE(outlook.at(1).inputSchema,
                 QByteArray(R"({"properties":{"id":{"type":"string"}},"required":["id"],"type":"object"})"));
        // Object keys are sorted in the output, so description comes before maximum whatever order
        // the code inserts them in. The bounds here match what limit() does to numbers out of
        // range.
        QCOMPARE(outlook.at(0).inputSchema,
                 QByteArray(R"({"properties":{"limit":{"description":"How many, 10 if not given","maximum":25,)"
                            R"("minimum":1,"type":"integer"},"query":{"description":"Words to look for","type":)"
                            R"("string"}},"required":["query"],"type":"object"})"));
        QCOMPARE(outlook.at(3).description, GraphServer::createDescription);
        QCOMPARE(outlook.at(4).description, GraphServer::updateDescription);
        QCOMPARE(outlook.at(5).description, GraphServer::deleteDescription);
        QVERIFY(outlook.at(2).description.contains(QStringLiteral("contain `query`.")));
        // With nothing required the schema still carries an empty array; the key isn't left out.
        QVERIFY(outlook.at(2).inputSchema.endsWith(R"(}},"required":[],"type":"object"})"));

        const QList<MCPTool> onedrive = TestSupport::waitFor(server(GraphServer::Area::OneDrive)->listTools());
        QCOMPARE(onedrive.size(), 2);
        QCOMPARE(onedrive.at(0).name, QStringLiteral("search_files"));
        QCOMPARE(onedrive.at(1).name, QStringLiteral("read_file"));
        // The expected piece is json, an ellipsis character and a closing bracket, so the list of
        // file types in the description has to end that way.
        QVERIFY(onedrive.at(1).description.contains(QStringLiteral("json") + QChar(0x2026) + u')'));
        // Listing is answered from the table alone, with nothing sent to Graph.
        QCOMPARE(m_http->requests().size(), 0);
    }

    void areasReadExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("area"); // -1: none
        QTest::addRow("outlook") << "outlook" << int(GraphServer::Area::Outlook);
        QTest::addRow("onedrive") << "onedrive" << int(GraphServer::Area::OneDrive);
        // Area names are matched exactly: no change of case here and no trimming in the next row.
        QTest::addRow("capitalised") << "Outlook" << -1;
        QTest::addRow("padded") << " onedrive" << -1;
    }

    void areasReadExactly()
    {
        QFETCH(QString, text);
        QFETCH(int, area);
        const auto read = GraphServer::areaFromText(text);
        QCOMPARE(read ? int(*read) : -1, area);
        // For a name that is read, areaText must give back the same text, so the two functions
        // can't drift apart.
        if (read)
            QCOMPARE(GraphServer::areaText(*read), text);
    }

    // A tool belongs to one area. Asking the other area for it gives the same answer as a name
    // that doesn't exist.
    void unknownToolsAnswerWithoutARequest_data()
    {
        QTest::addColumn<int>("area");
        QTest::addColumn<QString>("name");
        QTest::addRow("a OneDrive tool on Outlook") << int(GraphServer::Area::Outlook) << "read_file";
        QTest::addRow("an Outlook tool on OneDrive") << int(GraphServer::Area::OneDrive) << "read_mail";
        QTest::addRow("another case") << int(GraphServer::Area::Outlook) << "Search_mail";
    }

    void unknownToolsAnswerWithoutARequest()
    {
        QFETCH(int, area);
        QFETCH(QString, name);
        const MCPToolResult result = call(GraphServer::Area(area), name, R"({"id":"x"})");
        // An unknown tool is an error result the caller can read, not an exception.
        QCOMPARE(result, (MCPToolResult{QStringLiteral("no tool ") + name, true}));
        QCOMPARE(m_http->requests().size(), 0);
    }

    // Input that is no JSON object is treated as having no arguments, so the complaint is about
    // the missing query and not about the JSON. The last row is a proper object whose query is
    // empty once trimmed.
    void argumentsThatAreNoObjectReadAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addRow("not JSON") << QByteArray("{query:");
        QTest::addRow("an array") << QByteArray(R"(["budget"])");
        QTest::addRow("blank query") << QByteArray("{\"query\":\" \\n\\t \"}");
    }

    void argumentsThatAreNoObjectReadAsEmpty()
    {
        QFETCH(QByteArray, arguments);
        QCOMPARE(call(GraphServer::Area::Outlook, QStringLiteral("search_mail"), arguments),
                 (MCPToolResult{QStringLiteral("query is required"), true}));
        QCOMPARE(m_http->requests().size(), 0);
    }

    void limitReadsNumbersAndIntegerStrings_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        // Zero is free to mean "refused" because a limit that is read is at least 1.
        QTest::addColumn<int>("limit"); // 0: refused
        QTest::addRow("absent") << QByteArray("{}") << 10;
        QTest::addRow("zero") << QByteArray(R"({"limit":0})") << 1;
        QTest::addRow("negative") << QByteArray(R"({"limit":-4})") << 1;
        QTest::addRow("100") << QByteArray(R"({"limit":100})") << 25;
        // The fraction is cut off, not rounded.
        QTest::addRow("3.9") << QByteArray(R"({"limit":3.9})") << 3;
        // A boolean counts as 1 or 0, and the 0 is then raised to the minimum, so true and false
        // both give 1.
        QTest::addRow("true") << QByteArray(R"({"limit":true})") << 1;
        QTest::addRow("false") << QByteArray(R"({"limit":false})") << 1;
        // Far beyond any integer type, so the value has to be bounded before or while it is
        // converted; a plain cast would be undefined.
        QTest::addRow("huge") << QByteArray(R"({"limit":1e300})") << 25;
        QTest::addRow("string 7") << QByteArray(R"({"limit":"7"})") << 7;
        QTest::addRow("string +7") << QByteArray(R"({"limit":"+7"})") << 7;
        // The string is read as -7 first and then raised to 1, like the negative number above.
        QTest::addRow("string -7") << QByteArray(R"({"limit":"-7"})") << 1;
        QTest::addRow("string 7a") << QByteArray(R"({"limit":"7a"})") << 0;
        // Unlike the query, a limit given as text isn't trimmed; a space or line break on either
        // side refuses it.
        QTest::addRow("string space 7") << QByteArray(R"({"limit":" 7"})") << 0;
        QTest::addRow("string 7 line feed") << QByteArray(R"({"limit":"7\n"})") << 0;
        QTest::addRow("string 7 space") << QByteArray(R"({"limit":"7 "})") << 0;
        QTest::addRow("empty string") << QByteArray(R"({"limit":""})") << 0;
        QTest::addRow("string 7.0") << QByteArray(R"({"limit":"7.0"})") << 0;
        // The two bytes are the UTF-8 form of U+0667, a seven in Unicode's eyes, but it isn't
        // accepted as a digit here.
        QTest::addRow("Arabic-Indic digits") << QByteArray("{\"limit\":\"\xd9\xa7\"}") << 0;
        // This is one more than a signed 64-bit integer can hold, so it is refused. The next row
        // is the largest that fits, and it is read and then lowered to 25.
        QTest::addRow("past 64 bits") << QByteArray(R"({"limit":"9223372036854775808"})") << 0;
        QTest::addRow("64-bit maximum") << QByteArray(R"({"limit":"9223372036854775807"})") << 25;
        // A null limit is refused, while a missing one gives the default of 10.
        QTest::addRow("null") << QByteArray(R"({"limit":null})") << 0;
        QTest::addRow("array") << QByteArray(R"({"limit":[5]})") << 0;
    }

    void limitReadsNumbersAndIntegerStrings()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(int, limit);
        const QJsonObject map = QJsonDocument::fromJson(arguments).object();
        if (limit == 0) {
            // A refused limit is checked twice: the reader throws BadInput, and a whole tool call
            // turns that into an error result without sending anything.
            QVERIFY_THROWS_EXCEPTION(GraphServer::BadInput, GraphServer::limit(map));
            QByteArray withQuery = arguments;
            // Puts a query right after the opening brace, so {"limit":""} becomes
            // {"query":"budget","limit":""} and the limit is the one thing wrong. The inserted
            // comma needs another member after it, so this wouldn't work for {}.
            withQuery.insert(1, R"("query":"budget",)");
            QCOMPARE(call(GraphServer::Area::Outlook, QStringLiteral("search_mail"), withQuery),
                     (MCPToolResult{QStringLiteral("limit must be a number"), true}));
            QCOMPARE(m_http->requests().size(), 0);
        } else {
            QCOMPARE(GraphServer::limit(map), limit);
        }
    }

    // Each row is an HTTP answer and the kind, status code and text of the MCPError it must
    // become. Failures in Graph's reply are thrown, unlike bad arguments, which come back as
    // results.
    void replyCheck_data()
    {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        const int http = int(MCPError::Kind::Http);
        QTest::addRow("429 with Retry-After") << HttpResponse::text(429, "slow down").withHeader("Retry-After", "7")
                                              << http << 429 << "Microsoft Graph is busy (try again in 7 s)";
        // The header's text is put into the message unparsed, so a date appears as it was sent.
        QTest::addRow("429 with a date in Retry-After, as sent")
            << HttpResponse::text(429, "").withHeader("Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT") << http << 429
            << "Microsoft Graph is busy (try again in Wed, 21 Oct 2026 07:28:00 GMT s)";
        QTest::addRow("429 without") << HttpResponse::text(429, "slow down") << http << 429 << "Microsoft Graph is busy";
        // The message for a missing item is the server's own; Graph's error code isn't shown.
        QTest::addRow("404") << HttpResponse::json(404, object("{'error':{'code':'ErrorItemNotFound'}}")) << http << 404
                             << "not found; the id may be wrong or the item deleted";
        // A 401 has a kind of its own, and neither the status nor Graph's message is carried
        // along.
        QTest::addRow("401") << HttpResponse::json(401, object("{'error':{'message':'expired'}}"))
                             << int(MCPError::Kind::Unauthorized) << 0 << "";
        // For other failures the text is Graph's error message if the body has one; the next row
        // shows that a body without it is used whole, trimmed.
        QTest::addRow("403 with Graph's error")
            << HttpResponse::json(403, object("{'error':{'code':'ErrorAccessDenied','message':'Access is denied.'}}"))
            << http << 403 << "Access is denied.";
        QTest::addRow("500 with a page") << HttpResponse::text(500, "  <h1>Down</h1>\n", "text/html") << http << 500
                                         << "<h1>Down</h1>";
        QTest::addRow("200 without JSON") << HttpResponse::text(200, "<html>") << int(MCPError::Kind::BadAnswer) << 0
                                          << "Microsoft Graph sent no JSON";
        // An array is valid JSON, but the reply has to be an object, so it gets the same error as
        // no JSON.
        QTest::addRow("200 with an array") << HttpResponse::text(200, "[]", "application/json")
                                           << int(MCPError::Kind::BadAnswer) << 0 << "Microsoft Graph sent no JSON";
    }

    void replyCheck()
    {
        QFETCH(HttpResponse, response);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, text);
        // The queued response takes the place of the fake's normal answer for this path.
        m_http->enqueue("GET", QStringLiteral("/v1.0/me/messages"), response);
        try {
            call(GraphServer::Area::Outlook, QStringLiteral("search_mail"), R"({"query":"budget"})");
            // Without this line a call that returned normally would skip the catch block and leave
            // just the request count to be checked.
            QFAIL("the call didn't throw");
        } catch (const MCPError &error) {
            QCOMPARE(int(error.kind()), kind);
            // QCOMPARE needs both sides to have the same type, hence the cast to the type of
            // code().
            QCOMPARE(error.code(), qint64(status));
            QCOMPARE(error.text(), text);
        }
        // One request means no retry, not even after a 429 that says when to try again.
        QCOMPARE(m_http->requests().size(), 1);
    }

    void aRefusedTokenThrowsAndStaysOutOfTheLog()
    {
        // Has to exist before the call, so that lines logged while the request is refused are
        // captured.
        LogCapture log;
        // Changes what the fake accepts, while the server under test still sends the usual token
        // and is turned down.
        m_graph->token = QStringLiteral("another-token");
        QVERIFY_THROWS_EXCEPTION(MCPError,
                                 call(GraphServer::Area::Outlook, QStringLiteral("read_mail"), R"({"id":"a/b=c"})"));
        for (const LogCapture::Line &line : log.lines())
            QVERIFY(!line.message.contains(secret));
    }

    void theRequestAsSent()
    {
        // The spaces around the id are trimmed before it goes into the path; the target below
        // shows none.
        const MCPToolResult result = call(GraphServer::Area::Outlook, QStringLiteral("read_mail"), R"({"id":" a/b=c "})");
        QCOMPARE(result.isError, false);
        QVERIFY(result.text.startsWith(QStringLiteral("Subject: Hello\nFrom: Ann <ann@x.org>\n")));
        const QList<HttpRequest> requests = m_graph->requests();
        QCOMPARE(requests.size(), 1);
        const HttpRequest &sent = requests.first();
        QCOMPARE(sent.method, QByteArray("GET"));
        // The slash is sent as %2F, which keeps the id a single path segment. Sent as it is, a/b=c
        // would be two segments and name another resource.
        QCOMPARE(sent.target, QByteArray("/v1.0/me/messages/a%2Fb%3Dc?$select=subject%2Cfrom%2CtoRecipients%2C"
                                         "ccRecipients%2CreceivedDateTime%2Cbody%2CwebLink"));
        QCOMPARE(sent.header("authorization"), QByteArray("Bearer ") + secret.toUtf8());
        QCOMPARE(sent.header("accept"), QByteArray("application/json"));
        // Asks Graph for the message body as plain text instead of HTML.
        QCOMPARE(sent.header("prefer"), QByteArray("outlook.body-content-type=\"text\""));
        // A GET has no body here, so no content type may be sent along.
        QVERIFY(!sent.headers.contains("content-type"));
    }

    // As path segments, . and .. are removed when a URL is normalised, so /me/messages/.. would
    // become /me/. Percent-encoding doesn't help, because a dot is an unreserved character, so
    // such ids have to be refused before a request is built.
    void dotIdsAreRefusedWithNothingSent_data()
    {
        QTest::addColumn<int>("area");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("arguments");
        const int outlook = int(GraphServer::Area::Outlook);
        const int onedrive = int(GraphServer::Area::OneDrive);
        QTest::addRow("read_mail ..") << outlook << "read_mail" << QByteArray(R"({"id":".."})");
        // The id is trimmed before it is checked, so padding doesn't get a dot through.
        QTest::addRow("read_mail . padded") << outlook << "read_mail" << QByteArray(R"({"id":" . "})");
        QTest::addRow("read_file ..") << onedrive << "read_file" << QByteArray(R"({"id":".."})");
        QTest::addRow("read_file .") << onedrive << "read_file" << QByteArray(R"({"id":"."})");
        // The other arguments are filled in, so the refusal can only come from the id.
        QTest::addRow("update_event ..") << outlook << "update_event"
                                         << QByteArray(R"({"eventId":"..","event":"x","title":"New"})");
        QTest::addRow("delete_event .") << outlook << "delete_event" << QByteArray(R"({"eventId":".","event":"x"})");
    }

    void dotIdsAreRefusedWithNothingSent()
    {
        QFETCH(int, area);
        QFETCH(QString, tool);
        QFETCH(QByteArray, arguments);
        QCOMPARE(call(GraphServer::Area(area), tool, arguments),
                 (MCPToolResult{QStringLiteral("that id can't be looked up"), true}));
        QCOMPARE(m_http->requests().size(), 0);
    }

    // Unlike EventInput::parseDate, this reader also takes a bare date.
    void parseDate_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<std::optional<QDateTime>>("expected");
        const QTimeZone utc = QTimeZone::utc();
        QTest::addRow("absent") << "Europe/Berlin" << QJsonValue() << std::optional<QDateTime>();
        QTest::addRow("blank") << "Europe/Berlin" << QJsonValue(" ") << std::optional<QDateTime>();
        // Midnight in Berlin at +02:00 is 22:00 UTC on the day before.
        QTest::addRow("a date is midnight in the zone")
            << "Europe/Berlin" << QJsonValue("2026-09-30")
            << std::optional(QDateTime(QDate(2026, 9, 29), QTime(22, 0), utc));
        // Santiago's clocks skip 00:00 to 01:00 on this day, so the day begins at 01:00-03:00,
        // which is 04:00 UTC.
        QTest::addRow("a skipped midnight is the day's first moment")
            << "America/Santiago" << QJsonValue("2026-09-06")
            << std::optional(QDateTime(QDate(2026, 9, 6), QTime(4, 0), utc));
        QTest::addRow("wall time") << "Europe/Berlin" << QJsonValue("2026-09-30T15:00")
                                   << std::optional(QDateTime(QDate(2026, 9, 30), QTime(13, 0), utc));
        // The text's own offset wins over the zone: 15:00 less 8 hours is 07:00 UTC.
        QTest::addRow("with an offset") << "Europe/Berlin" << QJsonValue("2026-09-30T15:00:00+08:00")
                                        << std::optional(QDateTime(QDate(2026, 9, 30), QTime(7, 0), utc));
    }

    void parseDate()
    {
        QFETCH(QString, zone);
        QFETCH(QJsonValue, value);
        QFETCH(std::optional<QDateTime>, expected);
        QJsonObject arguments;
        if (!value.isUndefined())
            arguments.insert(QStringLiteral("start"), value);
        const auto read = GraphServer::parseDate(QStringLiteral("start"), arguments, QTimeZone(zone.toUtf8()));
        QCOMPARE(read.has_value(), expected.has_value());
        if (read)
            QCOMPARE(read->toUTC(), expected->toUTC());
    }

    // Text that is present but unreadable throws, while blank text above reads as not given; a
    // caller must not mistake a bad date for a missing one.
    void parseDateRefuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("words") << "tomorrow";
        QTest::addRow("no such day") << "2026-02-30";
        QTest::addRow("a space for the T") << "2026-09-30 15:00";
        QTest::addRow("short year") << "26-09-30";
    }

    void parseDateRefuses()
    {
        QFETCH(QString, text);
        try {
            // The key is end here, so the check on the message also shows that the argument's name
            // is put into it.
            GraphServer::parseDate(QStringLiteral("end"), QJsonObject{{QStringLiteral("end"), text}},
                                   QTimeZone("Europe/Berlin"));
            QFAIL("read");
        } catch (const GraphServer::BadInput &error) {
            QCOMPARE(error.message(), QStringLiteral("end must be an ISO 8601 date or date-time, like 2026-09-30 or "
                                                     "2026-09-30T15:00:00+08:00"));
        }
    }

    // The limit of 50000 counts what a reader sees as characters, not UTF-16 units, so a cut can't
    // separate a letter from its accent.
    void clip_data()
    {
        QTest::addColumn<int>("clusters");
        QTest::addColumn<QString>("cluster");
        QTest::addColumn<bool>("cut");
        // The letter e followed by a combining acute accent: two UTF-16 units that make one
        // visible character.
        const QString accented = QStringLiteral("e") + QChar(0x0301);
        QTest::addRow("50000 letters") << 50000 << "a" << false;
        QTest::addRow("50001 letters") << 50001 << "a" << true;
        QTest::addRow("50000 accented letters, 100000 units") << 50000 << accented << false;
        QTest::addRow("50001 accented letters") << 50001 << accented << true;
    }

    void clip()
    {
        QFETCH(int, clusters);
        QFETCH(QString, cluster);
        QFETCH(bool, cut);
        const QString text = cluster.repeated(clusters);
        const QString clipped = GraphServer::clip(text);
        if (!cut) {
            QCOMPARE(clipped, text);
            return;
        }
        // The remainder is counted the same way: 50001 accented letters leave 1 more character,
        // not 2.
        QCOMPARE(clipped, cluster.repeated(50000) + QStringLiteral("\n[cut: 1 more characters]"));
    }

    void person_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        const auto recipient = [](const char *text) { return QJsonValue(object(text)); };
        QTest::addRow("name and address")
            << recipient("{'emailAddress':{'name':'Ann Lee','address':'ann@x.org'}}") << "Ann Lee <ann@x.org>";
        // A name that merely repeats the address is dropped, so the address isn't shown twice.
        QTest::addRow("name equals address")
            << recipient("{'emailAddress':{'name':'ann@x.org','address':'ann@x.org'}}") << "ann@x.org";
        QTest::addRow("address only") << recipient("{'emailAddress':{'address':'ann@x.org'}}") << "ann@x.org";
        QTest::addRow("empty name") << recipient("{'emailAddress':{'name':'','address':'ann@x.org'}}") << "ann@x.org";
        QTest::addRow("name only") << recipient("{'emailAddress':{'name':'Ann'}}") << "Ann";
        // An address that isn't a string is treated as missing, and the name stands alone.
        QTest::addRow("address not text") << recipient("{'emailAddress':{'name':'Ann','address':7}}") << "Ann";
        QTest::addRow("neither") << recipient("{'emailAddress':{}}") << "unknown";
        // The name is looked for inside emailAddress; one beside it doesn't count.
        QTest::addRow("no emailAddress") << recipient("{'name':'Ann'}") << "unknown";
        QTest::addRow("a string") << QJsonValue("ann@x.org") << "unknown";
        QTest::addRow("absent") << QJsonValue() << "unknown";
    }

    void person()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(GraphServer::person(value), text);
    }

    void graphTimes_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("timeOfDay");
        QTest::addRow("Graph's form") << QJsonValue(object("{'dateTime':'2026-09-30T15:05:00.0000000'}")) << "15:05";
        // The time is taken from the text as it stands. The Z causes no conversion, and the
        // function is given no zone to convert to.
        QTest::addRow("sixteen characters") << QJsonValue(object("{'dateTime':'2026-09-30T15:05Z'}")) << "15:05";
        // A text too short to hold hours and minutes comes back unchanged, so something is still
        // shown.
        QTest::addRow("shorter, whole") << QJsonValue(object("{'dateTime':'2026-09-30T15'}")) << "2026-09-30T15";
        QTest::addRow("not text") << QJsonValue(object("{'dateTime':5}")) << "";
        QTest::addRow("no object") << QJsonValue("2026-09-30T15:05:00") << "";
    }

    void graphTimes()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, timeOfDay);
        QCOMPARE(GraphServer::timeOfDay(value), timeOfDay);
    }

    void dateTimeObjectsAreUtc()
    {
        const QDateTime moment(QDate(2026, 9, 30), QTime(15, 0, 9), QTimeZone("Europe/Berlin"));
        const QJsonObject written = GraphServer::dateTimeObject(moment);
        // Berlin's 15:00:09 is written as 13:00:09. The text has no Z or offset; the zone stands
        // in its own field, as Graph's date-time objects have it.
        QCOMPARE(written, object("{'dateTime':'2026-09-30T13:00:09','timeZone':'UTC'}"));
        const QJsonObject event{{QStringLiteral("start"), written}};
        // What dateTimeObject writes, graphDate must read back as the same moment, down to the
        // second.
        QCOMPARE(GraphServer::graphDate(QStringLiteral("start"), event), std::optional(moment.toUTC()));
        QCOMPARE(GraphServer::graphDate(QStringLiteral("end"), event), std::optional<QDateTime>());
        QCOMPARE(GraphServer::day(QJsonValue("2026-09-30T13:00:09Z")), QStringLiteral("2026-09-30"));
        // A value that isn't text gives an empty day, not an error.
        QCOMPARE(GraphServer::day(QJsonValue(3)), QString());
    }
};

// QCoreApplication is enough: the network calls need an event loop but no display.
QTEST_GUILESS_MAIN(TestGraph)
#include "tst_tools_graph.moc"
