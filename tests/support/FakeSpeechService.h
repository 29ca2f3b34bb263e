#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

class QWebSocket;
class QWebSocketServer;

// A speech-to-text service speaking the real-time protocol, on 127.0.0.1, for the
// speech streamer's tests and the development backend. Each connection is a
// session: it must open with one text message holding a JSON object with the
// expected "api_key", then carry binary audio of exactly 3200 bytes per message,
// and end with one empty text message. Every departure from that is recorded as
// a protocol error. What the service answers is up to the test (send, sendError,
// drop, closeSession), apart from the answer to the end of audio, which is
// "finished" unless told to hang or drop.
//
// Canned mode (the development backend): audio with voice in it is answered with
// a short transcript, word by word.
class FakeSpeechService : public QObject
{
    Q_OBJECT

public:
    static constexpr int audioMessageBytes = 3200;

    enum class EndAnswer { Finish, Hang, Drop };

    struct Session
    {
        QPointer<QWebSocket> socket;
        QJsonObject config; // the configuration message, without checks
        bool configured = false;
        int audioMessages = 0;
        QByteArray audio;
        bool endOfAudio = false;
        bool closed = false; // the connection is gone
        int closeCode = -1;  // the client's close code, when it sent one
        int cannedVoiceMessages = 0;
        int cannedWord = 0;
    };

    explicit FakeSpeechService(QObject *parent = nullptr);
    ~FakeSpeechService() override;

    bool listen(quint16 port = 0);
    // "ws://127.0.0.1:<port>/transcribe-websocket"
    QUrl url() const;

    // The api_key every configuration must carry.
    QString expectedApiKey = QStringLiteral("test-speech-key");
    EndAnswer endAnswer = EndAnswer::Finish;
    // Answer voice with a canned transcript (the development run).
    void setCanned(bool canned) { m_canned = canned; }

    int sessionCount() const { return int(m_sessions.size()); }
    const Session &session(int index) const { return m_sessions.at(index); }
    // Protocol departures of every session, in order, e.g. "session 0: audio message of 100 bytes".
    QStringList protocolErrors() const { return m_protocolErrors; }

    // Sends a text message to the session.
    void send(int index, const QJsonObject &message);
    void sendText(int index, const QString &text);
    void sendBinary(int index, const QByteArray &data);
    // A token message: each token is {"text", "is_final"}.
    void sendTokens(int index, const QList<QPair<QString, bool>> &tokens, bool finished = false);
    // An error message, then the service closes the socket as the real one does.
    void sendError(int index, int code, const QString &message);
    // Ends the connection without a close frame.
    void drop(int index);
    // Closes the socket cleanly with the given close code.
    void closeSession(int index, int code = 1000);

signals:
    void sessionStarted(int index);
    void configured(int index);
    void audioReceived(int index);
    void endOfAudio(int index);
    void sessionClosed(int index);

private:
    void onNewConnection();
    void onText(int index, const QString &text);
    void onBinary(int index, const QByteArray &data);
    void answerCanned(int index, const QByteArray &data);
    void protocolError(int index, const QString &what);

    QWebSocketServer *m_server;
    QList<Session> m_sessions;
    QStringList m_protocolErrors;
    bool m_canned = false;
};
