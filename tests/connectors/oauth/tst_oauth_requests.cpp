// The small pieces every sign-in shares: the form body and its post, error texts,
// PKCE, the ID token reader and the wording of a provider's refusal.
#include "connectors/OAuthError.h"
#include "connectors/oauth/FormRequest.h"
#include "connectors/oauth/JWT.h"
#include "connectors/oauth/PKCE.h"
#include "platform/net/Http.h"
#include "tools/MCPError.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTest>

using Fields = FormRequest::Fields;
// A metatype lets body_data() put the fields into a test column and lets QFETCH take them out
// again as the same type. The next line does this for the optional texts of errorText_data() and
// refusal_data().
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestOAuthRequests : public QObject
{
    Q_OBJECT

private slots:
    // One listener serves the whole run, and the posts each queue their own answer on it first. If
    // listening fails here, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(m_server.listen()); }

    void body_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QByteArray>("body");
        // addRow() takes a printf format, so "%%20" prints as "%20" in the row's name. The fields
        // are given as b, a and must come out as a, b.
        QTest::addRow("sorted, space as %%20") << Fields{{"b", "2"}, {"a", "x y"}} << QByteArray("a=x%20y&b=2");
        QTest::addRow("scope with a colon") << Fields{{"scope", "repo read:org"}} << QByteArray("scope=repo%20read%3Aorg");
        // A bare "+" in a form body is read back as a space, and "&" or "=" would split the value,
        // so all of them have to be escaped.
        QTest::addRow("reserved characters") << Fields{{"v", "a+b/c=d&e"}} << QByteArray("v=a%2Bb%2Fc%3Dd%26e");
        QTest::addRow("unreserved kept") << Fields{{"v", "~._-"}} << QByteArray("v=~._-");
        // Escapes are made from the UTF-8 bytes: "é" is the two bytes C3 A9.
        QTest::addRow("non-ASCII") << Fields{{"v", QStringLiteral("é")}} << QByteArray("v=%C3%A9");
        QTest::addRow("device token fields in order")
            << Fields{{"grant_type", "g"}, {"device_code", "d"}, {"client_id", "c"}}
            << QByteArray("client_id=c&device_code=d&grant_type=g");
        QTest::addRow("empty") << Fields{} << QByteArray();
    }
    void body()
    {
        QFETCH(Fields, fields);
        QFETCH(QByteArray, body);
        QCOMPARE(FormRequest::body(fields), body);
    }

    void errorText_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addRow("only error") << QByteArray(R"({"error":"bad"})") << std::optional<QString>("bad");
        QTest::addRow("description wins")
            << QByteArray(R"({"error":"bad","error_description":"Bad thing"})") << std::optional<QString>("Bad thing");
        // A description that isn't a string counts as absent, so the text falls back to "bad"
        // rather than becoming "5" or empty.
        QTest::addRow("numeric description")
            << QByteArray(R"({"error":"bad","error_description":5})") << std::optional<QString>("bad");
        // With neither key the result is no value at all, which callers can tell from an empty
        // text.
        QTest::addRow("empty object") << QByteArray("{}") << std::optional<QString>();
    }
    void errorText()
    {
        QFETCH(QByteArray, answer);
        QFETCH(std::optional<QString>, text);
        // fromJson() turns unparsable input into an empty object, so a typing slip in a row's JSON
        // would act like the "empty object" row.
        QCOMPARE(FormRequest::errorText(QJsonDocument::fromJson(answer).object()), text);
    }

    // A known pair pins the challenge's exact value; the random verifiers of the next test can
    // only be checked for their shape.
    void pkceMatchesTheRfcVector()
    {
        // RFC 7636, Appendix B.
        QCOMPARE(PKCE::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // The same eight bytes in both alphabets: "/" becomes "_", "+" becomes "-", and the
        // closing "=" is dropped.
        QCOMPARE(PKCE::base64url(QByteArray::fromBase64("dMO/Oi76+/8=")), QStringLiteral("dMO_Oi76-_8"));
    }

    void verifiersAreFreshAndUrlSafe()
    {
        // \A and \z bind the pattern to the whole string; "$" would also let a trailing newline
        // through. 43 is the shortest verifier PKCE allows.
        const QRegularExpression form(QStringLiteral("\\A[A-Za-z0-9_-]{43}\\z"));
        const QString first = PKCE::verifier();
        const QString second = PKCE::verifier();
        QVERIFY(form.match(first).hasMatch());
        QVERIFY(form.match(second).hasMatch());
        // A constant verifier would pass both shape checks, so the two calls are compared as well.
        QVERIFY(first != second);
        // The challenge is a SHA-256 digest: 32 bytes are 256 bits, which at 6 bits a character
        // need 43 characters without padding.
        QCOMPARE(PKCE::challenge(first).size(), 43);
    }

    void jwtPayload_data()
    {
        // Encodes a claims text the way a token's segment carries it, so the rows can show
        // readable JSON.
        const auto piece = [](const QByteArray &json) {
            return QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("read");
        QTest::addRow("no dot") << QStringLiteral("abc") << false;
        // Only the middle segment has to decode: "h" and "s" are no real header or signature, and
        // the row still reads.
        QTest::addRow("object") << QStringLiteral("h.") + piece(R"({"email":"a@b.c"})") + QStringLiteral(".s") << true;
        // "abcde" is five characters: four give three bytes, and the fifth brings only 6 bits, too
        // few for another byte.
        QTest::addRow("length 4n+1") << QStringLiteral("h.abcde.s") << false;
        // This segment decodes and parses, but claims have to be an object, so it still gives no
        // value.
        QTest::addRow("array") << QStringLiteral("h.") + piece("[1]") + QStringLiteral(".s") << false;
        QTest::addRow("not base64") << QStringLiteral("h.ab$d.s") << false;
    }
    void jwtPayload()
    {
        QFETCH(QString, token);
        QFETCH(bool, read);
        QCOMPARE(JWT::payload(token).has_value(), read);
    }

    void jwtPayloadDecodesBase64Url()
    {
        // {"name":"Jöé~?>"}: its Base64 has a "+", sent as "-", and no padding.
        const auto claims = JWT::payload(QStringLiteral("h.eyJuYW1lIjoiSsO2w6l-Pz4ifQ.s"));
        // Stops the test here when nothing was read; going through an empty optional on the next
        // line would be undefined.
        QVERIFY(claims);
        QCOMPARE(claims->value(QStringLiteral("name")).toString(), QStringLiteral("Jöé~?>"));
    }

    void refusal_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("code");
        QTest::addColumn<std::optional<QString>>("description");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        // The kind travels through the table as an int, so the enum needs no metatype; refusal()
        // casts the error's kind the same way.
        const int refused = int(OAuthError::Kind::Refused);
        const int canceled = int(OAuthError::Kind::Canceled);
        const QString admin = QStringLiteral("Your organization's admin has to approve Quillo for Microsoft first");
        // The number inside the description decides, not the OAuth code: invalid_request alone
        // says nothing about consent.
        QTest::addRow("AADSTS65001") << "Microsoft"
                                     << "invalid_request"
                                     << std::optional<QString>(
                                            "AADSTS65001: The user or administrator has not consented")
                                     << refused << admin;
        QTest::addRow("AADSTS90094") << "Microsoft"
                                     << "invalid_request" << std::optional<QString>("AADSTS90094: x") << refused << admin;
        // The word "admin" is found in any case and is looked at before access_denied, which would
        // otherwise make this a cancel.
        QTest::addRow("admin in access_denied")
            << "Microsoft"
            << "access_denied" << std::optional<QString>("Needs ADMIN approval") << refused << admin;
        QTest::addRow("access_denied bare")
            << "Google"
            << "access_denied" << std::optional<QString>() << canceled << "sign-in canceled";
        // Here a description is present and the result is still a cancel, because its number
        // stands for the user declining.
        QTest::addRow("AADSTS65004 is a cancel")
            << "Microsoft"
            << "access_denied" << std::optional<QString>("AADSTS65004:+User+declined+to+consent") << canceled
            << "sign-in canceled";
        QTest::addRow("code without description")
            << "Slack"
            << "invalid_scope" << std::optional<QString>() << refused << "Slack said invalid_scope";
        // access_denied with an unrelated description stays a refusal, so the user sees the reason
        // instead of "sign-in canceled".
        QTest::addRow("other access_denied")
            << "Microsoft"
            << "access_denied" << std::optional<QString>("AADSTS50105: The signed in user is not assigned") << refused
            << "Microsoft said AADSTS50105: The signed in user is not assigned";
        // Only the first line is shown, with each "+" turned into a space: "Try+later\nTrace 1"
        // becomes "Try later".
        QTest::addRow("two lines, plus signs")
            << "Google"
            << "server_error" << std::optional<QString>("Try+later\nTrace 1") << refused << "Google said Try later";
        QTest::addRow("empty first line")
            << "Google"
            << "server_error" << std::optional<QString>("\nsecond") << refused << "Google said ";
    }
    void refusal()
    {
        QFETCH(QString, service);
        QFETCH(QString, code);
        QFETCH(std::optional<QString>, description);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const OAuthError error = OAuthError::refusal(service, code, description);
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(error.message(), text);
    }

    // An error status with a JSON object is returned, not thrown: the caller has to read the error
    // code itself, as when a device sign-in is still pending.
    void postReturnsAnyJsonObject()
    {
        m_server.enqueue("POST", "/token", HttpResponse::json(400, {{"error", "authorization_pending"}}));
        const QJsonObject answer = TestSupport::waitFor(
            FormRequest::post(m_network, m_server.url("/token"), {{"client_id", "c"}, {"x", "a b"}}));
        QCOMPARE(answer.value("error").toString(), QStringLiteral("authorization_pending"));
        // The server keeps requests from earlier tests too, so last() picks the one just posted.
        const HttpRequest request = m_server.requests("/token").last();
        QCOMPARE(request.body, QByteArray("client_id=c&x=a%20b"));
        QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("accept"), QByteArray("application/json"));
        // The client is named in the body only; no credentials go into a header.
        QVERIFY(request.header("authorization").isEmpty());
    }

    void postThrowsForWhatIsNoObject_data()
    {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // Valid JSON under a success status still throws, because an array has no fields to read.
        // The error then carries code 200.
        QTest::addRow("array") << HttpResponse::jsonValue(200, QJsonDocument(QJsonArray())) << 200 << "[]";
        QTest::addRow("html 502") << HttpResponse::text(502, "<html>Bad gateway</html>", "text/html") << 502
                                  << "<html>Bad gateway</html>";
    }
    void postThrowsForWhatIsNoObject()
    {
        QFETCH(HttpResponse, response);
        QFETCH(int, status);
        QFETCH(QString, text);
        m_server.enqueue("POST", "/token", response);
        // Caught by hand rather than with QVERIFY_THROWS_EXCEPTION, because the status and the
        // untouched body inside the error are compared too.
        try {
            TestSupport::waitFor(FormRequest::post(m_network, m_server.url("/token"), {}));
            QFAIL("no error");
        } catch (const MCPError &error) {
            QCOMPARE(error.kind(), MCPError::Kind::Http);
            QCOMPARE(error.code(), qint64(status));
            QCOMPARE(error.text(), text);
        }
    }

    // With no HTTP answer at all there is no status to report, so the caller gets a
    // TransportError, unlike the MCPError of the test above.
    void postPassesTransportFailures()
    {
        // Nothing listens on port 1: the connection is refused.
        QVERIFY_THROWS_EXCEPTION(TransportError, TestSupport::waitFor(FormRequest::post(
                                                     m_network, QUrl(QStringLiteral("http://127.0.0.1:1/token")), {})));
    }

    // The request is accepted but never answered. The wait is in real time, so this test alone
    // takes about twenty seconds.
    void postTimesOutAfterTwentySeconds()
    {
        m_server.enqueue("POST", "/slow", HttpResponse::held());
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(TransportError,
                                 TestSupport::waitFor(FormRequest::post(m_network, m_server.url("/slow"), {})));
        // The bound sits a second under twenty, leaving room for a timer that fires slightly
        // early.
        QVERIFY(timer.elapsed() >= 19000);
        m_server.dropHeld();
    }

private:
    FakeHttpServer m_server;
    QNetworkAccessManager m_network;
};

// Sockets and timers need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestOAuthRequests)
#include "tst_oauth_requests.moc"
