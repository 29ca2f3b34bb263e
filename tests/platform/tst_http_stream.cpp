// The streamed send: the head before the body, pieces as they arrive, an end
// chosen by the reader, the cap, and the same refusals as the whole send.
#include "platform/net/Http.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QTest>
#include <QTimer>

namespace {

// What the handlers saw. Kept outside the coroutine's lambdas on purpose.
struct Seen
{
    // Counted rather than flagged, so that a head delivered twice shows up as well as one that did
    // not come.
    int heads = 0;
    int headStatus = 0;
    QByteArray body;
    int pieces = 0;
    // The answer onHead gives: false ends the transfer at the head, before a piece is handed over.
    bool readBody = true;
    QByteArray stopAfter; // end the transfer once the body holds this
};

// The handlers keep a reference to seen, so it has to outlive the transfer. The tests declare it
// as a local ahead of the wait.
Http::StreamHandlers handlers(Seen &seen)
{
    Http::StreamHandlers handlers;
    handlers.onHead = [&seen](const HttpReply &head) {
        ++seen.heads;
        seen.headStatus = head.status;
        return seen.readBody;
    };
    handlers.onPiece = [&seen](const QByteArray &piece) {
        ++seen.pieces;
        seen.body += piece;
        // Returning false ends the transfer. The whole body so far is searched, not just the
        // piece, so a marker split over two pieces is still found. The isEmpty() test must come
        // first: an empty marker is contained in every body and would stop the transfer at its
        // first piece.
        return seen.stopAfter.isEmpty() || !seen.body.contains(seen.stopAfter);
    };
    return handlers;
}

} // namespace

class TestHttpStream : public QObject
{
    Q_OBJECT

private slots:
    void readsPiecesAsTheyArrive()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.on(
            "POST", QStringLiteral("/s"),
            HttpResponse::streamed(200, "text/plain", {{0, "one "}, {30, "two "}, {30, "three"}}).withHeader("X-A", "b"));
        QNetworkAccessManager network;
        Seen seen;
        const HttpReply head = TestSupport::waitFor(
            Http::stream(network, QNetworkRequest(server.url(QStringLiteral("/s"))), "POST", "x", {}, handlers(seen)));
        QCOMPARE(head.status, 200);
        QCOMPARE(head.header("x-a"), QByteArray("b"));
        // The body went to onPiece; the returned reply carries only status and headers.
        QVERIFY(head.body.isEmpty());
        QCOMPARE(seen.heads, 1);
        QCOMPARE(seen.body, QByteArray("one two three"));
        // Neighbouring writes may arrive joined, so three pieces cannot be demanded. A single one
        // would mean the body was held back until its end.
        QVERIFY(seen.pieces >= 2);
    }

    void theReaderEndsAHeldTransfer_data()
    {
        QTest::addColumn<bool>("readBody");
        QTest::addColumn<QByteArray>("stopAfter");
        QTest::addRow("at the head") << false << QByteArray();
        // The marker is in the second write, so the reader stops after it has already taken some
        // of the body.
        QTest::addRow("at a piece") << true << QByteArray("two");
    }

    void theReaderEndsAHeldTransfer()
    {
        QFETCH(bool, readBody);
        QFETCH(QByteArray, stopAfter);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The closing false keeps the response open after its last piece, so the transfer has no
        // end of its own.
        server.on("GET", QStringLiteral("/held"),
                  HttpResponse::streamed(200, "text/event-stream", {{0, "one "}, {20, "two "}}, false));
        QNetworkAccessManager network;
        Seen seen;
        seen.readBody = readBody;
        seen.stopAfter = stopAfter;
        // A time-out no test run reaches: only the reader ends the transfer.
        // (How soon, bench_held_streams.)
        Http::Options options;
        options.timeout = std::chrono::hours(1);
        const HttpReply head = TestSupport::waitFor(Http::stream(
            network, QNetworkRequest(server.url(QStringLiteral("/held"))), "GET", {}, options, handlers(seen)));
        // An end chosen by the reader is a normal return with the head, not an error.
        QCOMPARE(head.status, 200);
        // Stopped at the head, the body is empty and holds no "two"; stopped at the piece, it has
        // gathered "one two ". Both agree with readBody.
        QCOMPARE(seen.body.contains("two"), readBody);
        QVERIFY(TestSupport::waitUntil([&server] { return server.heldOpen() == 0; }));
    }

    void abortEndsAHeldStream_data()
    {
        QTest::addColumn<bool>("headFirst");
        QTest::addRow("before the head") << false;
        QTest::addRow("while the body streams") << true;
    }

    // The caller's abort closes the connection at once, whether or not the head is
    // in, and ends the stream with the cancel error rather than a normal return.
    void abortEndsAHeldStream()
    {
        QFETCH(bool, headFirst);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The two answers fix how far the stream gets: one sends a head and "one " and then stays
        // open, the other sends nothing at all.
        if (headFirst)
            server.on("POST", QStringLiteral("/held"),
                      HttpResponse::streamed(200, "text/event-stream", {{0, "one "}}, false));
        else
            server.on("POST", QStringLiteral("/held"), HttpResponse::held());
        QNetworkAccessManager network;
        Seen seen;
        // A time-out no test run reaches: only the abort ends the stream.
        // (How soon, bench_held_streams.)
        Http::Options options;
        options.timeout = std::chrono::hours(1);
        options.abort = Http::Abort::make();
        const Http::Abort abort = options.abort;
        const auto abortWhenHeld = [&] {
            // An open request on the server shows that it has arrived. With the head first, the
            // abort also waits until "one " has reached the reader, so that it falls in the middle
            // of the body.
            if (server.heldOpen() == 1 && (!headFirst || seen.body == "one "))
                abort.abort();
        };
        // The wait below does not return until the stream ends, so the condition is checked from a
        // timer that fires in the event loop meanwhile.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, abortWhenHeld);
        poll.start(5);
        std::optional<TransportError> error;
        try {
            TestSupport::waitFor(Http::stream(network, QNetworkRequest(server.url(QStringLiteral("/held"))), "POST",
                                              "x", options, handlers(seen)));
        } catch (const TransportError &thrown) {
            error = thrown;
        }
        poll.stop();
        QVERIFY(error);
        QCOMPARE(error->code(), QNetworkReply::OperationCanceledError);
        // The server learns of the closed connection a little later than the client, hence the
        // wait.
        QVERIFY(TestSupport::waitUntil([&server] { return server.heldOpen() == 0; }));
        // An abort ahead of the head must not produce a call to onHead.
        QCOMPARE(seen.heads, headFirst ? 1 : 0);

        // Aborted ahead of the stream: nothing goes out.
        error.reset();
        try {
            TestSupport::waitFor(Http::stream(network, QNetworkRequest(server.url(QStringLiteral("/held"))), "POST",
                                              "x", options, handlers(seen)));
        } catch (const TransportError &thrown) {
            error = thrown;
        }
        QVERIFY(error);
        QCOMPARE(error->code(), QNetworkReply::OperationCanceledError);
        // The handle in options is still aborted from the first round, so the count stays at that
        // round's single request.
        QCOMPARE(server.count(QStringLiteral("/held")), 1);
    }

    void errorStatusesAreAnswersWithTheirBodies()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", QStringLiteral("/e"), HttpResponse::text(503, "busy"));
        QNetworkAccessManager network;
        Seen seen;
        const HttpReply head = TestSupport::waitFor(
            Http::stream(network, QNetworkRequest(server.url(QStringLiteral("/e"))), "GET", {}, {}, handlers(seen)));
        // A 503 takes the same path as a 200: head to onHead, body to onPiece, and a normal return
        // without a throw.
        QCOMPARE(head.status, 503);
        QCOMPARE(seen.headStatus, 503);
        QCOMPARE(seen.body, QByteArray("busy"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("kind");
        QTest::addRow("plain http elsewhere")
            << QStringLiteral("http://example.com/") << int(TransportError::Kind::Refused);
        QTest::addRow("past the cap") << QStringLiteral("/big") << int(TransportError::Kind::TooLarge);
    }

    void failures()
    {
        QFETCH(QString, url);
        QFETCH(int, kind);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // Each piece of 600 bytes fits under the cap of 1000, but together they make 1200, so the
        // cap has to count the sum and not the single piece.
        server.on("GET", QStringLiteral("/big"),
                  HttpResponse::streamed(200, "text/plain", {{0, QByteArray(600, 'a')}, {10, QByteArray(600, 'b')}}));
        QNetworkAccessManager network;
        Seen seen;
        Http::Options options;
        options.maxBodyBytes = 1000;
        // A leading slash marks a path on the fake server, whose address is known only once it
        // listens; other rows give a full URL.
        const QUrl target = url.startsWith(QLatin1Char('/')) ? server.url(url) : QUrl(url);
        std::optional<TransportError> error;
        try {
            TestSupport::waitFor(Http::stream(network, QNetworkRequest(target), "GET", {}, options, handlers(seen)));
        } catch (const TransportError &thrown) {
            error = thrown;
        }
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        // What is past the cap must not reach the reader: after the first 600 bytes at most 400
        // more may be handed over. For the refused row the body is simply empty.
        QVERIFY(seen.body.size() <= 1000);
    }
};

QTEST_GUILESS_MAIN(TestHttpStream)
#include "tst_http_stream.moc"
