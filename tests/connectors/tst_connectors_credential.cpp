// A connector's credential: its stored JSON form, its expiry and its scopes; the
// sign-in errors' texts and the redirect kinds; where the providers' hosts are.
#include "connectors/Credential.h"
#include "connectors/OAuthError.h"
#include "connectors/ProviderHosts.h"
#include "connectors/oauth/OAuthApp.h"

#include "support/ManualClock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Checks the value types behind signing in, without a store, a network or a real clock.
// Credentials are decoded from JSON, encoded back and compared, then asked whether their scopes
// suffice and whether they are about to expire. The other tests cover error texts, redirect
// equality and the choice between a provider's built-in address and a local one. Most tests are
// tables, and the two declarations here let QtTest carry credentials and optional scope lists in
// their columns.
Q_DECLARE_METATYPE(Credential)
Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace {

// Reads ISO text with or without milliseconds. Rows end their times in Z, so the result doesn't
// depend on the machine's time zone.
QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

// The full address form of the scopes, in which the last path segment is the short name that
// covers() also accepts.
QStringList googleScopes()
{
    return {QStringLiteral("https://www.googleapis.com/auth/gmail.modify"),
            QStringLiteral("https://www.googleapis.com/auth/calendar"),
            QStringLiteral("https://www.googleapis.com/auth/drive")};
}

} // namespace

// The test functions share no state: each builds its own credential, and its own clock where time
// matters.
class TestCredential : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<Credential>("credential");

        QTest::addRow("access token only") << QByteArray(R"({"accessToken":"a"})") << true << Credential{"a"};
        // Times are stored as seconds since the start of 2001 in UTC, not since 1970. Zero is
        // therefore a real date and must not be read as "no expiry".
        QTest::addRow("expiresAt 0 is 2001") << QByteArray(R"({"accessToken":"a","expiresAt":0})") << true
                                             << Credential{"a", {}, utc("2001-01-01T00:00:00Z")};
        // 60.25 seconds is one minute and 250 milliseconds, so the fraction has to survive.
        QTest::addRow("expiresAt with a fraction") << QByteArray(R"({"accessToken":"a","expiresAt":60.25})") << true
                                                   << Credential{"a", {}, utc("2001-01-01T00:01:00.250Z")};
        // A number too large for a date is held at the last millisecond of the year 9999. The
        // credential stays readable, and the next row does the same at the lower end.
        QTest::addRow("expiresAt past the year 9999 is held there")
            << QByteArray(R"({"accessToken":"a","expiresAt":1e17})") << true
            << Credential{"a", {}, utc("9999-12-31T23:59:59.999Z")};
        QTest::addRow("expiresAt before the year 1 is held there")
            << QByteArray(R"({"accessToken":"a","expiresAt":-1e300})") << true
            << Credential{"a", {}, utc("0001-01-01T00:00:00.000Z")};
        // Null counts as absent only for the optional fields. For accessToken, which is required,
        // it makes the credential unreadable, as a row below shows.
        QTest::addRow("null refreshToken is absent")
            << QByteArray(R"({"accessToken":"a","refreshToken":null,"account":null})") << true << Credential{"a"};
        // "other" is an unknown key and is ignored, so an entry with additional fields can still
        // be read.
        QTest::addRow("every field") << QByteArray(R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"account":"me@example.com",)"
                                                   R"("scopes":["x","y"],"clientID":"c","other":3})")
                                     << true
                                     << Credential{"a",
                                                   QStringLiteral("r"),
                                                   utc("2001-01-01T00:00:01Z"),
                                                   QStringLiteral("me@example.com"),
                                                   QStringList{"x", "y"},
                                                   QStringLiteral("c")};
        QTest::addRow("escaped slashes") << QByteArray(R"({"accessToken":"a\/b"})") << true << Credential{"a/b"};
        QTest::addRow("no accessToken") << QByteArray(R"({"refreshToken":"r"})") << false << Credential{};
        QTest::addRow("accessToken null") << QByteArray(R"({"accessToken":null})") << false << Credential{};
        // A field of the wrong type refuses the whole credential; it isn't dropped to keep the
        // rest.
        QTest::addRow("expiresAt a string")
            << QByteArray(R"({"accessToken":"a","expiresAt":"x"})") << false << Credential{};
        QTest::addRow("account a number") << QByteArray(R"({"accessToken":"a","account":3})") << false << Credential{};
        // One element that isn't text spoils the list and with it the credential. Keeping only "x"
        // would record fewer scopes than were stored.
        QTest::addRow("scopes with a number")
            << QByteArray(R"({"accessToken":"a","scopes":["x",1]})") << false << Credential{};
        QTest::addRow("an array") << QByteArray(R"([{"accessToken":"a"}])") << false << Credential{};
        QTest::addRow("not JSON") << QByteArray("accessToken=a") << false << Credential{};
    }
    void decodes()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QFETCH(Credential, credential);
        const std::optional<Credential> decoded = Credential::decode(json);
        // QCOMPARE returns from the test on a mismatch, so the dereference below only happens when
        // there is a value. For unreadable rows the credential column is just a filler.
        QCOMPARE(decoded.has_value(), readable);
        if (readable)
            QVERIFY(*decoded == credential);
    }

    void encodesOnlyWhatIsPresent_data()
    {
        QTest::addColumn<Credential>("credential");
        QTest::addColumn<QByteArray>("json");
        QTest::addRow("access token only") << Credential{"a"} << QByteArray(R"({"accessToken":"a"})");
        // An expiry of zero is written out, because a missing key would read back as a token that
        // doesn't expire.
        QTest::addRow("2001 is 0") << Credential{"a", {}, utc("2001-01-01T00:00:00Z")}
                                   << QByteArray(R"({"accessToken":"a","expiresAt":0})");
        // An empty list and no list are different records: covers() refuses a wanted scope with
        // the first and accepts it with the second. Encoding must keep them apart.
        QTest::addRow("empty scopes stay an array")
            << Credential{"a", {}, {}, {}, QStringList{}} << QByteArray(R"({"accessToken":"a","scopes":[]})");
    }
    void encodesOnlyWhatIsPresent()
    {
        QFETCH(Credential, credential);
        QFETCH(QByteArray, json);
        QCOMPARE(credential.encode(), json);
        // An optional without a value is unequal to any credential, so a failed decode fails here
        // as well.
        QVERIFY(Credential::decode(credential.encode()) == credential);
    }

    void roundTripsEveryField()
    {
        // The expiry has milliseconds because it is stored as a number of seconds; .345 must come
        // back exactly after the conversion both ways.
        const Credential credential{"a",
                                    QStringLiteral("r"),
                                    utc("2026-12-14T15:30:12.345Z"),
                                    QStringLiteral("me"),
                                    QStringList{"Mail.Read"},
                                    QStringLiteral("c")};
        const QByteArray json = credential.encode();
        // The stored form is compact. None of the values contains a space, so a space found here
        // could only come from formatting.
        QVERIFY(!json.contains(' ') && !json.contains('\n'));
        QVERIFY(Credential::decode(json) == credential);
    }

    void covers_data()
    {
        QTest::addColumn<std::optional<QStringList>>("granted");
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<bool>("covers");
        QTest::addColumn<bool>("allows");

        const std::optional<QStringList> none;
        // The two questions differ when no scopes were recorded: covers() gives the benefit of the
        // doubt, while allows() wants proof. In the rows that have a record, both give the same
        // answer.
        QTest::addRow("no record, a list") << none << QStringList{"Calendars.ReadWrite"} << true << false;
        // Wanting nothing is always met, with no record, with an empty one, or with neither scope
        // named.
        QTest::addRow("no record, empty list") << none << QStringList{} << true << true;
        QTest::addRow("empty record, a list") << std::optional(QStringList{}) << QStringList{"x"} << false << false;
        QTest::addRow("empty record, empty list") << std::optional(QStringList{}) << QStringList{} << true << true;
        // A ReadWrite scope includes the matching Read one, but not the other way round, as the
        // row for Read shows.
        QTest::addRow("ReadWrite covers Read")
            << std::optional(QStringList{"Calendars.ReadWrite"}) << QStringList{"Calendars.Read"} << true << true;
        QTest::addRow("ReadWrite covers itself in other case")
            << std::optional(QStringList{"Calendars.ReadWrite"}) << QStringList{"calendars.readwrite"} << true << true;
        QTest::addRow("Read does not cover ReadWrite")
            << std::optional(QStringList{"Calendars.Read"}) << QStringList{"Calendars.ReadWrite"} << false << false;
        QTest::addRow("Google URL scope")
            << std::optional(googleScopes()) << QStringList{"https://www.googleapis.com/auth/calendar"} << true << true;
        // The short name is compared with the last path segment, ignoring case, so "CALENDAR"
        // matches the address ending in /auth/calendar.
        QTest::addRow("Google short form, any case")
            << std::optional(googleScopes()) << QStringList{"CALENDAR"} << true << true;
        // Every wanted scope must be granted. "calendar" is met by its short name, but drive is
        // not, so the answer is no.
        QTest::addRow("one of two missing")
            << std::optional(QStringList{"https://www.googleapis.com/auth/calendar"})
            << QStringList{"calendar", "https://www.googleapis.com/auth/drive"} << false << false;
        // A shared beginning is not enough: "gmail.modify" doesn't grant "gmail".
        QTest::addRow("nothing else widens")
            << std::optional(QStringList{"gmail.modify"}) << QStringList{"gmail"} << false << false;
        // Text made only of slashes has no last segment to take as a short name, so it is compared
        // as it stands and still matches itself.
        QTest::addRow("only slashes compare whole")
            << std::optional(QStringList{"//"}) << QStringList{"//"} << true << true;
    }
    void covers()
    {
        QFETCH(std::optional<QStringList>, granted);
        QFETCH(QStringList, wanted);
        Credential credential{"a"};
        credential.scopes = granted;
        QTEST(credential.covers(wanted), "covers");
        QTEST(credential.allows(wanted), "allows");
    }

    void expiresSoon_data()
    {
        QTest::addColumn<std::optional<double>>("secondsLeft");
        QTest::addColumn<bool>("soon");
        // The margin is two minutes and its edge is outside: 119 seconds left is soon, exactly 120
        // is not.
        QTest::addRow("119 s") << std::optional(119.0) << true;
        QTest::addRow("120 s") << std::optional(120.0) << false;
        QTest::addRow("121 s") << std::optional(121.0) << false;
        QTest::addRow("passed") << std::optional(-5.0) << true;
        // Without an expiry there is nothing to run out, so the token is not reported as expiring.
        QTest::addRow("no expiry") << std::optional<double>() << false;
    }
    void expiresSoon()
    {
        QFETCH(std::optional<double>, secondsLeft);
        ManualClock clock;
        Credential credential{"a"};
        // The clock counts in seconds and QDateTime in milliseconds. Rounding, not truncating,
        // keeps the 120-second row from landing a millisecond short and counting as soon.
        if (secondsLeft)
            credential.expiresAt = QDateTime::fromMSecsSinceEpoch(qRound64((clock.now() + *secondsLeft) * 1000), Qt::UTC);
        QTEST(credential.expiresSoon(clock), "soon");
        if (secondsLeft && *secondsLeft > 0) {
            // Moves the clock to the moment of expiry itself. With no time left even the rows that
            // began as "not soon" must now say soon; a time already passed is skipped, since the
            // clock would have to go back.
            clock.advance(*secondsLeft);
            QVERIFY(credential.expiresSoon(clock));
        }
    }

    void oauthErrorTexts()
    {
        // refused() carries the text it was given unchanged, while canceled and expired have fixed
        // texts of their own.
        QCOMPARE(OAuthError::refused(QStringLiteral("the browser didn't open")).message(),
                 QStringLiteral("the browser didn't open"));
        QCOMPARE(OAuthError::canceled().message(), QStringLiteral("sign-in canceled"));
        QCOMPARE(OAuthError::expired().message(),
                 QStringLiteral("the code expired before it was entered; connect again"));
        QCOMPARE(OAuthError::canceled().kind(), OAuthError::Kind::Canceled);
    }

    void redirectsCompareByKindAndText()
    {
        using Redirect = OAuthApp::Redirect;
        QVERIFY(Redirect::relay(QStringLiteral("slack")) == Redirect::relay(QStringLiteral("slack")));
        // The same text under another kind is another redirect, so comparing the text alone would
        // not be enough.
        QVERIFY(!(Redirect::relay(QStringLiteral("slack")) == Redirect::scheme(QStringLiteral("slack"))));
        QVERIFY(!(Redirect::relay(QStringLiteral("slack")) == Redirect::relay(QStringLiteral("google"))));
        QVERIFY(Redirect::loopback() == Redirect::loopback());
    }

    void providerHosts_data()
    {
        QTest::addColumn<QString>("dev");
        QTest::addColumn<int>("host");
        QTest::addColumn<QString>("root");
        const auto slack = int(ProviderHosts::Host::Slack);
        const auto graph = int(ProviderHosts::Host::Graph);
        const auto gmail = int(ProviderHosts::Host::Gmail);
        QTest::addRow("loopback origin") << "http://127.0.0.1:8787" << slack << "http://127.0.0.1:8787/slack";
        // The origin's closing slash must not be doubled when the provider's path is added.
        QTest::addRow("with a slash") << "http://localhost:9/" << gmail << "http://localhost:9/gmail";
        // Graph's root includes its version, so a local address gets /graph/v1.0 and not just
        // /graph.
        QTest::addRow("graph keeps its version") << "http://127.0.0.1:8787" << graph << "http://127.0.0.1:8787/graph/v1.0";
        // Only http on a loopback host, with no path, replaces the built-in address. The expected
        // value comes from rootFor with an empty setting, so the row doesn't repeat the real
        // address.
        QTest::addRow("remote http ignored")
            << "http://example.com:8787" << slack << ProviderHosts::rootFor(ProviderHosts::Host::Slack, {}).toString();
        QTest::addRow("https ignored") << "https://127.0.0.1:8787" << slack
                                       << ProviderHosts::rootFor(ProviderHosts::Host::Slack, {}).toString();
        QTest::addRow("a path ignored") << "http://127.0.0.1:8787/x" << slack
                                        << ProviderHosts::rootFor(ProviderHosts::Host::Slack, {}).toString();
    }
    void providerHosts()
    {
        QFETCH(QString, dev);
        QFETCH(int, host);
        // The host travels through the table as an int and is cast back here, which spares the
        // enum a metatype declaration.
        QTEST(ProviderHosts::rootFor(ProviderHosts::Host(host), dev).toString(), "root");
    }

    void builtInHostsAreHttps()
    {
        // An empty setting selects the built-in address, and each one must use https because
        // tokens are sent there.
        for (auto host : {ProviderHosts::Host::Slack, ProviderHosts::Host::GitHub, ProviderHosts::Host::Gmail,
                          ProviderHosts::Host::GoogleCalendar, ProviderHosts::Host::Drive, ProviderHosts::Host::Google,
                          ProviderHosts::Host::Graph})
            QCOMPARE(ProviderHosts::rootFor(host, {}).scheme(), QStringLiteral("https"));
        QVERIFY(ProviderHosts::googleScope(QStringLiteral("auth/drive")).endsWith("/auth/drive"));
    }
};

QTEST_GUILESS_MAIN(TestCredential)
#include "tst_connectors_credential.moc"
