/*
 * Answers calendar requests from a list of JSON events in memory. The constructor routes the
 * collection and the paths below it to handle(), which applies scripted failures, then the token
 * check, then the operation itself. Tools served over MCP skip handle() and work on the same
 * events: both ways read through window() and store through add(), so an event created by one is
 * seen by the other. The routes and the tool callback hold a plain pointer to this object, which
 * must outlive their use.
 */
#include "support/FakeGoogleCalendar.h"

#include "support/FakeMcpServer.h"

#include <QDateTime>
#include <QTimeZone>
#include <QJsonArray>
#include <QUrlQuery>

#include <algorithm>

namespace {

// A start or end object: "dateTime" with its offset, or an all-day "date" (read at UTC midnight).
QDateTime timeOf(const QJsonValue &value)
{
    // A missing value turns into an empty object and ends as an invalid time. A "dateTime" without
    // an offset is read as local time.
    const QJsonObject object = value.toObject();
    if (object.value(QStringLiteral("dateTime")).isString())
        return QDateTime::fromString(object.value(QStringLiteral("dateTime")).toString(), Qt::ISODateWithMs);
    return QDate::fromString(object.value(QStringLiteral("date")).toString(), Qt::ISODate).startOfDay(QTimeZone::utc());
}

// Wraps the text in the result shape of an MCP tool call: a content list with a single text block,
// and the error flag beside it.
QJsonObject mcpText(const QString &text, bool isError = false)
{
    return {{QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}},
            {QStringLiteral("isError"), isError}};
}

QJsonObject mcpTool(const QString &name, const QString &description, bool readOnly, const QJsonObject &properties)
{
    // The schema names the properties but marks none as required. The read-only flag is passed on
    // as an annotation, a hint to the client.
    return {{QStringLiteral("name"), name},
            {QStringLiteral("description"), description},
            {QStringLiteral("inputSchema"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}, {QStringLiteral("properties"), properties}}},
            {QStringLiteral("annotations"), QJsonObject{{QStringLiteral("readOnlyHint"), readOnly}}}};
}

QString itemsText(const QList<QJsonObject> &items)
{
    QJsonArray array;
    for (const QJsonObject &item : items)
        array.append(item);
    // The events sit under "items", the same key as in the HTTP list answer, but serialized to
    // text, because a tool result carries text.
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("items"), array}}).toJson(QJsonDocument::Compact));
}

} // namespace

FakeGoogleCalendar::FakeGoogleCalendar(FakeHttpServer &server, const QString &path, QObject *parent)
    : QObject(parent), m_server(server), m_path(path)
{
    const auto handler = [this](const HttpRequest &request) { return handle(request); };
    // POST is routed for the bare collection alone, PATCH and DELETE for the paths below it alone.
    // handle() relies on this when it tells the operations apart.
    for (const QByteArray method : {"GET", "POST"})
        m_server.on(method, m_path, handler);
    for (const QByteArray method : {"GET", "PATCH", "DELETE"})
        m_server.onPrefix(method, m_path + u'/', handler);
}

std::optional<QJsonObject> FakeGoogleCalendar::event(const QString &id) const
{
    // Gives a copy, so changing it leaves the store alone. Cancelled events are found too.
    for (const QJsonObject &stored : events) {
        if (stored.value(QStringLiteral("id")).toString() == id)
            return stored;
    }
    return std::nullopt;
}

QString FakeGoogleCalendar::add(QJsonObject event)
{
    // Ids run "fake1", "fake2" and so on, and the counter does not go back after a delete. An id
    // in the given event is overwritten, while a status or an organizer is kept.
    const QString id = QStringLiteral("fake%1").arg(m_nextId++);
    event.insert(QStringLiteral("id"), id);
    if (!event.contains(QStringLiteral("status")))
        event.insert(QStringLiteral("status"), QStringLiteral("confirmed"));
    if (!event.contains(QStringLiteral("organizer")))
        event.insert(QStringLiteral("organizer"),
                     QJsonObject{{QStringLiteral("email"), owner}, {QStringLiteral("self"), true}});
    event.insert(QStringLiteral("htmlLink"), QStringLiteral("https://calendar.google.com/calendar/event?eid=") + id);
    events.append(event);
    return id;
}

void FakeGoogleCalendar::failNext(int status)
{
    // Queued in call order: after failNext(500) and failNext(401) the next request gets 500, the
    // one after it 401, and the third is handled normally. Tool calls over MCP use up no entry.
    m_failures.push_back(status);
}

QList<HttpRequest> FakeGoogleCalendar::requests() const
{
    QList<HttpRequest> list;
    for (const HttpRequest &request : m_server.requests()) {
        // The server may have other routes, so its log is filtered. Comparing with the slash keeps
        // out a path that merely begins with the same letters.
        if (request.path == m_path || request.path.startsWith(m_path + u'/'))
            list.append(request);
    }
    return list;
}

HttpResponse FakeGoogleCalendar::googleError(int status)
{
    static const QHash<int, std::pair<const char *, const char *>> known{
        {400, {"badRequest", "Bad Request"}},
        {401, {"authError", "Request had invalid authentication credentials."}},
        {403, {"insufficientPermissions", "Request had insufficient authentication scopes."}},
        {404, {"notFound", "Not Found"}},
        {410, {"deleted", "Resource has been deleted"}},
        {500, {"backendError", "Backend Error"}},
    };
    // A status outside the table, such as 429, keeps its number and gets the reason "unknown" and
    // the message "Error".
    const auto [reason, message] = known.value(status, {"unknown", "Error"});
    const QJsonObject error{{QStringLiteral("domain"), QStringLiteral("global")},
                            {QStringLiteral("reason"), QString::fromLatin1(reason)},
                            {QStringLiteral("message"), QString::fromLatin1(message)}};
    return HttpResponse::json(
        status, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), status},
                                                       {QStringLiteral("message"), QString::fromLatin1(message)},
                                                       {QStringLiteral("errors"), QJsonArray{error}}}}});
}

HttpResponse FakeGoogleCalendar::handle(const HttpRequest &request)
{
    // Comes before the token check, so a scripted failure is used up even by a request with a
    // wrong token.
    if (!m_failures.empty()) {
        const int status = m_failures.front();
        m_failures.pop_front();
        return googleError(status);
    }
    const QByteArray authorization = request.header("authorization");
    // With no token set, any authorization is accepted, including none.
    if (!token.isEmpty() && authorization != "Bearer " + token.toUtf8())
        return googleError(401);

    if (request.path == m_path) {
        if (request.method == "GET")
            return list(request);
        // Only GET and POST are routed to the collection, so what is left here is an insert.
        const QJsonDocument body = QJsonDocument::fromJson(request.body);
        if (!body.isObject())
            return googleError(400);
        return HttpResponse::json(200, insert(body.object()));
    }

    // The extra 1 skips the slash: what follows it in a path ending in "/fake3" is the id "fake3".
    const QString id = request.path.mid(m_path.size() + 1);
    const auto found = std::find_if(events.begin(), events.end(), [&](const QJsonObject &stored) {
        return stored.value(QStringLiteral("id")).toString() == id;
    });
    if (found == events.end())
        return googleError(404);
    // GET is answered before this is tested, so a cancelled event can still be read, while PATCH
    // and DELETE on it get 410.
    const bool cancelled = found->value(QStringLiteral("status")) == QStringLiteral("cancelled");
    if (request.method == "GET")
        return HttpResponse::json(200, *found);
    if (cancelled)
        return googleError(410);
    if (request.method == "DELETE") {
        // The event is marked and not removed, which is what lets a later GET find it and a second
        // DELETE be told apart from an unknown id.
        found->insert(QStringLiteral("status"), QStringLiteral("cancelled"));
        return HttpResponse::text(204, {}, {});
    }
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    if (!body.isObject())
        return googleError(400);
    const QJsonObject changes = body.object();
    // Merges at the top level: a patch holding "start" replaces the whole stored start object, and
    // fields it does not name stay as they are.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        found->insert(it.key(), it.value());
    return HttpResponse::json(200, *found);
}

QJsonObject FakeGoogleCalendar::insert(QJsonObject body)
{
    // Dropped so that add() fills in the owner: an event inserted over HTTP belongs to the
    // calendar's owner whatever the client sent.
    body.remove(QStringLiteral("organizer"));
    const QJsonObject request =
        body.value(QStringLiteral("conferenceData")).toObject().value(QStringLiteral("createRequest")).toObject();
    const QString id = add(body);
    // add() has just appended the event, so it is the last one. The reference holds only as long
    // as nothing else is added to the list.
    QJsonObject &stored = events.last();
    if (!request.isEmpty()) {
        // The number is taken from the id and padded to four digits: "fake12" gives "12", then
        // "0012", and the link ends in "fak-0012-abc".
        const QString meet = QStringLiteral("https://meet.google.com/fak-%1-abc").arg(id.mid(4).rightJustified(4, u'0'));
        stored.insert(QStringLiteral("hangoutLink"), meet);
        QJsonObject created = request;
        created.insert(QStringLiteral("status"),
                       QJsonObject{{QStringLiteral("statusCode"), QStringLiteral("success")}});
        // Replaces the conference data that was sent: the request comes back marked as successful,
        // next to a video entry point with the same link as "hangoutLink". Without a create
        // request the event is stored as add() left it.
        stored.insert(QStringLiteral("conferenceData"),
                      QJsonObject{{QStringLiteral("createRequest"), created},
                                  {QStringLiteral("entryPoints"),
                                   QJsonArray{QJsonObject{{QStringLiteral("entryPointType"), QStringLiteral("video")},
                                                          {QStringLiteral("uri"), meet}}}}});
    }
    return stored;
}

QList<QJsonObject> FakeGoogleCalendar::window(const QString &timeMin, const QString &timeMax, const QString &query) const
{
    // A bound that is empty or cannot be parsed is invalid and leaves that side of the window
    // open.
    const QDateTime from = QDateTime::fromString(timeMin, Qt::ISODateWithMs);
    const QDateTime to = QDateTime::fromString(timeMax, Qt::ISODateWithMs);
    QList<QJsonObject> found;
    for (const QJsonObject &stored : events) {
        if (stored.value(QStringLiteral("status")) == QStringLiteral("cancelled"))
            continue;
        // Events that overlap the window count, and touching it is not enough. For 10:00 to 11:00,
        // an event from 9:30 to 10:30 is in, while one ending at 10:00 or starting at 11:00 is
        // out.
        if (from.isValid() && timeOf(stored.value(QStringLiteral("end"))) <= from)
            continue;
        if (to.isValid() && timeOf(stored.value(QStringLiteral("start"))) >= to)
            continue;
        // The line break keeps a search text from matching across the end of the title and the
        // start of the description.
        const QString text = stored.value(QStringLiteral("summary")).toString() + u'\n' +
                             stored.value(QStringLiteral("description")).toString();
        if (!query.isEmpty() && !text.contains(query, Qt::CaseInsensitive))
            continue;
        found.append(stored);
    }
    // Sorted by start whether or not the client asks for it. The stable sort leaves events with
    // equal starts in insertion order.
    std::stable_sort(found.begin(), found.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return timeOf(a.value(QStringLiteral("start"))) < timeOf(b.value(QStringLiteral("start")));
    });
    return found;
}

HttpResponse FakeGoogleCalendar::list(const HttpRequest &request) const
{
    const QUrlQuery query(request.url);
    // Full decoding matters for the times: an offset sent as "%2B02:00" has to become "+02:00"
    // before it can be parsed.
    QList<QJsonObject> found = window(query.queryItemValue(QStringLiteral("timeMin"), QUrl::FullyDecoded),
                                      query.queryItemValue(QStringLiteral("timeMax"), QUrl::FullyDecoded),
                                      query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded));
    bool limited = false;
    const int limit = query.queryItemValue(QStringLiteral("maxResults")).toInt(&limited);
    // A missing or non-numeric limit leaves the list whole, and 0 empties it. The cut comes after
    // the sort, so the earliest events are kept.
    if (limited && limit >= 0 && found.size() > limit)
        found = found.mid(0, limit);
    QJsonArray items;
    for (const QJsonObject &item : found)
        items.append(item);
    return HttpResponse::json(200, {{QStringLiteral("kind"), QStringLiteral("calendar#events")},
                                    {QStringLiteral("summary"), owner},
                                    {QStringLiteral("timeZone"), QStringLiteral("UTC")},
                                    {QStringLiteral("items"), items}});
}

void FakeGoogleCalendar::serveMcp(FakeMcpServer &mcp)
{
    const QJsonObject string{{QStringLiteral("type"), QStringLiteral("string")}};
    // Replaces the tools the server had, just as the assignment below replaces its callback. Names
    // here and in the callback must match, or a listed tool goes unanswered.
    mcp.tools = {
        mcpTool(QStringLiteral("list_events"), QStringLiteral("Lists the events of the primary calendar in a window"),
                true, {{QStringLiteral("timeMin"), string}, {QStringLiteral("timeMax"), string}}),
        mcpTool(QStringLiteral("search_events"), QStringLiteral("Finds events whose title or description holds the text"),
                true, {{QStringLiteral("query"), string}}),
        mcpTool(QStringLiteral("create_event"), QStringLiteral("Creates an event (the endpoint's own)"), false,
                {{QStringLiteral("summary"), string}, {QStringLiteral("start"), string}, {QStringLiteral("end"), string}}),
    };
    mcp.callTool = [this](const QString &name, const QJsonObject &arguments) -> std::optional<QJsonObject> {
        // A missing argument reads as an empty string, so list_events without bounds gives every
        // event that is not cancelled.
        const auto argument = [&](const char *key) { return arguments.value(QLatin1String(key)).toString(); };
        if (name == QLatin1String("list_events"))
            return mcpText(itemsText(window(argument("timeMin"), argument("timeMax"), {})));
        if (name == QLatin1String("search_events"))
            return mcpText(itemsText(window({}, {}, argument("query"))));
        if (name == QLatin1String("create_event")) {
            // Goes to add() and not to insert(), so no Meet link is made. The times are stored as
            // given, without a check that they parse.
            const QString id = add(
                {{QStringLiteral("summary"), argument("summary")},
                 {QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), argument("start")}}},
                 {QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), argument("end")}}}});
            return mcpText(QStringLiteral("Created event ") + id);
        }
        // An unknown tool name yields no result, which leaves the answer to the MCP server.
        return std::nullopt;
    };
}

#include "moc_FakeGoogleCalendar.cpp"
