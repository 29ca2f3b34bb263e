/*
 * Listens on the loopback address and keeps one entry in m_sessions per WebSocket connection; the
 * entry's position is the session number used by the signals, the handlers and the send functions.
 * Entries are appended and not removed, so a number stays usable after its socket has gone.
 * Incoming messages pass through onText and onBinary, which move a session from unconfigured to
 * configured to end of audio and record departures without closing the connection. Outgoing
 * messages end in sendText or sendBinary, which do nothing once the socket is gone.
 */
#include "support/FakeSpeechService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cmath>

namespace {

// The development run's transcript, one word per half second of voice.
const QStringList cannedWords = {QStringLiteral("Hello"),       QStringLiteral("from"),   QStringLiteral("the"),
                                 QStringLiteral("development"), QStringLiteral("speech"), QStringLiteral("service.")};

// Whether 16-bit little-endian samples hold more than near-silence.
bool hasVoice(const QByteArray &data)
{
    // An odd last byte is ignored: 5 bytes count as 2 samples.
    const qsizetype samples = data.size() / 2;
    if (samples == 0)
        return false;
    double sum = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        // Both bytes go through quint8 so that neither is sign-extended before they are joined: FF
        // 00 gives 255, and 00 80 gives -32768.
        const auto sample = qint16(quint16(quint8(data[2 * i])) | quint16(quint8(data[2 * i + 1])) << 8);
        sum += double(sample) * sample;
    }
    const double rms = std::sqrt(sum / samples) / 32768.0;
    // The threshold is an RMS of about 328 on the 16-bit scale of 32768.
    return rms > 0.01; // about -40 dB
}

} // namespace

FakeSpeechService::FakeSpeechService(QObject *parent)
    : QObject(parent)
    , m_server(new QWebSocketServer(QStringLiteral("fake-speech"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &FakeSpeechService::onNewConnection);
}

FakeSpeechService::~FakeSpeechService()
{
    // Aborting can run the disconnected handler, which writes to m_sessions, so the sockets are
    // ended here while that list still exists.
    for (Session &session : m_sessions) {
        if (session.socket)
            session.socket->abort();
    }
}

// With port 0 the system picks a free port. url() reads the port back from the server, so call it
// only after this has returned true.
bool FakeSpeechService::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

QUrl FakeSpeechService::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/transcribe-websocket").arg(m_server->serverPort()));
}

void FakeSpeechService::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // The handlers capture this number, not a reference to the entry, because appending later
        // sessions may move the entries in memory.
        const int index = int(m_sessions.size());
        Session session;
        session.socket = socket;
        m_sessions.append(session);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, index](const QString &text) { onText(index, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, index](const QByteArray &data) { onBinary(index, data); });
        // The close code is copied because the socket is about to go. Deletion is deferred since
        // the socket is still emitting this signal.
        connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
            Session &s = m_sessions[index];
            s.closed = true;
            s.closeCode = socket->closeCode();
            socket->deleteLater();
            emit sessionClosed(index);
        });
        // Emitted after the entry and its handlers are in place, so a slot can already look up the
        // session or send to it.
        emit sessionStarted(index);
    }
}

void FakeSpeechService::protocolError(int index, const QString &what)
{
    m_protocolErrors.append(QStringLiteral("session %1: %2").arg(index).arg(what));
}

void FakeSpeechService::onText(int index, const QString &text)
{
    Session &session = m_sessions[index];
    if (session.endOfAudio) {
        protocolError(index, QStringLiteral("text after the end of audio"));
        return;
    }
    // Text that isn't a JSON object, empty text included, leaves the session unconfigured, so the
    // next text is again tried as the configuration.
    if (!session.configured) {
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (!document.isObject()) {
            protocolError(index, QStringLiteral("configuration is not a JSON object"));
            return;
        }
        session.config = document.object();
        session.configured = true;
        // A wrong or absent key is only recorded: the session still counts as configured and its
        // audio is taken.
        if (session.config.value(QStringLiteral("api_key")).toString() != expectedApiKey)
            protocolError(index, QStringLiteral("configuration without the expected api_key"));
        emit configured(index);
        return;
    }
    if (!text.isEmpty()) {
        protocolError(index, QStringLiteral("a second non-empty text message"));
        return;
    }
    session.endOfAudio = true;
    emit endOfAudio(index);
    // Slots of endOfAudio have run by now, so the session is looked up afresh instead of through
    // the earlier reference, and a deleted socket gets no answer.
    if (!m_sessions[index].socket)
        return;
    switch (endAnswer) {
    case EndAnswer::Finish:
        // Only the message is sent; the connection stays open until the client or the test closes
        // it.
        send(index, {{QStringLiteral("tokens"), QJsonArray()}, {QStringLiteral("finished"), true}});
        break;
    case EndAnswer::Hang:
        break;
    case EndAnswer::Drop:
        drop(index);
        break;
    }
}

// Departures are recorded but the data is still counted and kept, so the session's audio is all
// that arrived. One message can add several errors: 100 bytes before the configuration give two.
void FakeSpeechService::onBinary(int index, const QByteArray &data)
{
    Session &session = m_sessions[index];
    if (!session.configured)
        protocolError(index, QStringLiteral("audio before the configuration"));
    if (session.endOfAudio)
        protocolError(index, QStringLiteral("audio after the end of audio"));
    if (data.size() != audioMessageBytes)
        protocolError(index, QStringLiteral("audio message of %1 bytes").arg(data.size()));
    ++session.audioMessages;
    session.audio.append(data);
    emit audioReceived(index);
    if (m_canned)
        answerCanned(index, data);
}

// Only voiced messages are counted, so silence merely delays the transcript. The 5th sends "Hello"
// as non-final, the 10th sends it as final, the 15th sends " from" as non-final, and so on: ten
// voiced messages for each word.
void FakeSpeechService::answerCanned(int index, const QByteArray &data)
{
    Session &session = m_sessions[index];
    if (!hasVoice(data))
        return;
    // A word as it is heard (non-final), then settled (final) half a second later.
    ++session.cannedVoiceMessages;
    if (session.cannedVoiceMessages % 5 != 0)
        return;
    const QString word = cannedWords.at(session.cannedWord % cannedWords.size());
    // The space belongs to the word's own token, so a client can join tokens as they are; the
    // first word of each round has none.
    const QString spaced = session.cannedWord % cannedWords.size() == 0 ? word : QLatin1Char(' ') + word;
    if (session.cannedVoiceMessages % 10 == 5) {
        sendTokens(index, {{spaced, false}});
        return;
    }
    ++session.cannedWord;
    QList<QPair<QString, bool>> tokens{{spaced, true}};
    // cannedWord already points at the next word here. After the 60th voiced message it is 6, a
    // multiple of the six words, so "<end>" follows "service." and the 65th starts again with
    // "Hello".
    if (session.cannedWord % cannedWords.size() == 0)
        tokens.append({QStringLiteral("<end>"), true});
    sendTokens(index, tokens);
}

void FakeSpeechService::send(int index, const QJsonObject &message)
{
    sendText(index, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void FakeSpeechService::sendText(int index, const QString &text)
{
    // value() gives an empty Session for a number out of range, so an unknown session is ignored
    // just like one whose socket was deleted.
    if (QWebSocket *socket = m_sessions.value(index).socket)
        socket->sendTextMessage(text);
}

void FakeSpeechService::sendBinary(int index, const QByteArray &data)
{
    if (QWebSocket *socket = m_sessions.value(index).socket)
        socket->sendBinaryMessage(data);
}

void FakeSpeechService::sendTokens(int index, const QList<QPair<QString, bool>> &tokens, bool finished)
{
    QJsonArray array;
    for (const auto &[text, isFinal] : tokens)
        array.append(QJsonObject{{QStringLiteral("text"), text}, {QStringLiteral("is_final"), isFinal}});
    QJsonObject message{{QStringLiteral("tokens"), array}};
    // The key is left out when false, not sent as false.
    if (finished)
        message.insert(QStringLiteral("finished"), true);
    send(index, message);
}

void FakeSpeechService::sendError(int index, int code, const QString &message)
{
    send(index, {{QStringLiteral("error_code"), code}, {QStringLiteral("error_message"), message}});
    // A normal close lets the error message queued before it go out first; an abort could discard
    // it.
    closeSession(index);
}

void FakeSpeechService::drop(int index)
{
    if (QWebSocket *socket = m_sessions.value(index).socket)
        socket->abort();
}

void FakeSpeechService::closeSession(int index, int code)
{
    if (QWebSocket *socket = m_sessions.value(index).socket)
        socket->close(QWebSocketProtocol::CloseCode(code));
}

#include "moc_FakeSpeechService.cpp"
