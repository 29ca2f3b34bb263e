// The provider apps: their authorize URLs, the token answer readers, the scopes a
// refresh asks for, and the company Slack app's client ID test and manifest.
#include "connectors/OAuthError.h"
#include "connectors/oauth/OAuthApps.h"
#include "tools/MCPError.h"

#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

// Checks the provider app definitions as plain functions: fixed inputs go in, and the URLs,
// credentials, errors and JSON that come out are compared, with no server or network. Most checks
// are pairs, a slot ending in _data that fills a table and the slot of the same name that QTest
// runs once for each row. The constants below stand for one sign-in and one moment, so every
// expected value can be written out in full. The optional types are registered here because the
// tables use them as columns.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace {

// The verifier and the challenge are a pair: the challenge is the SHA-256 of the verifier in
// unpadded base64url, which is what S256 means in the URLs. Change one and the other must be
// worked out again.
const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
const QString challenge = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
const QString state = QStringLiteral("st4te");
// Seconds since 1970, handed to the readers in place of the real time, so an expiry is exact: a
// lifetime of 3600 must give 1750003600.
const double now = 1750000000.0;

// Text that doesn't parse gives an empty object, not an error. A typing slip in a row's JSON
// therefore shows up as the "no token" failure of the reader under test.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Works in whole milliseconds and in UTC, so expected dates don't depend on the machine's time
// zone. Anything below a millisecond is cut off.
QDateTime at(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), Qt::UTC);
}

} // namespace

class TestOAuthApps : public QObject
{
    Q_OBJECT

private slots:
    // The expected URLs are encoded bytes, so the order of the parameters and the choice of
    // escapes count too. Slack's scopes are joined by commas, while Google's and Microsoft's are
    // joined by spaces, seen here as %20. Parameters peculiar to a provider come last, after
    // code_challenge_method.
    void authorizeURLs_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QByteArray>("url");
        QTest::addRow("slack") << "slack"
                               << "https://api.quillo.app/connect/slack"
                               << QByteArray(
                                      "https://slack.com/oauth/v2_user/authorize?client_id=1234567890123.12345678901234"
                                      "&response_type=code&scope=search:read.public,search:read.private,"
                                      "search:read.mpim,search:read.im,search:read.users,channels:history,"
                                      "groups:history,mpim:history,im:history,channels:read,groups:read,im:read,"
                                      "mpim:read,users:read,canvases:read,chat:write"
                                      "&redirect_uri=https://api.quillo.app/connect/slack&state=st4te"
                                      "&code_challenge=") +
                                      challenge.toLatin1() + "&code_challenge_method=S256";
        // The redirect is the client ID turned round: 123-abc.apps.googleusercontent.com becomes
        // the scheme com.googleusercontent.apps.123-abc. Offline access is what makes Google issue
        // a refresh token.
        QTest::addRow("google")
            << "google"
            << "com.googleusercontent.apps.123-abc:/oauth2redirect"
            << QByteArray("https://accounts.google.com/o/oauth2/v2/auth?client_id=123-abc.apps.googleusercontent.com"
                          "&response_type=code&scope=openid%20email%20https://www.googleapis.com/auth/gmail.modify"
                          "%20https://www.googleapis.com/auth/calendar%20https://www.googleapis.com/auth/drive"
                          "&redirect_uri=com.googleusercontent.apps.123-abc:/oauth2redirect&state=st4te"
                          "&code_challenge=") +
                   challenge.toLatin1() +
                   "&code_challenge_method=S256&access_type=offline&prompt=consent%20select_account";
        // Calendars.ReadWrite is asked for here, at sign-in, though a refresh asks for it only
        // when it was granted; refreshScopes covers that side.
        QTest::addRow("microsoft") << "microsoft"
                                   << "http://127.0.0.1:50123/"
                                   << QByteArray("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"
                                                 "?client_id=0c1d2e3f-0000-4000-8000-000000000001&response_type=code"
                                                 "&scope=openid%20profile%20offline_access%20User.Read%20Mail.Read"
                                                 "%20Calendars.Read%20Calendars.ReadWrite%20Files.Read"
                                                 "&redirect_uri=http://127.0.0.1:50123/&state=st4te&code_challenge=") +
                                          challenge.toLatin1() + "&code_challenge_method=S256&prompt=select_account";
    }
    void authorizeURLs()
    {
        QFETCH(QString, provider);
        QFETCH(QString, redirect);
        QFETCH(QByteArray, url);
        // The client IDs are set here, so the result doesn't hang on the IDs built in. Any
        // provider name other than slack or google ends up as Microsoft, so a row for a new
        // provider needs its own branch.
        OAuthApp app = provider == "slack"
                           ? OAuthApps::slack().withClientID(QStringLiteral("1234567890123.12345678901234"))
                       : provider == "google"
                           ? OAuthApps::google().withClientID(QStringLiteral("123-abc.apps.googleusercontent.com"))
                           : OAuthApps::microsoft().withClientID(
                                 QStringLiteral("0c1d2e3f-0000-4000-8000-000000000001"));
        QCOMPARE(app.authorizeURL(redirect, state, verifier).toEncoded(), url);
    }

    void valuesCannotChangeTheQuery()
    {
        // Each mark in this ID means something in a URL. Left unescaped, & would end client_id
        // after "a", and # would turn the rest of the URL into a fragment, dropping the redirect,
        // state and challenge from the query.
        OAuthApp app = OAuthApps::microsoft().withClientID(QStringLiteral("a&b=c+d#e"));
        const QUrl url = app.authorizeURL(QStringLiteral("http://127.0.0.1:1/"), state, verifier);
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded),
                 QStringLiteral("a&b=c+d#e"));
        // An empty fragment shows that the # stayed inside the value.
        QCOMPARE(url.fragment(), QString());
    }

    void appsAreAsBuilt()
    {
        QCOMPARE(OAuthApps::slack().redirect, OAuthApp::Redirect::relay(QStringLiteral("slack")));
        QCOMPARE(OAuthApps::microsoft().redirect, OAuthApp::Redirect::loopback());
        // The scopes in laterScopes are the ones a refresh leaves out until the credential records
        // them as granted.
        QCOMPARE(OAuthApps::microsoft().laterScopes, QSet<QString>{QStringLiteral("Calendars.ReadWrite")});
        QVERIFY(OAuthApps::microsoft().scopesOnRefresh);
        QVERIFY(!OAuthApps::google().scopesOnRefresh);
        // The desktop entry has to register this same scheme, or the browser has no app to hand
        // Google's answer to.
        QCOMPARE(OAuthApps::googleRedirectURI(QStringLiteral("123-abc.apps.googleusercontent.com")),
                 QStringLiteral("com.googleusercontent.apps.123-abc:/oauth2redirect"));
        // withClientID never changes the shared app, and ignores an empty ID.
        const QString built = OAuthApps::slack().clientID;
        // Compared with whatever ID the build has, which may be empty, so this holds in a build
        // with no client IDs as well.
        QCOMPARE(OAuthApps::slack().withClientID(QString()).clientID, built);
        QCOMPARE(OAuthApps::slack().withClientID(std::nullopt).clientID, built);
        QCOMPARE(OAuthApps::slack().withClientID(QStringLiteral("111111.222222")).clientID,
                 QStringLiteral("111111.222222"));
        // Read again after the override above: the new ID must have gone to a copy and not to the
        // app that other callers get.
        QCOMPARE(OAuthApps::slack().clientID, built);
    }

    // The error column also says which way a row should end. Empty means a credential comes back,
    // "unauthorized" stands for an MCPError of that kind, and any other text is the exact message
    // of an OAuthError. An unset scopes column means the answer named none, which is not the same
    // as an empty list.
    void readTokenAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<std::optional<QString>>("account");
        QTest::addColumn<std::optional<QStringList>>("scopes");
        QTest::addColumn<bool>("expires");
        // invalid_grant is kept apart from the other codes: it is the usual answer to a dead
        // refresh token or code, so it becomes Unauthorized and not Refused.
        QTest::addRow("invalid_grant") << QByteArray(R"({"error":"invalid_grant"})") << "unauthorized"
                                       << std::optional<QString>() << std::optional<QStringList>() << false;
        // The description follows the code after a colon; the next row shows the code standing
        // alone when there is none.
        QTest::addRow("other error") << QByteArray(R"({"error":"invalid_client","error_description":"Bad client"})")
                                     << "invalid_client: Bad client" << std::optional<QString>()
                                     << std::optional<QStringList>() << false;
        QTest::addRow("bare code") << QByteArray(R"({"error":"invalid_scope"})") << "invalid_scope"
                                   << std::optional<QString>() << std::optional<QStringList>() << false;
        QTest::addRow("no token") << QByteArray("{}") << "no token in the answer" << std::optional<QString>()
                                  << std::optional<QStringList>() << false;
        // Only a text value in "error" counts as a refusal. The number 5 is ignored and the token
        // beside it is taken.
        QTest::addRow("error not a string passed over")
            << QByteArray(R"({"error":5,"access_token":"t"})") << "" << std::optional<QString>()
            << std::optional<QStringList>() << false;
        // {"preferred_username":"ann"}
        QTest::addRow("user name")
            << QByteArray(R"({"access_token":"t","expires_in":3600,"scope":"a  b","id_token":"h.eyJwcmVmZXJyZWRfdXNlcm5hbWUiOiJhbm4ifQ.s"})")
            << "" << std::optional<QString>("ann") << std::optional<QStringList>({"a", "b"}) << true;
        // {"email":"e@x.io","preferred_username":"ann"}
        QTest::addRow("email first")
            << QByteArray(R"({"access_token":"t","scope":"","id_token":"h.eyJlbWFpbCI6ImVAeC5pbyIsInByZWZlcnJlZF91c2VybmFtZSI6ImFubiJ9.s"})")
            << "" << std::optional<QString>("e@x.io") << std::optional<QStringList>(QStringList()) << false;
        // A lifetime sent as text is not converted. The token is still accepted, but the
        // credential has no expiry.
        QTest::addRow("lifetime as text") << QByteArray(R"({"access_token":"t","expires_in":"3600"})") << ""
                                          << std::optional<QString>() << std::optional<QStringList>() << false;
    }
    void readTokenAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QFETCH(std::optional<QString>, account);
        QFETCH(std::optional<QStringList>, scopes);
        QFETCH(bool, expires);
        try {
            const Credential credential = OAuthApp::readTokenAnswer(object(answer), now);
            // Reached only when nothing was thrown, so a row that names an error fails here.
            QVERIFY2(error.isEmpty(), "no error thrown");
            QCOMPARE(credential.accessToken, QStringLiteral("t"));
            QCOMPARE(credential.account, account);
            QCOMPARE(credential.scopes, scopes);
            QCOMPARE(credential.expiresAt.has_value(), expires);
            // The flag carries no lifetime of its own: rows that set it must send an expires_in of
            // 3600.
            if (expires)
                QCOMPARE(*credential.expiresAt, at(now + 3600));
            // The reader doesn't know which client ID was used, so it must leave the field unset.
            QVERIFY(!credential.clientID);
        } catch (const MCPError &mcp) {
            // A row that expects success or another message fails on this line, because its error
            // column is not the word "unauthorized".
            QCOMPARE(error, QStringLiteral("unauthorized"));
            QCOMPARE(mcp.kind(), MCPError::Kind::Unauthorized);
        } catch (const OAuthError &oauth) {
            // A missing token counts as Refused too, just like an error the provider names.
            QCOMPARE(oauth.kind(), OAuthError::Kind::Refused);
            QCOMPARE(oauth.message(), error);
        }
    }

    // A provider's lifetime, however large, gives a date (1e300 s was cast past
    // 64 bits).
    void expiryAfter_data()
    {
        QTest::addColumn<double>("lifetime");
        QTest::addColumn<QDateTime>("expiry");
        QTest::addRow("an hour") << 3600.0 << at(now + 3600);
        // 0.25 s must come out as 250 ms; rounding the lifetime to whole seconds would lose it.
        QTest::addRow("a fraction kept") << 0.25 << at(now).addMSecs(250);
        // The limits are the last millisecond of the year 9999 and, in the next row, the first of
        // the year 1. A lifetime past either end is held there, so the result is still a valid
        // date.
        QTest::addRow("1e300 is held at the year 9999")
            << 1e300 << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
        QTest::addRow("-1e300 is held at the year 1") << -1e300 << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    }
    void expiryAfter()
    {
        QFETCH(double, lifetime);
        QFETCH(QDateTime, expiry);
        QCOMPARE(OAuthApp::expiryAfter(now, lifetime), expiry);
    }

    // The error column works as in readTokenAnswer_data. A lifetime of -1 means the credential
    // must have no expiry.
    void readSlackAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("access");
        QTest::addColumn<std::optional<QString>>("refresh");
        QTest::addColumn<std::optional<QString>>("account");
        QTest::addColumn<int>("lifetime");
        // The user's token, its refresh token and its lifetime sit together under authed_user,
        // while the account shown is the team's name.
        QTest::addRow("authed user")
            << QByteArray(R"({"ok":true,"authed_user":{"access_token":"xoxp","refresh_token":"xoxe","expires_in":43200},"team":{"name":"Acme"}})")
            << ""
            << "xoxp" << std::optional<QString>("xoxe") << std::optional<QString>("Acme") << 43200;
        QTest::addRow("top level") << QByteArray(R"({"ok":true,"access_token":"xoxp","refresh_token":"r","expires_in":60})")
                                   << ""
                                   << "xoxp" << std::optional<QString>("r") << std::optional<QString>() << 60;
        // When both places hold a token, the one under authed_user wins. Taking the top-level one
        // would sign in as "bot" in place of "user".
        QTest::addRow("user part first") << QByteArray(R"({"ok":true,"access_token":"bot","authed_user":{"access_token":"user"}})")
                                         << ""
                                         << "user" << std::optional<QString>() << std::optional<QString>() << -1;
        // token_revoked and invalid_code both end as Unauthorized, while the unknown client ID two
        // rows down is an ordinary error with Slack's code in its message.
        QTest::addRow("revoked") << QByteArray(R"({"ok":false,"error":"token_revoked"})") << "unauthorized"
                                 << "" << std::optional<QString>() << std::optional<QString>() << -1;
        QTest::addRow("invalid_code") << QByteArray(R"({"ok":false,"error":"invalid_code"})") << "unauthorized"
                                      << "" << std::optional<QString>() << std::optional<QString>() << -1;
        QTest::addRow("other error") << QByteArray(R"({"ok":false,"error":"invalid_client_id"})")
                                     << "Slack said invalid_client_id"
                                     << "" << std::optional<QString>() << std::optional<QString>() << -1;
        QTest::addRow("no error") << QByteArray(R"({"ok":false})") << "Slack said unknown error"
                                  << "" << std::optional<QString>() << std::optional<QString>() << -1;
        // Only a JSON true counts as success. The text "true" is a refusal even with a token
        // beside it, and as no error is named, the message falls back to "unknown error".
        QTest::addRow("ok as text") << QByteArray(R"({"ok":"true","access_token":"x"})") << "Slack said unknown error"
                                    << "" << std::optional<QString>() << std::optional<QString>() << -1;
        // An ok answer without a token must still throw, or an empty credential would pass for a
        // sign-in.
        QTest::addRow("no token") << QByteArray(R"({"ok":true,"authed_user":{}})") << "Slack sent no token"
                                  << "" << std::optional<QString>() << std::optional<QString>() << -1;
    }
    void readSlackAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QFETCH(QString, access);
        QFETCH(std::optional<QString>, refresh);
        QFETCH(std::optional<QString>, account);
        QFETCH(int, lifetime);
        try {
            const Credential credential = OAuthApps::readSlackAnswer(object(answer), now);
            QVERIFY2(error.isEmpty(), "no error thrown");
            QCOMPARE(credential.accessToken, access);
            QCOMPARE(credential.refreshToken, refresh);
            QCOMPARE(credential.account, account);
            // Turns the -1 of the table into an unset date; 43200 becomes 1750043200, twelve hours
            // after now.
            QCOMPARE(credential.expiresAt, lifetime < 0 ? std::optional<QDateTime>() : std::optional(at(now + lifetime)));
            // Slack's reader records no scopes at all, unlike readTokenAnswer, which splits the
            // scope text into a list.
            QVERIFY(!credential.scopes);
        } catch (const MCPError &mcp) {
            QCOMPARE(error, QStringLiteral("unauthorized"));
            QCOMPARE(mcp.kind(), MCPError::Kind::Unauthorized);
        } catch (const OAuthError &oauth) {
            QCOMPARE(oauth.message(), error);
        }
    }

    // Only the later scope depends on what was granted. The first row's credential lacks
    // Mail.Read, yet the refresh still asks for it, because it isn't in laterScopes.
    void refreshScopes_data()
    {
        QTest::addColumn<std::optional<QStringList>>("granted");
        QTest::addColumn<bool>("asksWrite");
        QTest::addRow("holds it") << std::optional<QStringList>({"User.Read", "Calendars.ReadWrite"}) << true;
        QTest::addRow("lacks it") << std::optional<QStringList>({"User.Read", "Calendars.Read"}) << false;
        // A credential with no record of its scopes is treated as lacking the later one, so the
        // refresh doesn't ask for it.
        QTest::addRow("no record") << std::optional<QStringList>() << false;
    }
    void refreshScopes()
    {
        QFETCH(std::optional<QStringList>, granted);
        QFETCH(bool, asksWrite);
        Credential credential;
        credential.accessToken = QStringLiteral("t");
        credential.scopes = granted;
        QStringList expected = {"openid", "profile", "offline_access", "User.Read", "Mail.Read", "Calendars.Read"};
        // Added between Calendars.Read and Files.Read because the lists are compared in order, and
        // a refresh keeps the order of the authorize URL: eight scopes with it, seven without.
        if (asksWrite)
            expected << "Calendars.ReadWrite";
        expected << "Files.Read";
        QCOMPARE(OAuthApps::microsoft().refreshScopes(credential), expected);
    }

    // An ID is two runs of ASCII digits, at least six in each, with a single full stop between
    // them and nothing around them.
    void isClientID_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("typical") << "1234567890.1234567890" << true;
        QTest::addRow("six and six") << "123456.123456" << true;
        QTest::addRow("five before") << "12345.123456" << false;
        QTest::addRow("five after") << "123456.12345" << false;
        QTest::addRow("letters") << "123456a.123456" << false;
        QTest::addRow("two stops") << "123456.123456.123456" << false;
        QTest::addRow("no stop") << "1234567890123" << false;
        // The test doesn't trim, so pasted text has to be trimmed before it is passed in.
        QTest::addRow("spaces") << " 123456.123456 " << false;
        // In a regular expression, $ also matches just before a final line break, so a pattern
        // that ends in $ would let this row through.
        QTest::addRow("trailing line break") << "123456.123456\n" << false;
        // These are digits to QChar::isDigit, so a check built on it would accept them.
        QTest::addRow("other digits") << QStringLiteral("١٢٣٤٥٦.123456") << false;
    }
    void isClientID()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(OAuthApps::SlackCompanyApp::isClientID(text), accepted);
    }

    void manifestBytes()
    {
        const QUrl redirect(QStringLiteral("https://api.quillo.app/connect/slack"));
        // The keys stand in alphabetical order because QJsonObject keeps them sorted, so a new key
        // goes in its sorted place. The user scopes are the sixteen that the Slack authorize URL
        // asks for, in the same order; a change to one list belongs in the other.
        const QByteArray expected =
            R"({"display_information":{"background_color":"#14161c","description":"Look things up in your Slack during a meeting, and post a follow-up when you ask.","name":"Quillo"},)"
            R"("features":{"bot_user":{"always_online":false,"display_name":"Quillo"}},)"
            R"("oauth_config":{"pkce_enabled":true,"redirect_urls":["https://api.quillo.app/connect/slack"],"scopes":{"bot":["users:read"],)"
            R"("user":["search:read.public","search:read.private","search:read.mpim","search:read.im","search:read.users",)"
            R"("channels:history","groups:history","mpim:history","im:history","channels:read","groups:read","im:read",)"
            R"("mpim:read","users:read","canvases:read","chat:write"]}},)"
            R"("settings":{"is_mcp_enabled":true,"org_deploy_enabled":false,"socket_mode_enabled":false,"token_rotation_enabled":true}})";
        QCOMPARE(QJsonDocument(OAuthApps::SlackCompanyApp::manifest(redirect)).toJson(QJsonDocument::Compact), expected);

        const QUrl url = OAuthApps::SlackCompanyApp::createAppURL(redirect);
        QCOMPARE(url.toString(QUrl::RemoveQuery), QStringLiteral("https://api.slack.com/apps"));
        // The manifest holds a # in its background colour. Unescaped, it would cut the query
        // short, so decoding the items and comparing the whole text shows that the manifest
        // survives the trip through the URL.
        const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0), qMakePair(QStringLiteral("new_app"), QStringLiteral("1")));
        QCOMPARE(items.at(1).first, QStringLiteral("manifest_json"));
        QCOMPARE(items.at(1).second.toUtf8(), expected);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOAuthApps)
#include "tst_oauth_apps.moc"
