#include "listening/SpeechSocket.h"

#include "listening/AudioStream.h"
#include "platform/base/MainThread.h"
#include "platform/base/Clock.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

// What the audio sender's thread may reach: a socket pointer and an open flag,
// both read and written only on the main thread.
struct SpeechSocket::Outlet
{
    QPointer<QWebSocket> socket;
    bool open = true;
};

namespace {

// Binary messages are posted to the main thread, where the socket lives; posted
// events to one receiver keep their order, so the audio stays in order. The
// application object is the receiver because it outlives every socket.
class OutletStream final : public AudioStream
{
public:
    explicit OutletStream(std::function<void(const QByteArray &)> send) : m_send(std::move(send)) {}

    void sendBinary(const QByteArray &message) override
    {
        MainThread::post([send = m_send, message] { send(message); });
    }

private:
    std::function<void(const QByteArray &)> m_send;
};

// A closed socket waits this long for the service to answer the close frame
// before the connection is simply dropped.
constexpr int closeGraceMs = 2000;

} // namespace

SpeechSocket::SpeechSocket(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
    , m_outlet(std::make_shared<Outlet>())
{
    m_outlet->socket = m_socket;
    connect(m_socket, &QWebSocket::connected, this, &SpeechSocket::onConnected);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &SpeechSocket::onError);
    connect(m_socket, &QWebSocket::disconnected, this, &SpeechSocket::onDisconnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        if (m_phase == Phase::Open)
            emit textReceived(text);
    });
    // The service's binary messages mean nothing to us; receiving goes on.
}

SpeechSocket::~SpeechSocket()
{
    m_outlet->open = false;
}

void SpeechSocket::open(const QUrl &url, const QString &config)
{
    if (m_phase != Phase::Idle)
        return;
    m_phase = Phase::Opening;
    m_config = config;
    m_openDeadline = m_clock.createTimer();
    m_openDeadline->setSingleShot(true);
    connect(m_openDeadline.get(), &Timer::timeout, this, [this] {
        if (m_phase == Phase::Opening)
            failOpen(QStringLiteral("the speech service did not answer in time"));
    });
    m_openDeadline->start(openTimeout);
    m_socket->open(QNetworkRequest(url));
}

void SpeechSocket::sendEndOfAudio()
{
    if (m_phase != Phase::Open)
        return;
    m_outlet->open = false;
    m_socket->sendTextMessage(QString());
}

void SpeechSocket::cancel()
{
    const Phase was = m_phase;
    m_phase = Phase::Done;
    m_outlet->open = false;
    if (m_openDeadline) {
        m_openDeadline->stop();
        m_openDeadline.release()->deleteLater();
    }
    disconnect(m_socket, nullptr, this, nullptr);

    if (was == Phase::Opening) {
        m_socket->abort();
        // Told later, like any other failure of the open, and only then freed, so
        // the report can't be lost to the deletion.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit openFailed(QStringLiteral("cancelled"));
                deleteLater();
            },
            Qt::QueuedConnection);
        return;
    }
    if (was == Phase::Open) {
        retire();
        return;
    }
    m_socket->abort();
    deleteLater();
}

std::shared_ptr<AudioStream> SpeechSocket::audioStream() const
{
    std::shared_ptr<Outlet> outlet = m_outlet;
    auto send = [outlet](const QByteArray &message) {
        if (outlet->open && outlet->socket)
            outlet->socket->sendBinaryMessage(message);
    };
    return std::make_shared<OutletStream>(std::move(send));
}

void SpeechSocket::onConnected()
{
    if (m_phase != Phase::Opening)
        return;
    if (m_openDeadline) {
        m_openDeadline->stop();
        m_openDeadline.release()->deleteLater();
    }
    const qint64 expected = m_config.toUtf8().size();
    const qint64 sent = m_socket->sendTextMessage(m_config);
    m_config.clear();
    if (sent != expected) {
        failOpen(QStringLiteral("the configuration could not be sent"));
        return;
    }
    m_phase = Phase::Open;
    emit opened();
}

void SpeechSocket::onError()
{
    const QString error = m_socket->errorString();
    if (m_phase == Phase::Opening) {
        failOpen(error);
    } else if (m_phase == Phase::Open) {
        m_phase = Phase::Done;
        m_outlet->open = false;
        emit receiveFailed(error);
    }
}

void SpeechSocket::onDisconnected()
{
    if (m_phase == Phase::Opening) {
        failOpen(m_socket->errorString().isEmpty() ? QStringLiteral("the connection closed") : m_socket->errorString());
    } else if (m_phase == Phase::Open) {
        m_phase = Phase::Done;
        m_outlet->open = false;
        emit peerClosed();
    }
}

void SpeechSocket::failOpen(const QString &error)
{
    m_phase = Phase::Done;
    m_outlet->open = false;
    m_config.clear();
    if (m_openDeadline) {
        m_openDeadline->stop();
        m_openDeadline.release()->deleteLater();
    }
    m_socket->abort();
    emit openFailed(error);
}

void SpeechSocket::retire()
{
    // A normal closure; the socket is freed once the service has answered it, or
    // after a short grace when it never does.
    QWebSocket *socket = m_socket;
    connect(socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(closeGraceMs, this, [this] {
        m_socket->abort();
        deleteLater();
    });
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

#include "moc_SpeechSocket.cpp"
