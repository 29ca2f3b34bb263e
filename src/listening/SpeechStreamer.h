#pragma once

#include "listening/Speaker.h"
#include "listening/SpeechMessage.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AudioInput;
class AudioSender;
class Clock;
class SpeechSocket;
class Timer;

// Turns one speaker's audio into a live transcript from the speech service.
//
// It decides when its input runs (listening wanted, permitted, and the call
// decision or a manual override saying on), opens a stream at start or on voice,
// closes it after `closeAfterSilence` without words or loud audio, and recovers
// from every failure after a delay that doubles up to 30 s. Every text message
// of the service goes to `onMessage` unchanged; every end of a stream, also a
// connect that failed before it opened, runs `onStreamEnded`.
//
// Thread model: everything here lives on the main thread. The input's capture
// thread runs only the chunk callback, which hands the chunk to the sender's
// queue and posts the level here; the sender's voice notice is posted here too.
// Results of a socket that is no longer the current one are ignored.
class SpeechStreamer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The speech streamers belong to the root object")
    Q_PROPERTY(StateKind stateKind READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY stateChanged)
    Q_PROPERTY(QString troubleText READ troubleText NOTIFY stateChanged)
    Q_PROPERTY(bool isOn READ isOn NOTIFY stateChanged)
    Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)
    Q_PROPERTY(bool streaming READ streaming NOTIFY streamingChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(QString heard READ heardText NOTIFY heardChanged)

public:
    enum class StateKind { Failed, Off, WaitingForCall, Paused, Starting, Listening, Denied, SignedOut, Offline };
    Q_ENUM(StateKind)

    struct State
    {
        StateKind kind = StateKind::Off;
        QString failure; // the presenter's text of Failed

        static State failed(const QString &text) { return {StateKind::Failed, text}; }
        bool operator==(const State &) const = default;
    };

    using Seconds = std::chrono::duration<double>;

    struct Stats
    {
        int opens = 0;
        Seconds streamTime{0};
        QList<Seconds> connectTimes; // the newest 50
    };

    static constexpr Seconds silenceCheckInterval{1.0};
    static constexpr Seconds closeDeadline{5.0};
    static constexpr Seconds maxBackoff{30.0};
    static constexpr Seconds levelSpacing{0.066};
    static constexpr int heardLength = 120;
    static constexpr int connectTimesKept = 50;

    static constexpr const char *unusableKeyText = "The key service returned nothing usable";
    static constexpr const char *outOfCreditText = "Transcription is paused: the speech service is out of credit";
    // UTF-8: the apostrophe is the typographic one.
    static constexpr const char *offlineText = "Transcription is paused: Quillo can’t reach the speech service";

    // clock: wall dates, the silence check, the close deadline and the reconnect
    // delay; the system clock when none is given.
    SpeechStreamer(Speaker speaker, std::unique_ptr<AudioInput> input, bool connectAtStart = true,
                   Clock *clock = nullptr, QObject *parent = nullptr);
    ~SpeechStreamer() override;

    // Asks for listening; nothing when it is already wanted.
    void start();
    // A manual on or off, overriding the call decision while the two differ.
    void switchByHand(bool on);
    // The caller's automatic decision.
    void setInCall(bool on);
    // Tries again at once, with the reconnect delay back at 1 s.
    void retryNow();

    Speaker speaker() const { return m_speaker; }
    bool connectAtStart() const { return m_connectAtStart; }
    State state() const { return m_state; }
    StateKind stateKind() const { return m_state.kind; }
    QString failureText() const { return m_state.failure; }
    // What the presenter reads about this stream while it hears nothing: the
    // failure's text, or while offline that the speech service is out of reach;
    // empty otherwise. It stays while the stream is tried again, until the service
    // answers.
    QString troubleText() const;
    bool isOn() const;
    bool listening() const { return m_listening; }
    bool streaming() const { return m_streaming; }
    float level() const { return m_level; }
    std::optional<QString> heard() const { return m_heard; }
    QString heardText() const { return m_heard.value_or(QString()); }
    double heardAt() const { return m_heardAt; }
    const Stats &stats() const { return m_stats; }
    Seconds backoff() const { return m_backoff; }
    bool reconnectPending() const { return bool(m_retry); }
    // Waits until the sender has handled every chunk handed to it so far (its
    // voice notices are then posted to this thread).
    void drainAudio();

    // Silence after which an open stream is closed.
    Seconds closeAfterSilence{30.0};

    // Hooks the root object sets once; all run on the main thread.
    // The key service's answer for this speaker; throws AccountError or the
    // transport's error. Until it is set every connect reports "signed out".
    std::function<QCoro::Task<QJsonObject>()> fetchKey;
    std::function<void(const QString &message)> onMessage;
    std::function<void()> onStreamEnded;

signals:
    void stateChanged();
    void listeningChanged(bool listening);
    void streamingChanged(bool streaming);
    void levelChanged(float level);
    void heardChanged();

private:
    struct KeyOutcome;

    void setState(const State &state);
    void setState(StateKind kind) { setState(State{kind, {}}); }
    void setListening(bool listening);
    void setStreaming(bool streaming);
    void setLevel(float level);
    void setHeard(const std::optional<QString> &heard);

    bool ruleOn() const;
    void requestAccess();
    void accessAnswered(bool granted);
    void apply();
    void startInput();
    void publishLevel(float level);
    void voiceHeard();

    void connectStream();
    QCoro::Task<> openStream();
    static QCoro::Task<KeyOutcome> awaitKey(std::function<QCoro::Task<QJsonObject>()> fetch);
    void keyArrived(const KeyOutcome &outcome);
    void socketOpened(SpeechSocket *socket);
    void socketOpenFailed(const QString &error);
    void socketReceiveFailed(SpeechSocket *socket, const QString &error);
    void socketPeerClosed(SpeechSocket *socket);
    void handleMessage(SpeechSocket *socket, const QString &text);

    void streamOpened();
    void checkSilence();
    void close();
    void endClose();
    // refused: the service said what was wrong, in a message of an open stream.
    void endAfterFailure(const State &state, bool refused = false);
    void finishClose(bool dropped);
    void scheduleReconnect();
    void reconnectDue();
    static QCoro::Task<> awaitInputStart(std::shared_ptr<SpeechStreamer *> self, QCoro::Task<> starting, quint64 attempt);
    void inputStarted(const QString &failure);

    std::unique_ptr<Timer> makeTimer(Seconds delay, bool repeating, void (SpeechStreamer::*slot)());
    static void dropTimer(std::unique_ptr<Timer> &timer);

    const Speaker m_speaker;
    const QByteArray m_name; // the speaker's raw value, for log lines
    const bool m_connectAtStart;
    Clock &m_clock;
    std::unique_ptr<AudioInput> m_input;
    std::shared_ptr<AudioSender> m_sender;
    // Read only on the main thread; cleared when the streamer goes, so work
    // posted from other threads finds it gone.
    std::shared_ptr<SpeechStreamer *> m_self;

    State m_state;
    bool m_listening = false;
    bool m_streaming = false;
    float m_level = 0;
    std::optional<QString> m_heard;
    double m_heardAt;
    Stats m_stats;

    SpeechSocket *m_task = nullptr;
    bool m_connecting = false;
    std::unique_ptr<Timer> m_retry;
    Seconds m_backoff{1.0};
    bool m_wanted = false;
    std::optional<bool> m_override;
    bool m_permitted = false;
    bool m_inCall = false;
    bool m_inputOn = false;
    // The input's start is under way; m_inputAttempt tells its answer from a
    // stale one.
    bool m_inputStarting = false;
    quint64 m_inputAttempt = 0;
    bool m_closing = false;
    bool m_reopenAfterClose = false;
    // The trouble shown is one the service stated (an error message), so the next
    // stream's opening doesn't end it.
    bool m_refused = false;
    std::unique_ptr<Timer> m_closeDeadline;
    std::optional<double> m_openedAt;
    double m_connectStarted;
    double m_lastWordsAt;
    std::unique_ptr<Timer> m_silenceTimer;
    HeardText m_heardFinal;
    double m_lastLevelPublish;
};
