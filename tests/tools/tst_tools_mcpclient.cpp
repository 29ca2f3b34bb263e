// The MCP client against a fake MCP server on 127.0.0.1: the session, the
// headers, the reading of JSON and event-stream answers, the restart, the caps,
// the tool lists and the tool calls.
#include "platform/net/Http.h"
#include "support/FakeMcpServer.h"
#include "support/TestSupport.h"
#include "tools/MCPClient.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTest>

namespace {

// What is left of one awaited call. run() fills either value or error, so a test may read *error
// as soon as value is empty. mcp is set only together with error, and an error with an empty mcp
// means that the failure was not an MCPError.
template <typename T>
struct Outcome
{
    std::optional<T> value;
    std::optional<QString> error; // the text of anything thrown
    std::optional<MCPError> mcp;  // when it was an MCPError
};

// Takes the task over, waits for it and turns what it throws into data, so that a test can compare
// failures like results. The MCPError handler comes first and keeps the typed error beside its
// text; the KestroError handler keeps the text alone. An exception of another type passes through
// to the caller.
template <typename T>
Outcome<T> run(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = TestSupport::waitFor(std::move(task));
    } catch (const MCPError &error) {
        outcome.mcp = error;
        outcome.error = error.message();
    } catch (const KestroError &error) {
        outcome.error = error.message();
    }
    return outcome;
}

// The id goes out as a JSON number. A test that needs it as a string has to overwrite the member
// afterwards, as replies_data() does.
QJsonObject rpcReply(qint64 id, const QJsonObject &result)
{
    return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), id},
            {QStringLiteral("result"), result}};
}

// The JSON has to be compact: an indented document has line breaks, and each of them would end the
// "data:" field early. The empty line after it is what completes the event for the reader.
QByteArray sseEvent(const QJsonObject &message)
{
    return "data: " + QJsonDocument(message).toJson(QJsonDocument::Compact) + "\n\n";
}

// For tests that answer "initialize" from the queue. It is only the body: a session id travels in
// a header, so a test that wants one adds it to the response.
QJsonObject initializeResult()
{
    return {{QStringLiteral("protocolVersion"), QStringLiteral("2025-06-18")},
            {QStringLiteral("capabilities"), QJsonObject()}};
}

// A page without "nextCursor", which makes it the last one unless the test inserts a cursor.
QJsonObject listResult(const QJsonArray &tools)
{
    return {{QStringLiteral("tools"), tools}};
}

} // namespace

// Each test builds its own Fixture, queues the answers it wants to control and runs calls on a
// client. The first call on a client makes three posts: "initialize" (id 1),
// "notifications/initialized" (uses up number 2 but sends no id) and then the call itself (id 3).
// The order of the queued answers, the ids inside them and the expected post counts all follow
// from that; the next call on the same client has id 4.
class TestMcpClient : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // The order of the members matters: mcp is built on http, so http must exist first and go
        // last. A client declared after the fixture in a test is released before the network
        // manager it was given.
        FakeHttpServer http;
        FakeMcpServer mcp{http};
        QNetworkAccessManager network;

        Fixture() { QVERIFY(http.listen()); }
        // Each call makes a new client without a session. A test about a running session has to
        // keep the returned pointer and make its calls through it.
        std::shared_ptr<MCPClient> client(const std::optional<QString> &token = std::nullopt,
                                          QMap<QString, QString> headers = {})
        {
            return std::make_shared<MCPClient>(mcp.url(), token, std::move(headers), network);
        }
        // Holds the posts answered from the queue as well as those the fake MCP server answered,
        // so its size shows whether the client posted again.
        QList<HttpRequest> posts() const { return http.requests(QStringLiteral("/mcp")); }
        // A queued answer is used for one post, in the order queued, and goes out in place of the
        // fake's own. The fake doesn't see that post: it neither counts the "initialize" nor opens
        // a session for it.
        void enqueue(const HttpResponse &response) { http.enqueue("POST", QStringLiteral("/mcp"), response); }
    };

private slots:
    void firstCallStartsTheSessionWithIdsAndHeaders()
    {
        Fixture f;
        // Three of the four configured headers clash with ones the client sets itself; "X-Team"
        // doesn't and has to come through unchanged.
        auto client = f.client(QStringLiteral("tok"), {{QStringLiteral("Accept"), QStringLiteral("application/json")},
                                                       {QStringLiteral("Authorization"), QStringLiteral("Bearer old")},
                                                       {QStringLiteral("Mcp-Session-Id"), QStringLiteral("mine")},
                                                       {QStringLiteral("X-Team"), QStringLiteral("blue")}});
        const auto outcome = run(client->listTools());
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        QCOMPARE(outcome.value->size(), 4);

        const QList<HttpRequest> posts = f.posts();
        QCOMPARE(posts.size(), 3);
        const QJsonObject initialize = posts[0].json();
        QCOMPARE(initialize.value("method").toString(), QStringLiteral("initialize"));
        QCOMPARE(initialize.value("id").toInteger(), 1);
        // The whole object is compared as text, so an additional member fails too. QJsonObject
        // keeps its keys sorted, which makes the text the same on each run.
        QCOMPARE(QJsonDocument(initialize.value("params").toObject()).toJson(QJsonDocument::Compact),
                 QByteArray(
                     R"({"capabilities":{},"clientInfo":{"name":"Kestro","version":"0"},"protocolVersion":"2025-06-18"})"));
        // "initialize" goes out with the configured session header, not one of ours.
        QCOMPARE(posts[0].header("mcp-session-id"), QByteArray("mine"));
        // The version is settled by the answer to "initialize", so that post can't name it in a
        // header yet.
        QVERIFY(!posts[0].headers.contains("mcp-protocol-version"));

        const QJsonObject initialized = posts[1].json();
        QCOMPARE(initialized.value("method").toString(), QStringLiteral("notifications/initialized"));
        // In JSON-RPC a message without an id is a notification. With one it would be a request,
        // and the server would owe a reply.
        QVERIFY(!initialized.contains("id"));
        QVERIFY(!initialized.contains("params"));

        const QJsonObject list = posts[2].json();
        // Not 2: the notification before it took that number without sending it.
        QCOMPARE(list.value("id").toInteger(), 3);
        // The first page is asked for with an empty object, not with "params" left out.
        QCOMPARE(list.value("params"), QJsonValue(QJsonObject()));
        for (const HttpRequest &post : posts) {
            QCOMPARE(post.header("content-type"), QByteArray("application/json"));
            QCOMPARE(post.header("accept"), QByteArray("application/json"));  // the configured one replaces ours
            QCOMPARE(post.header("authorization"), QByteArray("Bearer tok")); // the token replaces the configured one
            QCOMPARE(post.header("x-team"), QByteArray("blue"));
        }
        // Starts at 1 because posts[0], the "initialize", had neither a session nor a version to
        // name.
        for (int i = 1; i < 3; ++i) {
            QCOMPARE(posts[i].header("mcp-session-id"), QByteArray("session-1")); // ours replaces the configured one
            QCOMPARE(posts[i].header("mcp-protocol-version"), QByteArray("2025-06-18"));
        }
    }

    void tokenAndSessionHeaders_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<bool>("sessions");
        QTest::addColumn<QString>("version");
        // The optional holds a string here, but an empty one. It has to count as no token;
        // otherwise a bare "Bearer " would go out.
        QTest::addRow("empty token, sessions")
            << std::optional<QString>(QString()) << true << QStringLiteral("2025-06-18");
        QTest::addRow("no token, no sessions") << std::optional<QString>() << false << QStringLiteral("2025-06-18");
        QTest::addRow("another version") << std::optional<QString>() << true << QStringLiteral("2024-11-05");
        QTest::addRow("no version") << std::optional<QString>() << true << QString();
    }

    void tokenAndSessionHeaders()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(bool, sessions);
        QFETCH(QString, version);
        Fixture f;
        f.mcp.sessions = sessions;
        f.mcp.protocolVersion = version;
        auto client = f.client(token);
        QVERIFY(run(client->listTools()).value);
        // A second call on the same client, so the loop below also sees a post that reuses the
        // running session: four posts in all, one of them "initialize".
        QVERIFY(run(client->callTool(QStringLiteral("echo"), R"({"text":"hi"})")).value);
        for (const HttpRequest &post : f.posts()) {
            QVERIFY(!post.headers.contains("authorization"));
            // With sessions on, the four posts give false, true, true, true; with sessions off,
            // the header is on none of them.
            QCOMPARE(post.headers.contains("mcp-session-id"), sessions && post.json().value("method") != "initialize");
            // header() gives an empty array for a header that wasn't sent, which is what
            // "initialize" expects in every row. The later posts repeat the version the server
            // answered with, even when it is not the one the client asked for.
            QCOMPARE(post.header("mcp-protocol-version"),
                     post.json().value("method") == "initialize" ? QByteArray() : version.toUtf8());
        }
    }

    void concurrentCallsShareOneStart()
    {
        Fixture f;
        auto client = f.client();
        // Neither task is awaited before both exist. A QCoro task runs up to its first wait when
        // it is created, so the second call arrives while the first one's start is still under
        // way.
        auto first = client->listTools();
        auto second = client->callTool(QStringLiteral("echo"), R"({"text":"hi"})");
        QVERIFY(run(std::move(first)).value);
        const auto called = run(std::move(second));
        QVERIFY(called.value);
        QCOMPARE(called.value->text, QStringLiteral("hi"));
        // Two would mean that the second call had opened a session of its own.
        QCOMPARE(f.mcp.initializeCount(), 1);
    }

    // The services that made the client go while two calls wait for the start
    // they share: the start has finished, its waiters resume after the network
    // manager is gone, and they fail rather than post through it.
    void callsWaitingOnTheStartFailOnceTheNetworkIsGone()
    {
        Fixture f;
        // Owned apart from the fixture, so that the test can destroy it while the client and both
        // calls live on.
        auto network = std::make_unique<QNetworkAccessManager>();
        auto client = std::make_shared<MCPClient>(f.mcp.url(), std::nullopt, QMap<QString, QString>(), *network);
        // The start's second answer (to "notifications/initialized") lands the
        // start; the manager goes on the loop's next turn, before the waiters do.
        int answers = 0;
        QObject::connect(
            network.get(), &QNetworkAccessManager::finished, this,
            [&] {
                if (++answers == 2)
                    network.reset();
            },
            Qt::QueuedConnection);
        // Both calls are made before the event loop runs, so both are waiting on the start when
        // its answers arrive.
        auto first = client->listTools();
        auto second = client->callTool(QStringLiteral("echo"), R"({"text":"hi"})");
        const auto one = run(std::move(first));
        const auto two = run(std::move(second));
        QVERIFY(!network);
        QVERIFY(!one.value && !two.value);
        // The waiters have to notice that the manager is gone before they post: the client was
        // given it by reference, and using it now would touch freed memory.
        QCOMPARE(one.error, std::optional<QString>(QStringLiteral("the network manager is gone")));
        QCOMPARE(two.error, one.error);
        // The first waiter's failure must not make the second one begin another start.
        QCOMPARE(f.mcp.initializeCount(), 1);
    }

    void aFailedStartFailsEveryWaiterAndTheNextCallStartsAfresh()
    {
        Fixture f;
        auto client = f.client();
        // The delay keeps the start pending, so both calls hang on the same failure.
        f.enqueue(HttpResponse::json(500, {{QStringLiteral("error"), QStringLiteral("down")}}).after(50));
        auto first = client->listTools();
        auto second = client->listTools();
        const auto one = run(std::move(first));
        const auto two = run(std::move(second));
        QVERIFY(one.mcp && two.mcp);
        // The text is "down", not the whole body: when an error answer is JSON with a string under
        // "error", that string becomes the message.
        QVERIFY(*one.mcp == MCPError::http(500, QStringLiteral("down")));
        QVERIFY(*two.mcp == MCPError::http(500, QStringLiteral("down")));
        // Only the failed "initialize" went out. Neither waiter sent its own request or tried the
        // start again.
        QCOMPARE(f.posts().size(), 1);

        QVERIFY(run(client->listTools()).value);
        QCOMPARE(f.mcp.initializeCount(), 1); // the queued failure never reached the fake
        // The failure must not be remembered: the next call begins with "initialize" again.
        // value(1) gives an empty request if there is no second post, so the comparison fails
        // instead of reading past the list.
        QCOMPARE(f.posts().value(1).json().value("method").toString(), QStringLiteral("initialize"));
    }

    void aLostSessionRestartsOnce()
    {
        Fixture f;
        auto client = f.client();
        QVERIFY(run(client->listTools()).value);
        // Only the server forgets the session. The client learns of it from the answer to its next
        // post, which still carries "session-1".
        f.mcp.expireSessions();
        const auto outcome = run(client->callTool(QStringLiteral("echo"), R"({"text":"again"})"));
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        // The arguments have to be sent again with the repeated call, not only its name.
        QCOMPARE(outcome.value->text, QStringLiteral("again"));
        QCOMPARE(f.mcp.initializeCount(), 2);
        const QList<HttpRequest> posts = f.posts();
        // Last of seven posts: three for the first call, the refused one, two for the new start
        // and the repeat, which must carry the new session's id.
        QCOMPARE(posts.last().header("mcp-session-id"), QByteArray("session-2"));
        QCOMPARE(posts.last().json().value("id").toInteger(), 7); // 4 lost, 5 and 6 the new start
    }

    void aSecondLossEscapes()
    {
        Fixture f;
        auto client = f.client();
        // Uses ids 1 to 3 and leaves a session open. The four queued answers below then meet, in
        // turn, the call (id 4), the new "initialize" (id 5), its notification and the repeated
        // call.
        QVERIFY(run(client->listTools()).value);
        const HttpResponse gone = HttpResponse::json(404,
                                                     {{QStringLiteral("error"), QStringLiteral("unknown session")}});
        f.enqueue(gone);
        // The new start has to hand out a session id. A 404 counts as a lost session only if the
        // post carried one; without it the last answer would be a plain HTTP error.
        f.enqueue(HttpResponse::json(200, rpcReply(5, initializeResult())).withHeader("Mcp-Session-Id", "other"));
        f.enqueue(HttpResponse::text(202, {}, {}));
        f.enqueue(gone);
        const auto outcome = run(client->listTools());
        QVERIFY(!outcome.value);
        // This loss is not an MCPError, unlike the plain 404 in notFound().
        QVERIFY(!outcome.mcp);
        QCOMPARE(*outcome.error, QStringLiteral("the server lost the session"));
        // Three posts for the first call and four for this one. An eighth would mean that the
        // client had started a third time.
        QCOMPARE(f.posts().size(), 7);
    }

    // The two cases where a 404 is an ordinary HTTP error: the post was the "initialize" itself,
    // or the client had no session to lose.
    void notFound_data()
    {
        QTest::addColumn<bool>("sessions");
        QTest::addColumn<bool>("onInitialize");
        QTest::addRow("on initialize, even with a session id") << true << true;
        QTest::addRow("without a session") << false << false;
    }

    void notFound()
    {
        QFETCH(bool, sessions);
        QFETCH(bool, onInitialize);
        Fixture f;
        f.mcp.sessions = sessions;
        auto client = f.client();
        // Gets the start out of the way, so that the 404 meets "tools/list". In the other row the
        // queued 404 is the answer to "initialize".
        if (!onInitialize)
            QVERIFY(run(client->listTools()).value);
        // The session id on the 404 itself must make no difference: what counts is whether the
        // client's post carried one.
        f.enqueue(HttpResponse::text(404, "Not here").withHeader("Mcp-Session-Id", "s"));
        const auto outcome = run(client->listTools());
        QVERIFY(outcome.mcp);
        QVERIFY(*outcome.mcp == MCPError::http(404, QStringLiteral("Not here")));
        // Either the "initialize" alone, or three posts for the first call and the refused one.
        QCOMPARE(f.posts().size(), onInitialize ? 1 : 4); // no restart
    }

    void unauthorized()
    {
        Fixture f;
        f.mcp.token = QStringLiteral("right");
        auto client = f.client(QStringLiteral("wrong"));
        const auto outcome = run(client->listTools());
        QVERIFY(outcome.mcp);
        QVERIFY(*outcome.mcp == MCPError::unauthorized());
        // A second client, since the token is given when a client is made. It shows that the fake
        // refused the token and not the request as such.
        QVERIFY(run(f.client(QStringLiteral("right"))->listTools()).value);
    }

    // The body of a notification's answer is never needed, but its status is: an answer that isn't
    // JSON passes, and a 401 fails the call that caused the start.
    void notificationAnswers_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("error");
        QTest::addRow("202 empty") << HttpResponse::text(202, {}, {}) << QString();
        QTest::addRow("200 with a body, unread") << HttpResponse::text(200, "not json at all") << QString();
        QTest::addRow("held open") << HttpResponse::streamed(200, "text/event-stream", {}, false) << QString();
        QTest::addRow("401") << HttpResponse::text(401, {}) << MCPError::unauthorized().message();
    }

    // The answer to "notifications/initialized", the start's second post.
    void notificationAnswers()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, error);
        Fixture f;
        // The queued "initialize" answer hands out no session id, so the fake has to accept the
        // listing that follows without one.
        f.mcp.sessions = false;
        f.enqueue(HttpResponse::json(200, rpcReply(1, initializeResult())));
        f.enqueue(answer);
        // A notification's answer held open is not waited for: the 30 s time-out
        // would end it as an error. (How soon, bench_held_streams.)
        const auto outcome = run(f.client()->listTools());
        // An empty string in the column means that the call succeeds.
        QCOMPARE(outcome.error.value_or(QString()), error);
        // The client has to let go of the answer it didn't read. The server notices a closed
        // connection a little later, hence the wait.
        QVERIFY(TestSupport::waitUntil([&f] { return f.http.heldOpen() == 0; }));
    }

    void replies_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("outcome"); // the echoed text, or the error's text
        const QJsonObject progress{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                   {QStringLiteral("method"), QStringLiteral("notifications/progress")}};
        // A complete reply to somebody else's request. Its content is empty, so taking it by
        // mistake couldn't produce "yes".
        const QJsonObject other = rpcReply(99, {{QStringLiteral("content"), QJsonArray()}});
        // Takes the id as a JSON value because rpcReply() accepts only an integer; the 0 given
        // there is overwritten at once.
        auto echo = [](const QJsonValue &id) {
            QJsonObject reply = rpcReply(0,
                                         {{QStringLiteral("content"),
                                           QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                  {QStringLiteral("text"), QStringLiteral("yes")}}}}});
            reply.insert(QStringLiteral("id"), id);
            return reply;
        };
        // The call under test has id 4. The progress note has no id and the next event has 99, so
        // the reader has to pass over both and take the third.
        QTest::addRow("stream after a progress note")
            << HttpResponse::streamed(200, "text/event-stream",
                                      {{0, sseEvent(progress)}, {0, sseEvent(other)}, {0, sseEvent(echo(4))}})
            << QStringLiteral("yes");
        QTest::addRow("id as a decimal string")
            << HttpResponse::streamed(200, "text/event-stream", {{0, sseEvent(echo(QStringLiteral("4")))}})
            << QStringLiteral("yes");
        QTest::addRow("charset parameter")
            << HttpResponse::streamed(200, "text/event-stream; charset=utf-8", {{0, sseEvent(echo(4))}})
            << QStringLiteral("yes");
        QTest::addRow("type in other letter case")
            << HttpResponse::streamed(200, "Text/Event-Stream", {{0, sseEvent(echo(4))}})
            << QStringLiteral("the server's answer wasn't MCP: no reply to tools/call");
        // The stream closes after its last piece, and only then is it certain that no reply will
        // come.
        QTest::addRow("stream without our id")
            << HttpResponse::streamed(200, "text/event-stream", {{0, sseEvent(progress)}, {0, sseEvent(other)}})
            << QStringLiteral("the server's answer wasn't MCP: no reply to tools/call");
        // Joined up, the pieces end in "\r\n\r\n": the end of the data line and the empty line
        // that completes the event. Both pairs are cut in the middle, so the reader has to carry a
        // trailing CR over to the next piece. The stream stays open, so the reply must be found
        // from the empty line and not from the end of the answer.
        QTest::addRow("CR LF split across pieces")
            << HttpResponse::streamed(
                   200, "text/event-stream",
                   {{0, "data: " + QJsonDocument(echo(4)).toJson(QJsonDocument::Compact) + "\r"}, {20, "\n\r"}, {20, "\n"}},
                   false)
            << QStringLiteral("yes");
        // A plain JSON body can only belong to the post it answers, so its id is not compared. In
        // a stream the id decides.
        QTest::addRow("plain JSON with another id") << HttpResponse::json(200, echo(42)) << QStringLiteral("yes");
        QTest::addRow("JSON array") << HttpResponse::text(200, "[]", "application/json")
                                    << QStringLiteral("the server's answer wasn't MCP: no reply to tools/call");
        QTest::addRow("empty body") << HttpResponse::text(200, {}, "application/json")
                                    << QStringLiteral("the server's answer wasn't MCP: no reply to tools/call");
        // An error object is reported even when it is incomplete: a missing code reads as 0, and
        // in the next row a missing message reads as "error".
        QTest::addRow("error without code")
            << HttpResponse::json(
                   200, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("bad")}}}})
            << QStringLiteral("the server said bad (0)");
        QTest::addRow("error without message")
            << HttpResponse::json(200, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -5}}}})
            << QStringLiteral("the server said error (-5)");
        // JSON numbers are doubles, and converting one that doesn't fit into a 64-bit integer is
        // undefined in C++. The code is therefore held at the largest value here and at the
        // smallest in the next row.
        QTest::addRow("error code past 64 bits")
            << HttpResponse::text(200, R"({"error":{"message":"big","code":1e300}})", "application/json")
            << QStringLiteral("the server said big (9223372036854775807)");
        QTest::addRow("error code below 64 bits")
            << HttpResponse::text(200, R"({"error":{"message":"small","code":-1e300}})", "application/json")
            << QStringLiteral("the server said small (-9223372036854775808)");
        // The fraction is cut off towards zero; rounding would give -32601.
        QTest::addRow("error code with a fraction")
            << HttpResponse::text(200, R"({"error":{"message":"odd","code":-32600.9}})", "application/json")
            << QStringLiteral("the server said odd (-32600)");
        // Only an object under "error" counts as a failure. With a string there, the result beside
        // it is still used.
        QJsonObject stringError = echo(4);
        stringError.insert(QStringLiteral("error"), QStringLiteral("ignored"));
        QTest::addRow("error as a string beside a result")
            << HttpResponse::json(200, stringError) << QStringLiteral("yes");
        // The body is a JSON object, so it counts as a reply, but a result that is not an object
        // is as good as none. The text differs from the "no reply" one for that reason.
        QTest::addRow("no result") << HttpResponse::json(200, {{QStringLiteral("id"), 4}, {QStringLiteral("result"), 3}})
                                   << QStringLiteral("the server's answer wasn't MCP: no result for tools/call");
        // A body that isn't JSON becomes the message as it stands.
        QTest::addRow("500 with a page") << HttpResponse::text(500, "<html>oops</html>", "text/html")
                                         << QStringLiteral("the server answered 500: <html>oops</html>");
    }

    void replies()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, outcome);
        Fixture f;
        f.mcp.sessions = false;
        auto client = f.client();
        QVERIFY(run(client->listTools()).value); // ids 1 to 3
        f.enqueue(answer);
        const auto called = run(client->callTool(QStringLiteral("echo"), "{}"));
        // One column covers both endings: the tool's text if the call succeeded, the error's text
        // if it threw.
        QCOMPARE(called.value ? called.value->text : *called.error, outcome);
    }

    // A server that answers in a stream and keeps it open is answered at its
    // reply, not at the 30 s time-out.
    // Qt's HTTP client never hands back an answer that is not HTTP: it fails the
    // transfer, and that failure reaches the caller as the transport's error.
    void anAnswerThatIsNotHttp()
    {
        Fixture f;
        f.mcp.sessions = false;
        auto client = f.client();
        QVERIFY(run(client->listTools()).value);
        HttpResponse garbage;
        garbage.raw = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
        // A standing answer in place of a queued one, so that the same bytes come back if the
        // request is sent more than once. The session was started before this, so the failure
        // belongs to the listing.
        f.http.on("POST", QStringLiteral("/mcp"), garbage);
        const auto outcome = run(client->listTools());
        QVERIFY(!outcome.value);
        QVERIFY(!outcome.mcp);
        QVERIFY(!outcome.error->isEmpty());
    }

    void aHeldStreamAnswersAtOnce()
    {
        Fixture f;
        // Set before the first call, so it is in force from the start's first post on.
        f.mcp.replies = FakeMcpServer::Replies::HeldStream;
        auto client = f.client();
        // Answered at the reply, with the stream still held: at the 30 s time-out
        // the call would end as an error. (How soon, bench_held_streams.)
        const auto outcome = run(client->callTool(QStringLiteral("add"), R"({"a":2,"b":3})"));
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        QCOMPARE(outcome.value->text, QStringLiteral("The sum of 2 and 3 is 5."));
        // Once it has its reply, the client must close the stream the server is holding; otherwise
        // each call would leave a connection behind.
        QVERIFY(TestSupport::waitUntil([&f] { return f.http.heldOpen() == 0; }));
    }

    void answersPastTheCapFail_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        // 17 MiB is 17825792 bytes, over the cap of 16777216. Spaces are allowed between JSON
        // tokens, so the first answer below is valid JSON and can fail only for its size.
        const QByteArray big(17 * 1024 * 1024, ' ');
        QTest::addRow("JSON") << HttpResponse::text(200, "{\"result\":{}" + big + "}", "application/json");
        // The cap applies before the status is reported: the outcome is the size error, not an
        // HTTP 500.
        QTest::addRow("error body") << HttpResponse::text(500, big);
        // Each piece is one comment line of an event stream, a little over 1 MiB long, and yields
        // no event. The cap therefore has to count the bytes received over the whole stream, not
        // the size of a single line or event. The stream stays open, so its end can't be what
        // fails the call.
        QList<HttpResponse::Piece> pieces;
        for (int i = 0; i < 17; ++i)
            pieces.append({0, ": " + QByteArray(1024 * 1024, 'x') + "\n"});
        QTest::addRow("stream") << HttpResponse::streamed(200, "text/event-stream", pieces, false);
    }

    void answersPastTheCapFail()
    {
        QFETCH(HttpResponse, answer);
        Fixture f;
        f.mcp.sessions = false;
        auto client = f.client();
        QVERIFY(run(client->listTools()).value);
        f.enqueue(answer);
        const auto outcome = run(client->listTools());
        QVERIFY(outcome.mcp);
        QVERIFY(*outcome.mcp == MCPError::badAnswer(QStringLiteral("the answer is larger than 16 MiB")));
    }

    // Another port is another origin, so the token and the session must not follow the redirect
    // there. A 307 asks for the same method and body again, which makes it the kind that would
    // repeat the post in full.
    void aRedirectToAnotherPortCarriesNothing()
    {
        Fixture f;
        FakeHttpServer other;
        QVERIFY(other.listen());
        // Answers whatever arrives with a valid "initialize" result, so a client that did follow
        // would get on with the session and show its headers.
        other.setFallback([](const HttpRequest &) { return HttpResponse::json(200, rpcReply(1, initializeResult())); });
        f.enqueue(HttpResponse::text(307, {}).withHeader("Location", other.url(QStringLiteral("/mcp")).toEncoded()));
        const auto outcome = run(f.client(QStringLiteral("secret-token"))->listTools());
        QVERIFY(!outcome.value);
        // Holds as well when nothing arrived: the client may refuse the redirect or follow it
        // without the credentials. In both cases the call has to fail.
        for (const HttpRequest &request : other.requests()) {
            QVERIFY(!request.headers.contains("authorization"));
            QVERIFY(!request.headers.contains("mcp-session-id"));
        }
        QVERIFY(!outcome.error->contains(QStringLiteral("secret-token")));
    }

    void refusesPlainHttpToAnotherMachine()
    {
        QNetworkAccessManager network;
        auto client = std::make_shared<MCPClient>(QUrl(QStringLiteral("http://example.com/mcp")), std::nullopt,
                                                  QMap<QString, QString>(), network);
        bool refused = false;
        // Not through run(), which would keep only the text: the kind of the error is what matters
        // here. Plain HTTP itself is allowed, as the other tests use it to reach 127.0.0.1.
        try {
            TestSupport::waitFor(client->listTools());
        } catch (const TransportError &error) {
            refused = error.kind() == TransportError::Kind::Refused;
        }
        QVERIFY(refused);
    }

    void aCallKeepsItsClientAlive()
    {
        Fixture f;
        f.mcp.replies = FakeMcpServer::Replies::Stream;
        auto client = f.client();
        // Watches the client without keeping it alive.
        std::weak_ptr<MCPClient> watch = client;
        auto call = client->callTool(QStringLiteral("echo"), R"({"text":"still here"})");
        client.reset();
        // The test's own pointer is gone, so the unfinished call must hold one itself. Without it,
        // the call would resume in a destroyed client when the answer arrives.
        QVERIFY(!watch.expired());
        const auto outcome = run(std::move(call));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->text, QStringLiteral("still here"));
    }

    void anEndlessCursorIsAskedTenTimes()
    {
        Fixture f;
        f.mcp.pageSize = 2;
        f.mcp.endlessCursor = true;
        // The server offers another page each time, so only the client's own limit ends this.
        // Reaching it is no error: the tools read so far are returned, ten pages of two.
        const auto outcome = run(f.client()->listTools());
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->size(), 20);
        QList<QJsonObject> lists;
        // The messages of the start are in the list as well, so the listings are picked out by
        // method.
        for (const QJsonObject &message : f.mcp.messages()) {
            if (message.value("method") == "tools/list")
                lists.append(message);
        }
        QCOMPARE(lists.size(), 10);
        QCOMPARE(lists[0].value("params"), QJsonValue(QJsonObject()));
        // The cursor goes back as the server gave it, as a string, and only from the second page
        // on.
        QCOMPARE(lists[1].value("params").toObject().value("cursor").toString(), QStringLiteral("2"));
    }

    // Only a string that isn't empty asks for another page. The number 2 is ignored even though
    // the text "2" would be a valid cursor.
    void cursorsEndTheListing_data()
    {
        QTest::addColumn<QJsonValue>("cursor");
        QTest::addRow("empty") << QJsonValue(QString());
        QTest::addRow("null") << QJsonValue(QJsonValue::Null);
        QTest::addRow("missing") << QJsonValue(QJsonValue::Undefined);
        QTest::addRow("a number") << QJsonValue(2);
    }

    void cursorsEndTheListing()
    {
        QFETCH(QJsonValue, cursor);
        Fixture f;
        f.mcp.sessions = false;
        f.enqueue(HttpResponse::json(200, rpcReply(1, initializeResult())));
        f.enqueue(HttpResponse::text(202, {}, {}));
        QJsonObject page = listResult({QJsonObject{{QStringLiteral("name"), QStringLiteral("a")}}});
        // The "missing" row leaves the member out altogether; "null" sends it with a null value.
        if (!cursor.isUndefined())
            page.insert(QStringLiteral("nextCursor"), cursor);
        f.enqueue(HttpResponse::json(200, rpcReply(3, page)));
        const auto outcome = run(f.client()->listTools());
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->size(), 1);
        // Two posts for the start and one listing; a fourth would be a request for a second page.
        QCOMPARE(f.posts().size(), 3);
    }

    void readsTheToolsOfAPage()
    {
        Fixture f;
        // Eight tools go in and six come out: the one without a name and the one whose name is a
        // number are dropped. The rest keep their order, and the second "plain" is not merged with
        // the first.
        f.mcp.tools = {
            QJsonDocument::fromJson(R"({"name":"plain"})").object(),
            QJsonDocument::fromJson(R"({"description":"no name"})").object(),
            QJsonDocument::fromJson(R"({"name":5})").object(),
            QJsonDocument::fromJson(R"({"name":"stringSchema","inputSchema":"x","description":7})").object(),
            QJsonDocument::fromJson(R"({"name":"reads","description":"Reads","annotations":{"readOnlyHint":true}})").object(),
            QJsonDocument::fromJson(R"({"name":"hint as text","annotations":{"readOnlyHint":"true"}})").object(),
            QJsonDocument::fromJson(
                R"({"name":"ordered","inputSchema":{"type":"object","properties":{"b":{"type":"string"},"a":{}},"required":["b"]}})")
                .object(),
            QJsonDocument::fromJson(R"({"name":"plain"})").object(),
        };
        const auto outcome = run(f.client()->listTools());
        QVERIFY(outcome.value);
        // A schema that is missing or not an object becomes {"type":"object"}, and a description
        // that is not a string becomes empty. Only a JSON true marks a tool as read-only, not the
        // text "true". The keys of a real schema come out sorted, so "a" stands before "b"
        // although the server sent "b" first.
        const QList<MCPTool> expected{
            {QStringLiteral("plain"), {}, R"({"type":"object"})", false},
            {QStringLiteral("stringSchema"), {}, R"({"type":"object"})", false},
            {QStringLiteral("reads"), QStringLiteral("Reads"), R"({"type":"object"})", true},
            {QStringLiteral("hint as text"), {}, R"({"type":"object"})", false},
            {QStringLiteral("ordered"),
             {},
             R"({"properties":{"a":{},"b":{"type":"string"}},"required":["b"],"type":"object"})",
             false},
            {QStringLiteral("plain"), {}, R"({"type":"object"})", false},
        };
        // Compared first: it ends the test on a difference, so at(i) below stays within the list.
        QCOMPARE(outcome.value->size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(outcome.value->at(i).name, expected[i].name);
            QCOMPARE(outcome.value->at(i).description, expected[i].description);
            QCOMPARE(outcome.value->at(i).inputSchema, expected[i].inputSchema);
            QCOMPARE(outcome.value->at(i).readOnly, expected[i].readOnly);
        }
    }

    // One entry that isn't an object spoils its whole page, so the good tool "a" beside it is lost
    // too. The page's cursor still counts, and "b" from the next page is the only tool returned.
    void aPageWithANonObjectAddsNothing()
    {
        Fixture f;
        f.mcp.sessions = false;
        f.enqueue(HttpResponse::json(200, rpcReply(1, initializeResult())));
        f.enqueue(HttpResponse::text(202, {}, {}));
        QJsonObject first = listResult(
            {QJsonObject{{QStringLiteral("name"), QStringLiteral("a")}}, QStringLiteral("odd")});
        first.insert(QStringLiteral("nextCursor"), QStringLiteral("next"));
        // Id 3 is the first listing after the start; the second page is a request of its own and
        // has id 4.
        f.enqueue(HttpResponse::json(200, rpcReply(3, first)));
        f.enqueue(HttpResponse::json(
            200, rpcReply(4, listResult({QJsonObject{{QStringLiteral("name"), QStringLiteral("b")}}}))));
        const auto outcome = run(f.client()->listTools());
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->size(), 1);
        QCOMPARE(outcome.value->at(0).name, QStringLiteral("b"));
    }

    void callsTools_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("sentArguments");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isError");
        QTest::addRow("sum") << QStringLiteral("add") << QByteArray(R"({"a":2,"b":3})")
                             << QStringLiteral(R"({"a":2,"b":3})") << QStringLiteral("The sum of 2 and 3 is 5.") << false;
        // Arguments that don't parse to a JSON object are sent as an empty one, and the call still
        // goes out. The array in the next row is valid JSON but is treated the same.
        QTest::addRow("arguments not JSON") << QStringLiteral("echo") << QByteArray("not json") << QStringLiteral("{}")
                                            << QStringLiteral("(no content)") << false;
        QTest::addRow("arguments an array") << QStringLiteral("echo") << QByteArray("[1]") << QStringLiteral("{}")
                                            << QStringLiteral("(no content)") << false;
        // A tool that ran and failed is a result with isError set, not an exception. The caller
        // gets its text as with a success.
        QTest::addRow("the tool's own failure") << QStringLiteral("fail") << QByteArray("{}") << QStringLiteral("{}")
                                                << QStringLiteral("that didn't work") << true;
    }

    void callsTools()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, sentArguments);
        QFETCH(QString, text);
        QFETCH(bool, isError);
        Fixture f;
        const auto outcome = run(f.client()->callTool(name, arguments));
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        QCOMPARE(outcome.value->text, text);
        QCOMPARE(outcome.value->isError, isError);
        // The call comes after the start's two messages, so it is the last one the fake received.
        const QJsonObject params = f.mcp.messages().last().value("params").toObject();
        QCOMPARE(params.value("name").toString(), name);
        QCOMPARE(QString::fromUtf8(QJsonDocument(params.value("arguments").toObject()).toJson(QJsonDocument::Compact)),
                 sentArguments);
    }

    // Here the server refuses the request itself, so the call throws, with the server's code and
    // message kept. Compare the "fail" tool in callsTools(), which returns a value.
    void anUnknownToolIsAnRpcError()
    {
        Fixture f;
        const auto outcome = run(f.client()->callTool(QStringLiteral("nope"), "{}"));
        QVERIFY(outcome.mcp);
        QVERIFY(*outcome.mcp == MCPError::rpc(-32602, QStringLiteral("Unknown tool")));
    }
};

// Runs the tests under a QCoreApplication: the network code needs an event loop but no display.
QTEST_GUILESS_MAIN(TestMcpClient)
#include "tst_tools_mcpclient.moc"
