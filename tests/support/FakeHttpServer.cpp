/*
 * Serves HTTP/1.1 on the loopback address, records what it is asked and gives scripted answers.
 * onReadyRead() gathers a connection's bytes into whole requests, answer() picks a response from
 * queue, routes or fallback, and respond() sends it at once, later, in chunks or not at all. A
 * busy flag on each connection allows one answer at a time, so answers leave in the order of the
 * requests; answerNext() clears it and takes up bytes that came meanwhile. Sockets can close
 * between these steps, so m_connections is the record of which are still alive.
 */
#include "support/FakeHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // Clients go by the number, so a code not listed here still works: 418 goes out as "418
        // Status".
        return "Status";
    }
}

// A method holds no space, so the key is unambiguous, as in "GET /v1.0/me". The query isn't part
// of it.
QString routeKey(const QByteArray &method, const QString &path)
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

} // namespace

HttpResponse HttpResponse::json(int status, const QJsonObject &object)
{
    return jsonValue(status, QJsonDocument(object));
}

// Taking a document rather than an object allows an array at the top level.
HttpResponse HttpResponse::jsonValue(int status, const QJsonDocument &document)
{
    HttpResponse response;
    response.status = status;
    response.body = document.toJson(QJsonDocument::Compact);
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return response;
}

HttpResponse HttpResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    // An empty type leaves the header out altogether.
    if (!contentType.isEmpty())
        response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return response;
}

// Nothing is sent for this one: the client waits on an open connection until dropHeld() cuts it or
// the client gives up.
HttpResponse HttpResponse::held()
{
    HttpResponse response;
    response.hold = true;
    return response;
}

// With end false the closing chunk is left out, so after the last piece the client still waits for
// more and the connection counts as held.
HttpResponse HttpResponse::streamed(int status, const QByteArray &contentType, const QList<Piece> &pieces, bool end)
{
    HttpResponse response;
    response.status = status;
    response.stream = true;
    response.pieces = pieces;
    response.endStream = end;
    if (!contentType.isEmpty())
        response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return response;
}

FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent)
{
    // Answers what no queue or route matches, until setFallback() replaces it.
    m_fallback = [](const HttpRequest &) {
        return HttpResponse::json(404, {{QStringLiteral("error"), QStringLiteral("not found")}});
    };
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    // The sockets die with the listening server, after our own members; they
    // must not call back into a half-destroyed object.
    const auto sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets) {
        // Has to come before abort(), which emits disconnected on an open socket: the slot would
        // otherwise change m_connections and schedule a second deletion.
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    m_connections.clear();
    m_held.clear();
    m_kept.clear();
    m_server.close();
}

// Port 0 lets the system pick a free one, which port() then reports.
bool FakeHttpServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 FakeHttpServer::port() const
{
    return m_server.serverPort();
}

// Needs a listening server, since the port is 0 before that. Two servers differ in port and so
// count as different origins.
QUrl FakeHttpServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

// Put in front, so the newest route is tried first: a test can override an earlier route, even a
// prefix one, by adding its own.
void FakeHttpServer::on(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes.prepend({method, path, false, std::move(handler)});
}

void FakeHttpServer::on(const QByteArray &method, const QString &path, const HttpResponse &response)
{
    on(method, path, [response](const HttpRequest &) { return response; });
}

void FakeHttpServer::onPrefix(const QByteArray &method, const QString &prefix, Handler handler)
{
    m_routes.prepend({method, prefix, true, std::move(handler)});
}

// Each queued response is used once, in the order added. When the queue for this method and path
// is empty, the routes answer again.
void FakeHttpServer::enqueue(const QByteArray &method, const QString &path, const HttpResponse &response)
{
    m_queued[routeKey(method, path)].push_back(response);
}

void FakeHttpServer::setFallback(Handler handler)
{
    m_fallback = std::move(handler);
}

QList<HttpRequest> FakeHttpServer::requests(const QString &path) const
{
    QList<HttpRequest> matching;
    for (const HttpRequest &request : m_requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

// Closes the connections without an answer, which the client sees as a broken connection. The
// pointers turn null when a socket is deleted, so those already gone are skipped.
void FakeHttpServer::dropHeld()
{
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_held)) {
        if (socket)
            socket->abort();
    }
    m_held.clear();
}

// Entries stay in m_held after a client leaves, so the state is checked and not just the size of
// the list.
int FakeHttpServer::heldOpen() const
{
    int open = 0;
    for (const QPointer<QTcpSocket> &socket : m_held) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

// Requests are still read and recorded; what waits is the answer, or with m_carryOutOnAnswer the
// handler's work as well.
void FakeHttpServer::holdAnswers()
{
    m_keeping = true;
}

void FakeHttpServer::releaseAnswers()
{
    // Cleared first, because answerNext() below may read further requests, which would otherwise
    // be kept again.
    m_keeping = false;
    // The list is emptied before the loop, since requests read during it can add new entries to
    // m_kept.
    const QList<Kept> kept = std::exchange(m_kept, {});
    for (const Kept &answer : kept) {
        // A stored request hasn't been carried out yet, so its handler runs now. That comes before
        // the check on the socket: its effects take place even when the client has gone.
        const HttpResponse response = answer.request ? this->answer(*answer.request) : answer.response;
        if (!answer.socket || !m_connections.contains(answer.socket.data()))
            continue;
        if (respond(answer.socket, response, answer.keepAlive))
            answerNext(answer.socket);
    }
}

void FakeHttpServer::holdAnswers(const QString &path)
{
    m_keepingPaths.insert(path);
}

// Releases the answers for one path and leaves the others in their order. The switch for all paths
// isn't touched.
void FakeHttpServer::releaseAnswers(const QString &path)
{
    m_keepingPaths.remove(path);
    QList<Kept> release;
    // The matches are moved out first and answered afterwards, because answering can append to
    // m_kept and make this iterator invalid.
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        if (it->path == path) {
            release.append(*it);
            it = m_kept.erase(it);
        } else {
            ++it;
        }
    }
    for (const Kept &answer : std::as_const(release)) {
        const HttpResponse response = answer.request ? this->answer(*answer.request) : answer.response;
        if (!answer.socket || !m_connections.contains(answer.socket.data()))
            continue;
        if (respond(answer.socket, response, answer.keepAlive))
            answerNext(answer.socket);
    }
}

// Entries that hold a request are those whose handler hasn't run; keptAnswers() looks at the rest,
// where the answer is ready but not sent.
QList<HttpRequest> FakeHttpServer::notCarriedOut() const
{
    QList<HttpRequest> requests;
    for (const Kept &answer : m_kept) {
        if (answer.request)
            requests.append(*answer.request);
    }
    return requests;
}

QList<QByteArray> FakeHttpServer::keptAnswers(const QString &path) const
{
    QList<QByteArray> bodies;
    for (const Kept &answer : m_kept) {
        if (!answer.request && answer.path == path)
            bodies.append(answer.response.body);
    }
    return bodies;
}

// Leaves out answers whose client has already disconnected, though they stay in m_kept until
// released.
int FakeHttpServer::answersKept() const
{
    int open = 0;
    for (const Kept &answer : m_kept) {
        if (answer.socket && answer.socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void FakeHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_connections.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Taking the socket out is how the other methods learn that it has closed. It is
            // deleted later because this slot runs inside the socket's own signal.
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // TCP delivers bytes in arbitrary pieces, so they gather here until a whole request is
    // present.
    it->buffer += socket->readAll();

    // One read can hold several requests. While an answer is pending the rest stay in the buffer,
    // which keeps the answers in order.
    while (!it->busy) {
        const int headerEnd = int(it->buffer.indexOf("\r\n\r\n"));
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = it->buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        HttpRequest request;
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = int(lines[i].indexOf(':'));
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing length counts as 0. The 4 is the blank line: with the headers ending at byte
        // 100 and a length of 20, the request is whole at 124 bytes.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (it->buffer.size() < headerEnd + 4 + length)
            return;
        request.body = it->buffer.mid(headerEnd + 4, length);
        it->buffer.remove(0, headerEnd + 4 + length);
        request.target = target;
        request.url = QUrl::fromEncoded(target);
        request.path = request.url.path();

        // Recorded before it is answered, so requests that are held, kept or refused show up too.
        m_requests.append(request);
        emit requestReceived(request);

        // HTTP/1.1 keeps a connection open unless the client says "close".
        const bool keepAlive = request.header("connection").toLower() != "close";
        const bool keeping = m_keeping || m_keepingPaths.contains(request.path);
        // Here just the request is stored, and the handler runs on release; below, the handler
        // runs now and its finished answer waits.
        if (keeping && m_carryOutOnAnswer) {
            it->busy = true;
            m_kept.append({socket, HttpResponse(), keepAlive, request.path, request});
            return;
        }
        const HttpResponse response = answer(request);
        if (keeping || response.keep) {
            it->busy = true;
            m_kept.append({socket, response, keepAlive, request.path, std::nullopt});
            return;
        }
        // False means the connection is busy or gone, in which case its entry must not be touched
        // again; whoever frees it resumes the reading.
        if (!respond(socket, response, keepAlive))
            return;
    }
}

// Answers the request the connection sent last. True when the answer went out
// whole and the connection is still open, free for its next request; false while
// the answer is held, delayed or streamed, or once the connection has closed.
bool FakeHttpServer::respond(QTcpSocket *socket, const HttpResponse &response, bool keepAlive)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return false;
    // The order of these checks decides when several are set: hold wins over closeAtOnce, then
    // come stream and delay.
    if (response.hold) {
        it->busy = true;
        m_held.append(socket);
        return false;
    }
    if (response.closeAtOnce) {
        socket->abort();
        return false;
    }
    if (response.stream) {
        it->busy = true;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        // Chunks carry their own lengths, so the body can start before its total size is known.
        head += "Transfer-Encoding: chunked\r\n";
        head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        socket->write(head);
        sendPiece(socket, response, 0, keepAlive);
        return false;
    }
    if (response.delayMs > 0) {
        it->busy = true;
        QPointer<QTcpSocket> guarded(socket);
        // The response is captured by value, as the caller's is gone by the time the timer fires.
        // The guard turns null if the socket was deleted meanwhile.
        QTimer::singleShot(response.delayMs, this, [this, guarded, response, keepAlive] {
            if (!guarded)
                return;
            send(guarded, response, keepAlive);
            // Looked up again after sending, since that may have closed the connection and removed
            // its entry.
            auto again = m_connections.find(guarded.data());
            if (again != m_connections.end()) {
                again->busy = false;
                if (!again->buffer.isEmpty())
                    onReadyRead(guarded);
            }
        });
        return false;
    }
    send(socket, response, keepAlive);
    return m_connections.contains(socket);
}

// Sends one piece per timer and then calls itself for the next index; an index equal to the count
// means that all are out.
void FakeHttpServer::sendPiece(QTcpSocket *socket, const HttpResponse &response, qsizetype index, bool keepAlive)
{
    if (index == response.pieces.size()) {
        if (!response.endStream) {
            m_held.append(socket);
            return;
        }
        // A chunk of size zero ends a chunked body.
        socket->write("0\r\n\r\n");
        if (!keepAlive) {
            socket->disconnectFromHost();
            return;
        }
        answerNext(socket);
        return;
    }
    QPointer<QTcpSocket> guarded(socket);
    // Even a delay of 0 goes through the event loop, so other work can run between two pieces.
    QTimer::singleShot(response.pieces[index].delayMs, this, [this, guarded, response, index, keepAlive] {
        if (!guarded || !m_connections.contains(guarded.data()))
            return;
        const QByteArray &bytes = response.pieces[index].bytes;
        // An empty piece is skipped because its zero size would read as the end of the body. Sizes
        // are in hexadecimal: 26 bytes are announced as "1a".
        if (!bytes.isEmpty())
            guarded->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        // Hands the piece to the system now, so it isn't gathered up with the next one.
        guarded->flush();
        sendPiece(guarded, response, index + 1, keepAlive);
    });
}

// The connection is free again: answer what it sent meanwhile.
void FakeHttpServer::answerNext(QTcpSocket *socket)
{
    auto again = m_connections.find(socket);
    if (again == m_connections.end())
        return;
    // Cleared before reading on, as the loop in onReadyRead() doesn't run for a busy connection.
    again->busy = false;
    if (!again->buffer.isEmpty())
        onReadyRead(socket);
}

// A queued response comes first, then the routes from newest to oldest, then the fallback.
HttpResponse FakeHttpServer::answer(const HttpRequest &request)
{
    auto queued = m_queued.find(routeKey(request.method, request.path));
    if (queued != m_queued.end() && !queued->empty()) {
        HttpResponse response = queued->front();
        queued->pop_front();
        return response;
    }
    for (const Route &route : std::as_const(m_routes)) {
        if (route.method != request.method)
            continue;
        if (route.prefix ? request.path.startsWith(route.path) : request.path == route.path)
            return route.handler(request);
    }
    return m_fallback(request);
}

void FakeHttpServer::send(QTcpSocket *socket, const HttpResponse &response, bool keepAlive)
{
    // Raw bytes replace the status line and headers as well. The connection closes after them,
    // since they may not say where the answer ends.
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        socket->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // Added here from the body's real size, so a response's own headers shouldn't carry it.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    socket->write(out);
    // disconnectFromHost() waits until the written bytes have gone out, where abort() would drop
    // them.
    if (!keepAlive)
        socket->disconnectFromHost();
}

#include "moc_FakeHttpServer.cpp"
