// A whole sign-in against an outside OAuth 2 authorization server
// (oauth2-mock-server): the authorization code with PKCE S256 through the
// loopback receiver, a refresh, a refresh the server refuses, and a code the
// server refuses for a verifier that doesn't match its challenge.
#include "connectors/OAuthError.h"
#include "connectors/oauth/OAuthApps.h"
#include "connectors/oauth/PKCE.h"
#include "connectors/oauth/SignInCallbacks.h"
#include "tools/MCPError.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include "FollowingBrowser.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

// Signs in against a real authorization server that runs as a child process under Node, so both
// sides of the protocol are put to the test. initTestCase() starts the server once and reads its
// address from the first line it prints; the tests then point an app's authorize and token URLs at
// it. FollowingBrowser stands in for the user's browser. The first test takes the normal path and
// a refused refresh, the second splits the sign-in into its two halves to slip in a wrong
// verifier.
class TestOAuthPeer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        // A missing tool fails the run instead of skipping it, and the message says how to install
        // it.
        if (node.isEmpty())
            QFAIL("no node on PATH: run scripts/install-deps");
        const QString peers = QStringLiteral(KESTRO_MCP_PEERS);
        if (!QFileInfo::exists(peers + QStringLiteral("/node_modules/oauth2-mock-server/package.json")))
            QFAIL(qPrintable(QStringLiteral("no OAuth peer in %1: run scripts/mcp-peers <build folder>").arg(peers)));
        // Keeps error output apart from the line that holds the address, and leaves it readable
        // for the failure message below.
        m_peer.setProcessChannelMode(QProcess::SeparateChannels);
        m_peer.start(node, {QStringLiteral(KESTRO_OAUTH_PEER), peers});
        QVERIFY(m_peer.waitForStarted());
        // Node may be slow to start, so the first line gets up to 30 seconds.
        QVERIFY2(TestSupport::waitUntil([&] { return m_peer.canReadLine(); }, 30000),
                 m_peer.readAllStandardError().constData());
        m_issuer = QUrl(QString::fromUtf8(m_peer.readLine().trimmed()));
        // Catches a first line that isn't the expected address before a test builds URLs from it.
        QCOMPARE(m_issuer.host(), QStringLiteral("127.0.0.1"));
    }
    void cleanupTestCase()
    {
        m_peer.terminate();
        // A server that ignores the polite request for 3 seconds is killed, so it doesn't outlive
        // the tests.
        if (!m_peer.waitForFinished(3000))
            m_peer.kill();
    }

    void signsInRefreshesAndIsRefused()
    {
        SignInCallbacks callbacks;
        FollowingBrowser browser(callbacks);
        const OAuthContext context{m_network, m_clock, browser, callbacks, [this] { return m_issuer; }};
        // The ready-made app supplies the rest of the settings; only the client ID and the two
        // endpoints are replaced.
        OAuthApp app = OAuthApps::microsoft().withClientID(QStringLiteral("peer-client"));
        app.authorize = m_issuer.resolved(QUrl(QStringLiteral("/authorize")));
        app.token = m_issuer.resolved(QUrl(QStringLiteral("/token")));

        // The server keeps the challenge and gives tokens for the code only with
        // a verifier that hashes to it.
        const Credential credential = TestSupport::waitFor(app.signIn(context));
        const QUrlQuery authorize(browser.opened.first());
        QCOMPARE(authorize.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        // A SHA-256 hash has 32 bytes, or 256 bits; at 6 bits a character, base64url without
        // padding takes 43.
        QCOMPARE(authorize.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
        QVERIFY(!credential.accessToken.isEmpty());
        QVERIFY(credential.refreshToken && !credential.refreshToken->isEmpty());
        QCOMPARE(credential.clientID, QStringLiteral("peer-client"));
        QVERIFY(credential.expiresAt);

        const Credential renewed = TestSupport::waitFor(app.refresh(context, credential));
        QVERIFY(!renewed.accessToken.isEmpty());
        // A new token shows that the server was asked, and that the old credential wasn't simply
        // returned.
        QVERIFY(renewed.accessToken != credential.accessToken);
        QVERIFY(renewed.refreshToken);

        Credential revoked = renewed;
        // Only the refresh token is swapped for one the server turns down; the rest of the
        // credential stays good.
        revoked.refreshToken = QStringLiteral("revoked-by-peer");
        try {
            TestSupport::waitFor(app.refresh(context, revoked));
            QFAIL("the refused refresh was taken");
        } catch (const MCPError &error) {
            // A refused refresh is reported as MCPError with Unauthorized, not as the OAuthError
            // that a refused code exchange throws.
            QCOMPARE(error.kind(), MCPError::Kind::Unauthorized);
        }
    }

    // A code exchanged with a verifier other than the one its challenge was made
    // from is refused by the server, and the sign-in fails with the server's words.
    void aVerifierThatDoesNotMatchIsRefused()
    {
        SignInCallbacks callbacks;
        FollowingBrowser browser(callbacks);
        const OAuthContext context{m_network, m_clock, browser, callbacks, [this] { return m_issuer; }};
        OAuthApp app = OAuthApps::microsoft().withClientID(QStringLiteral("peer-client"));
        app.authorize = m_issuer.resolved(QUrl(QStringLiteral("/authorize")));
        app.token = m_issuer.resolved(QUrl(QStringLiteral("/token")));

        const QString state = PKCE::verifier();
        const QString challenged = PKCE::verifier();
        const QString other = PKCE::verifier();
        // With equal verifiers the exchange below would rightly succeed and the test would prove
        // nothing.
        QVERIFY(other != challenged);
        // The redirect URI is a parameter because it holds the receiver's port, which isn't known
        // until the receiver is open.
        std::function<QUrl(const QString &)> makeAuthorizeURL = [&](const QString &redirectURI) {
            return app.authorizeURL(redirectURI, state, challenged);
        };
        // Covers the browser half only. signIn() would use one verifier throughout, so the
        // exchange is called separately with another.
        const OAuthApp::Opened opened = TestSupport::waitFor(app.openSignIn(context, state, makeAuthorizeURL));
        QVERIFY(QUrlQuery(opened.redirected).hasQueryItem(QStringLiteral("code")));
        try {
            TestSupport::waitFor(app.exchangeCode(context, opened.redirected, opened.redirectURI, state, other));
            QFAIL("a code was exchanged with a verifier that doesn't match its challenge");
        } catch (const OAuthError &error) {
            QCOMPARE(error.kind(), OAuthError::Kind::Refused);
            // The server's error code and description, joined by a colon, reach the user
            // unchanged.
            QCOMPARE(error.message(),
                     QStringLiteral("invalid_request: code_verifier provided does not match code_challenge"));
        }
        // The code was spent by the refused exchange: the right verifier can't take it now.
        try {
            TestSupport::waitFor(app.exchangeCode(context, opened.redirected, opened.redirectURI, state, challenged));
            QFAIL("a refused code was exchanged after all");
        } catch (const OAuthError &error) {
            QCOMPARE(error.kind(), OAuthError::Kind::Refused);
        }
    }

private:
    // One server process and one address serve both tests.
    QProcess m_peer;
    QUrl m_issuer;
    QNetworkAccessManager m_network;
    // Nothing here advances this clock, so a limit measured on it can't run out while the real
    // server takes its time.
    ManualClock m_clock;
};

QTEST_GUILESS_MAIN(TestOAuthPeer)
#include "tst_oauth_peer.moc"
