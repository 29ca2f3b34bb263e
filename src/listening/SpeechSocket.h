#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class AudioStream;
class Clock;
class QWebSocket;
class Timer;

// One speech stream's WebSocket: opens it, sends the configuration as the first
// text message, then carries the audio sender's binary messages and the
// service's text messages. It reports each outcome once and stays silent after
// it: once the stream has failed, closed or been cancelled nothing more arrives,
// so a stale socket can never touch its owner's current stream.
//
// Lives on the main thread. audioStream() may be used from any thread.
class SpeechSocket : public QObject
{
    Q_OBJECT

public:
    // A handshake that neither completes nor fails within this long fails, so a
    // service that accepts the connection and never answers can't block every
    // later connect.
    static constexpr std::chrono::seconds openTimeout{15};

    explicit SpeechSocket(Clock &clock, QObject *parent = nullptr);
    ~SpeechSocket() override;

    // Connects and, once connected, sends `config` as the first text message.
    // The text is never logged: it carries the service's key.
    void open(const QUrl &url, const QString &config);
    // The empty text message that ends the audio. No audio is sent after it.
    void sendEndOfAudio();
    // Ends the socket with close code 1000 and frees it. An open still under way
    // then reports openFailed("cancelled") (later, never inside this call), so
    // whoever waits for it learns it is over; nothing else is reported.
    void cancel();

    // Where the audio sender writes; sends hop to the main thread in order and
    // stop at sendEndOfAudio() or cancel().
    std::shared_ptr<AudioStream> audioStream() const;

signals:
    // The configuration went out; audio may follow.
    void opened();
    void openFailed(const QString &error);
    void textReceived(const QString &text);
    // The connection broke (reset, a protocol error) after it opened.
    void receiveFailed(const QString &error);
    // The service closed the socket after it opened.
    void peerClosed();

private:
    enum class Phase { Idle, Opening, Open, Done };
    struct Outlet;

    void onConnected();
    void onError();
    void onDisconnected();
    void failOpen(const QString &error);
    void retire();

    Clock &m_clock;
    QWebSocket *m_socket;
    std::shared_ptr<Outlet> m_outlet;
    std::unique_ptr<Timer> m_openDeadline;
    QString m_config;
    Phase m_phase = Phase::Idle;
};
