// GitHub's device flow against a fake GitHub, on a manual clock.
#include "connectors/OAuthError.h"
#include "connectors/Credential.h"
#include "connectors/oauth/GitHubDeviceFlow.h"
#include "tools/MCPError.h"

#include "support/FakeHttpServer.h"
#include "support/FakeOAuthProvider.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

// Runs a device sign-in against a local fake HTTP server, with time that moves only when a test
// advances it. A test sets or queues the fake's answers, calls start() or polls a ready-made code,
// then checks the result and the requests the server saw. Poll times are read off the manual
// clock, so the waits between polls compare exactly and take no real time. init() builds a new
// clock, server, fake and flow before each test, which keeps queued answers and uptime from
// leaking into the next one. The poll() helper is the motor: it starts the coroutine and steps the
// clock whenever a timer is active.
class TestOAuthGitHub : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The order matters: the fake is built on a listening server, and the flow takes the clock
        // and the fake's URLs.
        m_clock = std::make_unique<ManualClock>();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listen());
        m_github = std::make_unique<FakeGitHub>(*m_server, "/web", "/api");
        m_flow = std::make_unique<GitHubDeviceFlow>(
            m_network, *m_clock,
            GitHubDeviceFlow::Endpoints{m_github->deviceCodeURL(), m_github->tokenURL(), m_github->userURL()},
            QStringLiteral("Iv1.0123456789abcdef"));
        // The list outlives a single test, unlike the clock, so it is emptied here to match an
        // uptime that starts again.
        m_pollTimes.clear();
        connect(m_server.get(), &FakeHttpServer::requestReceived, this, [this](const HttpRequest &request) {
            // Device code and user requests reach the same server; only token requests count as
            // polls.
            if (request.path.endsWith(QLatin1String("/access_token")))
                m_pollTimes.append(m_clock->uptime());
        });
    }
    void cleanup()
    {
        // Reverse of init(): the flow and the fake go before the server and clock they were built
        // on.
        m_flow.reset();
        m_github.reset();
        m_server.reset();
        m_clock.reset();
    }

    void startReadsTheCode_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<double>("interval");
        QTest::addColumn<double>("lifetime");
        QTest::addRow("as sent") << QJsonObject{{"interval", 7}, {"expires_in", 600}} << 7.0 << 600.0;
        // Nulls in both fields give the defaults, 5 seconds between polls and 900 seconds of life.
        QTest::addRow("defaults") << QJsonObject{{"interval", QJsonValue()}, {"expires_in", QJsonValue()}} << 5.0 << 900.0;
        // A number sent as text isn't converted: "10" gives the default 5, not 10.
        QTest::addRow("interval as text") << QJsonObject{{"interval", "10"}} << 5.0 << 900.0;
        // The interval is held between 1 and 60 seconds: 0 is raised to 1 here, and 1e12 is cut to
        // 60 in the next row.
        QTest::addRow("interval 0") << QJsonObject{{"interval", 0}} << 1.0 << 900.0;
        QTest::addRow("interval huge") << QJsonObject{{"interval", 1e12}} << 60.0 << 900.0;
    }
    // A lifetime no date can hold ends at the last or first date a credential keeps.
    void startBoundsTheLifetime_data()
    {
        QTest::addColumn<double>("lifetime");
        QTest::addColumn<double>("expiresMs");
        // 1e300 seconds fits a double but no 64-bit count of milliseconds, so the bound has to be
        // applied before the conversion to a date.
        QTest::addRow("beyond any date") << 1e300 << Credential::latestExpiryMs;
        QTest::addRow("before any date") << -1e300 << Credential::earliestExpiryMs;
    }
    void startBoundsTheLifetime()
    {
        QFETCH(double, lifetime);
        QFETCH(double, expiresMs);
        m_github->deviceAnswer = QJsonObject{{"expires_in", lifetime}};
        const GitHubDeviceFlow::Code code = TestSupport::waitFor(m_flow->start());
        QCOMPARE(code.expires, QDateTime::fromMSecsSinceEpoch(qint64(expiresMs), Qt::UTC));
    }

    void startReadsTheCode()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(double, interval);
        QFETCH(double, lifetime);
        m_github->deviceAnswer = extra;
        const GitHubDeviceFlow::Code code = TestSupport::waitFor(m_flow->start());
        QVERIFY(code.device.startsWith(QLatin1String("device-")));
        QCOMPARE(code.user, QStringLiteral("WDJB-MJHT"));
        QCOMPARE(code.verification, m_server->url("/web/login/device"));
        QCOMPARE(code.interval, interval);
        // The lifetime counts from the manual clock's now(), which stands still during the
        // request, so the dates match to the millisecond.
        QCOMPARE(code.expires, at(m_clock->now() + lifetime));
        // The whole body is compared, so the field order and the percent-encoding are pinned too:
        // the space in the scope is %20 and the colon is %3A.
        QCOMPARE(m_server->requests("/web/login/device/code").last().body,
                 QByteArray("client_id=Iv1.0123456789abcdef&scope=repo%20read%3Aorg"));
    }

    void startRefusesAnAnswerWithoutACode_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("text");
        QTest::addRow("only an error") << QJsonObject{{"device_code", QJsonValue()}, {"error", "unauthorized_client"}}
                                       << "unauthorized_client";
        // When both are present, the description is shown in place of the bare error code "x".
        QTest::addRow("with a description")
            << QJsonObject{{"user_code", QJsonValue()}, {"error", "x"}, {"error_description", "Device flow is off"}}
            << "Device flow is off";
        // With no error field to quote, a field of the wrong type ends in the fixed text.
        QTest::addRow("nothing") << QJsonObject{{"verification_uri", 5}} << "GitHub sent no code";
        // The fake's own page passes in startReadsTheCode; plain http to another host is treated
        // as if no code had come.
        QTest::addRow("plain http elsewhere")
            << QJsonObject{{"verification_uri", "http://example.com/device"}} << "GitHub sent no code";
        QTest::addRow("not a web page") << QJsonObject{{"verification_uri", "file:///etc/passwd"}} << "GitHub sent no code";
    }
    void startRefusesAnAnswerWithoutACode()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QString, text);
        m_github->deviceAnswer = extra;
        try {
            TestSupport::waitFor(m_flow->start());
            // Without this, a start() that accepts the answer would leave the test green, as the
            // checks sit in the catch block.
            QFAIL("no error");
        } catch (const OAuthError &error) {
            QCOMPARE(error.kind(), OAuthError::Kind::Refused);
            QCOMPARE(error.message(), text);
        }
    }

    void slowDownsLengthenTheWait()
    {
        const auto slowDown = HttpResponse::json(200, {{"error", "slow_down"}});
        m_github->queueTokenAnswer(slowDown);
        m_github->queueTokenAnswer(slowDown);
        const Outcome outcome = poll(code(5));
        QVERIFY(outcome.credential);
        // The first poll comes after 5 seconds. Each slow_down adds 5 to the wait, so the next
        // ones come at 5 + 10 = 15 and 15 + 15 = 30, where the queue is empty and the fake grants
        // a token.
        QCOMPARE(m_pollTimes, (QList<double>{5, 15, 30}));
        QCOMPARE(outcome.credential->account, QStringLiteral("octodev"));
        QVERIFY(outcome.credential->accessToken.startsWith(QLatin1String("gho_")));
        // The token answer carries none of these, and they must stay unset rather than become
        // empty values.
        QVERIFY(!outcome.credential->refreshToken && !outcome.credential->expiresAt && !outcome.credential->scopes &&
                !outcome.credential->clientID);
        QCOMPARE(
            m_server->requests("/web/login/oauth/access_token").first().body,
            QByteArray("client_id=Iv1.0123456789abcdef&device_code=device-9&grant_type=urn%3Aietf%3Aparams%3Aoauth%3A"
                       "grant-type%3Adevice_code"));
        // The account name comes from a second request, made with the token just received.
        const HttpRequest user = m_server->requests("/api/user").last();
        QCOMPARE(user.header("accept"), QByteArray("application/vnd.github+json"));
        QVERIFY(user.header("authorization").startsWith("Bearer gho_"));
    }

    void aSlowDownWithAnIntervalSetsIt_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<double>("second");
        // The second column is the time of the second poll, the first being at 5: 5 + 10 = 15. An
        // interval in the answer replaces the usual 5 seconds of lengthening.
        QTest::addRow("longer") << 10 << 15.0;
        // Asked for 2, the flow keeps its wait of 5, so the second poll is at 5 + 5 = 10.
        QTest::addRow("never shorter") << 2 << 10.0;
        // The wait is capped at 60, which puts the second poll at 5 + 60 = 65.
        QTest::addRow("clamped") << 100000 << 65.0;
    }
    void aSlowDownWithAnIntervalSetsIt()
    {
        QFETCH(int, asked);
        QFETCH(double, second);
        m_github->queueTokenAnswer(HttpResponse::json(200, {{"error", "slow_down"}, {"interval", asked}}));
        QVERIFY(poll(code(5)).credential);
        QCOMPARE(m_pollTimes.mid(0, 2), (QList<double>{5, second}));
    }

    void anExpiredCodeSendsNothing()
    {
        GitHubDeviceFlow::Code expired = code(5);
        // An expiry equal to now already counts as expired, and it is noticed before the first
        // poll.
        expired.expires = at(m_clock->now());
        QCOMPARE(poll(expired).error, QStringLiteral("expired"));
        QVERIFY(m_pollTimes.isEmpty());
    }

    void theCodeRunsOutWhilePending()
    {
        GitHubDeviceFlow::Code shortLived = code(5);
        // Expiry is checked before a sleep, not after it. At 10 the code still has 2 seconds, so
        // the flow sleeps and polls once more at 15, and only then finds it expired.
        shortLived.expires = at(m_clock->now() + 12);
        // Five answers are more than the three polls use up; with too few, the fake would grant a
        // token and hide the expiry.
        for (int i = 0; i < 5; ++i)
            m_github->queueTokenAnswer(HttpResponse::json(400, {{"error", "authorization_pending"}}));
        QCOMPARE(poll(shortLived).error, QStringLiteral("expired"));
        QCOMPARE(m_pollTimes, (QList<double>{5, 10, 15}));
    }

    void serverTroubleIsRetriedOtherAnswersEndIt_data()
    {
        // An empty error column marks a row where the flow must ask again and succeed.
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("error");
        QTest::addRow("502 retried") << HttpResponse::text(502, "<html>Bad gateway</html>", "text/html") << "";
        // A lambda, because closeAtOnce is set on a response that already exists.
        QTest::addRow("lost connection retried") << [] {
            HttpResponse dropped;
            dropped.closeAtOnce = true;
            return dropped;
        }() << "";
        // This one arrives as an MCPError, which the poll() helper turns into "http" and the
        // status. A 400 with a JSON error, as in the pending tests, is read as an ordinary answer
        // instead.
        QTest::addRow("404 html thrown") << HttpResponse::text(404, "<html>Not Found</html>", "text/html") << "http 404";
        QTest::addRow("access_denied") << HttpResponse::json(200, {{"error", "access_denied"}}) << "canceled";
        QTest::addRow("expired_token") << HttpResponse::json(200, {{"error", "expired_token"}}) << "expired";
        QTest::addRow("other error") << HttpResponse::json(200, {{"error", "unsupported_grant_type"}})
                                     << "unsupported_grant_type";
        // Neither a token nor an error: the flow ends with its own text instead of polling on.
        QTest::addRow("nothing") << HttpResponse::json(200, {}) << "GitHub refused the sign-in";
    }
    void serverTroubleIsRetriedOtherAnswersEndIt()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, error);
        // Queued once, so a flow that retries gets the fake's normal token answer next.
        m_github->queueTokenAnswer(answer);
        const Outcome outcome = poll(code(5));
        QCOMPARE(outcome.error, error);
        if (error.isEmpty()) {
            // Asked again (Qt itself resends once on a dropped connection, at once).
            QVERIFY(outcome.credential);
            QVERIFY(m_pollTimes.size() >= 2);
        } else {
            QCOMPARE(m_pollTimes.size(), 1);
        }
    }

    void aZeroIntervalMakesNoBusyLoop()
    {
        for (int i = 0; i < 3; ++i)
            m_github->queueTokenAnswer(HttpResponse::json(400, {{"error", "authorization_pending"}}));
        // code() bypasses start() and its lower bound, so poll() has to raise the 0 to 1 second
        // itself.
        QVERIFY(poll(code(0)).credential);
        QCOMPARE(m_pollTimes.mid(0, 3), (QList<double>{1, 2, 3}));
    }

    void aRefusedUserLookupLeavesNoAccount()
    {
        // The token is already granted by then, so a failed lookup costs only the account name,
        // not the sign-in.
        m_github->userStatus = 401;
        const Outcome outcome = poll(code(5));
        QVERIFY(outcome.credential);
        QVERIFY(!outcome.credential->account);
    }

    void cancelEndsTheFlowAtTheNextSleep()
    {
        auto canceled = std::make_shared<SignInCancel>();
        m_github->queueTokenAnswer(HttpResponse::json(400, {{"error", "authorization_pending"}}));
        // The callback runs before each one-second step and cancels once the first poll has been
        // recorded. The pending answer keeps the flow from finishing with a token before that.
        const Outcome outcome = poll(code(5), canceled, [&] {
            if (m_pollTimes.size() == 1)
                canceled->cancel();
        });
        QCOMPARE(outcome.error, QStringLiteral("canceled"));
        QCOMPARE(m_pollTimes.size(), 1);
    }

    // Cancel doesn't wait for the sleep or the request under way to end: the
    // card would show the code for up to a minute more.
    void cancelEndsTheWaitAtOnce_data()
    {
        QTest::addColumn<bool>("inRequest");
        QTest::addRow("in the sleep") << false;
        QTest::addRow("in a request") << true;
    }
    void cancelEndsTheWaitAtOnce()
    {
        QFETCH(bool, inRequest);
        auto cancel = std::make_shared<SignInCancel>();
        // A held answer keeps the request open, so only the cancel can end it.
        if (inRequest)
            m_github->queueTokenAnswer(HttpResponse::held());
        Outcome outcome;
        bool done = false;
        // Named: the coroutine reads its captures from the closure, which must outlive it.
        const auto taskBody = [&]() -> QCoro::Task<> {
            try {
                outcome.credential = co_await m_flow->poll(code(60), cancel);
            } catch (const OAuthError &error) {
                outcome.error = error.kind() == OAuthError::Kind::Canceled ? QStringLiteral("canceled") : error.message();
            }
            done = true;
        };
        auto task = taskBody();
        // Cancelling or advancing before the flow has set its timer would test something other
        // than a running sleep.
        QVERIFY(TestSupport::waitUntil([&] { return m_clock->activeTimers() > 0; }));
        if (inRequest) {
            // Exactly the interval of 60: the sleep ends and the token request goes out, to be
            // held by the server.
            m_clock->advance(60);
            QVERIFY(TestSupport::waitUntil([&] { return m_server->heldOpen() == 1; }));
        }
        const double canceledAt = m_clock->uptime();
        cancel->cancel();
        QVERIFY(TestSupport::waitUntil([&] { return done; }));
        QCOMPARE(outcome.error, QStringLiteral("canceled"));
        // The clock hasn't moved since the cancel, so the flow can't have ended by its sleep
        // running out.
        QCOMPARE(m_clock->uptime(), canceledAt);
        QCOMPARE(m_pollTimes.size(), inRequest ? 1 : 0);
        QCOMPARE(m_clock->activeTimers(), 0);
        // The client must also drop the held connection; the server learns of that only through
        // the event loop, hence the wait.
        QVERIFY(TestSupport::waitUntil([&] { return m_server->heldOpen() == 0; }));
    }

private:
    // A finished poll sets one of the two: the credential on success, the error text otherwise.
    struct Outcome
    {
        std::optional<Credential> credential;
        QString error;
    };

    // Seconds to whole milliseconds in UTC, for example 12.5 to 12500; a finer fraction is cut
    // off.
    static QDateTime at(double seconds) { return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), Qt::UTC); }

    // A code as start() might return it, but with a fixed device code and a chosen interval, good
    // for 900 seconds from the clock's now().
    GitHubDeviceFlow::Code code(double interval)
    {
        return GitHubDeviceFlow::Code{QStringLiteral("device-9"), QStringLiteral("WDJB-MJHT"),
                                      m_server->url("/web/login/device"), interval, at(m_clock->now() + 900)};
    }

    // Runs the poll to its end, moving the clock on a second at a time whenever the
    // flow sleeps.
    Outcome poll(const GitHubDeviceFlow::Code &code, std::shared_ptr<SignInCancel> canceled = {},
                 const std::function<void()> &eachStep = {})
    {
        Outcome outcome;
        bool done = false;
        // Named: the coroutine reads its captures from the closure, which must outlive it.
        const auto taskBody = [&]() -> QCoro::Task<> {
            try {
                outcome.credential = co_await m_flow->poll(code, canceled);
            } catch (const OAuthError &error) {
                // Expired and canceled become fixed words so that tests compare the kind of error;
                // other kinds keep their message.
                outcome.error = error.kind() == OAuthError::Kind::Expired    ? QStringLiteral("expired")
                                : error.kind() == OAuthError::Kind::Canceled ? QStringLiteral("canceled")
                                                                             : error.message();
            } catch (const MCPError &error) {
                outcome.error = QStringLiteral("http %1").arg(error.code());
            }
            done = true;
        };
        auto task = taskBody();
        // At most 400 steps of one second, fewer than the 900 a code() lasts, so a flow that never
        // ends can't reach the expiry by itself or hang the test.
        for (int step = 0; step < 400 && !done; ++step) {
            // Advancing is useful only once the flow has a timer to fire; until then the event
            // loop runs so that requests can finish.
            if (!TestSupport::waitUntil([&] { return done || m_clock->activeTimers() > 0; }))
                break;
            if (eachStep)
                eachStep();
            // The callback may just have ended the flow, and the clock should then stay where it
            // is.
            if (!done)
                m_clock->advance(1);
        }
        // The last step may have left a request on its way, so the flow gets a final chance to end
        // before the outcome is read.
        TestSupport::waitUntil([&] { return done; });
        return outcome;
    }

    // Shared by all tests and declared first, so it is destroyed after the flow that uses it.
    QNetworkAccessManager m_network;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<FakeGitHub> m_github;
    std::unique_ptr<GitHubDeviceFlow> m_flow;
    QList<double> m_pollTimes;
};

QTEST_GUILESS_MAIN(TestOAuthGitHub)
#include "tst_oauth_github.moc"
