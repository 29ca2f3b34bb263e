#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <optional>
#include <functional>

class QTcpSocket;

// One request as the fake server read it.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;                     // the request target exactly as sent, escapes and all
    QString path;                          // the decoded path, "/v1/device"
    QUrl url;                              // path and query
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// What the fake server answers. Any status, headers and body; a delay before the
// answer; a connection held open without an answer; or raw bytes that are not HTTP.
struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
    bool hold = false;        // never answer; the connection stays open
    bool closeAtOnce = false; // drop the connection without an answer
    bool keep = false;        // kept back, as holdAnswers() keeps every answer, until releaseAnswers()
    QByteArray raw;           // when set, written as is instead of an HTTP answer, then closed
    // A streamed answer: the head at once, then the body in chunks (chunked
    // transfer), each piece after its delay; then the end, or the connection
    // held open with the stream unfinished.
    struct Piece
    {
        int delayMs = 0;
        QByteArray bytes;
    };
    bool stream = false;
    QList<Piece> pieces;
    bool endStream = true;

    static HttpResponse json(int status, const QJsonObject &object);
    static HttpResponse jsonValue(int status, const QJsonDocument &document);
    static HttpResponse text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
    static HttpResponse held();
    static HttpResponse streamed(int status, const QByteArray &contentType, const QList<Piece> &pieces, bool end = true);
    HttpResponse &after(int ms)
    {
        delayMs = ms;
        return *this;
    }
    HttpResponse &keptBack()
    {
        keep = true;
        return *this;
    }
    HttpResponse &withHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.append(qMakePair(name, value));
        return *this;
    }
};

Q_DECLARE_METATYPE(HttpResponse)

// A scripted HTTP/1.1 server on 127.0.0.1 for tests and the development backend.
// Routes match a method and an exact path, or a path prefix; one-shot answers
// queued for a route are used first, in order. Every request is logged.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    // Why the last listen() failed.
    QAbstractSocket::SocketError listenError() const { return m_server.serverError(); }
    QString listenErrorText() const { return m_server.errorString(); }
    quint16 port() const;
    // "http://127.0.0.1:<port>" + path.
    QUrl url(const QString &path = QStringLiteral("/")) const;

    void on(const QByteArray &method, const QString &path, Handler handler);
    void on(const QByteArray &method, const QString &path, const HttpResponse &response);
    void onPrefix(const QByteArray &method, const QString &prefix, Handler handler);
    // Answers used once each, in order, before the route's handler.
    void enqueue(const QByteArray &method, const QString &path, const HttpResponse &response);
    // Answers every request no route takes; by default 404 {"error":"not found"}.
    void setFallback(Handler handler);

    QList<HttpRequest> requests() const { return m_requests; }
    QList<HttpRequest> requests(const QString &path) const;
    int count(const QString &path) const { return int(requests(path).size()); }
    void clearRequests() { m_requests.clear(); }

    // Drops every connection held open without an answer.
    void dropHeld();
    // The connections held open without an answer that the client has not closed.
    int heldOpen() const;

    // From now on each answer is made as usual, so a handler's own effects (an
    // event stored, a message logged) happen at once, but kept back with its
    // connection: the server has done the work and the reply is still on its way.
    void holdAnswers();
    // Sends the answers kept back, in order, to the connections still open, and
    // answers at once again.
    void releaseAnswers();
    // As holdAnswers() and releaseAnswers(), for the requests to one path only;
    // the answers kept back for other paths stay kept.
    void holdAnswers(const QString &path);
    void releaseAnswers(const QString &path);
    // Answers the requests to the path at once again, while those kept back
    // so far stay kept until releaseAnswers(path): a slow answer, then a quick one.
    void stopHolding(const QString &path) { m_keepingPaths.remove(path); }
    // The answers kept back whose connection the client has not closed.
    int answersKept() const;
    // With it on, a request whose answer is kept back (holdAnswers) is carried
    // out (its handler run) only as its answer is released, not as it arrives:
    // a backend still at work on it, which may carry out a request sent later
    // first. Off by default.
    void carryOutOnAnswer(bool on) { m_carryOutOnAnswer = on; }
    // The requests kept back and not yet carried out, in order of arrival.
    QList<HttpRequest> notCarriedOut() const;
    // The bodies of the answers to the path made and kept back, in order.
    QList<QByteArray> keptAnswers(const QString &path) const;
    // Carries the request out as if it arrived now, its answer dropped: what
    // a backend does with a request it got after the app was killed.
    void carryOut(const HttpRequest &request) { answer(request); }

signals:
    void requestReceived(const HttpRequest &request);

private:
    struct Route
    {
        QByteArray method;
        QString path;
        bool prefix = false;
        Handler handler;
    };
    struct Connection
    {
        QByteArray buffer;
        bool busy = false; // an answer is pending (delayed, held or kept back)
    };
    struct Kept
    {
        QPointer<QTcpSocket> socket;
        HttpResponse response;
        bool keepAlive = true;
        QString path;
        // Carried out only as it is answered.
        std::optional<HttpRequest> request;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    HttpResponse answer(const HttpRequest &request);
    bool respond(QTcpSocket *socket, const HttpResponse &response, bool keepAlive);
    void send(QTcpSocket *socket, const HttpResponse &response, bool keepAlive);
    void sendPiece(QTcpSocket *socket, const HttpResponse &response, qsizetype index, bool keepAlive);
    void answerNext(QTcpSocket *socket);

    QTcpServer m_server;
    QList<Route> m_routes;
    QHash<QString, std::deque<HttpResponse>> m_queued; // "METHOD path"
    Handler m_fallback;
    QList<HttpRequest> m_requests;
    QHash<QTcpSocket *, Connection> m_connections;
    QList<QPointer<QTcpSocket>> m_held;
    bool m_keeping = false;
    QList<Kept> m_kept;
    QSet<QString> m_keepingPaths;
    bool m_carryOutOnAnswer = false;
};
