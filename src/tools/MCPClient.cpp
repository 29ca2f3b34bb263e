#include "tools/MCPClient.h"

#include "platform/base/Detached.h"
#include "platform/base/NextSignal.h"
#include "platform/net/Http.h"
#include "tools/EventStreamParser.h"
#include "tools/MCPError.h"
#include "tools/ToolsLog.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>

#include <cmath>
#include <limits>

// The one start under way: every caller that arrives meanwhile waits for its
// outcome (a QCoro::Task has one awaiter only).
class MCPStart : public QObject
{
    Q_OBJECT

public:
    bool done = false;
    std::exception_ptr error;

signals:
    void finished();
};

namespace {

constexpr qint64 maxAnswerBytes = 16 * 1024 * 1024;

// A JSON-RPC error code as a 64-bit integer: fractions dropped, and a number past
// the range (a server's 1e300) held at its end rather than cast out of range.
qint64 errorCode(double code)
{
    if (code >= 0x1p63)
        return std::numeric_limits<qint64>::max();
    if (code <= -0x1p63)
        return std::numeric_limits<qint64>::min();
    return qint64(code);
}

// The server forgot the session: request() opens a new one and tries once more.
// Reaches callers only when the retry loses its session too.
class SessionGone : public KestroError
{
public:
    SessionGone() : KestroError(QStringLiteral("the server lost the session")) {}
};

bool hasID(const QJsonObject &message, qint64 id)
{
    const QJsonValue value = message.value(QStringLiteral("id"));
    if (value.isDouble())
        return std::trunc(value.toDouble()) == double(id);
    return value.isString() && value.toString() == QString::number(id);
}

// Reads one answer as it arrives: the status at the head, then the body kept
// whole (JSON, an error) or parsed as an event stream until the reply with our
// id, where the transfer ends even if the server holds the stream open.
struct ReplyReader
{
    QString method;
    qint64 id = 0;
    bool notification = false;

    QString sessionID;
    bool streamed = false;
    QByteArray body;
    EventStreamParser parser;
    std::optional<QJsonObject> reply;

    bool onHead(const HttpReply &head)
    {
        if (method == QLatin1String("initialize"))
            sessionID = QString::fromUtf8(head.header("Mcp-Session-Id"));
        if (head.status < 200 || head.status > 299)
            return true; // the error body is read for its text
        if (notification)
            return false; // the status is the whole answer
        streamed = head.header("Content-Type").contains("text/event-stream");
        return true;
    }

    bool onPiece(const QByteArray &piece)
    {
        if (!streamed) {
            body += piece;
            return true;
        }
        parser.feed(piece);
        return !takeReply();
    }

    bool takeReply()
    {
        const QList<QJsonObject> messages = parser.takeMessages();
        for (const QJsonObject &message : messages) {
            if (hasID(message, id)) {
                reply = message;
                return true;
            }
        }
        return false;
    }

    void endOfStream()
    {
        if (reply)
            return;
        parser.finish();
        takeReply();
    }
};

// Made outside the coroutine: GCC 12 miscompiles lambdas with captures inside
// coroutine bodies.
Http::StreamHandlers handlersFor(const std::shared_ptr<ReplyReader> &reader)
{
    Http::StreamHandlers handlers;
    handlers.onHead = [reader](const HttpReply &head) { return reader->onHead(head); };
    handlers.onPiece = [reader](const QByteArray &piece) { return reader->onPiece(piece); };
    return handlers;
}

QString clientVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0") : version;
}

} // namespace

MCPClient::MCPClient(QUrl url, const std::optional<QString> &token, QMap<QString, QString> headers,
                     QNetworkAccessManager &network)
    : m_url(std::move(url)), m_headers(std::move(headers)), m_network(&network)
{
    if (token && !token->isEmpty()) {
        for (auto it = m_headers.begin(); it != m_headers.end();) {
            if (it.key().compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0)
                it = m_headers.erase(it);
            else
                ++it;
        }
        m_headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
    }
}

MCPClient::~MCPClient() = default;

QCoro::Task<QJsonObject> MCPClient::request(QString method, QJsonObject params, Http::Abort abort)
{
    const std::shared_ptr<MCPClient> keep = shared_from_this();
    co_await ensureStarted();
    bool sessionGone = false;
    try {
        co_return co_await post(method, params, abort);
    } catch (const SessionGone &) {
        sessionGone = true;
    }
    Q_ASSERT(sessionGone);
    // Another request may have begun the new session already; it is not undone.
    if (m_started) {
        m_started = false;
        m_sessionID.reset();
    }
    co_await ensureStarted();
    co_return co_await post(method, params, abort);
}

QCoro::Task<> MCPClient::ensureStarted()
{
    if (m_started)
        co_return;
    std::shared_ptr<MCPStart> start = m_starting;
    if (!start) {
        start = std::make_shared<MCPStart>();
        m_starting = start;
        detached(runStart(start), lcTools());
    }
    if (!start->done)
        co_await Signals::next(start.get(), &MCPStart::finished);
    if (start->error)
        std::rethrow_exception(start->error);
}

QCoro::Task<> MCPClient::runStart(std::shared_ptr<MCPStart> start)
{
    const std::shared_ptr<MCPClient> keep = shared_from_this();
    try {
        co_await initialize();
        if (m_starting == start)
            m_started = true;
    } catch (...) {
        start->error = std::current_exception();
    }
    if (m_starting == start)
        m_starting.reset();
    start->done = true;
    emit start->finished();
}

QCoro::Task<> MCPClient::initialize()
{
    m_sessionID.reset();
    m_negotiated.reset();
    const QJsonObject params{
        {QStringLiteral("protocolVersion"), protocolVersion},
        {QStringLiteral("capabilities"), QJsonObject()},
        {QStringLiteral("clientInfo"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("Kestro")}, {QStringLiteral("version"), clientVersion()}}},
    };
    const QJsonObject result = co_await post(QStringLiteral("initialize"), params);
    const QJsonValue version = result.value(QStringLiteral("protocolVersion"));
    if (version.isString())
        m_negotiated = version.toString();
    co_await post(QStringLiteral("notifications/initialized"), std::nullopt);
}

QCoro::Task<QJsonObject> MCPClient::post(QString method, std::optional<QJsonObject> params, Http::Abort abort)
{
    const bool notification = method.startsWith(QLatin1String("notifications/"));
    // Every post spends an id, notifications too, so ids follow the order posts begin.
    const qint64 id = m_nextID++;

    QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("method"), method}};
    if (params)
        message.insert(QStringLiteral("params"), *params);
    if (!notification)
        message.insert(QStringLiteral("id"), id);
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);

    // Set in this order: a later header replaces an earlier one of the same name.
    QNetworkRequest request(m_url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json, text/event-stream");
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    if (m_sessionID)
        request.setRawHeader("Mcp-Session-Id", m_sessionID->toUtf8());
    if (m_negotiated)
        request.setRawHeader("MCP-Protocol-Version", m_negotiated->toUtf8());

    auto reader = std::make_shared<ReplyReader>();
    reader->method = method;
    reader->id = id;
    reader->notification = notification;

    Http::Options options;
    options.timeout = std::chrono::seconds(30);
    options.maxBodyBytes = maxAnswerBytes;
    options.abort = abort;
    HttpReply head;
    bool tooLarge = false;
    try {
        head = co_await Http::stream(Http::alive(m_network), request, "POST", body, options, handlersFor(reader));
    } catch (const TransportError &error) {
        if (error.kind() != TransportError::Kind::TooLarge)
            throw;
        tooLarge = true;
    }
    if (tooLarge)
        throw MCPError::badAnswer(QStringLiteral("the answer is larger than 16 MiB"));

    if (method == QLatin1String("initialize") && !reader->sessionID.isEmpty())
        m_sessionID = reader->sessionID;

    if (head.status < 200 || head.status > 299) {
        if (head.status == 404 && m_sessionID && method != QLatin1String("initialize"))
            throw SessionGone();
        if (head.status == 401)
            throw MCPError::unauthorized();
        throw MCPError::http(head.status, httpErrorText(reader->body));
    }
    if (notification)
        co_return QJsonObject();

    QJsonObject answer;
    if (reader->streamed) {
        reader->endOfStream();
        if (!reader->reply)
            throw MCPError::badAnswer(QStringLiteral("no reply to ") + method);
        answer = *reader->reply;
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(reader->body);
        if (!document.isObject())
            throw MCPError::badAnswer(QStringLiteral("no reply to ") + method);
        answer = document.object();
    }

    const QJsonValue error = answer.value(QStringLiteral("error"));
    if (error.isObject()) {
        const QJsonObject object = error.toObject();
        const QJsonValue code = object.value(QStringLiteral("code"));
        const QJsonValue text = object.value(QStringLiteral("message"));
        throw MCPError::rpc(code.isDouble() ? errorCode(code.toDouble()) : 0,
                            text.isString() ? text.toString() : QStringLiteral("error"));
    }
    const QJsonValue result = answer.value(QStringLiteral("result"));
    if (!result.isObject())
        throw MCPError::badAnswer(QStringLiteral("no result for ") + method);
    co_return result.toObject();
}

#include "MCPClient.moc"
