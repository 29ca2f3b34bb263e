/*
 * Keeps a connection to a speech service open while there is audio worth sending, and turns the
 * service's messages into published state. The wish to listen, the permission answer, the manual
 * switch and the call decision meet in apply(), which starts or stops the audio input. A running
 * input leads to connectStream(), which fetches a key, creates a socket and attaches the sender
 * once that socket is open. Ends of a stream meet in finishClose(), and failures go on from
 * endAfterFailure() to a delayed retry. m_task names the current socket, so late answers of an
 * older one can be told apart.
 */
#include "listening/SpeechStreamer.h"

#include "core/AccountError.h"
#include "listening/AudioInput.h"
#include "listening/AudioSender.h"
#include "platform/base/Clock.h"
#include "platform/base/KestroError.h"
#include "platform/base/MainThread.h"
#include "listening/ListeningLog.h"
#include "listening/SpeechKey.h"
#include "listening/SpeechSocket.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// 0001-01-01, the "never" of the wall-clock dates.
constexpr double distantPast = -62135596800.0;

// Runs `work` on the main thread with the streamer, unless it is gone by then.
// Safe to call from any thread.
template <typename Work>
void postToStreamer(const std::shared_ptr<SpeechStreamer *> &self, Work work)
{
    // The lambda owns a share of the cell, not of the streamer, so the cell can still be read
    // after the streamer is destroyed. It is read when the work runs, not when it is posted.
    MainThread::post([self, work = std::move(work)]() mutable {
        if (SpeechStreamer *streamer = *self)
            work(streamer);
    });
}

QString describe(const std::exception &error)
{
    if (const auto *kestro = dynamic_cast<const KestroError *>(&error))
        return kestro->message();
    return QString::fromUtf8(error.what());
}

QCoro::Task<QJsonObject> notSignedIn()
{
    // The co_return below is not reached, but it makes this function a coroutine: the exception is
    // kept in the task and comes out at the co_await in awaitKey(), which turns it into a
    // signedOut outcome.
    throw AccountError::signedOut();
    co_return QJsonObject();
}

} // namespace

// The result of a key fetch as plain data, so keyArrived() needs no exception handling. Without an
// answer, signedOut means wait for a sign-in, and otherwise `error` says why the fetch failed and
// a retry follows.
struct SpeechStreamer::KeyOutcome
{
    std::optional<QJsonObject> answer;
    bool signedOut = false;
    QString error;
};

SpeechStreamer::SpeechStreamer(Speaker speaker, std::unique_ptr<AudioInput> input, bool connectAtStart, Clock *clock,
                               QObject *parent)
    : QObject(parent)
    , m_speaker(speaker)
    , m_name(rawValue(speaker).toUtf8())
    , m_connectAtStart(connectAtStart)
    , m_clock(clock ? *clock : Clock::system())
    , m_input(std::move(input))
    , m_sender(std::make_shared<AudioSender>(&m_clock))
    , m_self(std::make_shared<SpeechStreamer *>(this))
    , m_heardAt(distantPast)
    , m_connectStarted(m_clock.now())
    , m_lastWordsAt(distantPast)
    , m_lastLevelPublish(distantPast)
{
    fetchKey = &notSignedIn;
    // Captures the shared cell rather than `this`, because the sender can outlive the streamer:
    // the chunk callback holds a share of it too.
    m_sender->setOnVoice([self = m_self] { postToStreamer(self, [](SpeechStreamer *s) { s->voiceHeard(); }); });
}

// Clearing the cell first makes work already posted, and an awaitInputStart() still waiting, find
// null. finishClose() is not used here, so onStreamEnded does not run on destruction.
SpeechStreamer::~SpeechStreamer()
{
    *m_self = nullptr;
    if (m_inputOn || m_inputStarting)
        m_input->stop();
    if (SpeechSocket *task = std::exchange(m_task, nullptr))
        task->cancel();
}

// --- Published state ---------------------------------------------------------------

void SpeechStreamer::setState(const State &state)
{
    // Compared before the assignment and announced last: by the time stateChanged is emitted,
    // `listening` and `level` already fit the new state. Two failures with different texts count
    // as a change.
    const bool changed = !(m_state == state);
    m_state = state;
    setListening(state.kind == StateKind::Listening);
    if (!m_listening)
        setLevel(0);
    if (changed)
        emit stateChanged();
}

void SpeechStreamer::setListening(bool listening)
{
    if (m_listening == listening)
        return;
    m_listening = listening;
    emit listeningChanged(listening);
}

void SpeechStreamer::setStreaming(bool streaming)
{
    if (m_streaming == streaming)
        return;
    m_streaming = streaming;
    emit streamingChanged(streaming);
}

void SpeechStreamer::setLevel(float level)
{
    if (m_level == level)
        return;
    m_level = level;
    emit levelChanged(level);
}

void SpeechStreamer::setHeard(const std::optional<QString> &heard)
{
    if (m_heard == heard)
        return;
    m_heard = heard;
    emit heardChanged();
}

QString SpeechStreamer::troubleText() const
{
    if (m_state.kind == StateKind::Offline)
        return QString::fromUtf8(offlineText);
    return m_state.kind == StateKind::Failed ? m_state.failure : QString();
}

bool SpeechStreamer::isOn() const
{
    // The kinds left to the default, such as Offline, SignedOut and Failed, count as on: listening
    // is still wanted there, it just does not work at the moment.
    switch (m_state.kind) {
    case StateKind::Off:
    case StateKind::WaitingForCall:
    case StateKind::Paused:
    case StateKind::Denied:
        return false;
    default:
        return true;
    }
}

// --- Listening wanted, permitted, in a call ------------------------------------------

bool SpeechStreamer::ruleOn() const
{
    // An override beats the call decision in both directions: with m_inCall true and an override
    // of false this is false, and with no override the call decides.
    return m_wanted && m_permitted && m_override.value_or(m_inCall);
}

void SpeechStreamer::start()
{
    if (m_wanted)
        return;
    m_wanted = true;
    setState(StateKind::Starting);
    requestAccess();
}

void SpeechStreamer::requestAccess()
{
    m_input->requestAccess([self = m_self](bool granted) {
        postToStreamer(self, [granted](SpeechStreamer *s) { s->accessAnswered(granted); });
    });
}

void SpeechStreamer::accessAnswered(bool granted)
{
    // A refusal clears m_wanted, so a further answer after it changes nothing.
    if (!m_wanted)
        return;
    m_permitted = granted;
    if (granted) {
        apply();
    } else {
        // Stays refused until start() or switchByHand() asks again.
        m_wanted = false;
        setState(StateKind::Denied);
    }
}

void SpeechStreamer::switchByHand(bool on)
{
    // The override is kept only where it differs from the call decision. In a call, switching off
    // stores false, and switching on again stores nothing, so the end of the call can stop
    // listening.
    m_override = on != m_inCall ? std::optional<bool>(on) : std::nullopt;
    qCInfo(lcSpeech, "%s: switch %s by hand%s", m_name.constData(), on ? "on" : "off",
           m_override ? " (overrides call detection)" : "");
    // If the permission answer is still due, apply() finds the rule off and leaves the state at
    // Starting; accessAnswered() then applies the override stored above.
    if (m_wanted) {
        apply();
    } else {
        m_wanted = true;
        setState(StateKind::Starting);
        requestAccess();
    }
}

void SpeechStreamer::setInCall(bool on)
{
    if (on == m_inCall)
        return;
    m_inCall = on;
    // The call decision has caught up with the manual one, so the override ends. Example: switched
    // on by hand before a call, the override goes when the call starts, and listening stops when
    // the call ends.
    if (m_override == on)
        m_override.reset();
    qCInfo(lcSpeech, "%s: %s", m_name.constData(), on ? "call started" : "call ended");
    apply();
}

// Brings the input and the stream in line with ruleOn(). It can be called at any time: an input
// that is already running or starting is left alone.
void SpeechStreamer::apply()
{
    if (ruleOn()) {
        if (!m_inputOn && !m_inputStarting)
            startInput();
        return;
    }
    dropTimer(m_retry);
    // The flags are cleared before close(), so nothing that ends the stream from here on schedules
    // a reconnect. Clearing m_inputStarting also makes the answer of a start still under way
    // stale.
    if (m_inputOn || m_inputStarting) {
        m_input->stop();
        m_inputOn = false;
        m_inputStarting = false;
        m_sender->reset();
        setLevel(0);
    }
    close();
    if (m_wanted && m_permitted) {
        setHeard(std::nullopt);
        // Comparing the optional with false is true only when it holds false, not when it is
        // empty: switched off by hand during a call gives Paused, no call gives WaitingForCall.
        setState(m_override == false ? StateKind::Paused : StateKind::WaitingForCall);
    }
}

void SpeechStreamer::startInput()
{
    m_sender->reset();
    std::shared_ptr<AudioSender> sender = m_sender;
    // Runs on the capture thread, so it touches no member of the streamer: it holds its own share
    // of the sender and posts the level.
    auto onChunk = [sender, self = m_self](const QByteArray &chunk, float level) {
        sender->push(chunk, level);
        // Maps -55 dB to 0 and -10 dB to 1: a level of -32.5 gives 22.5 / 45 = 0.5, and -60 gives
        // a negative value that becomes 0. The negated comparison below also turns NaN into 0.
        float x = (level + 55.0f) / 45.0f;
        if (!(x >= 0.0f))
            x = 0.0f;
        else if (x > 1.0f)
            x = 1.0f;
        postToStreamer(self, [x](SpeechStreamer *s) { s->publishLevel(x); });
    };
    // Set before the start is awaited: if the input's task is already finished, awaitInputStart()
    // can run straight through and would take its own answer for a stale one.
    m_inputStarting = true;
    awaitInputStart(m_self, m_input->start(std::move(onChunk)), ++m_inputAttempt);
}

// Static, with the cell passed by value, so the coroutine's frame holds what it needs even if the
// streamer is destroyed while it waits.
QCoro::Task<> SpeechStreamer::awaitInputStart(std::shared_ptr<SpeechStreamer *> self, QCoro::Task<> starting, quint64 attempt)
{
    QString failure;
    try {
        co_await std::move(starting);
    } catch (const std::exception &error) {
        failure = describe(error);
        // inputStarted() takes a null string for success, so a failure without a text must be
        // given one here.
        if (failure.isEmpty())
            failure = QStringLiteral("the audio input did not start");
    }
    SpeechStreamer *streamer = *self;
    // Gone, or the input was stopped (or started again) while it started.
    if (!streamer || attempt != streamer->m_inputAttempt || !streamer->m_inputStarting)
        co_return;
    streamer->inputStarted(failure);
}

void SpeechStreamer::inputStarted(const QString &failure)
{
    m_inputStarting = false;
    // The retry leads to reconnectDue(), which finds the input off and starts it again rather than
    // opening a stream.
    if (!failure.isNull()) {
        qCCritical(lcSpeech, "%s: audio input failed: %s", m_name.constData(), qUtf8Printable(failure));
        setState(State::failed(failure));
        scheduleReconnect();
        return;
    }
    m_inputOn = true;
    // In this mode the state says Listening with no stream open; voiceHeard() opens one when the
    // sender reports voice.
    if (!m_connectAtStart) {
        setState(StateKind::Listening);
        return;
    }
    // The input's own failure is over now that it runs.
    if (m_state.kind != StateKind::Listening)
        setState(StateKind::Starting);
    connectStream();
}

void SpeechStreamer::drainAudio()
{
    m_sender->drain();
}

void SpeechStreamer::publishLevel(float level)
{
    // Levels posted before listening ended can still arrive afterwards, and would undo the 0 that
    // setState() published.
    if (!m_listening)
        return;
    const double now = m_clock.now();
    // Levels that come sooner than 66 ms after the last published one are dropped, which caps the
    // updates at about 15 a second.
    if (Seconds(now - m_lastLevelPublish) > levelSpacing) {
        m_lastLevelPublish = now;
        setLevel(level);
    }
}

void SpeechStreamer::voiceHeard()
{
    if (!m_inputOn)
        return;
    if (m_task) {
        // A closing stream takes no more audio, so the voice is remembered and endClose() opens a
        // new stream.
        if (m_closing)
            m_reopenAfterClose = true;
        return;
    }
    // A pending reconnect keeps its delay: voice does not cut it short.
    if (!m_retry)
        connectStream();
}

// --- Connecting ----------------------------------------------------------------------

void SpeechStreamer::connectStream()
{
    // Keeps it to one attempt at a time: m_connecting covers the key fetch, before a socket
    // exists, and m_task covers the socket from its creation to its end.
    if (!m_inputOn || m_task || m_connecting)
        return;
    // A trouble the presenter reads stays through the attempt: it ends when the
    // service answers, not each time it is asked again.
    if (m_state.kind != StateKind::Listening && troubleText().isEmpty())
        setState(StateKind::Starting);
    dropTimer(m_retry);
    // Taken before the key fetch, so the connect times in the stats include it.
    m_connectStarted = m_clock.now();
    m_connecting = true;
    openStream();
}

// Turns every way the fetch can throw into a KeyOutcome. The hook is taken by value, so the frame
// keeps its own copy while the fetch runs.
QCoro::Task<SpeechStreamer::KeyOutcome> SpeechStreamer::awaitKey(std::function<QCoro::Task<QJsonObject>()> fetch)
{
    KeyOutcome outcome;
    try {
        outcome.answer = co_await fetch();
    } catch (const AccountError &error) {
        // An AccountError of another kind leaves signedOut false and is retried like a transport
        // error.
        outcome.signedOut = error.kind() == AccountError::Kind::SignedOut;
        outcome.error = error.message();
    } catch (const std::exception &error) {
        outcome.error = describe(error);
    } catch (...) {
        outcome.error = QStringLiteral("unknown error");
    }
    co_return outcome;
}

QCoro::Task<> SpeechStreamer::openStream()
{
    // No lambdas in here (the compiler mishandles their captures in coroutines):
    // the steps after the key are plain member functions.
    QPointer<SpeechStreamer> self(this);
    const KeyOutcome outcome = co_await awaitKey(fetchKey);
    if (!self)
        co_return;
    keyArrived(outcome);
}

void SpeechStreamer::keyArrived(const KeyOutcome &outcome)
{
    if (outcome.signedOut) {
        // No stream end and no reconnect: the root object retries once signed in.
        m_connecting = false;
        if (m_inputOn)
            setState(StateKind::SignedOut);
        return;
    }
    if (!outcome.answer) {
        socketOpenFailed(outcome.error);
        return;
    }
    // The input was stopped while the key was fetched. Clearing m_connecting lets the next
    // connectStream() through.
    if (!m_inputOn || m_task) {
        m_connecting = false;
        return;
    }
    const std::optional<AsrKey> key = SpeechKey::read(*outcome.answer, m_speaker);
    if (!key) {
        // Logs the field names only, as the values may hold the key; sorting keeps the line the
        // same for the same set of fields.
        QStringList keys = outcome.answer->keys();
        std::sort(keys.begin(), keys.end());
        qCCritical(lcSpeech, "%s: speech key answer unusable, keys: %s", m_name.constData(),
                   qUtf8Printable(keys.join(QLatin1Char(','))));
        m_connecting = false;
        endAfterFailure(State::failed(QString::fromLatin1(unusableKeyText)));
        return;
    }
    // Carries the key: goes to the socket and nowhere else.
    const QString config = QString::fromUtf8(QJsonDocument(key->config).toJson(QJsonDocument::Compact));

    auto *socket = new SpeechSocket(m_clock, this);
    connect(socket, &SpeechSocket::opened, this, [this, socket] { socketOpened(socket); });
    connect(socket, &SpeechSocket::openFailed, this, &SpeechStreamer::socketOpenFailed);
    connect(socket, &SpeechSocket::textReceived, this,
            [this, socket](const QString &text) { handleMessage(socket, text); });
    connect(socket, &SpeechSocket::receiveFailed, this,
            [this, socket](const QString &error) { socketReceiveFailed(socket, error); });
    connect(socket, &SpeechSocket::peerClosed, this, [this, socket] { socketPeerClosed(socket); });
    // Set before open(), since socketOpened() ignores a socket that is not m_task. The signals are
    // connected earlier for the same reason: none may be missed.
    m_task = socket;
    socket->open(key->url, config);
}

void SpeechStreamer::socketOpened(SpeechSocket *socket)
{
    m_connecting = false;
    if (m_task != socket)
        return;
    if (m_inputOn) {
        // streamOpened() comes first, so the opening time and the silence baseline are set before
        // audio flows. If the input stopped in the meantime, the new socket is closed without
        // being used.
        streamOpened();
        m_sender->attach(socket->audioStream());
    } else {
        finishClose(false);
    }
}

void SpeechStreamer::socketOpenFailed(const QString &error)
{
    // Also the open of a socket finished meanwhile: the connect is over either
    // way, and while the input runs a reconnect must follow.
    m_connecting = false;
    qCCritical(lcSpeech, "%s: soniox connect failed: %s", m_name.constData(), qUtf8Printable(error));
    endAfterFailure(State{StateKind::Offline, {}});
}

void SpeechStreamer::socketReceiveFailed(SpeechSocket *socket, const QString &error)
{
    if (m_task != socket)
        return;
    // Once the end of audio has been sent, a broken connection is just the end of the close, not a
    // trouble to show.
    if (m_closing) {
        endClose();
        return;
    }
    qCCritical(lcSpeech, "%s: soniox socket: %s", m_name.constData(), qUtf8Printable(error));
    endAfterFailure(State{StateKind::Offline, {}});
}

void SpeechStreamer::socketPeerClosed(SpeechSocket *socket)
{
    if (m_task == socket)
        endAfterFailure(State{StateKind::Offline, {}});
}

void SpeechStreamer::handleMessage(SpeechSocket *socket, const QString &text)
{
    if (m_task != socket)
        return;
    // The hook is outside code that may destroy this object or end the stream, so both are checked
    // again before any member is used.
    QPointer<SpeechStreamer> self(this);
    if (onMessage)
        onMessage(text);
    if (!self || m_task != socket)
        return;

    const SpeechMessage message = SpeechMessage::parse(text);
    if (!message.isObject)
        return;
    if (message.errorCode) {
        qCCritical(lcSpeech, "%s: soniox error %lld: %s", m_name.constData(),
                   static_cast<long long>(*message.errorCode), qUtf8Printable(message.errorText));
        // Code 402 shows the out-of-credit text, other codes show Offline. Both pass refused =
        // true, so the next stream's opening alone does not clear the trouble.
        endAfterFailure(*message.errorCode == 402 ? State::failed(QString::fromLatin1(outOfCreditText))
                                                  : State{StateKind::Offline, {}},
                        true);
        return;
    }
    // After a refusal streamOpened() leaves the trouble showing; the first message without an
    // error ends it here and puts the retry delay back to 1 s.
    if (m_inputOn && m_state.kind != StateKind::Listening) {
        m_backoff = Seconds(1.0);
        setState(StateKind::Listening);
    }
    const HeardText::Update update = m_heardFinal.apply(message.tokens);
    const double now = m_clock.now();
    if (update.words)
        m_lastWordsAt = now;
    // An update with nothing to show leaves the earlier text and its time in place.
    if (!update.shown.isEmpty()) {
        m_heardAt = now;
        setHeard(lastCharacters(update.shown, heardLength));
    }
    // While closing, endAfterFailure() treats this as the normal end; otherwise the service ended
    // the stream by itself and a reconnect follows.
    if (message.finished)
        endAfterFailure(State{StateKind::Offline, {}});
}

// --- An open stream --------------------------------------------------------------------

void SpeechStreamer::streamOpened()
{
    const double now = m_clock.now();
    m_openedAt = now;
    // Silence is counted from the opening. With an older value, a stream could be closed at the
    // first check, before any words had time to arrive.
    m_lastWordsAt = now;
    ++m_stats.opens;
    m_stats.connectTimes.append(Seconds(now - m_connectStarted));
    while (m_stats.connectTimes.size() > connectTimesKept)
        m_stats.connectTimes.removeFirst();
    qCInfo(lcSpeech, "%s: soniox stream open after %s s (open #%ld)", m_name.constData(),
           qUtf8Printable(QString::asprintf("%.2f", m_stats.connectTimes.last().count())), long(m_stats.opens));
    setStreaming(true);
    // The service reached, with a key it takes, ends the trouble of not reaching it;
    // what the service itself said was wrong waits for a message that says otherwise.
    if (m_state.kind == StateKind::Starting || (!m_refused && !troubleText().isEmpty()))
        setState(StateKind::Listening);
    dropTimer(m_silenceTimer);
    m_silenceTimer = makeTimer(silenceCheckInterval, true, &SpeechStreamer::checkSilence);
}

void SpeechStreamer::checkSilence()
{
    if (!m_task || m_closing)
        return;
    // The smaller value wins, so either words or loud audio keeps the stream open. With the
    // default of 30 s, words 40 s ago and loud audio 5 s ago give 5 and it stays; 40 and 31 give
    // 31 and it closes.
    const Seconds quiet = std::min(Seconds(m_clock.now() - m_lastWordsAt), m_sender->sinceLoud());
    if (quiet >= closeAfterSilence)
        close();
}

void SpeechStreamer::close()
{
    if (!m_task || m_closing)
        return;
    // The socket has not opened yet, so there are no last words to wait for and it is cancelled at
    // once.
    if (!m_openedAt) {
        finishClose(false);
        return;
    }
    // From here the socket stays current so that the last words still reach handleMessage(). The
    // close ends with the finished message, an error, the peer closing, or the deadline, whichever
    // is first.
    m_closing = true;
    m_sender->detach(false);
    m_task->sendEndOfAudio();
    dropTimer(m_closeDeadline);
    m_closeDeadline = makeTimer(closeDeadline, false, &SpeechStreamer::endClose);
}

void SpeechStreamer::endClose()
{
    finishClose(false);
    if (m_reopenAfterClose) {
        // Cleared before connecting, so one notice of voice leads to one reopening. If the input
        // has stopped by now, connectStream() does nothing.
        m_reopenAfterClose = false;
        connectStream();
    }
}

void SpeechStreamer::endAfterFailure(const State &state, bool refused)
{
    if (m_closing) {
        endClose();
        return;
    }
    finishClose(true);
    // With the input off, apply() has already chosen the state, and a retry would have no audio to
    // send.
    if (m_inputOn) {
        m_refused = refused;
        setState(state);
        scheduleReconnect();
    }
}

// The common end of a stream, also for a connect that never opened: m_openedAt is then empty, so
// the stats stay as they are, but onStreamEnded still runs.
void SpeechStreamer::finishClose(bool dropped)
{
    // After a drop the next stream gets everything since, not just a pre-roll.
    m_sender->detach(dropped);
    if (m_openedAt) {
        const Seconds open(m_clock.now() - *m_openedAt);
        m_stats.streamTime += open;
        qCInfo(lcSpeech, "%s: soniox stream closed after %ld s%s; %ld opens, %ld s open in total", m_name.constData(),
               long(open.count()), m_closing ? "" : " (dropped)", long(m_stats.opens), long(m_stats.streamTime.count()));
    }
    m_openedAt.reset();
    dropTimer(m_silenceTimer);
    dropTimer(m_closeDeadline);
    m_closing = false;
    setStreaming(false);
    // m_task is emptied before cancel(), so signals the socket sends while being cancelled no
    // longer match the current one.
    if (SpeechSocket *task = std::exchange(m_task, nullptr))
        task->cancel();
    // Runs last, when the members already describe a stream that is gone.
    if (onStreamEnded)
        onStreamEnded();
}

// --- Reconnecting ------------------------------------------------------------------------

void SpeechStreamer::scheduleReconnect()
{
    dropTimer(m_retry);
    const Seconds delay = m_backoff;
    // Starting from 1 s the delays are 1, 2, 4, 8, 16 and then 30, as 32 is cut to maxBackoff.
    m_backoff = std::min(maxBackoff, 2 * delay);
    m_retry = makeTimer(delay, false, &SpeechStreamer::reconnectDue);
}

void SpeechStreamer::reconnectDue()
{
    // A timer that has fired still sits in m_retry, where voiceHeard() and reconnectPending()
    // would take it for a pending retry.
    dropTimer(m_retry);
    // Permission is not asked again here; a refusal already stopped wanting.
    if (!m_wanted || !m_override.value_or(m_inCall))
        return;
    if (m_inputOn)
        connectStream();
    else if (!m_inputStarting)
        startInput();
}

void SpeechStreamer::retryNow()
{
    if (!m_wanted || !m_override.value_or(m_inCall))
        return;
    m_backoff = Seconds(1.0);
    dropTimer(m_retry);
    // An input that is off goes through apply(), which checks the permission as well. With a
    // stream already there, nothing more is done.
    if (!m_inputOn && !m_inputStarting)
        apply();
    else if (!m_task)
        connectStream();
}

// --- Timers --------------------------------------------------------------------------------

std::unique_ptr<Timer> SpeechStreamer::makeTimer(Seconds delay, bool repeating, void (SpeechStreamer::*slot)())
{
    std::unique_ptr<Timer> timer = m_clock.createTimer();
    timer->setSingleShot(!repeating);
    // `this` is the receiver, so Qt drops the connection when the streamer is destroyed.
    connect(timer.get(), &Timer::timeout, this, slot);
    timer->start(std::chrono::round<std::chrono::milliseconds>(delay));
    return timer;
}

void SpeechStreamer::dropTimer(std::unique_ptr<Timer> &timer)
{
    if (!timer)
        return;
    // The timer may be the one whose firing got us here: it goes later, not now.
    timer->stop();
    timer->disconnect();
    // release() empties the caller's pointer at once, so the timer no longer counts as pending
    // although the object is deleted later from the event loop.
    timer.release()->deleteLater();
}

#include "moc_SpeechStreamer.cpp"
