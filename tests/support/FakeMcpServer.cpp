/*
 * Answers the JSON-RPC messages posted to one route of a shared HTTP server as an MCP server
 * would. Each request goes through handle(), which logs it, checks the credentials, then the
 * session, and only then looks at the method. listPage() and callResult() build the results, and
 * reply() wraps the finished message as plain JSON or as an event stream. The public fields are
 * read anew on each request, so a change to one takes effect with the next message. With sessions
 * on, a client has to send "initialize" first, because the id it gets back is demanded of the
 * messages that follow.
 */
#include "support/FakeMcpServer.h"

#include <QJsonArray>

namespace {

// The schema names the properties but has no "required" list, so a call that leaves arguments out
// still fits it.
QJsonObject tool(const QString &name, const QString &description, bool readOnly, const QJsonObject &properties)
{
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("object")}, {QStringLiteral("properties"), properties}};
    return {{QStringLiteral("name"), name},
            {QStringLiteral("description"), description},
            {QStringLiteral("inputSchema"), schema},
            {QStringLiteral("annotations"), QJsonObject{{QStringLiteral("readOnlyHint"), readOnly}}}};
}

// A tool that fails still gives a JSON-RPC result, with isError set. The "error" member is kept
// for calls that reach no tool at all.
QJsonObject textResult(const QString &text, bool isError = false)
{
    return {{QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}},
            {QStringLiteral("isError"), isError}};
}

// The message has to fit on one "data:" line. Compact JSON has no raw line breaks, since those
// inside strings are escaped, and the blank line ends the event.
QByteArray sseEvent(const QJsonObject &message)
{
    return "event: message\ndata: " + QJsonDocument(message).toJson(QJsonDocument::Compact) + "\n\n";
}

} // namespace

FakeMcpServer::FakeMcpServer(FakeHttpServer &server, const QString &path, QObject *parent)
    : QObject(parent), tools(builtInTools()), m_server(server), m_path(path)
{
    // The route holds a bare this and nothing here takes it back, so this object has to live for
    // as long as the server may get requests.
    m_server.on("POST", m_path, [this](const HttpRequest &request) { return handle(request); });
}

QList<QJsonObject> FakeMcpServer::builtInTools()
{
    const QJsonObject number{{QStringLiteral("type"), QStringLiteral("number")}};
    const QJsonObject string{{QStringLiteral("type"), QStringLiteral("string")}};
    return {
        tool(QStringLiteral("echo"), QStringLiteral("Says the text back"), true, {{QStringLiteral("text"), string}}),
        tool(QStringLiteral("add"), QStringLiteral("Adds two numbers"), true,
             {{QStringLiteral("a"), number}, {QStringLiteral("b"), number}}),
        tool(QStringLiteral("save_note"), QStringLiteral("Keeps a note"), false, {{QStringLiteral("text"), string}}),
        tool(QStringLiteral("fail"), QStringLiteral("Always reports a failure"), true, {}),
    };
}

HttpResponse FakeMcpServer::handle(const HttpRequest &request)
{
    const QJsonObject message = request.json();
    // Logged before any check, so messages() also holds what was refused with 401, 400 or 404. A
    // body that isn't a JSON object is logged as an empty one.
    m_messages.append(message);
    if (!token.isEmpty() && request.header("authorization") != "Bearer " + token.toUtf8())
        return HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("invalid_token")}});
    // Both checks read the same header, so with token and basic both set no request can pass; set
    // one at a time.
    if (!basic.isEmpty() && request.header("authorization") != "Basic " + basic.toUtf8().toBase64()) {
        HttpResponse challenge = HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("unauthorized")}});
        challenge.withHeader("WWW-Authenticate", "Basic realm=\"mcp\"");
        return challenge;
    }

    const QString method = message.value(QStringLiteral("method")).toString();
    // Handled ahead of the session check, as a client has no id yet at this point. An id sent
    // along is ignored and a new session is opened.
    if (method == QLatin1String("initialize")) {
        ++m_initializeCount;
        QJsonObject result{{QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("tools"), QJsonObject()}}},
                           {QStringLiteral("serverInfo"), QJsonObject{{QStringLiteral("name"), QStringLiteral("fake")},
                                                                      {QStringLiteral("version"), QStringLiteral("1")}}}};
        if (!protocolVersion.isEmpty())
            result.insert(QStringLiteral("protocolVersion"), protocolVersion);
        // The id goes back as the JSON value that came in, so a number stays a number and a string
        // a string.
        HttpResponse response = reply({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                       {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                                       {QStringLiteral("result"), result}});
        if (sessions) {
            // The counter isn't reset by expireSessions(): if "session-1" is forgotten, the next
            // one is "session-2", and the old id stays unknown.
            const QString session = QStringLiteral("session-%1").arg(m_nextSession++);
            m_sessions.insert(session);
            response.withHeader("Mcp-Session-Id", session.toUtf8());
        }
        return response;
    }

    if (sessions) {
        const QString session = QString::fromUtf8(request.header("mcp-session-id"));
        if (session.isEmpty())
            return HttpResponse::json(400, {{QStringLiteral("error"), QStringLiteral("no session")}});
        // An id dropped by expireSessions() ends up here. Under MCP a 404 tells the client to
        // initialize again, while the 400 above means that it sent no id.
        if (!m_sessions.contains(session))
            return HttpResponse::json(404, {{QStringLiteral("error"), QStringLiteral("unknown session")}});
    }
    // A notification gets no JSON-RPC reply, just 202 with an empty body. Coming after the session
    // check, it needs a valid session like a request does.
    if (method.startsWith(QLatin1String("notifications/")))
        return holdNotifications ? HttpResponse::streamed(202, {}, {}, false) : HttpResponse::text(202, {}, {});

    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    QJsonObject answer{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), message.value(QStringLiteral("id"))}};
    if (method == QLatin1String("tools/list")) {
        answer.insert(QStringLiteral("result"), listPage(params));
    } else if (method == QLatin1String("tools/call")) {
        // Returns before callTool is asked, so a held call shows up in messages() but no tool runs
        // for it.
        if (holdCalls)
            return HttpResponse::streamed(200, "text/event-stream", {}, false);
        // callTool has the first say. An empty optional, or no function set, passes the call on to
        // the built-in tools, and only if those don't know the name either is it an error.
        std::optional<QJsonObject> served;
        if (callTool)
            served = callTool(params.value(QStringLiteral("name")).toString(),
                              params.value(QStringLiteral("arguments")).toObject());
        bool known = served.has_value();
        const QJsonObject result = served ? *served : callResult(params, &known);
        if (known)
            answer.insert(QStringLiteral("result"), result);
        else
            answer.insert(QStringLiteral("error"),
                          QJsonObject{{QStringLiteral("code"), -32602},
                                      {QStringLiteral("message"), QStringLiteral("Unknown tool")}});
    } else {
        // JSON-RPC errors go through reply() too, so they arrive with HTTP status 200 and in the
        // chosen reply form.
        answer.insert(QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("code"), -32601},
                                  {QStringLiteral("message"), QStringLiteral("Method not found")}});
    }
    return reply(answer);
}

HttpResponse FakeMcpServer::reply(const QJsonObject &message) const
{
    if (replies == Replies::Json)
        return HttpResponse::json(200, message);
    const QJsonObject progress{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                               {QStringLiteral("method"), QStringLiteral("notifications/progress")},
                               {QStringLiteral("params"), QJsonObject{{QStringLiteral("progress"), 1}}}};
    // The progress event goes out at once and the reply 5 ms later, so a client has to read past a
    // message without an id to find its answer. With HeldStream the last argument is false, and
    // the reply is the last thing sent on an open stream.
    return HttpResponse::streamed(200, "text/event-stream", {{0, sseEvent(progress)}, {5, sseEvent(message)}},
                                  replies == Replies::Stream);
}

// The cursor is the index of the page's first tool, in decimal; a missing one reads as 0. With
// four tools and a pageSize of 3, the first page holds tools 0 to 2 and names cursor "3". The
// second holds tool 3, and as 3 + 3 is past the end, it names none.
QJsonObject FakeMcpServer::listPage(const QJsonObject &params) const
{
    const int first = params.value(QStringLiteral("cursor")).toString().toInt();
    const int count = pageSize > 0 ? pageSize : int(tools.size());
    QJsonArray page;
    for (int i = first; i < first + count && i < tools.size(); ++i)
        page.append(tools[i]);
    QJsonObject result{{QStringLiteral("tools"), page}};
    const int next = first + count;
    // With endlessCursor a page that reaches the end points back to "0", so a client following the
    // cursors goes round forever, even when one page holds all the tools.
    if (endlessCursor || next < tools.size())
        result.insert(QStringLiteral("nextCursor"), QString::number(endlessCursor && next >= tools.size() ? 0 : next));
    return result;
}

// Goes by the name alone and doesn't look at the tools field: a built-in tool taken off the list
// can still be called, and a tool added to the list needs callTool to answer it.
QJsonObject FakeMcpServer::callResult(const QJsonObject &params, bool *known)
{
    const QString name = params.value(QStringLiteral("name")).toString();
    const QJsonObject arguments = params.value(QStringLiteral("arguments")).toObject();
    *known = true;
    if (name == QLatin1String("echo"))
        return textResult(arguments.value(QStringLiteral("text")).toString());
    if (name == QLatin1String("add")) {
        const double a = arguments.value(QStringLiteral("a")).toDouble();
        const double b = arguments.value(QStringLiteral("b")).toDouble();
        // An argument that is missing or not a number counts as 0. For 2 and 3 the text is "The
        // sum of 2 and 3 is 5."
        return textResult(QStringLiteral("The sum of %1 and %2 is %3.").arg(a).arg(b).arg(a + b));
    }
    if (name == QLatin1String("save_note"))
        return textResult(QStringLiteral("Saved."));
    if (name == QLatin1String("fail"))
        return textResult(QStringLiteral("that didn't work"), true);
    *known = false;
    return {};
}

#include "moc_FakeMcpServer.cpp"
