/*
 * Runs the small HTTP server that a sign-in sends the browser back to. The bytes of each
 * connection gather in m_buffers until the request head is complete; answer() then judges it,
 * replies, and hands a match to finish(). The time-out, cancel() and fail() lead to finish() as
 * well, which stores the first outcome in m_url or m_error and wakes callback(). open() has to
 * come before the browser is sent, since it settles the port in the address.
 */
#include "connectors/oauth/LoopbackRedirect.h"

#include "connectors/OAuthError.h"
#include "connectors/oauth/OAuthLog.h"
#include "platform/base/Clock.h"
#include "platform/base/NextSignal.h"

#include <QTcpSocket>
#include <QUrlQuery>

#include <chrono>

namespace {

const QByteArray signedInPage = QByteArrayLiteral(
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quillo</title>\n"
    "<style>body{font:16px -apple-system,sans-serif;margin:4rem auto;max-width:28rem;color:#222}</style></head>\n"
    "<body><h1>You're signed in</h1><p>You can close this tab and go back to Quillo.</p></body></html>");

QByteArray response(bool ok)
{
    const QByteArray body = ok ? signedInPage : QByteArrayLiteral("Not found");
    QByteArray out = ok ? QByteArrayLiteral("HTTP/1.1 200 OK\r\n") : QByteArrayLiteral("HTTP/1.1 404 Not Found\r\n");
    out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "Connection: close\r\n";
    out += "\r\n";
    return out + body;
}

} // namespace

LoopbackRedirect::LoopbackRedirect(Clock &clock, QString state, QObject *parent)
    : QObject(parent), m_clock(clock), m_state(std::move(state))
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRedirect::onNewConnection);
}

// Defined here, where Timer is a complete type: the header only declares it, and the unique_ptr
// needs the whole type to delete it.
LoopbackRedirect::~LoopbackRedirect() = default;

QString LoopbackRedirect::open()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        qCWarning(lcOAuth, "the sign-in listener couldn't start: %s", qUtf8Printable(m_server.errorString()));
        throw OAuthError::refused(m_server.errorString());
    }
    m_port = m_server.serverPort();
    m_limit = m_clock.createTimer(this);
    m_limit->setSingleShot(true);
    connect(m_limit.get(), &Timer::timeout, this, [this] {
        qCInfo(lcOAuth, "the loopback sign-in ran out of time");
        // The text spells out limitSeconds, 300 s being 5 minutes, so the two must change
        // together.
        finish(std::nullopt, std::make_exception_ptr(OAuthError::refused(
                                 QStringLiteral("the sign-in wasn't finished in 5 minutes; connect again"))));
    });
    m_limit->start(std::chrono::seconds(limitSeconds));
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

QCoro::Task<QUrl> LoopbackRedirect::callback()
{
    // finished is emitted for one outcome only, so waiting for it after that emission would never
    // end.
    if (!m_done)
        co_await Signals::next(this, &LoopbackRedirect::finished);
    if (m_error)
        std::rethrow_exception(m_error);
    // With no error there must be a URL: finish() is given one or the other. A null error passed
    // to fail() would break that rule and leave m_url empty here.
    co_return *m_url;
}

void LoopbackRedirect::stop()
{
    m_server.close();
    if (m_limit)
        m_limit->stop();
}

void LoopbackRedirect::cancel()
{
    finish(std::nullopt, std::make_exception_ptr(OAuthError::canceled()));
}

void LoopbackRedirect::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // read at once.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void LoopbackRedirect::onReadyRead(QTcpSocket *socket)
{
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end()) {
        socket->readAll(); // answered already; whatever follows is ignored
        return;
    }
    it.value() += socket->readAll();
    // Searched in everything gathered so far, because the blank line may be split between two
    // reads.
    const qsizetype end = it.value().indexOf("\r\n\r\n");
    if (end >= 0) {
        // Copied out before the erase, which ends the iterator. The entry goes before the answer,
        // so bytes that follow find no buffer and can't bring a second reply.
        const QByteArray head = it.value().left(end);
        m_buffers.erase(it);
        answer(socket, head);
    } else if (it.value().size() > maxHeadBytes) {
        // 16384 bytes without a blank line still wait for more; 16385 drop the connection.
        m_buffers.erase(it);
        socket->abort();
        socket->deleteLater();
    }
}

void LoopbackRedirect::answer(QTcpSocket *socket, const QByteArray &headBytes)
{
    const QString head = QString::fromUtf8(headBytes);
    const QStringList lines = head.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // "GET /?state=a&code=b HTTP/1.1" gives the target "/?state=a&code=b". An empty head gives an
    // empty target, whose URL has no query and so gets the 404.
    const QStringList pieces = lines.isEmpty() ? QStringList() : lines.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString target = pieces.size() > 1 ? pieces.at(1) : QString();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + target, QUrl::StrictMode);

    const bool redirect = head.startsWith(QLatin1String("GET ")) && url.isValid() && url.path() == QLatin1String("/") &&
                          url.hasQuery() && !url.query().isEmpty() &&
                          QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == m_state;

    socket->write(response(redirect));
    // Closes only after the pending bytes are written, so the page still goes out although
    // finish() shuts the listener next.
    socket->disconnectFromHost();
    if (redirect)
        finish(url, nullptr);
}

void LoopbackRedirect::finish(std::optional<QUrl> url, std::exception_ptr error)
{
    if (m_done) {
        if (url)
            qCInfo(lcOAuth, "a later sign-in redirect was dropped");
        return;
    }
    m_done = true;
    m_url = std::move(url);
    m_error = std::move(error);
    stop();
    // Queued: the waiter may end the sign-in, and with it this receiver.
    QMetaObject::invokeMethod(this, &LoopbackRedirect::finished, Qt::QueuedConnection);
}

#include "moc_LoopbackRedirect.cpp"
