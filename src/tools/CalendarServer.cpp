/*
 * Wraps another tool server and adds three calendar tools of its own, which create, change and
 * cancel events through Google's calendar API. listTools merges the two sets, and callTool runs
 * its own three here and passes other names on. Update and delete begin with ownEvent, which
 * fetches the event and refuses one the presenter doesn't organize. Requests go through send,
 * which adds the token and throws on a 401. An EventInput::Refusal becomes an error result whose
 * text the tool's caller can read; other exceptions leave callTool.
 */
#include "tools/CalendarServer.h"

#include "platform/base/JsonRead.h"
#include "platform/net/Http.h"
#include "tools/EventInput.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>
#include <QUuid>

namespace {

QString summaryOf(const QJsonObject &event)
{
    const QJsonValue summary = event.value(QStringLiteral("summary"));
    // An empty summary is a string and stays empty; the fixed text is for one that is missing or
    // no string.
    return summary.isString() ? summary.toString() : QStringLiteral("(no title)");
}

QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>> &items)
{
    // Starts from the URL's own query, so the items are added to it and do not replace it.
    QUrlQuery query(url);
    for (const auto &[name, value] : items)
        query.addQueryItem(name, value);
    url.setQuery(query);
    return url;
}

bool nonEmptyArray(const QJsonValue &value)
{
    return value.isArray() && !value.toArray().isEmpty();
}

} // namespace

const QStringList &CalendarServer::ownTools()
{
    // This list decides both what listTools hides from the wrapped server and what callTool
    // handles here. A name added to it needs an entry in listTools and a branch in callTool, where
    // an unmatched name falls through to createEvent.
    static const QStringList tools{QStringLiteral("create_event"), QStringLiteral("update_event"),
                                   QStringLiteral("delete_event")};
    return tools;
}

const QJsonObject &CalendarServer::createSchema()
{
    // Built on the first call and kept, so the returned reference stays valid. The update and
    // delete schemas work the same way.
    static const QJsonObject schema = EventInput::schema(EventInput::createProperties(), EventInput::createRequired());
    return schema;
}

const QJsonObject &CalendarServer::updateSchema()
{
    static const QJsonObject schema = EventInput::schema(EventInput::updateProperties(), EventInput::changeRequired());
    return schema;
}

const QJsonObject &CalendarServer::deleteSchema()
{
    static const QJsonObject schema = EventInput::schema(EventInput::deleteProperties(), EventInput::changeRequired());
    return schema;
}

// The network manager is taken by reference and only its address is stored, so the server doesn't
// own it; send passes it through Http::alive before each request.
CalendarServer::CalendarServer(std::shared_ptr<ToolServer> mcp, QString token, QNetworkAccessManager &network,
                               QTimeZone timeZone, QUrl base)
    : m_mcp(std::move(mcp))
    , m_token(std::move(token))
    , m_network(&network)
    , m_timeZone(std::move(timeZone))
    , m_base(std::move(base))
{
}

QCoro::Task<QList<MCPTool>> CalendarServer::listTools()
{
    // Keeps the server alive while the coroutine is suspended, even if the caller drops its own
    // pointer. It requires that the server is owned by a shared_ptr; otherwise shared_from_this
    // throws.
    const std::shared_ptr<CalendarServer> keep = shared_from_this();
    const QList<MCPTool> served = co_await m_mcp->listTools();
    QList<MCPTool> tools;
    for (const MCPTool &tool : served) {
        // A served tool with one of our names is left out, because callTool would never pass a
        // call for it on.
        if (!ownTools().contains(tool.name))
            tools.append(tool);
    }
    tools.append({QStringLiteral("create_event"), createDescription, EventInput::schemaData(createSchema()), false});
    tools.append({QStringLiteral("update_event"), updateDescription, EventInput::schemaData(updateSchema()), false});
    tools.append({QStringLiteral("delete_event"), deleteDescription, EventInput::schemaData(deleteSchema()), false});
    co_return tools;
}

QCoro::Task<MCPToolResult> CalendarServer::callTool(QString name, QByteArray arguments, Http::Abort abort)
{
    const std::shared_ptr<CalendarServer> keep = shared_from_this();
    if (!ownTools().contains(name))
        co_return co_await m_mcp->callTool(name, arguments, abort);
    const QJsonDocument document = QJsonDocument::fromJson(arguments);
    // Arguments that aren't a JSON object count as an empty one, so the tool answers with its own
    // refusal about what is missing.
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    std::optional<QString> refusal;
    QString reply;
    // Only refusals are caught, as they are wording for whoever called the tool. An MCPError, such
    // as the one for a 401, passes through, so the caller sees a failed call and not a tool
    // result.
    try {
        if (name == QStringLiteral("update_event"))
            reply = co_await updateEvent(object, abort);
        else if (name == QStringLiteral("delete_event"))
            reply = co_await deleteEvent(object, abort);
        else
            reply = co_await createEvent(object, abort);
    } catch (const EventInput::Refusal &error) {
        refusal = error.message();
    }
    if (refusal)
        co_return MCPToolResult{*refusal, true};
    co_return MCPToolResult{reply, false};
}

// Takes no reference to the server itself: it is awaited within a tool call, and callTool holds
// one until that ends.
QCoro::Task<CalendarServer::Answer> CalendarServer::send(QByteArray method, QUrl url, std::optional<QJsonObject> body,
                                                         Http::Abort abort)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    QByteArray data;
    // Only create and update have a body; the GET and DELETE requests go out without a content
    // type.
    if (body) {
        request.setRawHeader("content-type", "application/json");
        data = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    Http::Options options;
    // The limit is set for each request, and an update or delete makes two: the lookup and the
    // change.
    options.timeout = std::chrono::seconds(25);
    options.abort = abort;
    const HttpReply reply = co_await Http::send(Http::alive(m_network), request, method, data, options);
    // Only 401 is settled here, since it means the same for every request. The meaning of other
    // statuses depends on the caller: a 410 is a refusal in ownEvent but counts as done in
    // deleteEvent.
    if (reply.status == 401)
        throw MCPError::unauthorized();
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    // An empty or unreadable body, like that of a successful delete, becomes an empty object, so
    // callers can look up fields without checking first.
    co_return Answer{reply.status, document.isObject() ? document.object() : QJsonObject()};
}

MCPError CalendarServer::googleError(const Answer &answer, const QString &fallback)
{
    // Google wraps its errors as an "error" object with a "message". That message is preferred
    // because it says what was wrong; the fallback covers a body of another shape. The error is
    // returned, not thrown, so the throw stands at the call.
    const QJsonValue error = answer.body.value(QStringLiteral("error"));
    const QJsonValue message = error.isObject() ? error.toObject().value(QStringLiteral("message")) : QJsonValue();
    return MCPError::http(answer.status, message.isString() ? message.toString() : fallback);
}

// Fetches the event named by eventId and returns it with its URL, which update and delete then use
// for their own request. The checks run from cheap to costly: the id's form is tested before
// anything is sent. Whatever makes the event unfit for a change is thrown as a Refusal, so a
// caller that gets a result may go ahead.
QCoro::Task<CalendarServer::OwnEvent> CalendarServer::ownEvent(QJsonObject arguments, Http::Abort abort)
{
    const std::shared_ptr<CalendarServer> keep = shared_from_this();
    const QString id = EventInput::text(arguments, QStringLiteral("eventId"));
    if (id.isEmpty())
        throw EventInput::Refusal(
            QStringLiteral("eventId is required: find the event with list_events or search_events"));
    // The id becomes part of the URL's path, so a character that could change the path, such as a
    // slash or a dot, is refused.
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!idPattern.match(id).hasMatch())
        throw EventInput::Refusal(id +
                                  QStringLiteral(" isn't an event id; use the one list_events or search_events gave"));

    QUrl url = m_base;
    QString path = url.path();
    // Adds the slash only where it is lacking: a base path ending in "events" or "events/" gives
    // "events/abc" for the id abc.
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + id);
    const Answer answer = co_await send(QByteArrayLiteral("GET"), url, std::nullopt, abort);
    // An id that is unknown or gone is a refusal and not an error, so the answer can say how to
    // find the event again.
    if (answer.status == 404 || answer.status == 410) {
        throw EventInput::Refusal(
            QStringLiteral("No event ") + id +
            QStringLiteral(" on the presenter's primary calendar; find it again with list_events"));
    }
    if (!answer.ok())
        throw googleError(answer, QStringLiteral("the calendar didn't find that event"));

    const QJsonObject &event = answer.body;
    const QString title = summaryOf(event);
    // Google can still return a deleted event with a success status, marked as cancelled, so the
    // status code alone doesn't show that it exists.
    if (event.value(QStringLiteral("status")) == QStringLiteral("cancelled"))
        throw EventInput::Refusal(EventInput::quoted(title) + QStringLiteral(" is already cancelled"));
    const QJsonValue organizerValue = event.value(QStringLiteral("organizer"));
    const QJsonObject organizer = organizerValue.isObject() ? organizerValue.toObject() : QJsonObject();
    if (organizer.value(QStringLiteral("self")) == QJsonValue(true)) {
        // The series itself carries "recurrence" and its occurrences don't. A change sent to the
        // series would reach all its days, so only an occurrence's id gets through.
        if (event.contains(QStringLiteral("recurrence"))) {
            throw EventInput::Refusal(
                EventInput::quoted(title) +
                QStringLiteral(" repeats, and Quillo changes one occurrence at a time: use the id "
                               "of that day's occurrence from list_events"));
        }
        co_return OwnEvent{event, url};
    }
    // Names the organizer by display name, else by email, else in these general words, which also
    // serve when the event has no organizer object.
    QString name = QStringLiteral("someone else");
    if (organizer.value(QStringLiteral("displayName")).isString())
        name = organizer.value(QStringLiteral("displayName")).toString();
    else if (organizer.value(QStringLiteral("email")).isString())
        name = organizer.value(QStringLiteral("email")).toString();
    throw EventInput::Refusal(EventInput::quoted(title) + QStringLiteral(" is organized by ") + name +
                              QStringLiteral(", not the presenter, so Quillo can't change it"));
}

QJsonObject CalendarServer::eventTime(const QString &dateTime) const
{
    // The zone goes along with the text so that Google can place a time written without an offset.
    return QJsonObject{{QStringLiteral("dateTime"), dateTime},
                       {QStringLiteral("timeZone"), QString::fromUtf8(m_timeZone.id())}};
}

QCoro::Task<QString> CalendarServer::createEvent(QJsonObject arguments, Http::Abort abort)
{
    const QString title = EventInput::text(arguments, QStringLiteral("title"));
    const QString start = EventInput::text(arguments, QStringLiteral("start"));
    const QString end = EventInput::text(arguments, QStringLiteral("end"));
    // Start and end are only checked for being there. They go to Google as written, unlike in
    // updateEvent, where they are read first, so a malformed time comes back as the calendar's own
    // error.
    if (title.isEmpty() || start.isEmpty() || end.isEmpty())
        throw EventInput::Refusal(QStringLiteral("title, start and end are required"));
    const QStringList attendees = EventInput::list(arguments, QStringLiteral("attendees"));
    const QString description = EventInput::text(arguments, QStringLiteral("description"));

    // The conference request asks Google to make a new Meet link. Google takes a repeated
    // requestId for the same request, so each event needs a fresh one.
    QJsonObject body{
        {QStringLiteral("summary"), title},
        {QStringLiteral("start"), eventTime(start)},
        {QStringLiteral("end"), eventTime(end)},
        {QStringLiteral("conferenceData"),
         QJsonObject{{QStringLiteral("createRequest"),
                      QJsonObject{{QStringLiteral("requestId"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                                  {QStringLiteral("conferenceSolutionKey"),
                                   QJsonObject{{QStringLiteral("type"), QStringLiteral("hangoutsMeet")}}}}}}},
    };
    if (!attendees.isEmpty()) {
        QJsonArray list;
        for (const QString &email : attendees)
            list.append(QJsonObject{{QStringLiteral("email"), email}});
        body.insert(QStringLiteral("attendees"), list);
    }
    if (!description.isEmpty())
        body.insert(QStringLiteral("description"), description);

    // Google ignores conferenceData unless conferenceDataVersion is 1, and the event would then
    // get no Meet link. Emails are asked for only when there are guests to receive them.
    const QUrl url = withQuery(
        m_base, {{QStringLiteral("conferenceDataVersion"), QStringLiteral("1")},
                 {QStringLiteral("sendUpdates"), attendees.isEmpty() ? QStringLiteral("none") : QStringLiteral("all")}});
    const Answer answer = co_await send(QByteArrayLiteral("POST"), url, body, abort);
    if (!answer.ok())
        throw googleError(answer, QStringLiteral("the calendar refused that event"));

    QStringList lines;
    const QJsonValue link = answer.body.value(QStringLiteral("htmlLink"));
    if (link.isString() && !link.toString().isEmpty())
        lines.append(QStringLiteral("Created ") + title + QStringLiteral(".\n") + link.toString());
    else
        lines.append(QStringLiteral("Created ") + title + u'.');
    const QJsonValue conference = answer.body.value(QStringLiteral("conferenceData"));
    const QJsonValue entryPoints = conference.isObject() ? conference.toObject().value(QStringLiteral("entryPoints"))
                                                         : QJsonValue();
    // A value that is no array turns into an empty one, so an answer without entry points skips
    // the loop. The search ends at the first video entry, even if it has no uri; then the reply
    // has no Meet line.
    for (const QJsonValue &entry : entryPoints.toArray()) {
        const QJsonObject point = entry.toObject();
        if (point.value(QStringLiteral("entryPointType")) == QStringLiteral("video")) {
            if (point.value(QStringLiteral("uri")).isString())
                lines.append(QStringLiteral("Meet: ") + point.value(QStringLiteral("uri")).toString());
            break;
        }
    }
    co_return lines.join(u'\n');
}

QCoro::Task<QString> CalendarServer::updateEvent(QJsonObject arguments, Http::Abort abort)
{
    const std::shared_ptr<CalendarServer> keep = shared_from_this();
    // Comes before anything else, as it decides whether the event may be changed and supplies the
    // old title, times and guests used below.
    const OwnEvent own = co_await ownEvent(arguments, abort);
    const QString oldTitle = summaryOf(own.event);
    // Holds just the fields to change, since a PATCH leaves the others as they are. An empty title
    // or description counts as not given, so neither can be cleared this way.
    QJsonObject body;
    const QString title = EventInput::text(arguments, QStringLiteral("title"));
    if (!title.isEmpty())
        body.insert(QStringLiteral("summary"), title);
    const QString description = EventInput::text(arguments, QStringLiteral("description"));
    if (!description.isEmpty())
        body.insert(QStringLiteral("description"), description);

    const auto start = EventInput::date(arguments, QStringLiteral("start"), m_timeZone);
    const auto end = EventInput::date(arguments, QStringLiteral("end"), m_timeZone);
    std::optional<EventInput::Times> moved;
    if (start || end) {
        const auto old = EventInput::eventTimes(own.event, m_timeZone);
        // Without a start and end time there is nothing to move from, so the refusal comes before
        // any request to change the event.
        if (!old) {
            throw EventInput::Refusal(EventInput::quoted(oldTitle) +
                                      QStringLiteral(" is an all-day event; Quillo moves only events with a start and "
                                                     "end time"));
        }
        // The old times go along because one of the two new ones may be missing. Both ends are
        // then sent, even when only one was given.
        moved = EventInput::moved(*old, start, end);
        body.insert(QStringLiteral("start"), eventTime(EventInput::isoText(moved->start, m_timeZone)));
        body.insert(QStringLiteral("end"), eventTime(EventInput::isoText(moved->end, m_timeZone)));
    }

    const QStringList add = EventInput::list(arguments, QStringLiteral("addAttendees"));
    const QStringList remove = EventInput::list(arguments, QStringLiteral("removeAttendees"));
    // A PATCH replaces the attendees as a whole, so the full list has to be rebuilt from the
    // fetched event. Sending only the new guests would drop the others.
    if (!add.isEmpty() || !remove.isEmpty()) {
        // Addresses are compared in lowercase. With guests Ann and Bob, removing ann and adding
        // BOB and Cy leaves Bob and Cy: Ann is skipped, Bob is already known, and Cy is appended.
        QSet<QString> removal;
        for (const QString &email : remove)
            removal.insert(email.toLower());
        QJsonArray attendees;
        QSet<QString> known;
        for (const QJsonObject &attendee : JsonRead::objectList(own.event.value(QStringLiteral("attendees")))) {
            const QString email = attendee.value(QStringLiteral("email")).toString().toLower();
            if (removal.contains(email))
                continue;
            // The fetched object is kept whole, so a guest's answer and other details survive the
            // change. A removed guest isn't marked as known, so one named in both lists is added
            // again as a new entry.
            attendees.append(attendee);
            known.insert(email);
        }
        for (const QString &email : add) {
            if (known.contains(email.toLower()))
                continue;
            attendees.append(QJsonObject{{QStringLiteral("email"), email}});
        }
        // Inserted even when the list has become empty, which is how the last guest is removed.
        body.insert(QStringLiteral("attendees"), attendees);
    }
    // Tested once all the fields have been gathered, so a call that gives only an eventId ends
    // here without a change or an email.
    if (body.isEmpty()) {
        throw EventInput::Refusal(
            QStringLiteral("nothing to change: give a new title, start, end, description, or guests to add or remove"));
    }

    const QUrl url = withQuery(own.url, {{QStringLiteral("sendUpdates"), QStringLiteral("all")}});
    const Answer answer = co_await send(QByteArrayLiteral("PATCH"), url, body, abort);
    if (!answer.ok())
        throw googleError(answer, QStringLiteral("the calendar refused that change"));

    const QJsonValue summary = answer.body.value(QStringLiteral("summary"));
    // The calendar's answer comes first, as it shows what was stored; the title asked for and then
    // the old one step in when it has none.
    const QString shownTitle = summary.isString() ? summary.toString() : (title.isEmpty() ? oldTitle : title);
    QString line = QStringLiteral("Updated ") + EventInput::quoted(shownTitle);
    if (moved)
        line += QStringLiteral(": ") + EventInput::dayText(*moved, m_timeZone);
    line += u'.';
    if (nonEmptyArray(answer.body.value(QStringLiteral("attendees"))))
        line += QStringLiteral(" Guests were emailed.");
    QStringList lines{line};
    if (answer.body.value(QStringLiteral("htmlLink")).isString())
        lines.append(answer.body.value(QStringLiteral("htmlLink")).toString());
    co_return lines.join(u'\n');
}

QCoro::Task<QString> CalendarServer::deleteEvent(QJsonObject arguments, Http::Abort abort)
{
    const std::shared_ptr<CalendarServer> keep = shared_from_this();
    // The event is read before it is deleted, as the reply needs its title, time and guests, and
    // the answer to a DELETE has no body to take them from.
    const OwnEvent own = co_await ownEvent(arguments, abort);
    const QString title = summaryOf(own.event);
    const QUrl url = withQuery(own.url, {{QStringLiteral("sendUpdates"), QStringLiteral("all")}});
    const Answer answer = co_await send(QByteArrayLiteral("DELETE"), url, std::nullopt, abort);
    // A 410 says that the event was already deleted, perhaps since the lookup. That is the state
    // asked for, so it counts as success.
    if (!answer.ok() && answer.status != 410)
        throw googleError(answer, QStringLiteral("the calendar refused to cancel it"));
    QString line = QStringLiteral("Cancelled ") + EventInput::quoted(title);
    // An event without a start and end time, such as an all-day one, is reported without the date.
    if (const auto times = EventInput::eventTimes(own.event, m_timeZone))
        line += QStringLiteral(" on ") + EventInput::dayText(*times, m_timeZone);
    line += u'.';
    if (nonEmptyArray(own.event.value(QStringLiteral("attendees"))))
        line += QStringLiteral(" Guests were emailed.");
    co_return line;
}
