/*
 * Drives Account end to end against an in-process HTTP server and an in-memory secret store,
 * covering redeeming an invite code, sending with the resulting token, signing out and starting up
 * again. Tests that need a backend build their own Fixture, script the server's answers, wait for
 * the coroutine and then compare three things that can differ: the account's state, the token it
 * holds and the token in the store. Building a second Account on the same Fixture plays the part
 * of an app restart. Timing cases delay a server answer or hold the store, so that two operations
 * overlap in a fixed order.
 */
#include "core/Account.h"
#include "core/AccountError.h"
#include "support/FakeHttpServer.h"
#include "core/Keychain.h"
#include "platform/keychain/MemorySecretStore.h"
#include "platform/base/Preferences.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

namespace {

// One backend, one secret store and one preference set, as a fresh app would have.
struct Fixture
{
    FakeHttpServer server;
    std::unique_ptr<Preferences> prefs;
    MemorySecretStore secrets;
    // Members are initialised in declaration order, so the secret store has to stay declared above
    // the keychain that is built on it.
    Keychain keychain{secrets};
    QNetworkAccessManager network;

    Fixture()
    {
        // The server has to be listening before its URL is taken, because that URL becomes the
        // apiBase preference the accounts work with.
        server.listen();
        prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url(QStringLiteral("/")).toString()}});
    }

    // Each call makes a new Account over the same preferences, keychain and network manager, so a
    // later one sees what an earlier one saved but none of its in-memory state.
    std::unique_ptr<Account> account() { return std::make_unique<Account>(*prefs, keychain, network); }
    // Reads through the keychain instead of asking the account, which separates a token that was
    // saved from one that is only in memory. A missing entry becomes an empty string, so a
    // comparison with an expected token fails plainly.
    QString storedToken(const Account &account) const
    {
        return TestSupport::waitFor(keychain.read(account.keychainAccount())).value_or(QString());
    }
};

// The answer of a successful redeem: status 200 and a JSON object whose "token" field becomes the
// account's token.
HttpResponse tokenAnswer(const QString &token)
{
    return HttpResponse::json(200, {{QStringLiteral("token"), token}});
}

} // namespace

// Qt Test runs the private slots as tests, except those ending in _data, which fill the rows for
// the slot of the same name without the suffix.
class TestAccount : public QObject
{
    Q_OBJECT

private slots:
    void startsFromTheKeychain()
    {
        Fixture f;
        auto first = f.account();
        QCOMPARE(first->state(), Account::State::SignedOut);
        QVERIFY(!first->token());
        const QString installID = first->installID();
        // QUuid turns text it can't parse into a null UUID, so this checks the format. The next
        // check pins upper case.
        QVERIFY(!QUuid(installID).isNull());
        QCOMPARE(installID, installID.toUpper());
        // The ID has to be in the preferences already, since that is how the second account below
        // comes to report the same one.
        QCOMPARE(f.prefs->string(QStringLiteral("installID")), std::optional<QString>(installID));

        TestSupport::waitFor(f.keychain.write(QStringLiteral("stored-token"), first->keychainAccount()));
        auto second = f.account();
        // There is no wait between construction and this check: when the store isn't held, the
        // start-up read has to be finished by the time the constructor returns.
        QCOMPARE(second->state(), Account::State::SignedIn);
        QCOMPARE(second->token(), std::optional<QString>(QStringLiteral("stored-token")));
        QCOMPARE(second->installID(), installID);
    }

    void namesTheKeychainAccount_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("account");
        QTest::addRow("https without a port") << "https://api.example.test"
                                              << "device-token@api.example.test:443";
        QTest::addRow("plain http without a port") << "http://127.0.0.1"
                                                   << "device-token@127.0.0.1:443";
        QTest::addRow("a port") << "http://127.0.0.1:8787"
                                << "device-token@127.0.0.1:8787";
        QTest::addRow("a path does not matter") << "https://api.example.test/worker/v2"
                                                << "device-token@api.example.test:443";
    }

    void namesTheKeychainAccount()
    {
        QFETCH(QString, base);
        QFETCH(QString, account);
        QCOMPARE(Account::keychainAccount(QUrl(base)), account);
    }

    // Each row pairs one server answer with the state and failure message it must lead to. The
    // message is empty only for the row that signs in.
    void redeems_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<Account::State>("state");
        QTest::addColumn<QString>("message");

        const QString unreachable = QStringLiteral("Can't reach Quillo. Check your internet connection.");
        HttpResponse dropped;
        dropped.closeAtOnce = true;
        QTest::addRow("a token") << tokenAnswer(QStringLiteral("T1")) << Account::State::SignedIn << QString();
        QTest::addRow("403 with an error")
            << HttpResponse::json(403, {{QStringLiteral("error"), QStringLiteral("That invite was used up.")}})
            << Account::State::Failed << "That invite was used up.";
        // With no error text in the body, the message falls back to a fixed sentence carrying the
        // status, here 403.
        QTest::addRow("403 with an empty body")
            << HttpResponse::text(403, {}) << Account::State::Failed << "The invite didn't work (403).";
        QTest::addRow("200 without a token")
            << HttpResponse::json(200, {}) << Account::State::Failed << "no token in the answer";
        // A 401 to a redeem gives the same text as a dropped connection, and the server's own "no"
        // isn't shown. The 403 row above, in contrast, passes the server's text on.
        QTest::addRow("401 signs nothing out")
            << HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("no")}}) << Account::State::Failed
            << unreachable;
        QTest::addRow("no answer at all") << dropped << Account::State::Failed << unreachable;
    }

    void redeems()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(Account::State, state);
        QFETCH(QString, message);
        Fixture f;
        f.server.on("POST", QStringLiteral("/v1/device"), answer);
        auto account = f.account();
        // The spy is attached after construction, so it counts only the changes caused by the
        // redeem.
        QSignalSpy changes(account.get(), &Account::stateChanged);

        // The spaces and the newline around the code must be gone by the time it is sent: "
        // CODE-1 \n" arrives as "CODE-1".
        TestSupport::waitFor(account->redeem(QStringLiteral("  CODE-1 \n")));

        QCOMPARE(account->state(), state);
        QCOMPARE(account->failureMessage(), message);
        QVERIFY(changes.size() >= 2); // redeeming, then the outcome
        // These checks run for the dropped row too, so the server must record a request even when
        // it closes without answering. If nothing was recorded, value(0) gives a default request
        // and the comparisons fail instead of reading out of range.
        const HttpRequest sent = f.server.requests().value(0);
        QCOMPARE(sent.json().value(QStringLiteral("inviteCode")).toString(), QStringLiteral("CODE-1"));
        QCOMPARE(sent.json().value(QStringLiteral("installId")).toString(), account->installID());
        // Success must leave the token both in the store and in memory. Any other outcome must
        // leave it in neither.
        if (state == Account::State::SignedIn) {
            QCOMPARE(f.storedToken(*account), QStringLiteral("T1"));
            QCOMPARE(account->token(), std::optional<QString>(QStringLiteral("T1")));
        } else {
            QVERIFY(!account->token());
            QCOMPARE(f.secrets.count(), 0);
        }
    }

    // A code of nothing but whitespace is empty once trimmed. The redeem then ends without a
    // request and without a state change, so no passing "signing in" or failure is reported.
    void blankCodesDoNothing()
    {
        Fixture f;
        auto account = f.account();
        QSignalSpy changes(account.get(), &Account::stateChanged);
        TestSupport::waitFor(account->redeem(QStringLiteral(" \n\t ")));
        QCOMPARE(account->state(), Account::State::SignedOut);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(f.server.requests().size(), 0);
    }

    // State and token are separate: the second redeem sets the state to Failed, yet T1 stays
    // usable in memory and in the store. The queued answers are handed out in order, T1 to code
    // "a" and the 403 to code "b".
    void aFailedSecondRedeemKeepsTheToken()
    {
        Fixture f;
        f.server.enqueue("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("T1")));
        f.server.enqueue("POST", QStringLiteral("/v1/device"),
                         HttpResponse::json(403, {{QStringLiteral("error"), QStringLiteral("nope")}}));
        auto account = f.account();
        TestSupport::waitFor(account->redeem(QStringLiteral("a")));
        TestSupport::waitFor(account->redeem(QStringLiteral("b")));
        QCOMPARE(account->state(), Account::State::Failed);
        QCOMPARE(account->token(), std::optional<QString>(QStringLiteral("T1")));
        QCOMPARE(f.storedToken(*account), QStringLiteral("T1"));
    }

    void aLateAnswerOfAnOlderRedeemIsIgnored()
    {
        Fixture f;
        // The first answer is delayed so that the second redeem finishes while the first is still
        // open.
        f.server.enqueue("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("OLD")).after(400));
        f.server.enqueue("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("NEW")));
        auto account = f.account();
        auto first = account->redeem(QStringLiteral("first"));
        // Waits until the first request has reached the server. Otherwise the second redeem could
        // arrive earlier and take the OLD answer from the queue.
        QTRY_COMPARE(f.server.requests().size(), 1);
        TestSupport::waitFor(account->redeem(QStringLiteral("second")));
        QCOMPARE(account->token(), std::optional<QString>(QStringLiteral("NEW")));
        // The older redeem has to run to its end before the checks are repeated. Without this wait
        // they would pass before the late OLD answer had any chance to replace NEW.
        TestSupport::waitFor(std::move(first));
        QCOMPARE(account->token(), std::optional<QString>(QStringLiteral("NEW")));
        QCOMPARE(f.storedToken(*account), QStringLiteral("NEW"));
        QCOMPARE(account->state(), Account::State::SignedIn);
    }

    // A link counts only with the right scheme, the host "invite" and a non-empty code. Percent
    // escapes are decoded, so "A%20B" yields "A B", and the first of several codes wins.
    void readsInviteLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("redeemed"); // empty: not an invite
        QTest::addRow("invite") << "kestro://invite?code=ABC-123"
                                << "ABC-123";
        QTest::addRow("escaped code") << "kestro://invite?code=A%20B"
                                      << "A B";
        QTest::addRow("two codes use the first") << "kestro://invite?code=ONE&code=TWO"
                                                 << "ONE";
        QTest::addRow("another host") << "kestro://join?code=ABC"
                                      << "";
        QTest::addRow("another scheme") << "https://invite?code=ABC"
                                        << "";
        QTest::addRow("no code") << "kestro://invite?other=1"
                                 << "";
        QTest::addRow("code without value") << "kestro://invite?code="
                                            << "";
        QTest::addRow("no query") << "kestro://invite"
                                  << "";
    }

    void readsInviteLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, redeemed);
        const std::optional<QString> code = Account::inviteCode(QUrl(link));
        // No code and an empty code both compare equal to the empty column, which is how the rows
        // mark a link that isn't an invite.
        QCOMPARE(code.value_or(QString()), redeemed);
    }

    void sendsWithTheToken()
    {
        Fixture f;
        f.server.on("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("T1")));
        f.server.on("POST", QStringLiteral("/v1/asr/token"),
                    HttpResponse::json(200, {{QStringLiteral("apiKey"), QStringLiteral("k")}}));
        auto account = f.account();
        TestSupport::waitFor(account->redeem(QStringLiteral("c")));

        // The path is given without a leading slash and reaches the server as "/v1/asr/token"
        // under the base URL. The second argument becomes the JSON body.
        const QJsonObject answer = TestSupport::waitFor(
            account->send(QStringLiteral("v1/asr/token"), {{QStringLiteral("speaker"), QStringLiteral("me")}}));
        QCOMPARE(answer.value(QStringLiteral("apiKey")).toString(), QStringLiteral("k"));
        // The redeem also left a request on the server, so the list is narrowed to this path
        // before the first entry is taken.
        const HttpRequest sent = f.server.requests(QStringLiteral("/v1/asr/token")).value(0);
        QCOMPARE(sent.header("authorization"), QByteArray("Bearer T1"));
        QCOMPARE(sent.json().value(QStringLiteral("speaker")).toString(), QStringLiteral("me"));
    }

    // Without a token, send has to throw before any network traffic. The empty request list proves
    // that the error comes from the account and not from a server answer.
    void sendingWhileSignedOutSendsNothing()
    {
        Fixture f;
        auto account = f.account();
        try {
            TestSupport::waitFor(account->send(QStringLiteral("v1/ask")));
            QFAIL("send should have thrown");
        } catch (const AccountError &error) {
            QCOMPARE(error.kind(), AccountError::Kind::SignedOut);
        }
        QCOMPARE(f.server.requests().size(), 0);
    }

    // A 401 to a normal call means the token is no longer good. The caller gets a SignedOut error,
    // while the account goes to Failed with a message to show, and the token is removed from
    // memory and store.
    void aRefusedTokenSignsOut()
    {
        Fixture f;
        f.server.on("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("T1")));
        f.server.on("POST", QStringLiteral("/v1/ask"),
                    HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("revoked")}}));
        auto account = f.account();
        TestSupport::waitFor(account->redeem(QStringLiteral("c")));
        // Capture starts after the redeem, so the exact list compared below holds only what the
        // refused call logged.
        LogCapture log;

        try {
            TestSupport::waitFor(account->send(QStringLiteral("v1/ask")));
            QFAIL("send should have thrown");
        } catch (const AccountError &error) {
            QCOMPARE(error.kind(), AccountError::Kind::SignedOut);
        }
        QCOMPARE(account->state(), Account::State::Failed);
        QCOMPARE(account->failureMessage(),
                 QStringLiteral("Your Quillo sign-in expired. Enter your invite code again."));
        QVERIFY(!account->token());
        QCOMPARE(f.secrets.count(), 0);
        QCOMPARE(log.messages(QStringLiteral("account")),
                 QStringList{QStringLiteral("v1/ask: token refused, signing out")});
        QVERIFY(!log.contains(QStringLiteral("T1")));

        // The next call fails at once, without reaching the backend.
        f.server.clearRequests();
        try {
            TestSupport::waitFor(account->send(QStringLiteral("v1/ask")));
        } catch (const AccountError &error) {
            QCOMPARE(error.kind(), AccountError::Kind::SignedOut);
        }
        QCOMPARE(f.server.requests().size(), 0);
    }

    // A 401 counts only against the token that was sent. If it arrives after a new redeem,
    // clearing the account would throw away a good token.
    void aRefusalOfAReplacedTokenKeepsTheNewOne()
    {
        Fixture f;
        f.server.enqueue("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("OLD")));
        f.server.enqueue("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("NEW")));
        f.server.on("POST", QStringLiteral("/v1/ask"), HttpResponse::json(401, {}).after(300));
        auto account = f.account();
        TestSupport::waitFor(account->redeem(QStringLiteral("one")));

        auto pending = account->send(QStringLiteral("v1/ask"));
        // The call must have left with OLD before the second redeem swaps in NEW. The delay on the
        // 401 keeps it pending meanwhile.
        QTRY_COMPARE(f.server.count(QStringLiteral("/v1/ask")), 1);
        TestSupport::waitFor(account->redeem(QStringLiteral("two")));
        try {
            TestSupport::waitFor(std::move(pending));
        } catch (const AccountError &error) {
            QCOMPARE(error.kind(), AccountError::Kind::SignedOut);
        }
        QCOMPARE(account->state(), Account::State::SignedIn);
        QCOMPARE(account->token(), std::optional<QString>(QStringLiteral("NEW")));
        QCOMPARE(f.storedToken(*account), QStringLiteral("NEW"));
    }

    // A status other than 401 leaves the sign-in alone. The error carries the code and the
    // server's text, here 500 and "down", and both also appear in the log line.
    void otherFailuresPassThrough()
    {
        Fixture f;
        f.server.on("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("T1")));
        f.server.on("POST", QStringLiteral("/v1/notes/publish"),
                    HttpResponse::json(500, {{QStringLiteral("error"), QStringLiteral("down")}}));
        auto account = f.account();
        TestSupport::waitFor(account->redeem(QStringLiteral("c")));
        LogCapture log;
        try {
            TestSupport::waitFor(account->send(QStringLiteral("v1/notes/publish")));
            QFAIL("send should have thrown");
        } catch (const AccountError &error) {
            QCOMPARE(error.kind(), AccountError::Kind::Server);
            QCOMPARE(error.code(), 500);
            QCOMPARE(error.serverMessage(), QStringLiteral("down"));
        }
        QCOMPARE(account->state(), Account::State::SignedIn);
        QCOMPARE(log.messages(QStringLiteral("account")),
                 QStringList{QStringLiteral("v1/notes/publish failed: the Worker answered 500: down")});
    }

    void signsOut()
    {
        Fixture f;
        f.server.on("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("T1")));
        auto account = f.account();
        TestSupport::waitFor(account->redeem(QStringLiteral("c")));
        // Without a message, signing out ends in SignedOut and empties the store. With a message,
        // as below, it ends in Failed and keeps the text, even if the account was signed out
        // already.
        account->signOut();
        QCOMPARE(account->state(), Account::State::SignedOut);
        QCOMPARE(f.secrets.count(), 0);
        account->signOut(QStringLiteral("Your Quillo sign-in expired. Enter your invite code again."));
        QCOMPARE(account->state(), Account::State::Failed);
        QCOMPARE(account->failureMessage(),
                 QStringLiteral("Your Quillo sign-in expired. Enter your invite code again."));
    }

    void aKeychainThatRefusesWritesSignsInForTheRunOnly()
    {
        Fixture f;
        f.server.on("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("T1")));
        // Set before the redeem so that saving T1 fails. The 9 and "locked" given here come back
        // in the expected log line.
        f.secrets.failWrites({SecretStore::Status::Failed, 9, QStringLiteral("locked")});
        auto account = f.account();
        LogCapture log;
        TestSupport::waitFor(account->redeem(QStringLiteral("c")));
        QCOMPARE(account->state(), Account::State::SignedIn);
        QCOMPARE(log.messages(QStringLiteral("keychain")),
                 QStringList{QStringLiteral("keychain write failed 9: locked")});

        // Nothing was saved, so an account built afterwards finds no token, although the first one
        // is still signed in from memory.
        auto afterRestart = f.account();
        QCOMPARE(afterRestart->state(), Account::State::SignedOut);
    }

    void eachBackendHasItsOwnToken()
    {
        Fixture f;
        f.server.on("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("T1")));
        auto account = f.account();
        TestSupport::waitFor(account->redeem(QStringLiteral("c")));

        // Another port means another keychain name, so the saved token isn't found. Going back to
        // the server's own host and port finds it again, even though the path is now different.
        f.prefs->setValue(QStringLiteral("apiBase"), QStringLiteral("http://127.0.0.1:1"));
        QCOMPARE(f.account()->state(), Account::State::SignedOut);
        f.prefs->setValue(QStringLiteral("apiBase"), f.server.url(QStringLiteral("/other/path")).toString());
        QCOMPARE(f.account()->state(), Account::State::SignedIn);
    }

    void aPendingStartUpReadShowsSigningIn()
    {
        Fixture f;
        const QString keychainAccount = Account::keychainAccount(f.server.url(QStringLiteral("/")));
        // The token is placed before hold(), and hold() comes before the account is built, so the
        // constructor's read is the operation left pending. The name comes from the static
        // function because there is no Account yet to ask.
        f.secrets.writeNow(Keychain::service(), keychainAccount, "stored-token");
        f.secrets.hold();
        auto account = f.account();
        QSignalSpy changes(account.get(), &Account::stateChanged);
        QCOMPARE(account->state(), Account::State::SigningIn);
        QVERIFY(!account->isSignedIn());
        QVERIFY(!account->token());

        f.secrets.release();
        QTRY_COMPARE(account->state(), Account::State::SignedIn);
        QCOMPARE(account->token(), std::optional<QString>(QStringLiteral("stored-token")));
        // The spy was attached after the account had entered SigningIn, so the one change counted
        // is the step to SignedIn.
        QCOMPARE(changes.size(), 1);
    }

    // The start-up read is still open when the user signs out. Its result must be dropped when it
    // arrives, or the account would sign itself back in with "stored-token".
    void aSignOutDuringTheStartUpReadWins()
    {
        Fixture f;
        const QString keychainAccount = Account::keychainAccount(f.server.url(QStringLiteral("/")));
        f.secrets.writeNow(Keychain::service(), keychainAccount, "stored-token");
        f.secrets.hold();
        auto account = f.account();
        account->signOut();
        QCOMPARE(account->state(), Account::State::SignedOut);

        f.secrets.release();
        QTRY_COMPARE(f.secrets.count(), 0);
        // An empty store doesn't prove that the read's result has been delivered. This runs the
        // event loop for another 20 ms so that a late result would show up in the checks below.
        QTest::qWait(20);
        QCOMPARE(account->state(), Account::State::SignedOut);
        QVERIFY(!account->token());
    }

    void aSignOutWhileTheTokenIsStoredLeavesNoToken()
    {
        Fixture f;
        f.server.on("POST", QStringLiteral("/v1/device"), tokenAnswer(QStringLiteral("T1")));
        auto account = f.account();
        // Held only after construction, so the start-up read is already done and the token write
        // is the one operation waiting.
        f.secrets.hold();
        auto redeem = account->redeem(QStringLiteral("c"));
        QTRY_COMPARE(f.secrets.waiting(), 1); // the answer came; the write waits on the store
        // Signing out here falls between the server's answer and the end of the write. The redeem
        // resumes afterwards and must not bring T1 back, neither in memory nor in the store.
        account->signOut();
        f.secrets.release();
        TestSupport::waitFor(std::move(redeem));

        // Polled, because the removal may finish later than the redeem that was just awaited.
        QTRY_COMPARE(f.secrets.count(), 0);
        QCOMPARE(account->state(), Account::State::SignedOut);
        QVERIFY(!account->token());
    }
};

// Runs the tests under a QCoreApplication, which gives the network and timers an event loop
// without needing a display. The .moc include below is needed because a class with Q_OBJECT is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
