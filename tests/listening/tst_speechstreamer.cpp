/*
 * Drives a SpeechStreamer from the access request to the closing of its socket and checks its
 * states, log lines, reconnects and traffic. Rig wires the pieces: audio enters through FakeInput,
 * keys come from a coroutine the test selects, and the fake service records what arrives. Two
 * kinds of time run side by side: the streamer's deadlines move when a test advances the manual
 * clock, while sockets and posted calls need the real event loop. So a test advances the clock
 * first and then waits for the effect with QTRY or qWaitFor.
 */
#include "core/AccountError.h"
#include "listening/AudioInput.h"
#include "platform/base/NextSignal.h"
#include "support/FakeHttpServer.h"
#include "support/FakeSpeechService.h"
#include "listening/InputFailure.h"
#include "support/ManualClock.h"
#include "listening/SpeechStreamer.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <deque>

namespace {

using Kind = SpeechStreamer::StateKind;

// The quiet level lies below the -55 dB where the level meter reads 0; the loud one lies inside
// its range, at (-20 + 55) / 45, about 0.78.
constexpr float quietLevel = -80.0f;
constexpr float loudLevel = -20.0f;

// An input the test drives: it answers the access request as told, may refuse to
// start, and delivers the chunks the test hands it.
class FakeInput final : public AudioInput
{
public:
    // Read when access is requested, so a change affects the next request and not an answer
    // already given.
    bool grant = true;
    // Stays set until the test resets it, so repeated starts keep failing.
    std::optional<InputFailure> startFailure;
    // Counts attempts, failed ones included, because the increment comes before the failure check.
    int starts = 0;
    int stops = 0;
    int accessRequests = 0;

    void requestAccess(std::function<void(bool)> completion) override
    {
        ++accessRequests;
        // The answer is given before requestAccess returns, so the caller must cope with a
        // completion that runs inside its own call.
        completion(grant);
    }
    QCoro::Task<> start(AudioSink::Callback handler) override
    {
        ++starts;
        // start is a coroutine, so the exception is kept in the returned task and surfaces where
        // that task is awaited. The handler is not stored on this path, so running() stays false.
        if (startFailure)
            throw *startFailure;
        m_handler = std::move(handler);
        co_return;
    }
    void stop() override
    {
        ++stops;
        // The handler doubles as the running flag: once it is cleared, running() is false and
        // deliver() discards further chunks.
        m_handler = nullptr;
    }

    bool running() const { return bool(m_handler); }
    void deliver(const QByteArray &chunk, float level)
    {
        if (m_handler)
            m_handler(chunk, level);
    }

private:
    AudioSink::Callback m_handler;
};

// Where a key request waits until the test lets it go.
class KeyGate : public QObject
{
    Q_OBJECT
public:
    QJsonObject answer;
    bool fail = false;
signals:
    void released();
};

// Taking the answer by value gives the coroutine its own copy, so a test may change Rig::answer
// without altering a request already made.
QCoro::Task<QJsonObject> answerWith(QJsonObject answer)
{
    co_return answer;
}

QCoro::Task<QJsonObject> throwServerError()
{
    throw AccountError::server(500, QStringLiteral("busy"));
    // Not reached, but the co_return is what makes this function a coroutine. Without it the
    // exception would leave the call itself instead of travelling in the task. The same holds for
    // throwSignedOut.
    co_return QJsonObject();
}

QCoro::Task<QJsonObject> throwSignedOut()
{
    throw AccountError::signedOut();
    co_return QJsonObject();
}

QCoro::Task<QJsonObject> waitAtGate(QPointer<KeyGate> gate)
{
    co_await Signals::next(gate.data(), &KeyGate::released);
    // The gate can be destroyed during the wait, which turns the QPointer null, so it has to be
    // tested before it is read. A vanished gate counts as a server error.
    if (!gate || gate->fail)
        throw AccountError::server(500, QStringLiteral("busy"));
    co_return gate->answer;
}

QByteArray pcm(qsizetype bytes, char fill = 1)
{
    return QByteArray(bytes, fill);
}

// One streamer on a manual clock, a fake input and the fake speech service.
struct Rig
{
    // Selects how a key request ends. It is read at the time of the request, so a test can switch
    // it between one reconnect and the next.
    enum class Keys { Good, ServerError, SignedOut, Gate };

    // Members are destroyed in reverse order, so the clock and the service, declared before the
    // streamer, outlive it.
    ManualClock clock;
    FakeSpeechService service;
    // Borrowed from the streamer, which owns the input; it must not be used once the streamer is
    // gone.
    FakeInput *input = nullptr;
    std::unique_ptr<SpeechStreamer> streamer;
    Keys keys = Keys::Good;
    // Used by Keys::Good. A gated request returns gate.answer instead, which the test fills before
    // it releases the gate.
    QJsonObject answer;
    KeyGate gate;
    int keyRequests = 0;
    QStringList messages;
    // Counts ended attempts, not just streams that were open: a failed key request adds one, a
    // signed-out answer adds none.
    int streamEnds = 0;
    // Holds one entry for each stateChanged signal, so the state before the first change is not in
    // it.
    QList<Kind> states;

    explicit Rig(Speaker speaker = Speaker::Me, bool connectAtStart = true)
    {
        // The service listens before its url is read, because that url goes into the key answer
        // the streamer will connect with.
        service.listen();
        answer = keyAnswer(service.url().toString());
        auto fake = std::make_unique<FakeInput>();
        // The pointer has to be taken before the next line moves the input into the streamer.
        input = fake.get();
        streamer = std::make_unique<SpeechStreamer>(speaker, std::move(fake), connectAtStart, &clock);
        // This lambda is no coroutine itself: it counts the request and picks the behaviour during
        // the call, then passes on the chosen task. That is why keyRequests rises at once even
        // when the answer waits at the gate.
        streamer->fetchKey = [this]() -> QCoro::Task<QJsonObject> {
            ++keyRequests;
            switch (keys) {
            case Keys::Good:
                return answerWith(answer);
            case Keys::ServerError:
                return throwServerError();
            case Keys::SignedOut:
                return throwSignedOut();
            case Keys::Gate:
                return waitAtGate(&gate);
            }
            return answerWith(answer);
        };
        streamer->onMessage = [this](const QString &text) { messages.append(text); };
        streamer->onStreamEnded = [this] { ++streamEnds; };
        // The signal is used without arguments, so the state is read back from the streamer at
        // that moment. With the streamer as context object, the connection ends together with it.
        QObject::connect(streamer.get(), &SpeechStreamer::stateChanged, streamer.get(),
                         [this] { states.append(streamer->stateKind()); });
    }

    // The shape the streamer accepts: a key, a websocket url and a config object. The tests for
    // unusable answers leave out or distort one of these parts.
    static QJsonObject keyAnswer(const QString &url)
    {
        return {{QStringLiteral("apiKey"), QStringLiteral("test-speech-key")},
                {QStringLiteral("url"), url},
                {QStringLiteral("config"), QJsonObject{{QStringLiteral("model"), QStringLiteral("stt-rt")},
                                                       {QStringLiteral("sample_rate"), 16000}}}};
    }

    // Started and in a call: the input runs.
    void listen()
    {
        streamer->start();
        streamer->setInCall(true);
        // A failure here by default returns from listen() alone, so the calling test runs on and
        // its later checks fail too.
        QTRY_VERIFY(input->running());
    }

    // Lets posted work (access answers, levels, voice) run.
    void settle() { QCoreApplication::processEvents(); }

    // Quiet chunks to set the floor, then loud ones until the gate hears voice.
    void speak()
    {
        // Eight chunks of 0.1 s move the clock by 0.8 s in total, which counts towards any
        // deadline already running.
        for (int i = 0; i < 5; ++i)
            push(quietLevel);
        for (int i = 0; i < 3; ++i)
            push(loudLevel);
    }

    void push(float level, qsizetype bytes = 3200)
    {
        // 32000 bytes make one second, that is 16000 samples of two bytes, so the default 3200
        // bytes advance the clock by 0.1 s. Time moves before the delivery, so a chunk arrives at
        // the moment its audio ends.
        clock.advance(double(bytes) / 32000.0);
        input->deliver(pcm(bytes), level);
        // The sender's queue runs the chunk at this time; its voice notice and the
        // level are then posted here.
        streamer->drainAudio();
        settle();
    }

    bool waitForSessions(int count)
    {
        // The count is tested first because session(count - 1) may be read only once that session
        // exists; count therefore starts at 1. A configured session means the service has the
        // configuration, not that the streamer already reports streaming(), so tests wait for that
        // separately.
        return QTest::qWaitFor([&] { return service.sessionCount() >= count && service.session(count - 1).configured; },
                               TestSupport::hangMs);
    }
};

} // namespace

// QtTest runs the private slots as separate tests, and each test builds its own Rig, so no clock,
// socket or state carries over. A slot ending in _data supplies the rows for the test it is named
// after.
class TestSpeechStreamer : public QObject
{
    Q_OBJECT

private slots:
    void meOpensAtStartAndStreamsAudio()
    {
        LogCapture log;
        Rig rig;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Listening);
        QVERIFY(rig.states.contains(Kind::Starting));
        QVERIFY(rig.streamer->streaming());
        QCOMPARE(rig.streamer->stats().opens, 1);

        // The configuration is the backend's, with the key, and nothing added.
        const QJsonObject config = rig.service.session(0).config;
        QCOMPARE(config.value(QStringLiteral("api_key")).toString(), QStringLiteral("test-speech-key"));
        QCOMPARE(config.value(QStringLiteral("model")).toString(), QStringLiteral("stt-rt"));
        QCOMPARE(config.value(QStringLiteral("sample_rate")).toInt(), 16000);
        // The three entries are the key and the two config values; the url from the key answer is
        // not passed on to the service.
        QCOMPARE(config.size(), 3);

        // Chunks of any size reach the service as 3200-byte messages, in order.
        QByteArray sent;
        for (int i = 0; i < 5; ++i) {
            // 4000 bytes do not divide into 3200-byte messages, so messages cross the borders
            // between chunks. The letters a to e would show bytes that were lost or swapped.
            QByteArray chunk(4000, char('a' + i));
            sent.append(chunk);
            rig.clock.advance(0.125);
            rig.input->deliver(chunk, quietLevel);
            rig.streamer->drainAudio();
        }
        // Five chunks give 20000 bytes, enough for six full messages of 19200 bytes together. The
        // last 800 bytes wait for more audio, so the comparison stops at the sixth message.
        QTRY_COMPARE(rig.service.session(0).audioMessages, 6);
        QCOMPARE(rig.service.session(0).audio, sent.first(6 * 3200));
        QCOMPARE(rig.service.protocolErrors(), QStringList());

        QVERIFY(
            log.messages(QStringLiteral("speech")).contains(QStringLiteral("me: soniox stream open after 0.00 s (open #1)")));
        // The log may tell that the stream opened, but the key must not appear in it.
        QVERIFY(!log.contains(QStringLiteral("test-speech-key")));
    }

    // With connectAtStart false a running input is enough to count as listening, and the key is
    // requested only when voice is heard. A quiet chunk therefore has to leave keyRequests at 0.
    void themListensAsSoonAsItsInputRuns()
    {
        Rig rig(Speaker::Them, false);
        rig.listen();
        QCOMPARE(rig.streamer->stateKind(), Kind::Listening);
        QVERIFY(rig.streamer->listening());
        QCOMPARE(rig.keyRequests, 0);
        rig.push(quietLevel);
        QCOMPARE(rig.keyRequests, 0);

        rig.speak();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());
        // It never left listening while the stream opened.
        QCOMPARE(rig.states, (QList<Kind>{Kind::Starting, Kind::Listening}));
        // The stream starts with the audio from before the voice.
        QTRY_VERIFY(rig.service.session(0).audioMessages >= 8);
        QCOMPARE(rig.service.protocolErrors(), QStringList());
    }

    void transcriptReachesHookAndHeard()
    {
        Rig rig;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());

        // Moves the clock away from the time of the open, so that heardAt can be told apart from
        // it.
        rig.clock.advance(2);
        rig.service.sendTokens(0, {{QStringLiteral("Hello"), true}, {QStringLiteral(" wor"), false}});
        QTRY_COMPARE(rig.streamer->heardText(), QStringLiteral("Hello wor"));
        QCOMPARE(rig.streamer->heardAt(), rig.clock.now());
        rig.service.sendText(0, QStringLiteral("not json"));
        rig.service.sendBinary(0, QByteArray("binary"));
        // " wor" was not final, so " world." replaces it. The end token then finishes the
        // utterance, and the text that follows is shown as "Next" and not appended to "Hello
        // world."
        rig.service.sendTokens(0, {{QStringLiteral(" world."), true}, {QStringLiteral("<end>"), true}});
        rig.service.sendTokens(0, {{QStringLiteral("Next"), false}});
        QTRY_COMPARE(rig.streamer->heardText(), QStringLiteral("Next"));
        // Every text message reaches the hook unchanged, JSON or not.
        QCOMPARE(rig.messages.size(), 4);
        // Five sends leave four entries because the binary one is not passed to the hook. The text
        // that is not JSON was sent second, hence index 1.
        QCOMPARE(rig.messages.at(1), QStringLiteral("not json"));
        QVERIFY(rig.messages.at(0).contains(QStringLiteral("\"Hello\"")));

        // Only the last 120 characters are shown.
        rig.service.sendTokens(0, {{QString(100, QLatin1Char('a')), true}, {QString(50, QLatin1Char('b')), true}});
        // 150 characters arrived; dropping the first 30 leaves 70 of the first letter and 50 of
        // the second.
        QTRY_COMPARE(rig.streamer->heardText(), QString(70, QLatin1Char('a')) + QString(50, QLatin1Char('b')));
    }

    void silenceClosesAndVoiceReopens()
    {
        LogCapture log;
        Rig rig;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());

        // The limit is 30 s without words or loud audio. At 29 s the stream must still be open;
        // the next step reaches 30.5 s and passes the check at 30 s, which is why the log reports
        // 30 s.
        rig.clock.advance(29);
        QVERIFY(!rig.service.session(0).endOfAudio);
        rig.clock.advance(1.5);
        QTRY_VERIFY(rig.service.session(0).endOfAudio);
        // The service answers "finished": a normal end, not a drop.
        QTRY_VERIFY(!rig.streamer->streaming());
        QTRY_VERIFY(rig.service.session(0).closed);
        QCOMPARE(rig.service.session(0).closeCode, 1000);
        QCOMPARE(rig.streamer->stateKind(), Kind::Listening);
        QCOMPARE(rig.streamEnds, 1);
        QVERIFY(log.messages(QStringLiteral("speech"))
                    .contains(QStringLiteral("me: soniox stream closed after 30 s; 1 opens, 30 s open in total")));
        QCOMPARE(rig.service.protocolErrors(), QStringList());

        // The input kept running while the stream was closed, so voice alone brings up a second
        // session, without another start or call decision.
        rig.speak();
        QVERIFY(rig.waitForSessions(2));
        QTRY_VERIFY(rig.streamer->streaming());
        QCOMPARE(rig.streamer->stats().opens, 2);
    }

    void wordsAndLoudAudioKeepTheStreamOpen()
    {
        Rig rig;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());

        rig.clock.advance(20);
        rig.service.sendTokens(0, {{QStringLiteral("still here"), true}});
        QTRY_COMPARE(rig.streamer->heardText(), QStringLiteral("still here"));
        rig.clock.advance(25); // 45 s since the open, 25 s since the words
        rig.push(quietLevel);  // the floor
        rig.push(loudLevel);   // loud audio at 45.2 s
        rig.clock.advance(9);  // words 34 s ago, loud 9 s ago
        QVERIFY(!rig.service.session(0).endOfAudio);
        // Spaces alone are no words.
        rig.service.sendTokens(0, {{QStringLiteral("   "), true}});
        // Waits until the blank words have arrived. Had they counted as words at 54.2 s, the close
        // would move beyond 84 s and the last check below would fail.
        QTRY_COMPARE(rig.messages.size(), 2);
        // The loud chunk at 45.2 s puts the limit at 75.2 s. The clock now stands at 54.2 + 21.5 =
        // 75.7 s, past the limit but before the next check at 76 s.
        rig.clock.advance(21.5); // the check runs each whole second after the open
        QVERIFY(!rig.service.session(0).endOfAudio);
        // At 76.2 s the 76 s check has run and found 30.8 s without words or loud audio.
        rig.clock.advance(0.5);
        QTRY_VERIFY(rig.service.session(0).endOfAudio);
    }

    void closeDeadlineCancelsAHungStream()
    {
        LogCapture log;
        Rig rig;
        // The service leaves the end of audio unanswered, so the streamer's own deadline has to
        // finish the close.
        rig.service.endAnswer = FakeSpeechService::EndAnswer::Hang;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());

        rig.clock.advance(30.5);
        QTRY_VERIFY(rig.service.session(0).endOfAudio);
        // The clock is at 34.9 s, 4.9 s into the close, and a closing stream still counts as
        // streaming.
        rig.clock.advance(4.4); // the close began at 30 s
        QVERIFY(rig.streamer->streaming());
        // 35.1 s lies past the 5 s deadline. The cancel happens while the clock advances, so the
        // next check needs no waiting.
        rig.clock.advance(0.2);
        QVERIFY(!rig.streamer->streaming());
        QTRY_VERIFY(rig.service.session(0).closed);
        QCOMPARE(rig.service.session(0).closeCode, 1000);
        QVERIFY(log.messages(QStringLiteral("speech"))
                    .contains(QStringLiteral("me: soniox stream closed after 35 s; 1 opens, 35 s open in total")));
        QCOMPARE(rig.streamer->stateKind(), Kind::Listening);
        QVERIFY(!rig.streamer->reconnectPending());
        // No audio after the end of audio.
        rig.push(loudLevel);
        // A stray message would need real time to reach the service, and there is no event to wait
        // for when nothing should come.
        QTest::qWait(50);
        QCOMPARE(rig.service.protocolErrors(), QStringList());
    }

    void voiceDuringCloseReopensRightAfter()
    {
        Rig rig(Speaker::Them, false);
        rig.service.endAnswer = FakeSpeechService::EndAnswer::Hang;
        rig.listen();
        rig.speak();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());

        rig.clock.advance(31);
        QTRY_VERIFY(rig.service.session(0).endOfAudio);
        rig.speak();
        // Voice heard during the close is remembered; it does not open a second socket beside the
        // closing one.
        QCOMPARE(rig.service.sessionCount(), 1);
        // Takes the close past its 5 s deadline. The new session then comes from the voice heard
        // earlier, as no further audio is delivered.
        rig.clock.advance(5);
        QVERIFY(rig.waitForSessions(2));
        QTRY_VERIFY(rig.streamer->streaming());
        QCOMPARE(rig.service.protocolErrors(), QStringList());
    }

    void errorFromTheService_data()
    {
        // A 402 ends in Failed with a failure text, a 503 in Offline with an empty one. Both give
        // the presenter a trouble text, so the two texts are checked separately.
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("failure");
        // What the presenter reads meanwhile.
        QTest::addColumn<QString>("trouble");
        QTest::addRow("out of credit") << 402 << int(Kind::Failed) << QString::fromLatin1(SpeechStreamer::outOfCreditText)
                                       << QStringLiteral(
                                              "Transcription is paused: the speech service is out of credit");
        QTest::addRow("other") << 503 << int(Kind::Offline) << QString()
                               << QStringLiteral("Transcription is paused: Quillo can\u2019t reach the speech service");
    }

    void errorFromTheService()
    {
        QFETCH(int, code);
        QFETCH(int, kind);
        QFETCH(QString, failure);
        QFETCH(QString, trouble);

        LogCapture log;
        Rig rig;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());

        rig.service.sendError(0, code, QStringLiteral("Speech trouble"));
        QTRY_COMPARE(int(rig.streamer->stateKind()), kind);
        QCOMPARE(rig.streamer->failureText(), failure);
        QCOMPARE(rig.streamer->troubleText(), trouble);
        QVERIFY(!rig.streamer->streaming());
        QCOMPARE(rig.streamEnds, 1);
        // The error is itself a text message, so it reaches the onMessage hook as well as changing
        // the state.
        QCOMPARE(rig.messages.size(), 1);
        const QStringList lines = log.messages(QStringLiteral("speech"));
        QVERIFY(lines.contains(QStringLiteral("me: soniox error %1: Speech trouble").arg(code)));
        QVERIFY(
            lines.contains(QStringLiteral("me: soniox stream closed after 0 s (dropped); 1 opens, 0 s open in total")));

        // It still reconnects, after the back-off, with a fresh key and socket; what
        // the service said stays until it sends something else.
        QVERIFY(rig.streamer->reconnectPending());
        rig.clock.advance(1);
        QVERIFY(rig.waitForSessions(2));
        QCOMPARE(rig.keyRequests, 2);
        QTRY_VERIFY(rig.streamer->streaming());
        QCOMPARE(rig.streamer->troubleText(), trouble);
        rig.service.sendTokens(1, {{QStringLiteral("Hello"), true}});
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Listening);
        QCOMPARE(rig.streamer->troubleText(), QString());
    }

    // What the presenter reads about a trouble stays through every reconnect that meets
    // it again, and goes only once the service answers: with an open stream when the
    // trouble was reaching it or its key, with a message that is no error when the
    // service itself said what was wrong.
    void aTroubleStaysUntilTheServiceAnswers_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("trouble");
        const QString offline = QString::fromUtf8(SpeechStreamer::offlineText);
        QTest::addRow("out of reach") << QStringLiteral("refused port") << offline;
        QTest::addRow("key unusable") << QStringLiteral("unusable key")
                                      << QString::fromLatin1(SpeechStreamer::unusableKeyText);
        QTest::addRow("out of credit") << QStringLiteral("402") << QString::fromLatin1(SpeechStreamer::outOfCreditText);
        QTest::addRow("service error") << QStringLiteral("503") << offline;
    }

    void aTroubleStaysUntilTheServiceAnswers()
    {
        QFETCH(QString, cause);
        QFETCH(QString, trouble);
        LogCapture log;
        Rig rig;
        // True when the service reports the trouble over a working connection. In these cases a
        // reopened stream does not clear the text yet; the first ordinary message does.
        const bool said = cause == u"402" || cause == u"503";
        bool refusing = true;
        if (cause == u"refused port") {
            // This server exists to obtain a free port. It is destroyed at the end of the block,
            // so later connects to that port are refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            rig.answer = Rig::keyAnswer(QStringLiteral("ws://127.0.0.1:%1/ws").arg(closed.serverPort()));
        } else if (cause == u"unusable key") {
            rig.answer.remove(QStringLiteral("config"));
        } else {
            // The error goes out as soon as a session is configured, so each reconnect fails again
            // until the captured flag is cleared.
            QObject::connect(&rig.service, &FakeSpeechService::configured, &rig.service, [&](int index) {
                if (refusing)
                    rig.service.sendError(index, cause.toInt(), QStringLiteral("Not now"));
            });
        }
        // Records the text at every state change, so a gap that lasts for a single signal shows up
        // even when the text is right again afterwards.
        QStringList shown;
        QObject::connect(rig.streamer.get(), &SpeechStreamer::stateChanged, rig.streamer.get(),
                         [&] { shown.append(rig.streamer->troubleText()); });
        rig.listen();
        QTRY_COMPARE(rig.streamEnds, 1);
        QCOMPARE(rig.streamer->troubleText(), trouble);

        // Two reconnects meet the same trouble: it never leaves the presenter's view.
        shown.clear();
        // The steps of 1, 2 and, further down, 4 s follow the doubling back-off; a shorter step
        // would not trigger the reconnect.
        rig.clock.advance(1);
        QTRY_COMPARE(rig.streamEnds, 2);
        rig.clock.advance(2);
        QTRY_COMPARE(rig.streamEnds, 3);
        QCOMPARE(rig.keyRequests, 3);
        QCOMPARE(rig.streamer->troubleText(), trouble);
        QVERIFY2(!shown.contains(QString()), qPrintable(shown.join(QStringLiteral(" | "))));

        // The service answers the next one.
        refusing = false;
        // The new answer cures the refused port and the unusable key, while the cleared flag cures
        // the two service errors. Both are set whatever the cause.
        rig.answer = Rig::keyAnswer(rig.service.url().toString());
        // The number of sessions so far is also the zero-based index of the next one: 0 when no
        // connection came about, 3 after three sessions that ended in an error.
        const int sessions = rig.service.sessionCount();
        rig.clock.advance(4);
        QVERIFY(rig.waitForSessions(sessions + 1));
        QTRY_VERIFY(rig.streamer->streaming());
        if (said) {
            QCOMPARE(rig.streamer->troubleText(), trouble);
            QVERIFY2(!shown.contains(QString()), qPrintable(shown.join(QStringLiteral(" | "))));
            rig.service.sendTokens(sessions, {{QStringLiteral("Hello"), true}});
        }
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Listening);
        QCOMPARE(rig.streamer->troubleText(), QString());
        // The text goes blank exactly once across the whole recovery, with no flicker back to the
        // trouble.
        QCOMPARE(shown.count(QString()), 1);
        QCOMPARE(shown.last(), QString());
    }

    // The 402 that would otherwise lead to Failed and a reconnect is taken as the end of the close
    // here: the stream was about to go anyway, so the state stays Listening.
    void errorWhileClosingOnlyEndsTheClose()
    {
        Rig rig;
        rig.service.endAnswer = FakeSpeechService::EndAnswer::Hang;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());
        rig.clock.advance(30.5);
        QTRY_VERIFY(rig.service.session(0).endOfAudio);

        rig.service.sendError(0, 402, QStringLiteral("Out of credit"));
        QTRY_VERIFY(!rig.streamer->streaming());
        QCOMPARE(rig.streamer->stateKind(), Kind::Listening);
        QVERIFY(!rig.streamer->reconnectPending());
    }

    void abruptDropGoesOfflineAndBacksOff()
    {
        LogCapture log;
        Rig rig;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());
        // The fraction shows that the log rounds down: 10.4 s is reported as 10 s.
        rig.clock.advance(10.4);

        rig.service.drop(0);
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Offline);
        QVERIFY(!rig.streamer->streaming());
        QCOMPARE(rig.streamer->level(), 0.0f);
        const QStringList lines = log.messages(QStringLiteral("speech"));
        QVERIFY(lines.contains(
            QStringLiteral("me: soniox stream closed after 10 s (dropped); 1 opens, 10 s open in total")));
        // Only the prefix is compared, since the rest of the line is the socket's own error text.
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [](const QString &line) { return line.startsWith(QStringLiteral("me: soniox socket: ")); }));

        // Reconnects after 1 s; the reopened stream does not reset the back-off,
        // so the next drop waits 2 s.
        rig.clock.advance(0.9);
        QCOMPARE(rig.keyRequests, 1);
        rig.clock.advance(0.1);
        QVERIFY(rig.waitForSessions(2));
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Listening);
        rig.service.closeSession(1);
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Offline);
        rig.clock.advance(1.5);
        QCOMPARE(rig.keyRequests, 2);
        rig.clock.advance(0.5);
        QVERIFY(rig.waitForSessions(3));
        QTRY_VERIFY(rig.streamer->streaming());
        QCOMPARE(rig.service.protocolErrors(), QStringList());
    }

    void finishedWhileNotClosingIsADrop()
    {
        LogCapture log;
        Rig rig;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());
        // The last argument marks the message as finished. Its words are still taken in before the
        // drop, so "Bye" is shown although the state turns Offline.
        rig.service.sendTokens(0, {{QStringLiteral("Bye"), true}}, true);
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Offline);
        QCOMPARE(rig.streamer->heardText(), QStringLiteral("Bye"));
        QVERIFY(
            log.messages(QStringLiteral("speech"))
                .contains(QStringLiteral("me: soniox stream closed after 0 s (dropped); 1 opens, 0 s open in total")));
    }

    void backoffDoublesToThirty()
    {
        LogCapture log;
        Rig rig;
        rig.keys = Rig::Keys::ServerError;
        rig.listen();
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Offline);
        QCOMPARE(rig.keyRequests, 1);
        QCOMPARE(rig.streamEnds, 1); // also after a connect that never opened
        QVERIFY(log.messages(QStringLiteral("speech"))
                    .contains(QStringLiteral("me: soniox connect failed: the Worker answered 500: busy")));

        const QList<double> delays{1, 2, 4, 8, 16, 30, 30};
        for (int i = 0; i < delays.size(); ++i) {
            // Stopping 0.01 s early pins the delay from both sides. In the first round there is
            // still one request at 0.99 s, and the second comes at 1 s.
            rig.clock.advance(delays[i] - 0.01);
            QCOMPARE(rig.keyRequests, i + 1);
            rig.clock.advance(0.01);
            // Lets the failed request run to its end, so that the next delay is set before the
            // clock moves again.
            rig.settle();
            QCOMPARE(rig.keyRequests, i + 2);
        }

        // retryNow: at once, and the delay is 1 s again.
        rig.streamer->retryNow();
        rig.settle();
        // The first request and seven delayed ones make eight; retryNow adds the ninth, which is
        // size + 2.
        QCOMPARE(rig.keyRequests, delays.size() + 2);
        rig.clock.advance(1);
        rig.settle();
        QCOMPARE(rig.keyRequests, delays.size() + 3);
    }

    void voiceWaitsForAPendingReconnect()
    {
        Rig rig(Speaker::Them, false);
        rig.keys = Rig::Keys::ServerError;
        rig.listen();
        rig.speak();
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Offline);
        QCOMPARE(rig.keyRequests, 1);
        QVERIFY(rig.streamer->reconnectPending());

        // Voice again, 0.6 s after the failure: the reconnect keeps its 1 s.
        rig.keys = Rig::Keys::Good;
        // 0.4 s plus two chunks of 0.1 s give the 0.6 s. The 0.5 s that follow pass the 1 s mark,
        // so the second request comes from the timer and not from the voice.
        rig.clock.advance(0.4);
        rig.push(loudLevel);
        rig.push(loudLevel);
        QCOMPARE(rig.keyRequests, 1);
        rig.clock.advance(0.5);
        rig.settle();
        QCOMPARE(rig.keyRequests, 2);
        QVERIFY(rig.waitForSessions(1));
    }

    void signedOutWaitsForRetryNow()
    {
        LogCapture log;
        Rig rig;
        rig.keys = Rig::Keys::SignedOut;
        rig.listen();
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::SignedOut);
        QVERIFY(rig.streamer->isOn());
        QVERIFY(!rig.streamer->reconnectPending());
        QCOMPARE(rig.streamEnds, 0);
        // Far longer than the largest back-off of 30 s, so a reconnect that had been scheduled
        // would show as a second key request.
        rig.clock.advance(120);
        QCOMPARE(rig.keyRequests, 1);
        QVERIFY(!log.contains(QStringLiteral("connect failed")));

        rig.keys = Rig::Keys::Good;
        rig.streamer->retryNow();
        QVERIFY(rig.waitForSessions(1));
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Listening);
    }

    void unusableKeyAnswer_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("keys");
        // The expected names are in sorted order, not in the order written here, because
        // QJsonObject keeps its keys sorted. The "zeta" entry below shows that names the streamer
        // does not use are listed too.
        QTest::addRow("no config") << QJsonObject{{"url", "wss://speech.example/ws"}, {"apiKey", "k"}} << "apiKey,url";
        QTest::addRow("config not an object")
            << QJsonObject{{"url", "wss://speech.example/ws"}, {"apiKey", "k"}, {"config", "x"}, {"zeta", 1}}
            << "apiKey,config,url,zeta";
        // The key would travel unencrypted to another machine.
        QTest::addRow("plain ws to another host")
            << QJsonObject{{"url", "ws://speech.example/ws"}, {"apiKey", "k"}, {"config", QJsonObject()}}
            << "apiKey,config,url";
        QTest::addRow("https is no websocket")
            << QJsonObject{{"url", "https://speech.example/ws"}, {"apiKey", "k"}, {"config", QJsonObject()}}
            << "apiKey,config,url";
    }

    void unusableKeyAnswer()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, keys);
        LogCapture log;
        Rig rig;
        rig.answer = answer;
        rig.listen();
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Failed);
        QCOMPARE(rig.streamer->failureText(), QStringLiteral("The key service returned nothing usable"));
        QVERIFY(
            log.messages(QStringLiteral("speech")).contains(QStringLiteral("me: speech key answer unusable, keys: ") + keys));
        // The answer is rejected before a socket is opened, yet it counts as an ended attempt and
        // is retried like other failures.
        QCOMPARE(rig.service.sessionCount(), 0);
        QCOMPARE(rig.streamEnds, 1);
        QVERIFY(rig.streamer->reconnectPending());
    }

    void inputThatFailsToStartIsRetried()
    {
        LogCapture log;
        Rig rig;
        rig.input->startFailure = InputFailure::microphoneNotReady();
        // Rig::listen() does not fit here, because it waits for the input to run and this one
        // refuses.
        rig.streamer->start();
        rig.streamer->setInCall(true);
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Failed);
        QCOMPARE(rig.streamer->failureText(), QStringLiteral("The microphone isn't ready"));
        QVERIFY(log.messages(QStringLiteral("speech"))
                    .contains(QStringLiteral("me: audio input failed: The microphone isn't ready")));
        QCOMPARE(rig.input->starts, 1);

        // The reconnect starts the input instead of connecting.
        rig.input->startFailure.reset();
        rig.clock.advance(1);
        QCOMPARE(rig.input->starts, 2);
        QVERIFY(rig.waitForSessions(1));
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Listening);
    }

    void connectWhileOneWaitsDoesNothing()
    {
        Rig rig;
        rig.keys = Rig::Keys::Gate;
        rig.listen();
        // The first request now hangs at the gate. Both retryNow and voice would normally ask for
        // a connection, so an unchanged count shows that they joined the one under way.
        QCOMPARE(rig.keyRequests, 1);
        rig.streamer->retryNow();
        rig.speak();
        QCOMPARE(rig.keyRequests, 1);

        // Must be set before the signal, as the waiting coroutine reads the answer once it
        // resumes.
        rig.gate.answer = rig.answer;
        emit rig.gate.released();
        QVERIFY(rig.waitForSessions(1));
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Listening);
        QCOMPARE(rig.service.sessionCount(), 1);
    }

    void keyArrivingAfterTheRuleTurnedOffOpensNothing()
    {
        Rig rig;
        rig.keys = Rig::Keys::Gate;
        rig.listen();
        rig.streamer->setInCall(false);
        QCOMPARE(rig.streamer->stateKind(), Kind::WaitingForCall);
        rig.gate.answer = rig.answer;
        emit rig.gate.released();
        // Gives a wrongly opened socket real time to reach the service before the count is
        // checked.
        QTest::qWait(100);
        QCOMPARE(rig.service.sessionCount(), 0);
        QCOMPARE(rig.streamer->stateKind(), Kind::WaitingForCall);
    }

    // The service takes the connection but never completes the handshake: the
    // open fails after its deadline, and a reconnect follows.
    void hungHandshakeFailsAfterItsDeadline()
    {
        LogCapture log;
        // Declared before the rig, so the server is still there while the streamer is destroyed.
        FakeHttpServer hung;
        QVERIFY(hung.listen());
        hung.on("GET", QStringLiteral("/ws"), HttpResponse::held());
        Rig rig;
        rig.answer = Rig::keyAnswer(QStringLiteral("ws://127.0.0.1:%1/ws").arg(hung.port()));
        rig.listen();
        QTRY_COMPARE(hung.count(QStringLiteral("/ws")), 1);
        QCOMPARE(rig.streamer->stateKind(), Kind::Starting);

        // A connect asked for meanwhile does nothing.
        rig.streamer->retryNow();
        QCOMPARE(rig.keyRequests, 1);

        // 14.9 s is just inside the 15 s deadline for the open; the next 0.1 s reaches it.
        rig.clock.advance(14.9);
        QCOMPARE(rig.streamer->stateKind(), Kind::Starting);
        rig.clock.advance(0.1);
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Offline);
        QVERIFY(log.messages(QStringLiteral("speech"))
                    .contains(QStringLiteral("me: soniox connect failed: the speech service did not answer in time")));
        QCOMPARE(rig.streamEnds, 1);
        QVERIFY(rig.streamer->reconnectPending());
    }

    // The rule turns off and on again while a socket is still opening: the new
    // connect waits for the old one, whose open then fails as cancelled, and a
    // reconnect follows.
    void socketFinishedWhileOpeningFailsItsConnect()
    {
        LogCapture log;
        FakeHttpServer hung;
        QVERIFY(hung.listen());
        hung.on("GET", QStringLiteral("/ws"), HttpResponse::held());
        Rig rig;
        rig.answer = Rig::keyAnswer(QStringLiteral("ws://127.0.0.1:%1/ws").arg(hung.port()));
        rig.listen();
        QTRY_COMPARE(hung.count(QStringLiteral("/ws")), 1);

        rig.streamer->setInCall(false);
        rig.streamer->setInCall(true);
        QTRY_VERIFY(rig.input->running());
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Offline);
        QVERIFY(log.messages(QStringLiteral("speech")).contains(QStringLiteral("me: soniox connect failed: cancelled")));
        // The second connect waited for the first and shared its failure, so it did not ask for a
        // key of its own. The corrected answer below is used by the reconnect 1 s later.
        QCOMPARE(rig.keyRequests, 1);
        rig.answer = Rig::keyAnswer(rig.service.url().toString());
        rig.clock.advance(1);
        QVERIFY(rig.waitForSessions(1));
    }

    void staleSocketMessagesAreIgnored()
    {
        Rig rig;
        rig.service.endAnswer = FakeSpeechService::EndAnswer::Hang;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());
        rig.clock.advance(30.5);
        QTRY_VERIFY(rig.service.session(0).endOfAudio);
        // The close began at 30 s, so 35.5 s is past its deadline and the streamer has given up
        // the socket, though the service may not know it yet.
        rig.clock.advance(5);
        QVERIFY(!rig.streamer->streaming());
        const int ends = rig.streamEnds;

        // The service speaks on the cancelled socket before it sees the close.
        rig.service.sendTokens(0, {{QStringLiteral("late"), true}}, true);
        rig.service.sendError(0, 402, QStringLiteral("late"));
        // Real time for the late messages to arrive. Either one would otherwise have an effect:
        // words and a finish, or an error with a reconnect.
        QTest::qWait(200);
        QVERIFY(rig.messages.isEmpty());
        QVERIFY(!rig.streamer->heard());
        QCOMPARE(rig.streamer->stateKind(), Kind::Listening);
        QCOMPARE(rig.streamEnds, ends);
        QVERIFY(!rig.streamer->reconnectPending());
    }

    void statsLogLines()
    {
        LogCapture log;
        Rig rig;
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());
        rig.clock.advance(10.4);
        rig.streamer->setInCall(false); // a graceful close, answered "finished"
        QTRY_VERIFY(!rig.streamer->streaming());

        rig.clock.advance(3);
        rig.streamer->setInCall(true);
        QVERIFY(rig.waitForSessions(2));
        QTRY_VERIFY(rig.streamer->streaming());
        // The second stream is logged as 5 s, but the total of 16 s comes from the exact 10.4 +
        // 5.7 = 16.1 s; adding the rounded values would give 15. The 3 s between the streams are
        // not counted.
        rig.clock.advance(5.7);
        rig.streamer->setInCall(false);
        QTRY_VERIFY(!rig.streamer->streaming());

        const QStringList lines = log.messages(QStringLiteral("speech"));
        QVERIFY(lines.contains(QStringLiteral("me: soniox stream closed after 10 s; 1 opens, 10 s open in total")));
        QVERIFY(lines.contains(QStringLiteral("me: soniox stream closed after 5 s; 2 opens, 16 s open in total")));
        QVERIFY(lines.contains(QStringLiteral("me: soniox stream open after 0.00 s (open #2)")));
        QCOMPARE(rig.streamer->stats().connectTimes.size(), 2);
        QCOMPARE(rig.service.protocolErrors(), QStringList());
    }

    void handAndCallDecisions()
    {
        LogCapture log;
        Rig rig(Speaker::Them, false);
        // Before start a decision only logs.
        rig.streamer->setInCall(true);
        QCOMPARE(rig.streamer->stateKind(), Kind::Off);
        rig.streamer->setInCall(true);
        // Comparing the whole list shows that the repeated decision logged nothing.
        QCOMPARE(log.messages(QStringLiteral("speech")), QStringList{QStringLiteral("them: call started")});
        rig.streamer->start();
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Listening);

        // On by hand while in a call: no override.
        rig.streamer->switchByHand(true);
        QVERIFY(log.messages(QStringLiteral("speech")).contains(QStringLiteral("them: switch on by hand")));
        QCOMPARE(rig.streamer->stateKind(), Kind::Listening);

        // Off by hand while in a call: an override; the input stops, heard clears.
        rig.streamer->switchByHand(false);
        QVERIFY(log.messages(QStringLiteral("speech"))
                    .contains(QStringLiteral("them: switch off by hand (overrides call detection)")));
        QCOMPARE(rig.streamer->stateKind(), Kind::Paused);
        QVERIFY(!rig.input->running());
        QVERIFY(!rig.streamer->isOn());
        QVERIFY(!rig.streamer->heard());

        // The override outlasts a repeated call decision of true, and goes when the
        // call ends.
        rig.streamer->setInCall(true);
        QCOMPARE(rig.streamer->stateKind(), Kind::Paused);
        rig.streamer->setInCall(false);
        QCOMPARE(rig.streamer->stateKind(), Kind::WaitingForCall);
        rig.streamer->setInCall(true);
        QCOMPARE(rig.streamer->stateKind(), Kind::Listening);
        QVERIFY(rig.input->running());

        // retryNow does nothing while the rule says off.
        rig.streamer->setInCall(false);
        rig.streamer->retryNow();
        QVERIFY(!rig.input->running());
    }

    void refusedPermission()
    {
        Rig rig;
        rig.input->grant = false;
        rig.streamer->setInCall(true);
        rig.streamer->start();
        // The refusal was already given inside start(), but the streamer handles it later from the
        // event loop, so the state is still Starting here.
        QCOMPARE(rig.streamer->stateKind(), Kind::Starting);
        QTRY_COMPARE(rig.streamer->stateKind(), Kind::Denied);
        QVERIFY(!rig.streamer->isOn());
        QCOMPARE(rig.input->starts, 0);
        rig.streamer->retryNow(); // not wanted any more
        QCOMPARE(rig.input->accessRequests, 1);

        // Granting access changes nothing by itself. After a refusal the streamer is off, and a
        // new start() is what asks again.
        rig.input->grant = true;
        rig.streamer->start();
        QCOMPARE(rig.input->accessRequests, 2);
        QTRY_VERIFY(rig.input->running());
    }

    // The development run's service answers voice with its canned transcript.
    void cannedServiceAnswersVoice()
    {
        Rig rig;
        rig.service.setCanned(true);
        rig.listen();
        QVERIFY(rig.waitForSessions(1));
        QTRY_VERIFY(rig.streamer->streaming());
        // Twenty chunks of 0.1 s make 2 s of loud audio for the canned transcript to answer.
        for (int i = 0; i < 20; ++i) {
            rig.clock.advance(0.1);
            rig.input->deliver(pcm(3200, 0x10), loudLevel);
            rig.streamer->drainAudio();
        }
        QTRY_COMPARE(rig.streamer->heardText(), QStringLiteral("Hello from"));
        QCOMPARE(rig.service.protocolErrors(), QStringList());
    }

    void levels_data()
    {
        // The meter maps -55 to -10 dB onto 0 to 1, a span of 45 dB: -32.5 dB gives 22.5 / 45 =
        // 0.5. Values outside the span are cut to 0 or 1.
        QTest::addColumn<float>("db");
        QTest::addColumn<float>("level");
        QTest::addRow("floor") << -55.0f << 0.0f;
        QTest::addRow("below") << -90.0f << 0.0f;
        QTest::addRow("middle") << -32.5f << 0.5f;
        QTest::addRow("top") << -10.0f << 1.0f;
        QTest::addRow("above") << 0.0f << 1.0f;
    }

    void levels()
    {
        QFETCH(float, db);
        QFETCH(float, level);
        Rig rig(Speaker::Them, false);
        rig.listen();
        rig.clock.advance(1);
        // -40 dB gives 15 / 45, one third, which none of the rows expects, so an old level can be
        // told from a new one.
        rig.input->deliver(pcm(3200), -40.0f);
        rig.streamer->drainAudio();
        QTRY_VERIFY(rig.streamer->level() > 0);
        // Published at most every 0.066 s.
        rig.clock.advance(0.05);
        rig.input->deliver(pcm(3200), db);
        rig.streamer->drainAudio();
        QTest::qWait(20);
        QCOMPARE(rig.streamer->level(), 1.0f / 3.0f);
        rig.clock.advance(0.05);
        rig.input->deliver(pcm(3200), db);
        rig.streamer->drainAudio();
        QTRY_COMPARE(rig.streamer->level(), level);

        // Zero whenever not listening, and nothing published then.
        rig.streamer->setInCall(false);
        QCOMPARE(rig.streamer->level(), 0.0f);
    }
};

// Runs the tests with a QCoreApplication, whose event loop the sockets and posted calls need, and
// without a GUI. The moc file is included below because this source defines the Q_OBJECT classes
// itself.
QTEST_GUILESS_MAIN(TestSpeechStreamer)
#include "tst_speechstreamer.moc"
