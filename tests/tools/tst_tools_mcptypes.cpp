// The tool servers' value types: the error texts, the error-body text, the event
// stream reading and the flattening of tool results.
#include "tools/EventStreamParser.h"
#include "tools/MCPClient.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Checks the pure functions and value types behind the tool client, with no server or network:
// bytes or JSON go in, and text or messages are compared. Most tests are a table of rows and a
// short function that runs one row. Event streams go through both parseEventStream and a hand-fed
// EventStreamParser, which must agree. The JSON helper here turns unparsable text into an empty
// object, so a typing error in a row shows up as a wrong result, not as a parse failure.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Puts the messages into one array, so a single comparison covers their number, order and content.
// No messages gives "[]". QJsonObject keeps its keys sorted, so their order in the stream doesn't
// matter.
QString compact(const QList<QJsonObject> &messages)
{
    QJsonArray array;
    for (const QJsonObject &message : messages)
        array.append(message);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

class TestMcpTypes : public QObject
{
    Q_OBJECT

private slots:
    void httpErrorTextReadsTheBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addRow("error and description")
            << QByteArray(R"({"error":"invalid_grant","error_description":"Code expired"})")
            << QStringLiteral("invalid_grant: Code expired");
        QTest::addRow("error alone") << QByteArray(R"({"error":"invalid_grant"})") << QStringLiteral("invalid_grant");
        // A description of the wrong type is dropped along with its colon, and the error string is
        // still used.
        QTest::addRow("description not a string")
            << QByteArray(R"({"error":"x","error_description":5})") << QStringLiteral("x");
        QTest::addRow("error object") << QByteArray(R"({"error":{"message":"Insufficient Permission"}})")
                                      << QStringLiteral("Insufficient Permission");
        QTest::addRow("top-level message") << QByteArray(R"({"message":"Not Found"})") << QStringLiteral("Not Found");
        QTest::addRow("error string beats message") << QByteArray(R"({"error":"x","message":"y"})") << QStringLiteral("x");
        // An error object with no message doesn't end the search: the top-level message is tried
        // next.
        QTest::addRow("error object without message")
            << QByteArray(R"({"error":{"code":3},"message":"y"})") << QStringLiteral("y");
        // Strings taken from JSON fields are not trimmed, whereas the next row shows that a body
        // used as raw text is.
        QTest::addRow("strings kept as they stand")
            << QByteArray(R"({"message":"  spaced  "})") << QStringLiteral("  spaced  ");
        QTest::addRow("array body") << QByteArray(R"( [1,2] )") << QStringLiteral("[1,2]");
        QTest::addRow("object without the fields") << QByteArray(R"({"a":1})") << QStringLiteral("{\"a\":1}");
        QTest::addRow("only white space") << QByteArray(" \n\t\r\n ") << QString();
        QTest::addRow("empty") << QByteArray() << QString();
        const QByteArray page = "\n  <html><body>" + QByteArray(400, 'x') + "</body></html>";
        // The cut to 200 bytes comes before the trimming. The page starts with a line feed and two
        // spaces, so 197 characters are left; trimming first would leave 200.
        QTest::addRow("long page") << page << QString::fromLatin1(page.left(200)).trimmed();
        // "é" is two bytes: the 200th byte is its first half.
        const QByteArray cut = QByteArray(199, 'a') + "\xc3\xa9" + "tail";
        // The cut counts bytes, not characters. 199 letters and the first half of "é" make 200
        // bytes, and the stray half decodes to U+FFFD.
        QTest::addRow("200th byte inside a character") << cut << QString(QByteArray(199, 'a')) + QChar(0xFFFD);
    }

    void httpErrorTextReadsTheBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(httpErrorText(body), text);
    }

    void errorTexts_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::addRow("http without text")
            << MCPError::http(404, {}).message() << QStringLiteral("the server answered 404");
        QTest::addRow("http with text") << MCPError::http(403, QStringLiteral("Forbidden")).message()
                                        << QStringLiteral("the server answered 403: Forbidden");
        // A body of white space gives an empty text, so the message has the same short form as one
        // with no text, without a dangling colon.
        QTest::addRow("http from an empty body")
            << MCPError::http(502, httpErrorText("  \n")).message() << QStringLiteral("the server answered 502");
        QTest::addRow("rpc") << MCPError::rpc(-32, QStringLiteral("No such tool")).message()
                             << QStringLiteral("the server said No such tool (-32)");
        // One substitution pass: markers in the server's own text stay as it wrote them.
        QTest::newRow("rpc message with %1") << MCPError::rpc(-32602, QStringLiteral("Invalid value %1 for a")).message()
                                             << QStringLiteral("the server said Invalid value %1 for a (-32602)");
        // newRow takes the name as it stands, while addRow would read the percent sign as a printf
        // format. With chained arg() calls the text would go in first and its own marker would
        // then be filled as well, giving "got 7 (7)".
        QTest::newRow("rpc message with %2")
            << MCPError::rpc(7, QStringLiteral("got %2")).message() << QStringLiteral("the server said got %2 (7)");
        QTest::addRow("bad answer") << MCPError::badAnswer(QStringLiteral("no reply to tools/list")).message()
                                    << QStringLiteral("the server's answer wasn't MCP: no reply to tools/list");
        QTest::addRow("unauthorized") << MCPError::unauthorized().message()
                                      << QStringLiteral("the server refused the sign-in (401)");
    }

    void errorTexts()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(message, expected);
    }

    void errorEquality()
    {
        QVERIFY(MCPError::http(500, QStringLiteral("a")) == MCPError::http(500, QStringLiteral("a")));
        QVERIFY(!(MCPError::http(500, QStringLiteral("a")) == MCPError::http(500, QStringLiteral("b"))));
        QVERIFY(!(MCPError::http(500, QStringLiteral("a")) == MCPError::http(501, QStringLiteral("a"))));
        // The kind of error counts as well as the number and text: both sides here hold 7 and "a".
        QVERIFY(!(MCPError::http(7, QStringLiteral("a")) == MCPError::rpc(7, QStringLiteral("a"))));
        QVERIFY(MCPError::unauthorized() == MCPError::unauthorized());
        // A refused sign-in is a kind of its own, so code that looks for it can't compare with an
        // HTTP error of 401.
        QVERIFY(!(MCPError::unauthorized() == MCPError::http(401, {})));
        QVERIFY(!(MCPError::unauthorized() == MCPError::badAnswer({})));
    }

    void eventStreams_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("messages");
        QTest::addRow("no space") << QByteArray("data:{\"a\":1}\n\n") << QStringLiteral(R"([{"a":1}])");
        QTest::addRow("one space") << QByteArray("data: {\"a\":1}\n\n") << QStringLiteral(R"([{"a":1}])");
        // Extra spaces do no harm, since JSON allows white space before the object.
        QTest::addRow("several spaces") << QByteArray("data:    {\"a\":1}\n\n") << QStringLiteral(R"([{"a":1}])");
        QTest::addRow("CR LF") << QByteArray("event: message\r\ndata: {\"a\":1}\r\n\r\ndata: {\"b\":2}\r\n\r\n")
                               << QStringLiteral(R"([{"a":1},{"b":2}])");
        QTest::addRow("split over data lines")
            << QByteArray("data: {\"a\":\ndata: 1}\n\n") << QStringLiteral(R"([{"a":1}])");
        // The line feed that joins two data lines lands inside the JSON string here, and the
        // parser accepts it. The expected text shows it as the escape that toJson writes.
        QTest::addRow("joined with a line feed")
            << QByteArray("data: {\"a\":\"x\ndata: y\"}\n\n") << QStringLiteral(R"([{"a":"x\ny"}])");
        // The end of the body closes the last event. When fed in pieces, the parser learns of that
        // end from finish().
        QTest::addRow("last event without a blank line")
            << QByteArray("data: {\"a\":1}\n\ndata: {\"b\":2}") << QStringLiteral(R"([{"a":1},{"b":2}])");
        QTest::addRow("fields and comments ignored")
            << QByteArray(": ping\nid: 7\nevent: message\nretry: 10\ndata: {\"a\":1}\n\n")
            << QStringLiteral(R"([{"a":1}])");
        // An array, a number, broken JSON and an empty event are each skipped, and the object
        // after them is still read.
        QTest::addRow("not objects skipped")
            << QByteArray("data: [1]\n\ndata: 3\n\ndata: nope\n\ndata:\n\ndata: {\"a\":1}\n\n")
            << QStringLiteral(R"([{"a":1}])");
        // Without a line end at the CRs, everything up to the line feed is one data line: an
        // object followed by more text. That isn't valid JSON, so neither object comes out.
        QTest::addRow("a lone CR is no line end")
            << QByteArray("data: {\"a\":1}\r\rdata: {\"b\":2}\n\n") << QStringLiteral("[]");
        QTest::addRow("a tab stays") << QByteArray("data:\t{\"a\":1}\n\n") << QStringLiteral(R"([{"a":1}])");
        // A bad byte costs one character, not the whole event.
        QTest::addRow("invalid UTF-8 replaced") << QByteArray("data: {\"a\":\"\xff\"}\n\n")
                                                << QStringLiteral("[{\"a\":\"") + QChar(0xFFFD) + QStringLiteral("\"}]");
        QTest::addRow("many blank lines")
            << QByteArray("\n\n\n\ndata: {\"a\":1}\n\n\n\n") << QStringLiteral(R"([{"a":1}])");
    }

    // The same messages whether the body comes whole or a byte at a time.
    void eventStreams()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, messages);
        QCOMPARE(compact(parseEventStream(body)), messages);

        EventStreamParser parser;
        QList<QJsonObject> piecewise;
        // Single bytes put a break at every possible place, such as between CR and LF or inside a
        // field name. Messages are taken after each byte, so one handed out twice would show up as
        // a duplicate.
        for (char byte : body) {
            parser.feed(QByteArray(1, byte));
            piecewise += parser.takeMessages();
        }
        // Needed before the last take: a final event with no blank line after it would otherwise
        // be missing from the result.
        parser.finish();
        piecewise += parser.takeMessages();
        QCOMPARE(compact(piecewise), messages);
    }

    void flatten_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QString>("text");
        // Items are joined with line feeds, and an empty text adds no line of its own: "a", "" and
        // an image give two lines, not three.
        QTest::addRow("text, empty, image")
            << QByteArray(R"({"content":[{"type":"text","text":"a"},{"type":"text","text":""},{"type":"image","data":"x"}]})")
            << QStringLiteral("a\n[image content left out]");
        // With no content items the structured content is written as compact JSON. The keys come
        // out sorted because QJsonObject stores them that way.
        QTest::addRow("structured content sorted")
            << QByteArray(R"({"content":[],"structuredContent":{"b":1,"a":2}})") << QStringLiteral(R"({"a":2,"b":1})");
        QTest::addRow("nothing") << QByteArray(R"({"content":[]})") << QStringLiteral("(no content)");
        QTest::addRow("empty text") << QByteArray(R"({"content":[{"type":"text","text":""}]})")
                                    << QStringLiteral("(no content)");
        QTest::addRow("resource text") << QByteArray(R"({"content":[{"type":"resource","resource":{"text":"body","uri":"u"}}]})")
                                       << QStringLiteral("body");
        QTest::addRow("resource blob")
            << QByteArray(
                   "{\"content\":[{\"type\":\"resource\",\"resource\":{\"blob\":\"AA==\",\"uri\":\"file:///a\"}}]}")
            << QStringLiteral("[a file: file:///a]");
        QTest::addRow("resource without uri")
            << QByteArray(R"({"content":[{"type":"resource","resource":{"blob":"AA=="}}]})")
            << QStringLiteral("[a file: no address]");
        // A missing resource object reads as an empty one, so it ends in the same text as a
        // resource without a uri.
        QTest::addRow("resource missing")
            << QByteArray(R"({"content":[{"type":"resource"}]})") << QStringLiteral("[a file: no address]");
        QTest::addRow("link") << QByteArray("{\"content\":[{\"type\":\"resource_link\",\"uri\":\"demo://x\"}]}")
                              << QStringLiteral("[a link: demo://x]");
        QTest::addRow("link without uri")
            << QByteArray(R"({"content":[{"type":"resource_link"}]})") << QStringLiteral("[a link: ]");
        QTest::addRow("audio") << QByteArray(R"({"content":[{"type":"audio"}]})")
                               << QStringLiteral("[audio content left out]");
        // The type decides how an item is read, so the text of an item without one is not used.
        QTest::addRow("no type") << QByteArray(R"({"content":[{"text":"a"}]})")
                                 << QStringLiteral("[unknown content left out]");
        // One bad item discards the whole list, including the good text "a" before it, and the
        // structured content is used instead.
        QTest::addRow("a non-object item drops all")
            << QByteArray(R"({"content":[{"type":"text","text":"a"},"b"],"structuredContent":[1]})")
            << QStringLiteral("[1]");
        // A bare string is still written as JSON, so its quotes stay.
        QTest::addRow("structured bare value") << QByteArray(R"({"structuredContent":"s"})") << QStringLiteral("\"s\"");
        QTest::addRow("slash kept") << QByteArray(R"({"structuredContent":{"u":"a/b"}})")
                                    << QStringLiteral(R"({"u":"a/b"})");
    }

    void flatten()
    {
        QFETCH(QByteArray, result);
        QFETCH(QString, text);
        QCOMPARE(flattenToolContent(object(result.constData())), text);
    }

    // The cut counts what a person sees as one character: an emoji family at the
    // boundary is kept or dropped whole.
    void flattenCutsAtCharacters_data()
    {
        QTest::addColumn<int>("plain");
        QTest::addColumn<bool>("kept");
        // 99,999 letters and the family make exactly 100,000 visible characters, which still fits.
        // In the next row the letters alone fill the limit.
        QTest::addRow("100,000 characters") << 99999 << true;
        QTest::addRow("100,001 characters") << 100000 << false;
    }

    void flattenCutsAtCharacters()
    {
        QFETCH(int, plain);
        QFETCH(bool, kept);
        // Three emoji joined by two zero-width joiners: one visible character, but eight UTF-16
        // units. The kept text therefore has a QString size of 100,007, so a limit on size() would
        // fail the first row.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        const QString text = QString(plain, QLatin1Char('a')) + family;
        const QJsonObject result{
            {QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}}};
        // When the family doesn't fit, the result is the 100,000 letters alone, with no part of
        // the emoji and no note about the cut.
        QCOMPARE(flattenToolContent(result), kept ? text : QString(100000, QLatin1Char('a')));
    }
};

QTEST_GUILESS_MAIN(TestMcpTypes)
#include "tst_tools_mcptypes.moc"
