#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class Clock;
class QTcpSocket;
class Timer;

// A one-shot HTTP listener on 127.0.0.1 at a port the system picks, where the
// provider sends the presenter's browser back after a sign-in. It serves one
// sign-in: open(), callback(), stop(), on the thread that made it.
//
// Only a GET of "/?…" whose "state" is exactly this sign-in's counts as the
// redirect; anything else (the browser's favicon, a stray page, a guessed
// address from another program) gets a 404 and the receiver keeps waiting. The
// first outcome wins (the redirect, the five-minute limit or a cancel) and closes
// the listener; later ones are dropped.
class LoopbackRedirect : public QObject
{
    Q_OBJECT

public:
    // The time a loopback sign-in may take once the listener is ready.
    static constexpr int limitSeconds = 300;
    // A request head longer than this without its blank line is dropped unanswered.
    static constexpr qsizetype maxHeadBytes = 16384;

    LoopbackRedirect(Clock &clock, QString state, QObject *parent = nullptr);
    ~LoopbackRedirect() override;

    // Listens and arms the time-out; answers "http://127.0.0.1:<port>/". Throws
    // OAuthError::refused with the listener's own error when it can't listen.
    QString open();
    // The redirect URL, or the outcome's error (the time-out text, canceled). A
    // redirect that came before this call is handed over at once.
    QCoro::Task<QUrl> callback();
    // Closes the listener; connections already accepted are still answered.
    void stop();
    // Ends the wait with OAuthError::canceled, unless an outcome came first.
    void cancel();
    // Ends the wait with the error, unless an outcome came first.
    void fail(std::exception_ptr error) { finish(std::nullopt, std::move(error)); }

    quint16 port() const { return m_port; }
    bool isListening() const { return m_server.isListening(); }

signals:
    void finished();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &headBytes);
    void finish(std::optional<QUrl> url, std::exception_ptr error);

    Clock &m_clock;
    const QString m_state;
    QTcpServer m_server;
    quint16 m_port = 0;
    std::unique_ptr<Timer> m_limit;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    bool m_done = false;
    std::optional<QUrl> m_url;
    std::exception_ptr m_error;
};
