// JSON fixtures write "//" as "\/\/": moc reads "//" inside a raw string as the start of a comment.
#include "support/FakeHttpServer.h"
#include "platform/base/Preferences.h"
#include "support/TestSupport.h"
#include "core/WorkerAPI.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

#include <QCoroTask>

using namespace WorkerAPI;

namespace {

// Runs a load to its end and gives back the object or the error.
struct Outcome
{
    // On return from loadNow one of these three is set, so a test can check which way a load ended
    // without a try block of its own.
    std::optional<QJsonObject> object;
    std::optional<AccountError> accountError;
    std::optional<TransportError> transportError;
};

// Waits until the coroutine finishes, then sorts the result: a returned object, or one of the two
// error types that load is expected to throw. An exception of another type isn't caught here and
// leaves the helper. The request is taken by value because it is moved into load.
Outcome loadNow(QNetworkAccessManager &network, Request request)
{
    Outcome outcome;
    try {
        outcome.object = TestSupport::waitFor(load(network, std::move(request)));
    } catch (const AccountError &error) {
        outcome.accountError = error;
    } catch (const TransportError &error) {
        outcome.transportError = error;
    }
    return outcome;
}

// Fixture shorthand. Text that doesn't parse gives a null document and so an empty object, which
// means a typo in a fixture shows up as {} and not as a parse error.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot it is named after then runs once per row, reading the columns with QFETCH by the
// names given to addColumn. The tests that use the network start their own servers and manager, so
// no state passes from one slot to another.
class TestWorkerAPI : public QObject
{
    Q_OBJECT

private slots:
    void resolvesTheBase_data()
    {
        // QVariant and not QString, because a row must tell a value that isn't set (an invalid
        // QVariant) from one that is set but empty.
        QTest::addColumn<QVariant>("preference");
        QTest::addColumn<QVariant>("compiled");
        QTest::addColumn<QString>("expected");

        const QString builtIn = QStringLiteral("https://api.example.test");
        QTest::addRow("nothing set: the built-in backend") << QVariant() << QVariant() << builtIn;
        QTest::addRow("the compiled address") << QVariant() << QVariant("https://compiled.test") << "https://compiled.test";
        QTest::addRow("a local http preference wins over the compiled one")
            << QVariant("http://127.0.0.1:8787") << QVariant("https://compiled.test") << "http://127.0.0.1:8787";
        QTest::addRow("localhost and ::1 are loopback")
            << QVariant("http://localhost:9000/api") << QVariant() << "http://localhost:9000/api";
        QTest::addRow("ipv6 loopback") << QVariant("http://[::1]:9000") << QVariant() << "http://[::1]:9000";
        // Plain http is kept only for loopback hosts. The refused preference hands over to the
        // compiled address first, not straight to the built-in one.
        QTest::addRow("plain http to another host falls back")
            << QVariant("http://backend.example.com") << QVariant("https://compiled.test") << "https://compiled.test";
        QTest::addRow("an empty preference falls back") << QVariant("") << QVariant() << builtIn;
        // The space in the host makes the URL invalid, so this is refused for its form and not for
        // its scheme.
        QTest::addRow("an unparsable preference falls back") << QVariant("https://exa mple.com") << QVariant() << builtIn;
        QTest::addRow("another scheme falls back") << QVariant("ftp://files.test") << QVariant() << builtIn;
        // The result is compared as text, so the path and its closing slash have to come through
        // unchanged.
        QTest::addRow("https with a path is kept")
            << QVariant("https://b.test/worker/") << QVariant() << "https://b.test/worker/";
    }

    void resolvesTheBase()
    {
        QFETCH(QVariant, preference);
        QFETCH(QVariant, compiled);
        QFETCH(QString, expected);
        BaseSources sources;
        // An invalid QVariant leaves the source unset, while an empty string is still assigned.
        // That lets the empty-preference row reach resolveBase as a value it has to reject.
        if (preference.isValid())
            sources.preference = preference.toString();
        if (compiled.isValid())
            sources.compiled = compiled.toString();
        sources.builtIn = QStringLiteral("https://api.example.test");
        QCOMPARE(resolveBase(sources).toString(), expected);
    }

    // Checks the step before resolveBase: base has to look up the "apiBase" key in the preferences
    // it is given and use what it finds there.
    void readsThePreference()
    {
        auto prefs = Preferences::inMemory({{QStringLiteral("apiBase"), QStringLiteral("http://127.0.0.1:1234")}});
        QCOMPARE(base(*prefs), QUrl(QStringLiteral("http://127.0.0.1:1234")));
    }

    void appendsPaths_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::addRow("bare host") << "https://b.test"
                                   << "https://b.test/v1/ask";
        QTest::addRow("trailing slash") << "https://b.test/"
                                        << "https://b.test/v1/ask";
        // Ordinary relative URL resolution would replace "worker" with "v1/ask". The path has to
        // be added after the base's own path, with or without a closing slash, and with exactly
        // one slash between them.
        QTest::addRow("own path") << "https://b.test/worker"
                                  << "https://b.test/worker/v1/ask";
        QTest::addRow("own path with slash") << "https://b.test/worker/"
                                             << "https://b.test/worker/v1/ask";
        QTest::addRow("port") << "http://127.0.0.1:8787"
                              << "http://127.0.0.1:8787/v1/ask";
    }

    void appendsPaths()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(appendPath(QUrl(base), QStringLiteral("v1/ask")).toString(), expected);
        // connectURL is run against the same bases, but only the end of the path is checked, so
        // this holds whatever stands between the base and "/connect/slack".
        QCOMPARE(connectURL(QStringLiteral("slack"), QUrl(base)).path().endsWith(QLatin1String("/connect/slack")), true);
    }

    void readsAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind"); // -1: success
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");

        // The kind column is an int so that -1, which stands for success, can share it with the
        // enum values.
        const int server = int(AccountError::Kind::Server);
        const QByteArray reason100(100, 'r');
        const QByteArray html = "<html><body>" + QByteArray(5000, 'x') + "</body></html>";
        // 199 bytes of "a" put the first byte of é at position 200 and its second byte past the
        // cut. The 200 bytes that are left are then not valid UTF-8, and the row below expects "no
        // message" instead of a damaged string.
        QByteArray cutInside(199, 'a');
        cutInside += "\xc3\xa9 and more"; // é straddles the 200-byte cut

        QTest::addRow("200 with an object") << 200 << QByteArray(R"({"ok":true})") << -1 << 0 << QString();
        // Success takes both status 200 and a JSON object. An array is valid JSON but still a
        // server error that keeps code 200 and quotes the body.
        QTest::addRow("200 with an empty array")
            << 200 << QByteArray("[]") << server << 200 << "the Worker answered 200: []";
        QTest::addRow("200 with broken JSON") << 200 << QByteArray("{") << server << 200 << "the Worker answered 200: {";
        QTest::addRow("204 without a body")
            << 204 << QByteArray() << server << 204 << "the Worker answered 204: no message";
        // Only 200 counts as success: the same body that passes with 200 is an error with 201.
        QTest::addRow("201 is a failure too")
            << 201 << QByteArray(R"({"ok":true})") << server << 201 << R"(the Worker answered 201: {"ok":true})";
        // A 401 has its own kind and a fixed message; the error text from the body isn't shown.
        QTest::addRow("401 with an error string")
            << 401 << QByteArray(R"({"error":"bad token"})") << int(AccountError::Kind::Unauthorized) << 401
            << "the Worker refused the device token (401)";
        // The reason goes in brackets after the error and is cut to 60 characters, so 100 letters
        // "r" come out as 60.
        QTest::addRow("500 error and a long reason")
            << 500 << QByteArray(R"({"error":"boom","reason":")" + reason100 + R"("})") << server << 500
            << "the Worker answered 500: boom [" + QString(60, QLatin1Char('r')) + "]";
        QTest::addRow("500 error and an empty reason")
            << 500 << QByteArray(R"({"error":"boom","reason":""})") << server << 500 << "the Worker answered 500: boom";
        // A body that isn't JSON is quoted up to 200 bytes. Here that is the 12 bytes of the
        // opening tags and 188 of the 5000 letters.
        QTest::addRow("502 HTML page") << 502 << html << server << 502
                                       << "the Worker answered 502: " + QString::fromLatin1(html.left(200));
        // Without an error string the raw body takes its place, and the reason is still added in
        // brackets. So the reason appears twice in this message.
        QTest::addRow("429 reason without error") << 429 << QByteArray(R"({"reason":"slow down"})") << server << 429
                                                  << R"(the Worker answered 429: {"reason":"slow down"} [slow down])";
        // A number under "error" is treated as if there were no error string, so the raw body is
        // quoted.
        QTest::addRow("error that is not a string")
            << 400 << QByteArray(R"({"error":7})") << server << 400 << R"(the Worker answered 400: {"error":7})";
        QTest::addRow("cut inside a character")
            << 503 << cutInside << server << 503 << "the Worker answered 503: no message";
        // Status 0 stands for a reply without an HTTP status; transportFailuresPassThrough accepts
        // the same code for a garbage reply.
        QTest::addRow("not HTTP") << 0 << QByteArray() << server << 0 << "the Worker answered 0: no message";
    }

    void readsAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(QString, description);
        try {
            const QJsonObject answer = readAnswer(status, body);
            // Reached only when readAnswer didn't throw, so a row that expects an error fails
            // here.
            QCOMPARE(kind, -1);
            QCOMPARE(answer, QJsonDocument::fromJson(body).object());
        } catch (const AccountError &error) {
            QCOMPARE(int(error.kind()), kind);
            QCOMPARE(error.code(), code);
            QCOMPARE(error.message(), description);
        }
    }

    void errorDescriptions()
    {
        QCOMPARE(AccountError::signedOut().message(), QStringLiteral("not signed in"));
        QCOMPARE(AccountError::server(404, {}).message(), QStringLiteral("the Worker answered 404: no message"));
        QVERIFY(AccountError::server(200, QStringLiteral("x")) == AccountError::server(200, QStringLiteral("x")));
        // The two differ in kind, so equality can't rest on the type alone.
        QVERIFY(!(AccountError::server(200, QStringLiteral("x")) == AccountError::signedOut()));
    }

    // Sends two requests through a real socket and then looks at what the server recorded: method,
    // path, headers and body bytes. The base has a path and a closing slash, so the joining rule
    // from appendsPaths is checked on the wire too.
    void framesRequestsOnTheWire()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", QStringLiteral("/worker/v1/ask"),
                  HttpResponse::json(200, {{QStringLiteral("type"), QStringLiteral("answer")}}));
        server.on("POST", QStringLiteral("/worker/v1/device"),
                  HttpResponse::json(200, {{QStringLiteral("token"), QStringLiteral("t")}}));
        QNetworkAccessManager network;
        const QUrl base = server.url(QStringLiteral("/worker/"));

        const Outcome asked = loadNow(network,
                                      request(base, QStringLiteral("v1/ask"), QStringLiteral("tok-1"),
                                              {{QStringLiteral("q"), QStringLiteral("é")}}, std::chrono::seconds(60)));
        QVERIFY(asked.object);
        const Outcome registered = loadNow(network, registerRequest(base, QStringLiteral("CODE"), QStringLiteral("ID")));
        QVERIFY(registered.object);

        // The count shows that each load sent one request, and it guards the two at() calls below.
        QCOMPARE(server.requests().size(), 2);
        const HttpRequest ask = server.requests().at(0);
        QCOMPARE(ask.method, QByteArray("POST"));
        QCOMPARE(ask.path, QStringLiteral("/worker/v1/ask"));
        QCOMPARE(ask.header("content-type"), QByteArray("application/json"));
        QCOMPARE(ask.header("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(ask.body, QByteArray("{\"q\":\"\xc3\xa9\"}"));

        const HttpRequest device = server.requests().at(1);
        // A device that is registering has no token yet, so the header must be missing altogether,
        // not sent empty.
        QVERIFY(!device.headers.contains("authorization"));
        QCOMPARE(device.json(), object(R"({"inviteCode":"CODE","installId":"ID"})"));
    }

    // A load that gets no usable HTTP reply has to end in a TransportError. Three ways are tried:
    // a connection closed at once, a reply that never comes, and bytes that aren't HTTP.
    void transportFailuresPassThrough()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        HttpResponse dropped;
        dropped.closeAtOnce = true;
        server.on("POST", QStringLiteral("/v1/drop"), dropped);
        server.on("POST", QStringLiteral("/v1/hang"), HttpResponse::held());
        QNetworkAccessManager network;

        const Outcome drop = loadNow(network, request(server.url(), QStringLiteral("v1/drop"), QStringLiteral("t"), {}));
        QVERIFY(drop.transportError);

        // The server holds this reply back, so the load can end only through the one-second
        // timeout. A longer limit would make the test wait that much longer.
        const Outcome hang = loadNow(network, request(server.url(), QStringLiteral("v1/hang"), QStringLiteral("t"), {},
                                                      std::chrono::seconds(1)));
        QVERIFY(hang.transportError);

        HttpResponse garbage;
        garbage.raw = "this is not http\r\n\r\n";
        server.on("POST", QStringLiteral("/v1/garbage"), garbage);
        const Outcome notHttp = loadNow(network,
                                        request(server.url(), QStringLiteral("v1/garbage"), QStringLiteral("t"), {}));
        // Two endings are accepted: the network layer may report the garbage as a failure, or
        // finish without a status, which then becomes an AccountError with code 0.
        QVERIFY(notHttp.transportError || (notHttp.accountError && notHttp.accountError->code() == 0));
    }

    // A 307 asks the client to repeat the same POST at the new address, which would carry the
    // bearer token and body along. The second server listens on its own port and is therefore
    // another origin.
    void doesNotFollowARedirectToAnotherOrigin()
    {
        FakeHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.on(
            "POST", QStringLiteral("/v1/ask"),
            HttpResponse::text(307, "moved").withHeader("Location", elsewhere.url(QStringLiteral("/v1/ask")).toEncoded()));
        QNetworkAccessManager network;

        const Outcome outcome = loadNow(network,
                                        request(server.url(), QStringLiteral("v1/ask"), QStringLiteral("secret"), {}));
        // Which error comes back is left open. What counts is that there is no answer object and
        // that the second server saw no request.
        QVERIFY(!outcome.object);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    void cutsNotes_data()
    {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("expected");
        // One visible character but two UTF-16 units, a surrogate pair. The limit of 20,000 counts
        // units, so a cut can fall between the halves.
        const QString emoji = QStringLiteral("\U0001F600");
        QTest::addRow("20000 units go whole") << QString(20000, QLatin1Char('a')) << QString(20000, QLatin1Char('a'));
        QTest::addRow("20001 units are cut") << QString(20001, QLatin1Char('a')) << QString(20000, QLatin1Char('a'));
        // The emoji takes units 20,000 and 20,001, so the limit falls inside it and the result is
        // one unit shorter than allowed.
        QTest::addRow("a cut through an emoji goes back before it")
            << QString(19999, QLatin1Char('a')) + emoji + QStringLiteral("tail") << QString(19999, QLatin1Char('a'));
        // 1 + 2728 × 11 = 30,009 units; the last whole family before 20,000 ends at 19,999.
        const QString family = QStringLiteral("👨‍👩‍👧‍👦");
        QTest::addRow("a cut through a joined sequence goes back before it")
            << QStringLiteral("x") + family.repeated(2728) << QStringLiteral("x") + family.repeated(1818);
        // 19,998 + 2 is exactly 20,000, so the emoji fits whole and only "tail" is dropped.
        QTest::addRow("an emoji just before the cut stays")
            << QString(19998, QLatin1Char('a')) + emoji + QStringLiteral("tail")
            << QString(19998, QLatin1Char('a')) + emoji;
        QTest::addRow("empty") << QString() << QString();
    }

    void cutsNotes()
    {
        QFETCH(QString, notes);
        QFETCH(QString, expected);
        QCOMPARE(WorkerAPI::truncate(notes), expected);
    }

    // askBody has to apply the notes limit itself: 20,001 units go in and 20,000 come out. Empty
    // notes leave the key out instead of sending an empty string.
    void askBodyCarriesTheNotesCut()
    {
        const QJsonObject state{{QStringLiteral("lines"), QJsonArray{}}};
        QVERIFY(!askBody(state, {}, {}, {}).contains(QStringLiteral("userNotes")));
        QCOMPARE(askBody(state, QJsonArray{userMessage(QStringLiteral("q"))}, QJsonArray{}, QString(20001, QLatin1Char('n')))
                     .value(QStringLiteral("userNotes"))
                     .toString()
                     .size(),
                 20000);
    }

    void decodesAskAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected"); // "none", "answer:<text>:<cites>", "calls:<n>"

        // The text is trimmed, and a cite that isn't a number is skipped without spoiling the
        // others, so [1.5,"x",3] becomes 1.5,3.
        QTest::addRow("answer with cites")
            << QByteArray(R"({"type":"answer","answer":" Hi \n","cites":[1.5,"x",3]})") << "answer:Hi:1.5,3";
        QTest::addRow("answer of white space") << QByteArray(R"({"type":"answer","answer":" \n "})") << "none";
        QTest::addRow("answer missing") << QByteArray(R"({"type":"answer"})") << "none";
        // A call without an id is dropped and the rest are kept, so two entries give one call.
        // When none is left, as in the next row, there is no step at all.
        QTest::addRow("tool calls") << QByteArray(R"({"type":"tool_calls","calls":[{"id":"1","name":"a__b"},{"name":"x"}]})")
                                    << "calls:1";
        QTest::addRow("calls all without id") << QByteArray(R"({"type":"tool_calls","calls":[{"name":"x"}]})") << "none";
        // Stricter than a missing id: one element that isn't an object voids the whole list, even
        // though the first call is complete.
        QTest::addRow("calls with a non-object")
            << QByteArray(R"({"type":"tool_calls","calls":[{"id":"1","name":"x"},2]})") << "none";
        QTest::addRow("other type with messages")
            << QByteArray(R"({"type":"other","messages":[{"role":"user"}]})") << "none";
        QTest::addRow("no type") << QByteArray(R"({"answer":"hi"})") << "none";
    }

    void decodesAskAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        const auto step = askAnswer(QJsonDocument::fromJson(answer).object());
        // "none" means an empty optional. The return is needed because the code below dereferences
        // step.
        if (expected == QLatin1String("none")) {
            QVERIFY(!step);
            return;
        }
        QVERIFY(step);
        if (const auto *text = std::get_if<AskAnswer>(&*step)) {
            QStringList cites;
            for (double cite : text->cites)
                cites.append(QString::number(cite));
            // Both values go into a single arg call, so a percent sign in the answer text can't be
            // taken for the second placeholder.
            QCOMPARE(QStringLiteral("answer:%1:%2").arg(text->text, cites.join(QLatin1Char(','))), expected);
        } else {
            QCOMPARE(QStringLiteral("calls:%1").arg(std::get<AskToolCalls>(*step).calls.size()), expected);
        }
    }

    // Covers the fallbacks that the table can't express. Without a summary the call's name is
    // used, and args that aren't an object become an empty object.
    void decodesCallsAndMessages()
    {
        const auto call = askCall(object(R"({"id":"c1","name":"slack__post_message","args":"nope"})"));
        QVERIFY(call);
        QCOMPARE(call->summary, QStringLiteral("slack__post_message"));
        QCOMPARE(call->args, QJsonObject());

        const auto step = askAnswer(
            object(R"({"type":"answer","answer":"a","messages":[{"role":"user"},{"role":"assistant"}]})"));
        QCOMPARE(std::get<AskAnswer>(*step).messages.size(), 2);
        // One element that isn't an object empties the whole message list, but the answer itself
        // survives. In a calls list the same fault voids the step.
        const auto mixed = askAnswer(object(R"({"type":"answer","answer":"a","messages":[{"role":"user"},1]})"));
        QCOMPARE(std::get<AskAnswer>(*mixed).messages.size(), 0);
    }

    void buildsConversationMessages()
    {
        // The id, name and args come back below as toolCallId, toolName and input. The last value,
        // "s", must not show up in the message.
        const AskCall call{QStringLiteral("c1"), QStringLiteral("gh__issue"), object(R"({"t":1})"), QStringLiteral("s")};
        QCOMPARE(userMessage(QStringLiteral("why?")), object(R"({"role":"user","content":"why?"})"));
        // Assistant content is an array of typed parts even for plain text, while a user message
        // carries a bare string.
        QCOMPARE(assistantText(QStringLiteral("because")),
                 object(R"({"role":"assistant","content":[{"type":"text","text":"because"}]})"));
        QCOMPARE(
            assistantCalls({call}),
            object(R"({"role":"assistant","content":[{"type":"tool-call","toolCallId":"c1","toolName":"gh__issue","input":{"t":1}}]})"));

        // A tool's output is cut as well, at 40,000 characters, which is twice the limit for
        // notes.
        const QJsonObject results = toolResults({{call, QString(50000, QLatin1Char('z'))}});
        const QJsonObject part = results.value(QStringLiteral("content")).toArray().at(0).toObject();
        QCOMPARE(results.value(QStringLiteral("role")).toString(), QStringLiteral("tool"));
        QCOMPARE(part.value(QStringLiteral("type")).toString(), QStringLiteral("tool-result"));
        QCOMPARE(part.value(QStringLiteral("output")).toObject().value(QStringLiteral("value")).toString().size(), 40000);
        QCOMPARE(declined(), QStringLiteral("The person declined this."));
    }

    // Pins both limits of fits, the number of messages and their size as compact JSON, each at its
    // edge and one step beyond.
    void guardsTheMessageSize()
    {
        // 200 messages whose compact JSON is exactly 400000 bytes.
        QJsonArray messages;
        // Empty texts first, to measure the JSON around them: 200 objects of 8 bytes, 199 commas
        // and 2 brackets make 1801 bytes.
        for (int i = 0; i < 200; ++i)
            messages.append(QJsonObject{{QStringLiteral("c"), QString()}});
        const qsizetype overhead = QJsonDocument(messages).toJson(QJsonDocument::Compact).size();
        // The 398,199 bytes that remain give 1990 letters per message with 199 left over. Each "m"
        // is one byte and needs no escape, so letters and bytes count the same.
        const qsizetype each = (400000 - overhead) / 200;
        const qsizetype rest = (400000 - overhead) % 200;
        // The first message also takes the remainder and gets 2189 letters, which brings the total
        // to exactly 400,000.
        for (int i = 0; i < 200; ++i)
            messages[i] = QJsonObject{{QStringLiteral("c"), QString(each + (i == 0 ? rest : 0), QLatin1Char('m'))}};
        QCOMPARE(QJsonDocument(messages).toJson(QJsonDocument::Compact).size(), 400000);
        QVERIFY(fits(messages));

        QJsonArray oneByteMore = messages;
        // Replaces the first message by one with 2190 letters, so the array still has 200 messages
        // but takes 400,001 bytes.
        oneByteMore[0] = QJsonObject{{QStringLiteral("c"), QString(each + rest + 1, QLatin1Char('m'))}};
        QVERIFY(!fits(oneByteMore));

        QJsonArray tooMany;
        // 201 empty objects take only about 600 bytes, so it can only be the count that makes fits
        // refuse them.
        for (int i = 0; i < 201; ++i)
            tooMany.append(QJsonObject{});
        QVERIFY(!fits(tooMany));
    }
};

// Provides a main with a QCoreApplication, which the network code needs for its event loop, but
// without a GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestWorkerAPI)
#include "tst_workerapi.moc"
