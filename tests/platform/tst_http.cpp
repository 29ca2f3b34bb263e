// The one HTTP path: what it refuses, caps, ends and hands back.
#include "platform/net/Http.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTest>

namespace {

// Runs requests through Http::send, and in one test Http::stream, against a fake server whose
// answers are set per path before the request goes out. sendNow() waits for one send to end and
// folds its two endings into an Outcome: reply is filled when the send returns, error when it
// throws a TransportError, so one of the two is set and the other empty. Tests then check which
// side is filled, and ask the server what reached it, since a client-side error alone does not
// show that nothing was sent.
struct Outcome
{
    std::optional<HttpReply> reply;
    std::optional<TransportError> error;
};

// Only a TransportError becomes an outcome; another exception passes through to the calling test.
Outcome sendNow(QNetworkAccessManager &network, const QUrl &url, Http::Options options = {},
                const QByteArray &verb = "GET", const QByteArray &body = {})
{
    Outcome outcome;
    try {
        outcome.reply = TestSupport::waitFor(Http::send(network, QNetworkRequest(url), verb, body, options));
    } catch (const TransportError &error) {
        outcome.error = error;
    }
    return outcome;
}

} // namespace

class TestHttp : public QObject
{
    Q_OBJECT

private slots:
    void handsBackEveryStatusWithHeadersAndBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addRow("200") << 200;
        // An error status is still an answer: Qt's own reply counts 404 and 500 as errors, but the
        // send has to return them with headers and body like a 200.
        QTest::addRow("404") << 404;
        QTest::addRow("500") << 500;
    }

    void handsBackEveryStatusWithHeadersAndBody()
    {
        QFETCH(int, status);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.on("PUT", QStringLiteral("/x"), HttpResponse::text(status, "hello").withHeader("X-Thing", "yes"));
        QNetworkAccessManager network;

        const Outcome outcome = sendNow(network, server.url(QStringLiteral("/x")), {}, "PUT", "sent");
        QVERIFY2(outcome.reply, outcome.error ? qPrintable(outcome.error->message()) : "");
        QCOMPARE(outcome.reply->status, status);
        QCOMPARE(outcome.reply->body, QByteArray("hello"));
        // The server sent X-Thing; header names are looked up without regard to case.
        QCOMPARE(outcome.reply->header("x-thing"), QByteArray("yes"));
        // value(0) gives a default-made request if none arrived, so the comparison fails instead
        // of reading past the end of the list.
        QCOMPARE(server.requests().value(0).method, QByteArray("PUT"));
        QCOMPARE(server.requests().value(0).body, QByteArray("sent"));
    }

    void refusesPlainHttpToAnotherMachine_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addRow("http to a host") << QUrl(QStringLiteral("http://example.com/v1"));
        // The host is this machine, so the scheme alone must be enough for the refusal.
        QTest::addRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/x"));
        // Three slashes leave the host empty; https does not make up for that.
        QTest::addRow("no host") << QUrl(QStringLiteral("https:///x"));
    }

    void refusesPlainHttpToAnotherMachine()
    {
        QFETCH(QUrl, url);
        QNetworkAccessManager network;
        const Outcome outcome = sendNow(network, url);
        QVERIFY(outcome.error);
        // The kind tells a refusal from a lookup or connection that failed, so the test gives the
        // same result without a network.
        QCOMPARE(outcome.error->kind(), TransportError::Kind::Refused);
    }

    void capsTheBody()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", QStringLiteral("/big"), HttpResponse::text(200, QByteArray(5000, 'b')));
        server.on("GET", QStringLiteral("/fits"), HttpResponse::text(200, QByteArray(1000, 'b')));
        QNetworkAccessManager network;
        Http::Options options;
        // The cap is inclusive: the body of 1000 bytes passes whole, the one of 5000 ends the
        // send.
        options.maxBodyBytes = 1000;

        const Outcome big = sendNow(network, server.url(QStringLiteral("/big")), options);
        QVERIFY(big.error);
        QCOMPARE(big.error->kind(), TransportError::Kind::TooLarge);
        // The head arrived before the body went past the cap, so the error can still name the
        // status.
        QCOMPARE(big.error->status(), std::optional<int>(200));

        const Outcome fits = sendNow(network, server.url(QStringLiteral("/fits")), options);
        QVERIFY(fits.reply);
        QCOMPARE(fits.reply->body.size(), 1000);
    }

    void endsASilentTransfer()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // This path takes the request and leaves it unanswered, so only the time-out below can end
        // the send.
        server.on("GET", QStringLiteral("/hang"), HttpResponse::held());
        HttpResponse dropped;
        dropped.closeAtOnce = true;
        server.on("GET", QStringLiteral("/drop"), dropped);
        QNetworkAccessManager network;
        Http::Options options;
        options.timeout = std::chrono::milliseconds(300);

        const Outcome hang = sendNow(network, server.url(QStringLiteral("/hang")), options);
        QVERIFY(hang.error);
        QCOMPARE(hang.error->kind(), TransportError::Kind::Failed);
        // No head came in, so there is no status to report; compare the error past the cap, which
        // has one.
        QVERIFY(!hang.error->status());

        const Outcome drop = sendNow(network, server.url(QStringLiteral("/drop")), options);
        QVERIFY(drop.error);
        QCOMPARE(drop.error->kind(), TransportError::Kind::Failed);
    }

    void abortDropsTheRequest()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", QStringLiteral("/hang"), HttpResponse::held());
        QNetworkAccessManager network;
        Http::Options options;
        options.abort = Http::Abort::make();
        // Aborted once the request has arrived; the send ends from the event loop.
        const Http::Abort abort = options.abort;
        // Aborting from the server's signal makes sure the request is under way. The copy in the
        // lambda and the one in options act on the same send.
        connect(&server, &FakeHttpServer::requestReceived, &server, [abort] { abort.abort(); });
        const Outcome aborted = sendNow(network, server.url(QStringLiteral("/hang")), options);
        QVERIFY(aborted.error);
        QCOMPARE(aborted.error->code(), QNetworkReply::OperationCanceledError);
        // The send can end before the server has noticed the closed connection, so the count is
        // waited for rather than read once.
        QVERIFY(TestSupport::waitUntil([&server] { return server.heldOpen() == 0; }));

        // Aborted ahead of the send: nothing goes out.
        const Outcome early = sendNow(network, server.url(QStringLiteral("/hang")), options);
        QVERIFY(early.error);
        QCOMPARE(early.error->code(), QNetworkReply::OperationCanceledError);
        // The options still carry the handle that was aborted above, and it stays aborted. The one
        // request counted is the first send's.
        QCOMPARE(server.count(QStringLiteral("/hang")), 1);
    }

    // A network manager deletes its replies with itself, and a reply deleted that
    // way never says it finished: the send or stream in flight ends with an error
    // instead of waiting forever, and a client's next send finds the manager gone.
    void endsWhenItsManagerGoes_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::addRow("send") << false;
        QTest::addRow("stream") << true;
    }
    void endsWhenItsManagerGoes()
    {
        QFETCH(bool, streamed);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", QStringLiteral("/hang"), HttpResponse::held());
        // Held by a pointer so that it can be destroyed in the middle of a request.
        auto network = std::make_unique<QNetworkAccessManager>();
        const QPointer<QNetworkAccessManager> guarded(network.get());
        // The manager goes while waitFor() below is still waiting. The lambda takes the pointer by
        // reference, as it has to empty this very variable.
        connect(&server, &FakeHttpServer::requestReceived, &server, [&network] { network.reset(); });
        const QNetworkRequest request(server.url(QStringLiteral("/hang")));
        std::optional<QString> error;
        try {
            if (streamed)
                TestSupport::waitFor(Http::stream(*network, request, "GET", {}, {}, {}));
            else
                TestSupport::waitFor(Http::send(*network, request, "GET"));
        } catch (const TransportError &failure) {
            error = failure.message();
        }
        QVERIFY(!network);
        // The exact message shows that the end came from the manager's going and not from a
        // time-out or a dropped connection.
        QCOMPARE(error, std::optional<QString>(QStringLiteral("the network manager is gone")));
        // The guard became null with the manager, and alive() throws on it instead of handing back
        // a null.
        QVERIFY_THROWS_EXCEPTION(TransportError, Http::alive(guarded));
    }

    void followsRedirectsOnlyWithinTheOrigin()
    {
        FakeHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.on("GET", QStringLiteral("/there"), HttpResponse::text(200, "elsewhere"));
        FakeHttpServer server;
        QVERIFY(server.listen());
        // Both servers listen at once, so they cannot share address and port, and the absolute
        // Location leads to another origin.
        server.on(
            "GET", QStringLiteral("/away"),
            HttpResponse::text(307, "moved").withHeader("Location", elsewhere.url(QStringLiteral("/there")).toEncoded()));
        // A Location without a host is resolved against the request's own URL and so stays within
        // the origin.
        server.on("GET", QStringLiteral("/near"), HttpResponse::text(302, "moved").withHeader("Location", "/here"));
        server.on("GET", QStringLiteral("/here"), HttpResponse::text(200, "here"));
        QNetworkAccessManager network;

        const Outcome away = sendNow(network, server.url(QStringLiteral("/away")));
        // Whether the stopped redirect comes back as the 307 itself or as an error is left open;
        // only the other server's body must not appear.
        QVERIFY(!away.reply || away.reply->body != "elsewhere");
        // This is the firmer check: the other origin was not even contacted.
        QCOMPARE(elsewhere.requests().size(), 0);

        const Outcome near = sendNow(network, server.url(QStringLiteral("/near")));
        QVERIFY(near.reply);
        QCOMPARE(near.reply->status, 200);
        QCOMPARE(near.reply->body, QByteArray("here"));
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
