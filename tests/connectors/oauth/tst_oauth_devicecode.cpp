// GitHub's sign-in as the connector store runs it: the code handed to the card,
// the page opened in the browser, the poll, and a cancel. GitHub is a fake on
// 127.0.0.1 under the development providers' origin, on a manual clock.
#include "connectors/OAuthError.h"
#include "connectors/ProviderHosts.h"
#include "connectors/oauth/BrowserOpener.h"
#include "connectors/oauth/OAuthSignInFlows.h"
#include "connectors/oauth/SignInCallbacks.h"

#include "support/FakeHttpServer.h"
#include "support/FakeOAuthProvider.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

namespace {

// Writes down what it was asked to open, in the same list as the rest of a run.
class RecordingBrowser final : public BrowserOpener
{
public:
    explicit RecordingBrowser(QStringList &events) : m_events(events) {}
    bool opens = true;
    void open(const QUrl &url, NotOpened notOpened) override
    {
        m_events.append(QStringLiteral("opened ") + url.toString());
        if (!opens && notOpened)
            notOpened();
    }

private:
    QStringList &m_events;
};

} // namespace

class TestOAuthDeviceCode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        // Before anything reads the providers' hosts, which are read once.
        ProviderHosts::honourDevelopmentSetting();
        qputenv("KESTRO_DEV_PROVIDERS", m_server.url(QString()).toString().toUtf8());
        connect(&m_server, &FakeHttpServer::requestReceived, this, [this](const HttpRequest &request) {
            if (request.path.endsWith(QLatin1String("/access_token")))
                m_events.append(QStringLiteral("poll at %1").arg(m_clock->uptime()));
        });
    }
    void cleanupTestCase() { m_github.reset(); }
    void init()
    {
        m_events.clear();
        m_clock = std::make_unique<ManualClock>();
        m_github->deviceAnswer = {};
        m_browser = std::make_unique<RecordingBrowser>(m_events);
        m_flows = std::make_unique<OAuthSignInFlows>(m_network, *m_clock, *m_browser, m_callbacks,
                                                     [this] { return m_server.url("/"); });
    }
    void cleanup()
    {
        m_flows.reset();
        m_browser.reset();
        m_clock.reset();
    }

    void showsTheCodeOpensThePageAndPolls_data()
    {
        QTest::addColumn<bool>("browserOpens");
        QTest::addRow("the browser opens") << true;
        // The card shows the page too, so the presenter can still go there.
        QTest::addRow("the browser doesn't open") << false;
    }
    void showsTheCodeOpensThePageAndPolls()
    {
        QFETCH(bool, browserOpens);
        m_browser->opens = browserOpens;
        LogCapture log;
        const Outcome outcome = signIn();

        QVERIFY2(outcome.credential, qPrintable(outcome.error));
        QCOMPARE(outcome.credential->account, QStringLiteral("octodev"));
        QVERIFY(!outcome.credential->accessToken.isEmpty());
        QVERIFY(!outcome.credential->refreshToken && !outcome.credential->expiresAt);
        const QString page = m_server.url("/github-web/login/device").toString();
        // The code reaches the card before the browser opens, and both before the
        // first poll, which waits a whole interval; the fake approves the second.
        QCOMPARE(m_events, (QStringList{QStringLiteral("shown WDJB-MJHT at ") + page, QStringLiteral("opened ") + page,
                                        QStringLiteral("poll at 5"), QStringLiteral("poll at 10")}));
        for (const LogCapture::Line &line : log.lines()) {
            QVERIFY2(!line.message.contains(outcome.credential->accessToken), "the token reached a log line");
            QVERIFY2(!line.message.contains(QLatin1String("device-")), "the device code reached a log line");
        }
    }

    void cancelWhilePollingEndsTheFlow()
    {
        auto canceled = std::make_shared<SignInCancel>();
        m_github->queueTokenAnswer(HttpResponse::json(400, {{"error", "authorization_pending"}}));
        const Outcome outcome = signIn(canceled, [&] {
            if (m_events.count(QStringLiteral("poll at 5")) == 1)
                canceled->cancel();
        });
        QCOMPARE(outcome.error, QStringLiteral("canceled"));
        QCOMPARE(m_events.filter(QStringLiteral("poll at ")), QStringList{QStringLiteral("poll at 5")});
        QCOMPARE(m_events.first(),
                 QStringLiteral("shown WDJB-MJHT at ") + m_server.url("/github-web/login/device").toString());
    }

    void canceledBeforeTheCodeCameShowsNothing()
    {
        auto canceled = std::make_shared<SignInCancel>();
        canceled->cancel();
        const Outcome outcome = signIn(canceled);
        QCOMPARE(outcome.error, QStringLiteral("canceled"));
        QVERIFY(m_events.isEmpty());
    }

    void noCodeShowsNothing_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("error");
        QTest::addRow("an error instead")
            << QJsonObject{{"device_code", QJsonValue()}, {"error", "unauthorized_client"}} << "unauthorized_client";
        QTest::addRow("a page over http elsewhere")
            << QJsonObject{{"verification_uri", "http://github.example/login/device"}} << "GitHub sent no code";
    }
    void noCodeShowsNothing()
    {
        QFETCH(QJsonObject, answer);
        m_github->deviceAnswer = answer;
        QTEST(signIn().error, "error");
        QVERIFY(m_events.isEmpty());
    }

private:
    struct Outcome
    {
        std::optional<Credential> credential;
        QString error;
    };

    // Runs the sign-in to its end, moving the clock on a second at a time
    // whenever the flow sleeps.
    Outcome signIn(std::shared_ptr<SignInCancel> canceled = std::make_shared<SignInCancel>(),
                   const std::function<void()> &eachStep = {})
    {
        Outcome outcome;
        bool done = false;
        const SignInFlows::ShowCode showCode = [this](const QString &user, const QUrl &page) {
            m_events.append(QStringLiteral("shown ") + user + QStringLiteral(" at ") + page.toString());
        };
        // Named: the coroutine reads its captures from the closure, which must outlive it.
        const auto taskBody = [&]() -> QCoro::Task<> {
            try {
                outcome.credential = co_await m_flows->signInWithDeviceCode(showCode, canceled);
            } catch (const OAuthError &error) {
                outcome.error = error.kind() == OAuthError::Kind::Canceled ? QStringLiteral("canceled") : error.message();
            } catch (const std::exception &error) {
                outcome.error = QString::fromUtf8(error.what());
            }
            done = true;
        };
        auto task = taskBody();
        for (int step = 0; step < 100 && !done; ++step) {
            if (!TestSupport::waitUntil([&] { return done || m_clock->activeTimers() > 0; }))
                break;
            if (eachStep)
                eachStep();
            if (!done)
                m_clock->advance(1);
        }
        TestSupport::waitUntil([&] { return done; });
        return outcome;
    }

    FakeHttpServer m_server;
    QNetworkAccessManager m_network;
    SignInCallbacks m_callbacks;
    QStringList m_events;
    std::unique_ptr<ManualClock> m_clock;
    // Its routes stay on the server for the whole run, so there is one.
    std::unique_ptr<FakeGitHub> m_github = std::make_unique<FakeGitHub>(m_server, "/github-web", "/github-api");
    std::unique_ptr<RecordingBrowser> m_browser;
    std::unique_ptr<OAuthSignInFlows> m_flows;
};

QTEST_GUILESS_MAIN(TestOAuthDeviceCode)
#include "tst_oauth_devicecode.moc"
