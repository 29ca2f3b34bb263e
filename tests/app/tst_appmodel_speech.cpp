#include "core/AccountError.h"
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/FakeSpeechService.h"
#include "support/ManualClock.h"
#include "platform/base/Preferences.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The speech streamers as the root object wires them: keys from the development
// backend, a retry when the account signs in, and transcript that reaches the
// card page only while a meeting is live.
class TestAppModelSpeech : public QObject
{
    Q_OBJECT

private:
    struct Rig
    {
        QTemporaryDir data;
        // The root object's 2-second call check runs only when a test moves
        // this clock, so a slow machine can't switch a streamer mid-test.
        ManualClock clock;
        FakeHttpServer server;
        DevBackend backend{server};
        FakeSpeechService speech;
        AppServices services{AppServices::inMemory(data.path())};
        // Declared last so it is destroyed first: the model is built from services that point at
        // the clock and name the server's address, and those must outlive it.
        std::unique_ptr<AppModel> model;

        Rig()
        {
            // Both servers listen before their addresses are passed on, to the key endpoint and to
            // the preferences, and the model comes last because it is built from the finished
            // services.
            server.listen();
            speech.listen();
            speech.expectedApiKey = QStringLiteral("app-speech-key");
            backend.serveSpeechKeys(speech.url(), speech.expectedApiKey);
            services.prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url().toString()}});
            services.clock = &clock;
            model = std::make_unique<AppModel>(services);
        }

        void signIn()
        {
            TestSupport::waitFor(model->account()->redeem(QStringLiteral("invite")));
            QCOMPARE(model->account()->state(), Account::State::SignedIn);
        }
    };

private:
    // The compositor's first look at the camera runs the call check once; that
    // run lands before a test switches a streamer by hand.
    static void settleCallCheck(AppModel &model)
    {
        QTRY_VERIFY(model.compositor()->inUseKnown());
        // Delivers events already queued when the camera state became known, so none of them
        // changes a streamer after the test has set it.
        QCoreApplication::processEvents();
    }

private slots:
    void streamersInOrder()
    {
        Rig rig;
        QCOMPARE(rig.model->streamers().size(), 2);
        QCOMPARE(rig.model->streamers().at(0), rig.model->mic());
        QCOMPARE(rig.model->mic()->speaker(), Speaker::Me);
        QVERIFY(rig.model->mic()->connectAtStart());
        QCOMPARE(rig.model->callAudio()->speaker(), Speaker::Them);
        QVERIFY(!rig.model->callAudio()->connectAtStart());
    }

    void fetchSpeechKeyAsksTheBackend_data()
    {
        QTest::addColumn<int>("speaker");
        QTest::addRow("me") << int(Speaker::Me);
        QTest::addRow("them") << int(Speaker::Them);
    }

    void fetchSpeechKeyAsksTheBackend()
    {
        QFETCH(int, speaker);
        Rig rig;
        // Signed out, the fetch fails with an AccountError before any request leaves, hence the
        // count of 0 below.
        QVERIFY_THROWS_EXCEPTION(AccountError,
                                 TestSupport::waitFor(AppModel::fetchSpeechKey(rig.model->account(), Speaker(speaker))));
        QCOMPARE(rig.server.count(QStringLiteral("/v1/asr/token")), 0);

        rig.signIn();
        const QJsonObject answer = TestSupport::waitFor(AppModel::fetchSpeechKey(rig.model->account(), Speaker(speaker)));
        QCOMPARE(answer.value(QStringLiteral("url")).toString(), rig.speech.url().toString());
        QCOMPARE(answer.value(QStringLiteral("apiKey")).toString(), QStringLiteral("app-speech-key"));
        const QList<HttpRequest> requests = rig.server.requests(QStringLiteral("/v1/asr/token"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).json(),
                 (QJsonObject{{QStringLiteral("speaker"), speaker == int(Speaker::Me) ? "me" : "them"}}));
    }

    void signingInRetriesAtOnce()
    {
        LogCapture log;
        Rig rig;
        rig.model->start();
        settleCallCheck(*rig.model);
        SpeechStreamer *mic = rig.model->mic();
        mic->start();
        mic->setInCall(true);
        // The streamer is started and in a call, so the missing sign-in is the one thing holding
        // it back, and no session opens.
        QTRY_COMPARE(mic->stateKind(), SpeechStreamer::StateKind::SignedOut);
        QCOMPARE(rig.speech.sessionCount(), 0);

        rig.signIn();
        // Nothing touches the streamer after the sign-in, and the manual clock stands still, so
        // the account change itself must bring it to Listening.
        QTRY_COMPARE(mic->stateKind(), SpeechStreamer::StateKind::Listening);
        QTRY_COMPARE(rig.speech.sessionCount(), 1);
        QTRY_VERIFY(rig.speech.session(0).configured);
        QCOMPARE(rig.speech.protocolErrors(), QStringList());
        // "them" started with the capture but is not in a call, so the retry
        // leaves it waiting.
        QCOMPARE(rig.model->callAudio()->stateKind(), SpeechStreamer::StateKind::WaitingForCall);
        // The log capture was created before the rig, so it also covers the setup and the key
        // fetch.
        QVERIFY(!log.contains(QStringLiteral("app-speech-key")));
    }

    void transcriptReachesThePageOnlyInAMeeting()
    {
        Rig rig;
        rig.signIn();
        rig.model->start();
        settleCallCheck(*rig.model);
        QSignalSpy messages(rig.model.get(), &AppModel::speechMessage);
        QSignalSpy ends(rig.model.get(), &AppModel::speechStreamEnded);
        SpeechStreamer *mic = rig.model->mic();
        mic->start();
        mic->setInCall(true);
        QTRY_VERIFY(mic->streaming());

        rig.speech.sendTokens(0, {{QStringLiteral("dropped"), true}});
        // Waiting for the heard text proves the token got through the streamer; without it, a
        // count of 0 could just mean that nothing had arrived yet.
        QTRY_COMPARE(mic->heardText(), QStringLiteral("dropped"));
        QCOMPARE(messages.size(), 0);

        rig.model->meetings()->newMeeting();
        QTRY_VERIFY(rig.model->meetings()->liveID());
        rig.speech.sendTokens(0, {{QStringLiteral(" kept"), true}});
        // Exactly one message: the earlier words are not replayed when the meeting starts, and the
        // same session 0 carries on.
        QTRY_COMPARE(messages.size(), 1);
        QVERIFY(messages.at(0).at(0).toString().contains(QStringLiteral("kept")));
        QCOMPARE(messages.at(0).at(1).value<Speaker>(), Speaker::Me);

        rig.speech.drop(0);
        QTRY_COMPARE(ends.size(), 1);
        QCOMPARE(ends.at(0).at(0).value<Speaker>(), Speaker::Me);
    }
};

// Runs on a QCoreApplication, so tests here can't use widgets; they watch the root object's
// signals instead of a page.
QTEST_GUILESS_MAIN(TestAppModelSpeech)
#include "tst_appmodel_speech.moc"
