#include "platform/net/Http.h"

#include "platform/base/UrlSafety.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>

QByteArray HttpReply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

namespace Http {

Abort Abort::make()
{
    Abort handle;
    handle.m_state = std::make_shared<State>();
    return handle;
}

void Abort::abort() const
{
    if (!m_state || m_state->aborted)
        return;
    m_state->aborted = true;
    if (m_state->onAbort)
        m_state->onAbort();
}

void Abort::onAbort(std::function<void()> action) const
{
    if (m_state)
        m_state->onAbort = std::move(action);
}

namespace {

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        // Deleting a reply that is still running aborts it first.
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Waits for the reply to finish, or for it to go without finishing: a network
// manager deletes its replies with itself, and a reply deleted that way never
// says it finished. Gone, the wait resumes from the event loop, once the manager
// is gone as a whole, and the pointer is let go of, as it is no longer ours to delete.
class Finished
{
public:
    explicit Finished(ReplyPtr &reply) : m_reply(reply) {}
    bool await_ready() const { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        QNetworkReply *reply = m_reply.get();
        m_finished = QObject::connect(reply, &QNetworkReply::finished, reply, [this, waiting] {
            disconnect();
            waiting.resume();
        });
        m_gone = QObject::connect(reply, &QObject::destroyed, [this, waiting] {
            disconnect();
            (void)m_reply.release();
            QTimer::singleShot(0, [waiting] { waiting.resume(); });
        });
    }
    // False: the reply went without finishing.
    bool await_resume() const { return m_reply != nullptr; }

private:
    void disconnect()
    {
        QObject::disconnect(m_finished);
        QObject::disconnect(m_gone);
    }
    ReplyPtr &m_reply;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_gone;
};

TransportError managerGone()
{
    return TransportError(QNetworkReply::OperationCanceledError, QStringLiteral("the network manager is gone"));
}

// Aborts the reply once more than `limit` bytes of body have arrived. Made in a
// plain function: GCC 12 miscompiles lambdas with captures inside coroutine bodies.
std::shared_ptr<bool> capBody(QNetworkReply *reply, qint64 limit)
{
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, tooLarge, limit](qint64 received, qint64 total) {
                         if (*tooLarge || (received <= limit && total <= limit))
                             return;
                         *tooLarge = true;
                         reply->abort();
                     });
    return tooLarge;
}

// Lets the caller's handle end the reply; the reply ends from the event loop, so
// the waiting coroutine never resumes inside the caller's abort(). Made in a plain
// function for the same GCC 12 reason as capBody.
void abortWith(const Abort &handle, QNetworkReply *reply)
{
    QPointer<QNetworkReply> guarded(reply);
    handle.onAbort([guarded] {
        if (guarded)
            QTimer::singleShot(0, guarded, [guarded] { guarded->abort(); });
    });
}

// Errors of the transfer itself (connection, time-out, TLS, proxy), as opposed
// to the ones Qt derives from an HTTP status, which the caller reads from the status.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

ReplyPtr start(QNetworkAccessManager &network, QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
               const Options &options)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, options.followRedirects
                                                                       ? QNetworkRequest::SameOriginRedirectPolicy
                                                                       : QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(int(options.timeout.count()));
    if (body.isEmpty())
        return ReplyPtr(network.sendCustomRequest(request, verb));
    return ReplyPtr(network.sendCustomRequest(request, verb, body));
}

// What a streamed send knows between the reply's signals and its coroutine.
struct StreamState
{
    StreamHandlers handlers;
    qint64 limit = 0;
    qint64 received = 0;
    bool headSeen = false;
    bool endedByHandler = false;
    bool tooLarge = false;
};

HttpReply headOf(QNetworkReply *reply)
{
    HttpReply head;
    head.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    head.headers = reply->rawHeaderPairs();
    return head;
}

// Whether the reply holds the final answer's head: a redirect that is about to
// be followed is not it.
bool hasFinalHead(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    return code < 300 || code >= 400 || !reply->hasRawHeader("Location");
}

// Ends the transfer after the current signal has returned, so the waiting
// coroutine never resumes inside a handler.
void endSoon(QNetworkReply *reply)
{
    QTimer::singleShot(0, reply, [reply] { reply->abort(); });
}

// Hands the head (once) and whatever body has arrived to the handlers.
void pump(QNetworkReply *reply, StreamState &state, bool finished)
{
    if (state.endedByHandler || state.tooLarge)
        return;
    if (!state.headSeen) {
        if (!hasFinalHead(reply) && !(finished && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()))
            return;
        state.headSeen = true;
        if (state.handlers.onHead && !state.handlers.onHead(headOf(reply))) {
            state.endedByHandler = true;
            endSoon(reply);
            return;
        }
    }
    const QByteArray piece = reply->readAll();
    if (piece.isEmpty())
        return;
    state.received += piece.size();
    if (state.received > state.limit) {
        state.tooLarge = true;
        endSoon(reply);
        return;
    }
    if (state.handlers.onPiece && !state.handlers.onPiece(piece)) {
        state.endedByHandler = true;
        endSoon(reply);
    }
}

std::shared_ptr<StreamState> watchStream(QNetworkReply *reply, StreamHandlers handlers, qint64 limit)
{
    auto state = std::make_shared<StreamState>();
    state->handlers = std::move(handlers);
    state->limit = limit;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state] { pump(reply, *state, false); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state] { pump(reply, *state, false); });
    return state;
}

} // namespace

QCoro::Task<HttpReply> stream(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body,
                              Options options, StreamHandlers handlers)
{
    const QUrl url = request.url();
    if (!UrlSafety::isSafeHttpURL(url)) {
        throw TransportError::refused(
            QStringLiteral("refused to send to %1: it must be https, or http to this machine")
                .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)));
    }

    if (options.abort.aborted())
        throw TransportError(QNetworkReply::OperationCanceledError, QStringLiteral("the request was cancelled"));
    ReplyPtr reply = start(network, request, verb, body, options);
    const std::shared_ptr<StreamState> state = watchStream(reply.get(), std::move(handlers), options.maxBodyBytes);
    abortWith(options.abort, reply.get());
    Finished finished(reply); // named: GCC 12 destroys a temporary inside co_await twice
    if (!co_await finished)
        throw managerGone();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<int> knownStatus;
    if (status.isValid())
        knownStatus = status.toInt();
    if (state->tooLarge)
        throw TransportError::tooLarge(knownStatus, options.maxBodyBytes);
    if (!state->endedByHandler) {
        if (!knownStatus || isTransportFailure(reply->error())) {
            const QNetworkReply::NetworkError error = reply->error() == QNetworkReply::NoError
                                                          ? QNetworkReply::ProtocolFailure
                                                          : reply->error();
            throw TransportError(error, reply->errorString());
        }
        pump(reply.get(), *state, true);
        if (state->tooLarge)
            throw TransportError::tooLarge(knownStatus, options.maxBodyBytes);
    }
    co_return headOf(reply.get());
}

QNetworkAccessManager &alive(const QPointer<QNetworkAccessManager> &network)
{
    if (!network)
        throw managerGone();
    return *network;
}

QCoro::Task<HttpReply> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body,
                            Options options)
{
    const QUrl url = request.url();
    if (!UrlSafety::isSafeHttpURL(url)) {
        throw TransportError::refused(
            QStringLiteral("refused to send to %1: it must be https, or http to this machine")
                .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)));
    }

    if (options.abort.aborted())
        throw TransportError(QNetworkReply::OperationCanceledError, QStringLiteral("the request was cancelled"));
    ReplyPtr reply = start(network, request, verb, body, options);
    const std::shared_ptr<bool> tooLarge = capBody(reply.get(), options.maxBodyBytes);
    abortWith(options.abort, reply.get());
    Finished finished(reply); // named: GCC 12 destroys a temporary inside co_await twice
    if (!co_await finished)
        throw managerGone();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<int> knownStatus;
    if (status.isValid())
        knownStatus = status.toInt();
    if (*tooLarge)
        throw TransportError::tooLarge(knownStatus, options.maxBodyBytes);
    if (!knownStatus || isTransportFailure(reply->error())) {
        const QNetworkReply::NetworkError error = reply->error() == QNetworkReply::NoError ? QNetworkReply::ProtocolFailure
                                                                                           : reply->error();
        throw TransportError(error, reply->errorString());
    }

    HttpReply answer;
    answer.status = *knownStatus;
    answer.headers = reply->rawHeaderPairs();
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace Http
