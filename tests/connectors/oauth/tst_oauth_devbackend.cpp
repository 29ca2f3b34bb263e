// The sign-in flows as a development run uses them: every provider played by the
// development backend under KESTRO_DEV_PROVIDERS, with the build's empty client
// IDs replaced by development ones.
#include "connectors/OAuthError.h"
#include "connectors/ProviderHosts.h"
#include "connectors/oauth/OAuthApps.h"
#include "connectors/oauth/OAuthSignInFlows.h"
#include "connectors/oauth/SignInCallbacks.h"
#include "tools/MCPError.h"

#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include "FollowingBrowser.h"

#include <QNetworkAccessManager>
#include <QTest>

Q_DECLARE_METATYPE(ConnectorAuth)

class TestOAuthDevBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        m_backend.serveProviders();
        // Before anything reads the providers' hosts, which are read once.
        ProviderHosts::honourDevelopmentSetting();
        // Needs the server to be listening already, as the value is its address.
        qputenv("KESTRO_DEV_PROVIDERS", m_server.url(QString()).toString().toUtf8());
    }

    void everyKindIsSetUp()
    {
        for (ConnectorAuth auth : {ConnectorAuth::Slack, ConnectorAuth::Google, ConnectorAuth::Microsoft,
                                   ConnectorAuth::GitHub, ConnectorAuth::Token})
            QVERIFY(m_flows.isSetUp(auth));
        // The development ID must pass the same format test as a real company app's.
        QVERIFY(OAuthApps::SlackCompanyApp::isClientID(OAuthApps::slack().clientID));
        QVERIFY(OAuthApps::microsoft().authorize.toString().startsWith(m_server.url(QString()).toString()));
    }

    void browserSignInsAndRefreshes_data()
    {
        QTest::addColumn<ConnectorAuth>("auth");
        QTest::addColumn<QString>("account");
        QTest::addRow("microsoft") << ConnectorAuth::Microsoft << "dev@example.com";
        QTest::addRow("google") << ConnectorAuth::Google << "dev@example.com";
        QTest::addRow("slack") << ConnectorAuth::Slack << "Development workspace";
    }
    void browserSignInsAndRefreshes()
    {
        QFETCH(ConnectorAuth, auth);
        QFETCH(QString, account);
        const Credential credential = TestSupport::waitFor(m_flows.signIn(auth));
        QCOMPARE(credential.account, account);
        const Credential renewed = TestSupport::waitFor(m_flows.refresh(auth, credential));
        // Only a changed token shows that a refresh took place. The client ID must stay the same,
        // since a refresh token belongs to the client it was issued to.
        QVERIFY(renewed.accessToken != credential.accessToken);
        QCOMPARE(renewed.clientID, credential.clientID);
    }

    void slackWithTheCompanyApp()
    {
        const Credential credential = TestSupport::waitFor(
            m_flows.signIn(ConnectorAuth::Slack, QStringLiteral("555555.666666")));
        // The credential keeps the company app's ID, so that a later refresh can use it in place
        // of the built-in one.
        QCOMPARE(credential.clientID, QStringLiteral("555555.666666"));
    }

    void gitHubDeviceFlow()
    {
        const GitHubDeviceFlow flow = m_flows.gitHub();
        const GitHubDeviceFlow::Code code = TestSupport::waitFor(flow.start());
        bool done = false;
        std::optional<Credential> credential;
        // Named: the coroutine reads its captures from the closure, which must outlive it.
        const auto pollBody = [&]() -> QCoro::Task<> {
            credential = co_await flow.poll(code);
            done = true;
        };
        auto poll = pollBody();
        // Each round waits until the flow is done or asleep on the manual clock, then moves the
        // clock on by one. Requests run in real time, so advancing before the flow sleeps would be
        // lost on it. Thirty rounds bound the test if approval never comes.
        for (int step = 0; step < 30 && !done; ++step) {
            QVERIFY(TestSupport::waitUntil([&] { return done || m_clock.activeTimers() > 0; }));
            if (!done)
                m_clock.advance(1);
        }
        // If poll throws, done stays false and the test stops here, before the empty credential is
        // read.
        QVERIFY(TestSupport::waitUntil([&] { return done; }));
        QCOMPARE(credential->account, QStringLiteral("octodev"));
    }

    void noFlowForOtherKinds()
    {
        // GitHub has no refresh and a pasted token has no browser sign-in; the two refusals differ
        // in type.
        QVERIFY_THROWS_EXCEPTION(MCPError, TestSupport::waitFor(m_flows.refresh(ConnectorAuth::GitHub, Credential{})));
        QVERIFY_THROWS_EXCEPTION(OAuthError, TestSupport::waitFor(m_flows.signIn(ConnectorAuth::Token)));
    }

private:
    // The order matters: later members hold references to earlier ones, and destruction runs the
    // other way.
    FakeHttpServer m_server;
    DevBackend m_backend{m_server};
    QNetworkAccessManager m_network;
    ManualClock m_clock;
    SignInCallbacks m_callbacks;
    FollowingBrowser m_browser{m_callbacks};
    // The address is given as a function because this member is built before initTestCase calls
    // listen().
    OAuthSignInFlows m_flows{m_network, m_clock, m_browser, m_callbacks,
                             [this] { return m_server.url(QStringLiteral("/")); }};
};

QTEST_GUILESS_MAIN(TestOAuthDevBackend)
#include "tst_oauth_devbackend.moc"
