#pragma once

#include "platform/base/KestroError.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// The one way the app talks HTTP. Every request to the backend, the card-bundle
// host and any later service goes through Http::send, which
//   - refuses, before sending, any address that is not https or http to this
//     machine (UrlSafety::isSafeHttpURL);
//   - follows a redirect only to the same origin (scheme, host and port), so a
//     token in the headers never reaches another host (or none at all, when
//     Options::followRedirects is off);
//   - ends a transfer that stays silent for Options::timeout (an inactivity
//     time-out: a slow answer that keeps arriving is not cut);
//   - stops reading a body longer than Options::maxBodyBytes;
//   - never answers from a cache;
//   - owns the QNetworkReply and deletes it when the send ends, however it ends.
//
// Every HTTP answer comes back as an HttpReply, whatever its status: what a
// status means is the caller's rule. Only a request that got no usable answer
// throws, and always as TransportError.
//
//     Http::Options options;
//     options.timeout = std::chrono::seconds(60);
//     const HttpReply reply = co_await Http::send(network, QNetworkRequest(url), "GET", {}, options);
//     if (reply.status == 200) use(reply.body);
//
// Call it on the thread that owns the QNetworkAccessManager.

// A request that got no usable HTTP answer: the address was refused, the
// connection failed or timed out, TLS failed, the body broke off, or the body
// was longer than allowed. message() is the transport's description.
class TransportError : public KestroError
{
public:
    enum class Kind {
        Failed,   // the transport failed: code() says how
        Refused,  // the address is not https or http to this machine; nothing was sent
        TooLarge, // the body passed Options::maxBodyBytes; reading stopped
    };

    TransportError(QNetworkReply::NetworkError code, const QString &description)
        : KestroError(description), m_code(code)
    {
    }

    static TransportError refused(const QString &description)
    {
        return TransportError(Kind::Refused, QNetworkReply::ProtocolUnknownError, description, std::nullopt);
    }
    static TransportError tooLarge(std::optional<int> status, qint64 limit)
    {
        return TransportError(Kind::TooLarge, QNetworkReply::OperationCanceledError,
                              QStringLiteral("the answer was longer than %1 bytes").arg(limit), status);
    }

    Kind kind() const { return m_kind; }
    QNetworkReply::NetworkError code() const { return m_code; }
    // The HTTP status, when one had arrived before the transfer ended.
    std::optional<int> status() const { return m_status; }

private:
    TransportError(Kind kind, QNetworkReply::NetworkError code, const QString &description, std::optional<int> status)
        : KestroError(description), m_kind(kind), m_code(code), m_status(status)
    {
    }

    Kind m_kind = Kind::Failed;
    QNetworkReply::NetworkError m_code;
    std::optional<int> m_status;
};

// A whole HTTP answer.
struct HttpReply
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // as they came, in order
    QByteArray body;

    // The first header of that name (compared without case), empty when none.
    QByteArray header(const QByteArray &name) const;
};

namespace Http {

// A caller's way to end a send in flight: abort() closes the connection, and the
// send throws TransportError (OperationCanceledError) from the event loop, never
// inside abort() itself. An abort before the send starts sends nothing. Copies
// share one handle; a default-made handle aborts nothing. Use it on the network
// manager's thread.
class Abort
{
public:
    static Abort make();
    void abort() const;
    bool aborted() const { return m_state && m_state->aborted; }
    // For the send that runs under the handle: what abort() does.
    void onAbort(std::function<void()> action) const;

private:
    struct State
    {
        bool aborted = false;
        std::function<void()> onAbort;
    };
    std::shared_ptr<State> m_state;
};

struct Options
{
    // The transfer ends with TransportError when no byte moves for this long.
    std::chrono::milliseconds timeout = std::chrono::seconds(15);
    // A longer body ends the transfer with TransportError::Kind::TooLarge.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // False: no redirect is followed; a 3xx answer comes back as it is, for a
    // caller that decides itself where (and with which headers) to go next.
    bool followRedirects = true;
    // Ends the send or the stream when the caller aborts it.
    Abort abort;
};

// The manager a client was made with, for a call that may run after it has
// gone (a request made after an earlier await, once the app tears down):
// throws TransportError instead of sending through a manager that is gone.
QNetworkAccessManager &alive(const QPointer<QNetworkAccessManager> &network);

// Sends `verb` ("GET", "POST", …) with the body (sent only when not empty) and
// answers the whole reply. Throws TransportError only.
QCoro::Task<HttpReply> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
                            QByteArray body = {}, Options options = {});

// What a streamed send does with an answer as it arrives. Both calls come on the
// network manager's thread; either may answer false to end the transfer there
// (the reply is aborted, and the send returns normally).
struct StreamHandlers
{
    // Once, when the status and headers of the final answer (after same-origin
    // redirects) are in; `head.body` is empty. False: read no body.
    std::function<bool(const HttpReply &head)> onHead;
    // Each piece of the body in order, as it arrives. False: read no more.
    std::function<bool(const QByteArray &piece)> onPiece;
};

// The same rules as send (safe addresses only, same-origin redirects, the idle
// time-out, the body cap, no cache), for an answer read while it arrives: an
// event stream held open, or a status that is enough on its own. Answers the
// status and headers; the body went to the handlers. Throws TransportError only,
// and not for a transfer a handler ended; an abort through Options::abort throws
// as it does for send, also once the head is in.
QCoro::Task<HttpReply> stream(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body,
                              Options options, StreamHandlers handlers);

} // namespace Http
