// The loopback receiver of a sign-in redirect, with a raw socket in the browser's place.
#include "connectors/OAuthError.h"
#include "connectors/oauth/LoopbackRedirect.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// Checks the small local HTTP listener that catches the browser's redirect at the end of a
// sign-in. Each test opens a receiver on its own port, sends raw bytes with send(), and compares
// both what the browser gets back and what callback() hands over. Only a GET for the root path
// that carries this state ends the wait; other requests are answered and the receiver goes on
// listening. Requests are served from open() on, so a redirect may come before callback() is
// called. The time limit runs on a manual clock.
const QString state = QStringLiteral("Zm9vYmFy-state_value");

struct Browser
{
    // The answer is complete only once closed is set, as the receiver ends each connection itself.
    QTcpSocket socket;
    QByteArray answer;
    bool closed = false;
};

// Sends the bytes on a new connection and collects whatever comes back until the
// receiver closes it.
std::unique_ptr<Browser> send(quint16 port, const QByteArray &bytes)
{
    auto browser = std::make_unique<Browser>();
    // The handlers keep this plain pointer; it stays valid when the unique_ptr is returned,
    // because the object on the heap doesn't move.
    Browser *raw = browser.get();
    // An answer may arrive in several pieces, so each is appended.
    QObject::connect(&raw->socket, &QTcpSocket::readyRead, [raw] { raw->answer += raw->socket.readAll(); });
    QObject::connect(&raw->socket, &QTcpSocket::disconnected, [raw] { raw->closed = true; });
    raw->socket.connectToHost(QHostAddress::LocalHost, port);
    // The connection isn't up yet; Qt buffers the bytes and sends them once it is.
    raw->socket.write(bytes);
    return browser;
}

QByteArray get(const QString &target)
{
    // The target goes in as it is, without escaping, and the empty line at the end completes the
    // head.
    return "GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

QByteArray bodyOf(const QByteArray &answer)
{
    // Skips the four bytes of the empty line. Without one, indexOf gives -1 and the result starts
    // at byte 3, so this makes sense only for a full answer.
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

} // namespace

class TestOAuthLoopback : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_clock = std::make_unique<ManualClock>();
        m_receiver = std::make_unique<LoopbackRedirect>(*m_clock, state);
        const QString uri = m_receiver->open();
        // The port is known only after open(), and the URI must match this form exactly, closing
        // slash included.
        QCOMPARE(uri, QStringLiteral("http://127.0.0.1:%1/").arg(m_receiver->port()));
        QVERIFY(m_receiver->port() != 0);
    }
    void cleanup()
    {
        // The receiver was given the clock, so it goes first.
        m_receiver.reset();
        m_clock.reset();
    }

    void theRedirectGetsThePageAndIsHandedBack()
    {
        auto browser = send(m_receiver->port(), get("/?code=abc&state=" + state));
        QVERIFY(TestSupport::waitUntil([&] { return browser->closed; }));
        QVERIFY(browser->answer.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(browser->answer.contains("\r\nContent-Type: text/html; charset=utf-8\r\n"));
        // The length of the page in bytes, checked again on the body below; a change to the page's
        // text changes both.
        QVERIFY(browser->answer.contains("\r\nContent-Length: 275\r\n"));
        QVERIFY(browser->answer.contains("\r\nCache-Control: no-store\r\n"));
        QVERIFY(browser->answer.contains("\r\nConnection: close\r\n"));
        QCOMPARE(bodyOf(browser->answer).size(), 275);
        QVERIFY(bodyOf(browser->answer).contains("<h1>You're signed in</h1>"));
        // It came before callback() was called, and is handed over at once.
        const QUrl url = TestSupport::waitFor(m_receiver->callback());
        QCOMPARE(url.toString(),
                 QStringLiteral("http://127.0.0.1:%1/?code=abc&state=%2").arg(m_receiver->port()).arg(state));
        // One accepted redirect is enough, and the port is closed after it.
        QVERIFY(!m_receiver->isListening());
    }

    void strayRequestsGetA404AndTheWaitGoesOn_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addRow("favicon") << get("/favicon.ico");
        QTest::addRow("no query") << get("/");
        QTest::addRow("empty query") << get("/?");
        // Code and state are both right here; the method alone makes it stray.
        QTest::addRow("POST") << QByteArray("POST /?code=abc&state=" + state.toUtf8() + " HTTP/1.1\r\n\r\n");
        // A code without the matching state must not end the wait, or any page could feed the
        // receiver a code.
        QTest::addRow("wrong state") << get("/?code=abc&state=other");
        QTest::addRow("no state") << get("/?code=abc");
        QTest::addRow("other path") << get("/cb?code=abc&state=" + state);
    }
    void strayRequestsGetA404AndTheWaitGoesOn()
    {
        QFETCH(QByteArray, request);
        auto stray = send(m_receiver->port(), request);
        QVERIFY(TestSupport::waitUntil([&] { return stray->closed; }));
        QVERIFY(stray->answer.startsWith("HTTP/1.1 404 Not Found\r\n"));
        QVERIFY(stray->answer.contains("\r\nContent-Length: 9\r\n"));
        QCOMPARE(bodyOf(stray->answer), QByteArray("Not found"));
        // A stray request must not use up the receiver: the real redirect that follows still gets
        // through.
        QVERIFY(m_receiver->isListening());

        // Several spaces between method and target still find the target.
        auto browser = send(m_receiver->port(), "GET   /?state=" + state.toUtf8() + "&code=x HTTP/1.1\r\n\r\n");
        const QUrl url = TestSupport::waitFor(m_receiver->callback());
        // The state comes before the code this time; the order is free, and the query is handed
        // back as sent.
        QCOMPARE(url.query(), QStringLiteral("state=%1&code=x").arg(state));
    }

    void anErrorRedirectIsHandedBackToo()
    {
        // A refusal with the right state ends the wait like a success does; reading the error is
        // left to the caller.
        auto browser = send(m_receiver->port(), get("/?error=access_denied&state=" + state));
        const QUrl url = TestSupport::waitFor(m_receiver->callback());
        QVERIFY(url.query().startsWith(QLatin1String("error=access_denied")));
    }

    void anOverlongHeadIsClosedUnanswered()
    {
        // One byte more than 16 KiB after the 6 bytes of "GET /?", and no line end, so the head
        // can never be completed.
        auto browser = send(m_receiver->port(), "GET /?" + QByteArray(16385, 'a'));
        QVERIFY(TestSupport::waitUntil([&] { return browser->closed; }));
        QVERIFY(browser->answer.isEmpty());
        QVERIFY(m_receiver->isListening());
    }

    void aSecondSuccessIsAnsweredButDropped()
    {
        // Both connections are accepted before either head is complete.
        auto first = send(m_receiver->port(), "GET /?code=one&state=" + state.toUtf8());
        auto second = send(m_receiver->port(), "GET /?code=two&state=" + state.toUtf8());
        QVERIFY(TestSupport::waitUntil([&] {
            return first->socket.state() == QAbstractSocket::ConnectedState &&
                   second->socket.state() == QAbstractSocket::ConnectedState;
        }));
        // A socket counts as connected before the receiver has accepted it, so the event loop gets
        // 50 ms to take in both.
        QTest::qWait(50);
        first->socket.write(" HTTP/1.1\r\n\r\n");
        QVERIFY(TestSupport::waitUntil([&] { return first->closed; }));
        second->socket.write(" HTTP/1.1\r\n\r\n");
        QVERIFY(TestSupport::waitUntil([&] { return second->closed; }));
        // The second browser still sees the success page, though its code is not the one handed
        // over.
        QVERIFY(second->answer.startsWith("HTTP/1.1 200 OK\r\n"));
        const QUrl url = TestSupport::waitFor(m_receiver->callback());
        QVERIFY(url.query().contains(QLatin1String("code=one")));
    }

    void theWaitEndsAfterFiveMinutes()
    {
        bool failed = false;
        QString text;
        // Named: the coroutine reads its captures from the closure, which must outlive it.
        const auto waitingBody = [&]() -> QCoro::Task<> {
            try {
                // The wait is left running in the coroutine while the test moves the clock.
                co_await m_receiver->callback();
            } catch (const OAuthError &error) {
                failed = true;
                text = error.message();
            }
        };
        auto waiting = waitingBody();
        // 299 seconds are one short of the limit of 5 * 60 = 300; the single second below reaches
        // it.
        m_clock->advance(299);
        // Gives a timer that fired too early the chance to show up before the check.
        QCoreApplication::processEvents();
        QVERIFY(!failed);
        m_clock->advance(1);
        QVERIFY(TestSupport::waitUntil([&] { return failed; }));
        QCOMPARE(text, QStringLiteral("the sign-in wasn't finished in 5 minutes; connect again"));
        QVERIFY(!m_receiver->isListening());
    }

    void cancelEndsTheWait()
    {
        // Cancelled before anyone waits: the receiver remembers it, and the later callback()
        // throws instead of waiting.
        m_receiver->cancel();
        try {
            TestSupport::waitFor(m_receiver->callback());
            QFAIL("no error");
        } catch (const OAuthError &error) {
            QCOMPARE(error.kind(), OAuthError::Kind::Canceled);
        }
        QVERIFY(!m_receiver->isListening());
    }

private:
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<LoopbackRedirect> m_receiver;
};

QTEST_GUILESS_MAIN(TestOAuthLoopback)
#include "tst_oauth_loopback.moc"
