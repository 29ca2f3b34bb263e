// Whole sign-ins against fake providers, with a browser that follows the
// provider's redirect into the loopback listener or hands the app's link to the
// callbacks, as the desktop does.
#include "connectors/OAuthError.h"
#include "connectors/SignInCancel.h"
#include "connectors/oauth/BrowserOpener.h"
#include "connectors/oauth/OAuthApps.h"
#include "connectors/oauth/SignInCallbacks.h"
#include "tools/MCPError.h"

#include "support/FakeHttpServer.h"
#include "support/FakeOAuthProvider.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include "FollowingBrowser.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// A stand-in for xdg-open that answers as the real one does with the given exit
// status (3: "no method available", its message on standard error), after
// writing down the address it was asked to open.
QString standInOpener(const QTemporaryDir &dir, int status)
{
    // The script lives in the caller's temporary directory, which is deleted with its
    // QTemporaryDir; that object has to outlive the opener using this path.
    const QString path = dir.filePath(QStringLiteral("xdg-open"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return path;
    // The address goes to a file named "asked" beside the script, found through $0, so the script
    // has to be started by its path. printf with %s writes the address as it is, whatever
    // characters it holds.
    script.write("#!/bin/sh\n"
                 "printf '%s\\n' \"$1\" > \"$(dirname \"$0\")/asked\"\n");
    if (status == 3)
        script.write("echo \"xdg-open: no method available for opening '$1'\" >&2\n");
    script.write("exit " + QByteArray::number(status) + "\n");
    // Closing writes the buffered text out, and it comes before any start because Linux can refuse
    // to run a file still open for writing.
    script.close();
    // A newly created file has no execute permission, and without it the script couldn't be
    // started.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Runs a task that is expected to fail and hands its OAuthError back as a value. If the task
// succeeds, the caller gets a placeholder whose text matches no expected message, so the
// comparison fails there. Other exception types pass through.
template <typename T>
OAuthError oauthFailure(QCoro::Task<T> task)
{
    try {
        TestSupport::waitFor(std::move(task));
    } catch (const OAuthError &error) {
        return error;
    }
    return OAuthError::refused(QStringLiteral("(no OAuthError)"));
}

} // namespace

// Drives real OAuthApp objects through complete sign-ins, with fake endpoints, a manual clock and
// a scripted browser in place of the outside world. context() bundles these for each call. A
// sign-in opens an address in the browser, which follows it to the fake provider; the redirect
// comes back through the loopback listener or m_callbacks, and the code is then exchanged at the
// token endpoint. Tests judge the outcome by the credential or error, by the forms the provider
// recorded, and by what is left waiting.
class TestOAuthSignIn : public QObject
{
    Q_OBJECT

private slots:
    // Everything with state is built anew for each test. The order matters: the relay and both
    // providers are set up on a server already listening, and the browser is given the callbacks.
    void init()
    {
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listen());
        FakeOAuthProvider::serveRelay(*m_server);
        m_provider = std::make_unique<FakeOAuthProvider>(*m_server, "/p/authorize", "/p/token");
        // Slack gets a provider of its own, so its token forms are counted apart from those of
        // Google and Microsoft, which share m_provider.
        m_slack = std::make_unique<FakeOAuthProvider>(*m_server, "/slack/authorize", "/slack/token",
                                                      FakeOAuthProvider::Style::Slack);
        m_callbacks = std::make_unique<SignInCallbacks>();
        m_browser = std::make_unique<FollowingBrowser>(*m_callbacks);
    }
    // Takes things down in the reverse order of init(), so nothing outlives an object it was given
    // by reference. The network manager and the clock stay, so clock time can carry over from one
    // test to the next.
    void cleanup()
    {
        m_browser.reset();
        m_callbacks.reset();
        m_slack.reset();
        m_provider.reset();
        m_server.reset();
    }

    void microsoftSignsInThroughTheLoopbackAndRefreshes()
    {
        m_provider->grantedScope = QStringLiteral("User.Read Mail.Read Calendars.Read Files.Read");
        const OAuthApp app = microsoft();
        const Credential credential = TestSupport::waitFor(app.signIn(context()));
        QVERIFY(credential.accessToken.startsWith(QLatin1String("access-")));
        QVERIFY(credential.refreshToken);
        QCOMPARE(credential.account, QStringLiteral("dev@example.com"));
        QCOMPARE(credential.clientID, QStringLiteral("ms-client"));
        // The clock stands still during the sign-in, so the expiry can be compared exactly: its
        // present reading plus one hour.
        QCOMPARE(credential.expiresAt, QDateTime::fromSecsSinceEpoch(qint64(m_clock.now()) + 3600, Qt::UTC));

        const QUrlQuery authorize(m_browser->opened.first());
        // The redirect address is itself percent-encoded inside the query; without full decoding
        // it wouldn't parse as a URL with a host.
        const QUrl redirect(authorize.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QCOMPARE(redirect.host(), QStringLiteral("127.0.0.1"));
        const auto exchange = m_provider->tokenForms().last();
        QCOMPARE(exchange.value("grant_type"), QStringLiteral("authorization_code"));
        // OAuth requires the exchange to repeat the redirect address of the authorization request
        // exactly, port included.
        QCOMPARE(exchange.value("redirect_uri"), redirect.toString());
        QCOMPARE(exchange.value("code_verifier").size(), 43);
        // An exact count catches any field added to the exchange, which checks on single values
        // would miss.
        QCOMPARE(exchange.keys().size(), 5);

        // The later scope is asked again only once it was granted.
        const Credential renewed = TestSupport::waitFor(app.refresh(context(), credential));
        // A refresh brings a new access token but must carry the account name over from the old
        // credential.
        QVERIFY(renewed.accessToken != credential.accessToken);
        QCOMPARE(renewed.account, credential.account);
        QCOMPARE(m_provider->tokenForms().last().value("scope"),
                 QStringLiteral("openid profile offline_access User.Read Mail.Read Calendars.Read Files.Read"));
        m_provider->grantedScope = QStringLiteral("User.Read Calendars.ReadWrite");
        Credential writer = renewed;
        // The request is sent before the provider's answer is known, so the added scope can only
        // come from the scopes stored in the credential. That is why they are changed here.
        writer.scopes = QStringList{QStringLiteral("Calendars.ReadWrite")};
        TestSupport::waitFor(app.refresh(context(), writer));
        QVERIFY(m_provider->tokenForms().last().value("scope").contains(QLatin1String("Calendars.ReadWrite")));
    }

    void googleSignsInThroughItsScheme()
    {
        OAuthApp app = OAuthApps::google().withClientID(QStringLiteral("123-abc.apps.googleusercontent.com"));
        // The redirect is derived from the client ID, so the ID has to be set first:
        // "123-abc.apps.googleusercontent.com" turns round into the scheme
        // "com.googleusercontent.apps.123-abc".
        app.redirect = OAuthApp::Redirect::scheme(OAuthApps::googleRedirectURI(app.clientID));
        app.authorize = m_provider->authorizeURL();
        app.token = m_provider->tokenURL();
        const Credential credential = TestSupport::waitFor(app.signIn(context()));
        QCOMPARE(credential.clientID, app.clientID);
        QCOMPARE(m_browser->handedOver.first().scheme(), QStringLiteral("com.googleusercontent.apps.123-abc"));
        QCOMPARE(m_provider->tokenForms().last().value("redirect_uri"),
                 QStringLiteral("com.googleusercontent.apps.123-abc:/oauth2redirect"));
        // A finished sign-in has to remove its entry; one left behind would go on waiting for a
        // link that has already come.
        QCOMPARE(m_callbacks->waiting(), 0);
    }

    // A browser closed on the sign-in page sends no link: the scheme and relay
    // sign-ins end as the loopback one does, after its limit.
    void aClosedBrowserEndsTheSignInAfterTheLimit_data()
    {
        QTest::addColumn<bool>("relay");
        QTest::addRow("Google's scheme") << false;
        QTest::addRow("Slack through the relay") << true;
    }
    void aClosedBrowserEndsTheSignInAfterTheLimit()
    {
        QFETCH(bool, relay);
        // Called on the spot, so the app can be const while each branch sets it up differently.
        // The scheme and relay apps each talk to their own fake provider.
        const OAuthApp app = [&] {
            if (relay) {
                OAuthApp slack = OAuthApps::slack().withClientID(QStringLiteral("111111.222222"));
                slack.authorize = m_slack->authorizeURL();
                slack.token = m_slack->tokenURL();
                return slack;
            }
            OAuthApp google = OAuthApps::google().withClientID(QStringLiteral("123-abc.apps.googleusercontent.com"));
            google.redirect = OAuthApp::Redirect::scheme(OAuthApps::googleRedirectURI(google.clientID));
            google.authorize = m_provider->authorizeURL();
            google.token = m_provider->tokenURL();
            return google;
        }();
        // Set before the sign-in starts, because the browser would otherwise follow the address as
        // soon as it is opened.
        m_browser->closedUnanswered = true;
        std::optional<OAuthError> failure;
        // Named: the coroutine reads its captures from the closure, which must outlive it.
        const auto taskBody = [&]() -> QCoro::Task<> {
            try {
                co_await app.signIn(context());
            } catch (const OAuthError &error) {
                failure = error;
            }
        };
        auto task = taskBody();
        // The clock may move only once the sign-in is waiting and its timer runs; time advanced
        // earlier wouldn't count towards the limit.
        QVERIFY(TestSupport::waitUntil([&] { return m_callbacks->waiting() == 1 && m_clock.activeTimers() > 0; }));
        // The limit is 300 seconds. At 299 the sign-in must still be waiting, and the short real
        // wait gives a premature end the chance to show; the one second added next completes the
        // five minutes.
        m_clock.advance(299);
        QTest::qWait(20);
        QVERIFY(!failure);
        m_clock.advance(1);
        QVERIFY(TestSupport::waitUntil([&] { return failure.has_value(); }));
        QCOMPARE(failure->kind(), OAuthError::Kind::Refused);
        QCOMPARE(failure->message(), QStringLiteral("the sign-in wasn't finished in 5 minutes; connect again"));
        // The time-out has to clean up as well: neither the waiting entry nor the timer may
        // remain.
        QCOMPARE(m_callbacks->waiting(), 0);
        QCOMPARE(m_clock.activeTimers(), 0);
    }

    void slackKeepsTheCompanyClientID()
    {
        OAuthApp app = OAuthApps::slack().withClientID(QStringLiteral("111111.222222"));
        app.authorize = m_slack->authorizeURL();
        app.token = m_slack->tokenURL();
        m_slack->account = QStringLiteral("Acme");
        const Credential credential = TestSupport::waitFor(app.signIn(context()));
        QCOMPARE(credential.account, QStringLiteral("Acme"));
        QCOMPARE(credential.clientID, QStringLiteral("111111.222222"));
        // The browser ends at the app's own link, while the token request names the relay's web
        // address, since that is the redirect the provider was given.
        const QUrl link = m_browser->handedOver.first();
        QCOMPARE(link.scheme(), QStringLiteral("kestro"));
        QCOMPARE(link.host(), QStringLiteral("oauth"));
        QCOMPARE(m_slack->tokenForms().last().value("redirect_uri"), m_server->url("/connect/slack").toString());

        // The shared app carries the product's ID; the refresh goes on with the company's.
        OAuthApp shared = OAuthApps::slack();
        // A refresh opens no browser, so only the token address needs to point at the fake.
        shared.token = m_slack->tokenURL();
        // This call uses up the credential's refresh token. The result is kept apart so that the
        // old credential can be tried again below and be refused.
        const Credential renewed = TestSupport::waitFor(shared.refresh(context(), credential));
        QCOMPARE(m_slack->tokenForms().last().value("client_id"), QStringLiteral("111111.222222"));
        QCOMPARE(renewed.clientID, QStringLiteral("111111.222222"));
        // A refused refresh token is the provider refusing the tokens.
        QVERIFY_THROWS_EXCEPTION(MCPError, TestSupport::waitFor(shared.refresh(context(), credential)));
    }

    void aForeignStateSendsNoTokenRequest()
    {
        OAuthApp app = OAuthApps::slack().withClientID(QStringLiteral("111111.222222"));
        app.authorize = m_slack->authorizeURL();
        app.token = m_slack->tokenURL();
        m_browser->tamper = [](QUrl url) {
            QUrlQuery query(url);
            // addQueryItem() appends rather than replaces, so the real state has to go first or
            // the link would carry two.
            query.removeQueryItem(QStringLiteral("state"));
            query.addQueryItem(QStringLiteral("state"), QStringLiteral("someone-else"));
            // QUrlQuery works on a copy, so the changed query has to be put back into the URL.
            url.setQuery(query);
            return url;
        };
        // Kept apart from the error kind: a sign-in that wrongly succeeded would leave no kind,
        // but it would still have ended.
        bool ended = false;
        std::optional<OAuthError::Kind> kind;
        // Named: the coroutine reads its captures from the closure, which must outlive it.
        const auto signInBody = [&]() -> QCoro::Task<> {
            try {
                co_await app.signIn(context());
            } catch (const OAuthError &error) {
                kind = error.kind();
            }
            ended = true;
        };
        auto signIn = signInBody();
        QVERIFY(TestSupport::waitUntil([&] { return !m_browser->handedOver.isEmpty(); }));
        // Handling of the link may still be queued when it has been handed over; running the
        // events first makes the next check meaningful.
        QCoreApplication::processEvents();
        QVERIFY(!ended); // the link was dropped; the sign-in still waits
        // Nothing else would end this sign-in, as the manual clock isn't advanced. The cancel also
        // shows that it was still registered.
        m_callbacks->cancelAll();
        QVERIFY(TestSupport::waitUntil([&] { return ended; }));
        QCOMPARE(kind, OAuthError::Kind::Canceled);
        QVERIFY(m_slack->tokenForms().isEmpty());
    }

    // Each browser sign-in ends by its own cancel only: the others keep waiting
    // for their redirect, and still sign in when it comes.
    void cancelEndsOnlyItsOwnSignIn()
    {
        OAuthApp google = OAuthApps::google().withClientID(QStringLiteral("123-abc.apps.googleusercontent.com"));
        google.redirect = OAuthApp::Redirect::scheme(OAuthApps::googleRedirectURI(google.clientID));
        google.authorize = m_provider->authorizeURL();
        google.token = m_provider->tokenURL();
        OAuthApp slack = OAuthApps::slack().withClientID(QStringLiteral("111111.222222"));
        slack.authorize = m_slack->authorizeURL();
        slack.token = m_slack->tokenURL();
        const OAuthApp ms = microsoft();
        // The order fixes the indexes used below: 0 is Google, 1 Slack, 2 Microsoft, for the
        // cancels, the results and the opened addresses alike.
        const OAuthApp *apps[] = {&google, &slack, &ms};

        m_browser->closedUnanswered = true;
        std::shared_ptr<SignInCancel> cancels[3];
        std::optional<OAuthError::Kind> ends[3];
        std::optional<Credential> credentials[3];
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < 3; ++i) {
            cancels[i] = std::make_shared<SignInCancel>();
            // The lambda is a temporary, so it captures nothing and takes all it needs as
            // parameters, which are kept in the coroutine's frame. The app and the two results are
            // references and have to outlive the task.
            tasks.push_back([](const OAuthApp &app, OAuthContext context, std::shared_ptr<SignInCancel> cancel,
                               std::optional<OAuthError::Kind> &end,
                               std::optional<Credential> &credential) -> QCoro::Task<> {
                try {
                    credential = co_await app.signIn(context, cancel);
                } catch (const OAuthError &error) {
                    end = error.kind();
                }
            }(*apps[i], context(), cancels[i], ends[i], credentials[i]));
        }
        // Only Google and Slack wait in the callbacks; Microsoft listens on the loopback, so its
        // start shows only as the third opened address.
        QVERIFY(TestSupport::waitUntil([&] { return m_callbacks->waiting() == 2 && m_browser->opened.size() == 3; }));

        cancels[0]->cancel(); // Google's Cancel
        QVERIFY(TestSupport::waitUntil([&] { return ends[0].has_value(); }));
        QCOMPARE(*ends[0], OAuthError::Kind::Canceled);
        cancels[2]->cancel(); // and Microsoft's, on the loopback listener
        QVERIFY(TestSupport::waitUntil([&] { return ends[2].has_value(); }));
        QCOMPARE(*ends[2], OAuthError::Kind::Canceled);
        // Lets the event loop run, so that a cancel reaching too far would end Slack's sign-in
        // before the check.
        QTest::qWait(20);
        QVERIFY(!ends[1] && !credentials[1]);
        QCOMPARE(m_callbacks->waiting(), 1);

        // Slack's page answers now: its sign-in goes through.
        m_browser->follow(m_browser->opened[1]);
        QVERIFY(TestSupport::waitUntil([&] { return credentials[1].has_value(); }));
        QCOMPARE(credentials[1]->clientID, QStringLiteral("111111.222222"));
        // Google and Microsoft share this provider, and both were canceled before any code came
        // back.
        QVERIFY(m_provider->tokenForms().isEmpty());
    }

    void exchangeChecksTheAnswer_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("text");
        // The expected state is "S", passed to exchangeCode() below; each row changes one part of
        // an answer that would otherwise fit.
        QTest::addRow("state differs") << "code=c&state=other"
                                       << "Microsoft's answer didn't match this sign-in; try again";
        QTest::addRow("no state") << "code=c"
                                  << "Microsoft's answer didn't match this sign-in; try again";
        QTest::addRow("no code") << "state=S"
                                 << "Microsoft's answer didn't match this sign-in; try again";
        // The code and state are both right here, yet the error is what gets reported and no
        // exchange follows.
        QTest::addRow("error wins") << "code=c&state=S&error=invalid_scope"
                                    << "Microsoft said invalid_scope";
        QTest::addRow("admin") << "state=S&error=access_denied&error_description=AADSTS65001:+consent"
                               << "Your organization's admin has to approve Quillo for Microsoft first";
    }
    void exchangeChecksTheAnswer()
    {
        QFETCH(QString, query);
        QFETCH(QString, text);
        // Nothing connects to this address: exchangeCode() only reads the query of the redirect it
        // is handed.
        QUrl redirected(QStringLiteral("http://127.0.0.1:1/"));
        redirected.setQuery(query);
        const OAuthError error = oauthFailure(
            microsoft().exchangeCode(context(), redirected, "http://127.0.0.1:1/", "S", "v"));
        QCOMPARE(error.message(), text);
        // Holds for each row: an answer that fails the checks must end before the code is sent
        // anywhere.
        QVERIFY(m_provider->tokenForms().isEmpty());
    }

    void tokenRefusalsAtSignInAndRefresh()
    {
        // The provider gives the same invalid_grant twice, and the two callers must report it
        // differently: at sign-in as an OAuthError asking to try again, at refresh as an MCPError
        // of kind Unauthorized.
        m_provider->queueTokenAnswer(400, {{"error", "invalid_grant"}});
        QUrl redirected(QStringLiteral("http://127.0.0.1:1/?code=c&state=S"));
        const OAuthError error = oauthFailure(
            microsoft().exchangeCode(context(), redirected, "http://127.0.0.1:1/", "S", "v"));
        QCOMPARE(error.message(), QStringLiteral("Microsoft didn't accept the sign-in; try again"));

        m_provider->queueTokenAnswer(400, {{"error", "invalid_grant"}});
        Credential stored;
        stored.accessToken = QStringLiteral("old");
        stored.refreshToken = QStringLiteral("r");
        try {
            TestSupport::waitFor(microsoft().refresh(context(), stored));
            QFAIL("no error");
        } catch (const MCPError &refused) {
            QCOMPARE(refused.kind(), MCPError::Kind::Unauthorized);
        }
        // A credential without a refresh token can't be renewed; it fails with the same type of
        // error, so callers need only one handler.
        stored.refreshToken.reset();
        QVERIFY_THROWS_EXCEPTION(MCPError, TestSupport::waitFor(microsoft().refresh(context(), stored)));
    }

    void theBrowserNotOpeningClosesTheListener()
    {
        m_browser->opens = false;
        const OAuthError error = oauthFailure(microsoft().signIn(context()));
        QCOMPARE(error.message(), QStringLiteral("the browser didn't open"));
        // The address was recorded although the browser refused it, and it is the only place where
        // the test can learn the listener's port.
        const QUrl redirect(QUrlQuery(m_browser->opened.first()).queryItemValue("redirect_uri", QUrl::FullyDecoded));
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(redirect.port()));
        // A connection that succeeds would mean the listener was left open after the failed
        // sign-in.
        QVERIFY(!probe.waitForConnected(2000));

        OAuthApp google = OAuthApps::google();
        // The scheme sign-in words its failure differently from the loopback one, and it has to
        // withdraw its entry from the callbacks.
        const OAuthError web = oauthFailure(google.signIn(context()));
        QCOMPARE(web.message(), QStringLiteral("the browser sign-in didn't open"));
        QCOMPARE(m_callbacks->waiting(), 0);
    }

    // xdg-open's exit status is the desktop's answer: 0 once a browser has the
    // page; 3 when it found nothing to open it with, 4 when that failed.
    void desktopOpenerAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("opened");
        QTest::addRow("a browser took it") << 0 << true;
        QTest::addRow("no browser") << 3 << false;
        QTest::addRow("the browser failed") << 4 << false;
        QTest::addRow("no opener at all") << -1 << false;
    }
    void desktopOpenerAnswers()
    {
        QFETCH(int, status);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        // A negative status stands for a program that can't be started at all, so the path names a
        // file that was never made.
        const QString program = status < 0 ? dir.filePath(QStringLiteral("missing")) : standInOpener(dir, status);
        DesktopBrowserOpener opener(program);
        bool notOpened = false;
        opener.open(QUrl(QStringLiteral("https://example.com/sign-in?state=x")), [&] { notOpened = true; });
        // Callers may still be setting up their wait when open() returns, so the failure must
        // arrive later, from the event loop.
        QVERIFY(!notOpened); // never within open()
        if (opened) {
            // Success gives no callback, so the file written by the script is the sign that it
            // ran. The extra 200 ms leave time for a mistaken failure report.
            QVERIFY(TestSupport::waitUntil([&] { return QFile::exists(dir.filePath(QStringLiteral("asked"))); }));
            QTest::qWait(200);
        } else {
            QVERIFY(TestSupport::waitUntil([&] { return notOpened; }));
        }
        QCOMPARE(notOpened, !opened);
        if (status >= 0) {
            QFile asked(dir.filePath(QStringLiteral("asked")));
            QVERIFY(asked.open(QIODevice::ReadOnly));
            // The whole address, query included, has to arrive as one argument; trimmed() takes
            // off the newline that printf added.
            QCOMPARE(asked.readAll().trimmed(), QByteArray("https://example.com/sign-in?state=x"));
        }
    }

    // With no browser on the desktop, each kind of browser sign-in ends at once
    // with its sentence, not after waiting out its five minutes.
    void aDesktopWithNoBrowserEndsTheSignInAtOnce()
    {
        QTemporaryDir dir;
        DesktopBrowserOpener opener(standInOpener(dir, 3));
        OAuthContext desktop{m_network, m_clock, opener, *m_callbacks, [this] { return m_server->url("/"); }};
        OAuthApp google = OAuthApps::google().withClientID(QStringLiteral("123-abc.apps.googleusercontent.com"));
        google.redirect = OAuthApp::Redirect::scheme(OAuthApps::googleRedirectURI(google.clientID));
        google.authorize = m_provider->authorizeURL();
        OAuthApp slack = OAuthApps::slack().withClientID(QStringLiteral("111111.222222"));
        slack.authorize = m_slack->authorizeURL();
        // One cancel object serves the three sign-ins in turn and is never triggered, so none of
        // them can end through it.
        const auto cancel = std::make_shared<SignInCancel>();
        // The manual clock isn't advanced in this test, so the five-minute limit can't be what
        // ends the sign-ins.
        const double began = m_clock.uptime();
        QCOMPARE(oauthFailure(google.signIn(desktop, cancel)).message(),
                 QStringLiteral("the browser sign-in didn't open"));
        QCOMPARE(oauthFailure(slack.signIn(desktop, cancel)).message(),
                 QStringLiteral("the browser sign-in didn't open"));
        QCOMPARE(oauthFailure(microsoft().signIn(desktop, cancel)).message(),
                 QStringLiteral("the browser didn't open"));
        QCOMPARE(m_callbacks->waiting(), 0);
        QCOMPARE(m_clock.uptime(), began); // no time-out ended them
        QVERIFY(m_provider->tokenForms().isEmpty());
    }

    void aDeclinedConsentIsACancel()
    {
        // The refusal travels the whole way, from the authorize page through the redirect into the
        // listener, where refusal_data() in the other test checks only its wording.
        m_provider->failNextAuthorize(QStringLiteral("access_denied"), QStringLiteral("AADSTS65004: User declined"));
        const OAuthError error = oauthFailure(microsoft().signIn(context()));
        QCOMPARE(error.kind(), OAuthError::Kind::Canceled);
        QVERIFY(m_provider->tokenForms().isEmpty());
    }

    void noSecretReachesTheLog()
    {
        // Capturing has to start before the sign-in, or its lines would be missed.
        LogCapture log;
        const OAuthApp app = microsoft();
        const Credential credential = TestSupport::waitFor(app.signIn(context()));
        TestSupport::waitFor(app.refresh(context(), credential));
        // A failing refresh is included because error paths write log lines of their own.
        m_provider->queueTokenAnswer(400, {{"error", "invalid_grant"}});
        QVERIFY_THROWS_EXCEPTION(MCPError, TestSupport::waitFor(app.refresh(context(), credential)));

        QStringList secrets = m_provider->issuedSecrets();
        for (const auto &form : m_provider->tokenForms())
            secrets << form.value("code_verifier");
        secrets << QUrlQuery(m_browser->opened.first()).queryItemValue("state");
        // Refresh forms have no code_verifier and add empty strings. Every text contains the empty
        // string, so one left in the list would fail the test on the first line.
        secrets.removeAll(QString());
        // This and the next check keep the loops from passing on nothing: there must be secrets to
        // look for and lines to search.
        QVERIFY(secrets.size() >= 6);
        QVERIFY(!log.lines().isEmpty());
        for (const LogCapture::Line &line : log.lines()) {
            for (const QString &secret : std::as_const(secrets))
                QVERIFY2(!line.message.contains(secret), "a secret reached a log line");
        }
    }

private:
    // Built for each call, because init() replaces the browser and the callbacks for every test; a
    // stored context would refer to destroyed objects.
    OAuthContext context()
    {
        return OAuthContext{m_network, m_clock, *m_browser, *m_callbacks, [this] { return m_server->url("/"); }};
    }
    // Only the two endpoints are replaced; the redirect stays as the app defines it, which for
    // Microsoft is the loopback listener.
    OAuthApp microsoft() const
    {
        OAuthApp app = OAuthApps::microsoft().withClientID(QStringLiteral("ms-client"));
        app.authorize = m_provider->authorizeURL();
        app.token = m_provider->tokenURL();
        return app;
    }

    QNetworkAccessManager m_network;
    ManualClock m_clock;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<FakeOAuthProvider> m_provider;
    std::unique_ptr<FakeOAuthProvider> m_slack;
    std::unique_ptr<SignInCallbacks> m_callbacks;
    std::unique_ptr<FollowingBrowser> m_browser;
};

QTEST_GUILESS_MAIN(TestOAuthSignIn)
#include "tst_oauth_signin.moc"
