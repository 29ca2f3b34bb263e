/*
 * Turns requests under one root into JSON answers built from lists in memory that a test can
 * change between requests. The constructor registers one prefix handler, and handle() checks the
 * bearer, splits the target into decoded segments and query pairs, and passes them to the mail,
 * drive or calendar method. Those filter, sort and cut the lists, then trim the objects to
 * $select. File content takes two steps: the drive method redirects to a second server, whose
 * handler reads the bytes by item id. Events that are created, changed or deleted alter the same
 * list that later requests read, so the order of requests matters.
 */
#include "support/FakeGraph.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace {

using Query = QList<QPair<QString, QString>>;

// Nests code and message under "error", the shape Graph uses for failures, so a client can parse
// these like real ones.
HttpResponse graphError(int status, const QString &code, const QString &message)
{
    return HttpResponse::json(status, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                                             {QStringLiteral("message"), message}}}});
}

// Shared by unknown paths, unknown ids and methods a path doesn't take: a POST to me/messages gets
// this 404, not a 405.
HttpResponse notFound()
{
    return graphError(404, QStringLiteral("ErrorItemNotFound"), QStringLiteral("The specified object was not found."));
}

// The first pair with the name wins when it is repeated. A missing name gives an empty string, so
// callers can't tell it from a name sent without a value.
QString queryValue(const Query &query, const QString &key)
{
    for (const auto &[name, value] : query) {
        if (name == key)
            return value;
    }
    return {};
}

// A missing or non-numeric $top gives the fallback. Zero parses like other numbers, so $top=0
// makes an empty page.
int top(const Query &query, int fallback)
{
    bool ok = false;
    const int value = queryValue(query, QStringLiteral("$top")).toInt(&ok);
    return ok ? value : fallback;
}

// Only the members $select names, as Graph answers.
QJsonObject selected(const QJsonObject &object, const Query &query)
{
    const QString select = queryValue(query, QStringLiteral("$select"));
    // Without $select the object goes out whole.
    if (select.isEmpty())
        return object;
    QJsonObject kept;
    // Names the object lacks are left out, not sent as null: $select=id,size on a message without
    // a size gives just the id.
    for (const QString &key : select.split(u',')) {
        if (object.contains(key))
            kept.insert(key, object.value(key));
    }
    return kept;
}

// Wraps the objects in a "value" array, as Graph does for collections. Callers sort and cut the
// list first; an empty one still gives "value": []. No link to a next page is added.
QJsonObject page(const QList<QJsonObject> &objects, const Query &query)
{
    QJsonArray value;
    for (const QJsonObject &object : objects)
        value.append(selected(object, query));
    return QJsonObject{{QStringLiteral("value"), value}};
}

// Splits a search text into lower-case words. The double quotes that wrap a $search value are
// dropped, so "Q3 Budget" in quotes becomes q3 and budget, to be matched separately and not as a
// phrase.
QStringList words(const QString &text)
{
    QString cleaned = text;
    cleaned.remove(u'"');
    return cleaned.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Matches parts of words too: "bud" finds "Budget". The needles must already be in lower case, as
// words() returns them. An empty list matches everything, because all_of is true for an empty
// range.
bool containsAll(const QString &haystack, const QStringList &needles)
{
    const QString lowered = haystack.toLower();
    return std::all_of(needles.begin(), needles.end(), [&](const QString &word) { return lowered.contains(word); });
}

QDateTime utcOf(const QJsonValue &value)
{
    // Nineteen characters cover yyyy-MM-ddTHH:mm:ss, so a fraction such as ".0000000" is cut off
    // before parsing. The "timeZone" member isn't read: the stored times have to be in UTC.
    const QString text = value.toObject().value(QStringLiteral("dateTime")).toString().left(19);
    QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    // Text without an offset is parsed as local time. Setting the zone keeps the clock reading and
    // changes what it means, so 13:00 stays 13:00 in UTC; converting with toUTC() would shift it
    // by the machine's offset.
    moment.setTimeZone(QTimeZone::utc());
    return moment;
}

// Joins name and address so that a search can find a message by either.
QString recipientText(const QJsonValue &value)
{
    const QJsonObject mail = value.toObject().value(QStringLiteral("emailAddress")).toObject();
    return mail.value(QStringLiteral("name")).toString() + u' ' + mail.value(QStringLiteral("address")).toString();
}

// Builds the nested form that recipientText() unpacks; messages, organisers and attendees all use
// it.
QJsonObject recipient(const QString &name, const QString &address)
{
    return QJsonObject{{QStringLiteral("emailAddress"),
                        QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("address"), address}}}};
}

} // namespace

// The server is kept by reference and its handlers capture this object, so the server must outlive
// it and must not be sent requests under the root once it is gone.
FakeGraph::FakeGraph(FakeHttpServer &server, const QString &root, QObject *parent)
    : QObject(parent), m_server(server), m_root(root)
{
    me = recipient(QStringLiteral("Pat Presenter"), QStringLiteral("pat@example.com"));
    // The download server has to listen before the first content request, because driveAnswer()
    // puts its port into the Location header.
    m_downloads.listen();
    // The slash keeps a root of "/v1.0" from also catching a path like "/v1.01/me".
    const QString prefix = m_root + u'/';
    // Other methods aren't routed here and get whatever the server has for them. Its newest route
    // is tried first, so a test can put its own in front of these.
    for (const char *method : {"GET", "POST", "PATCH", "DELETE"})
        m_server.onPrefix(method, prefix, [this](const HttpRequest &request) { return handle(request); });

    // No bearer is checked here, as the address alone is enough to fetch the file. A test can look
    // at downloads() to see which headers a client sent along.
    m_downloads.onPrefix("GET", QStringLiteral("/download/"), [this](const HttpRequest &request) {
        // The server has already percent-decoded the path, so what follows the prefix is the id as
        // contents holds it.
        const QString id = request.path.mid(QStringLiteral("/download/").size());
        if (!contents.contains(id))
            return HttpResponse::text(404, "no such download");
        const QByteArray bytes = contents.value(id);
        // The halves come from integer division: five bytes go out as two and three. With a single
        // byte the first piece is empty, and the server sends no chunk for it.
        if (unsized.contains(id)) {
            // In pieces, so a reader only learns the length as the body runs on.
            return HttpResponse::streamed(200, "application/octet-stream",
                                          {{0, bytes.left(bytes.size() / 2)}, {0, bytes.mid(bytes.size() / 2)}});
        }
        // Unlike a streamed answer, this one goes out with a Content-Length, so the client knows
        // the size before the body.
        HttpResponse response = HttpResponse::text(200, bytes, "application/octet-stream");
        return response;
    });
}

// The server records requests before it answers them, so those refused with 401 and those met by a
// queued answer are in the list too.
QList<HttpRequest> FakeGraph::requests() const
{
    QList<HttpRequest> mine;
    for (const HttpRequest &request : m_server.requests()) {
        if (request.path.startsWith(m_root + u'/'))
            mine.append(request);
    }
    return mine;
}

// Converts to UTC first, so 13:00 at +02:00 becomes 11:00. The C locale keeps the digits
// independent of the machine's language, and the seven zeros are a fixed fraction: parts of a
// second are dropped.
QJsonObject FakeGraph::utcTime(const QDateTime &moment)
{
    return QJsonObject{
        {QStringLiteral("dateTime"),
         QLocale::c().toString(moment.toUTC(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QStringLiteral(".0000000")},
        {QStringLiteral("timeZone"), QStringLiteral("UTC")}};
}

// Checks the bearer before looking at the path, so a request without one gets 401 even for a path
// that doesn't exist.
HttpResponse FakeGraph::handle(const HttpRequest &request)
{
    const QByteArray authorization = request.header("authorization");
    // "Bearer " is seven characters long. Another scheme leaves the bearer empty, which the next
    // check refuses even when no particular token is set.
    const QByteArray bearer = authorization.startsWith("Bearer ") ? authorization.mid(7) : QByteArray();
    if (bearer.isEmpty() || (!token.isEmpty() && bearer != token.toUtf8()))
        return graphError(401, QStringLiteral("InvalidAuthenticationToken"), QStringLiteral("Access token is empty."));

    // The raw target is split before it is decoded. Decoding first would turn an escaped slash or
    // ampersand inside an id or a search text into a separator.
    const qsizetype question = request.target.indexOf('?');
    const QByteArray rawPath = question < 0 ? request.target : request.target.left(question);
    const QByteArray rawQuery = question < 0 ? QByteArray() : request.target.mid(question + 1);
    Query query;
    // Splitting an empty query still gives one empty piece, which is skipped here.
    for (const QByteArray &pair : rawQuery.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        // Percent-decoding leaves a plus sign as it is, so spaces in a value have to arrive as
        // %20.
        query.append(
            {QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(equals))),
             QString::fromUtf8(QByteArray::fromPercentEncoding(equals < 0 ? QByteArray() : pair.mid(equals + 1)))});
    }
    // With the root "/v1.0", the path /v1.0/me/messages/AAMkMsg1 gives me, messages and AAMkMsg1.
    // A slash at the end adds an empty segment, which counts in the size checks of the methods
    // below.
    QStringList segments;
    for (const QByteArray &segment : rawPath.mid(m_root.toUtf8().size() + 1).split('/'))
        segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(segment)));
    // value() gives an empty string past the end of the list, so short paths fall through to 404
    // where at() would fail.
    if (segments.value(0) != QStringLiteral("me"))
        return notFound();
    if (segments.value(1) == QStringLiteral("messages"))
        return messagesAnswer(request, segments, query);
    if (segments.value(1) == QStringLiteral("drive"))
        return driveAnswer(request, segments, query);
    // Both go to one method, which tells them apart by the same segment.
    if (segments.value(1) == QStringLiteral("calendarView") || segments.value(1) == QStringLiteral("events"))
        return calendarAnswer(request, segments, query);
    return notFound();
}

HttpResponse FakeGraph::messagesAnswer(const HttpRequest &request, const QStringList &segments, const Query &query)
{
    if (request.method != "GET")
        return notFound();
    // Two segments mean the collection, for listing and searching alike; three mean one message by
    // id.
    if (segments.size() == 2) {
        // Without $search the word list is empty and matches every message, so a plain listing
        // needs no path of its own.
        const QStringList wanted = words(queryValue(query, QStringLiteral("$search")));
        QList<QJsonObject> found;
        for (const QJsonObject &message : messages) {
            // The spaces between the parts keep the last word of one from running into the first
            // of the next. To and cc recipients aren't searched.
            const QString text = message.value(QStringLiteral("subject")).toString() + u' ' +
                                 message.value(QStringLiteral("bodyPreview")).toString() + u' ' +
                                 message.value(QStringLiteral("body")).toObject().value(QStringLiteral("content")).toString() +
                                 u' ' + recipientText(message.value(QStringLiteral("from")));
            if (containsAll(text, wanted))
                found.append(message);
        }
        // Newest first. Comparing as text works as long as the times share one ISO form and zone,
        // since the parts run from year to second. Messages with equal times keep their list
        // order.
        std::stable_sort(found.begin(), found.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return a.value(QStringLiteral("receivedDateTime")).toString() >
                   b.value(QStringLiteral("receivedDateTime")).toString();
        });
        // The cut comes after the sort, so $top=1 gives the newest match and not the first in the
        // list. Ten is the default size.
        return HttpResponse::json(200, page(found.mid(0, top(query, 10)), query));
    }
    if (segments.size() != 3)
        return notFound();
    for (const QJsonObject &message : messages) {
        if (message.value(QStringLiteral("id")).toString() == segments.at(2))
            return HttpResponse::json(200, selected(message, query));
    }
    return notFound();
}

// Takes three paths under me/drive: root/search(q='...'), items/{id} and items/{id}/content.
HttpResponse FakeGraph::driveAnswer(const HttpRequest &request, const QStringList &segments, const Query &query)
{
    if (request.method != "GET")
        return notFound();
    // The greedy group runs to the last quote, so quotes inside the search text stay part of it.
    static const QRegularExpression search(QStringLiteral("^search\\(q='(.*)'\\)$"));
    const QRegularExpressionMatch match = search.match(segments.value(3));
    if (segments.size() == 4 && segments.at(2) == QStringLiteral("root") && match.hasMatch()) {
        // A quote inside an OData string is written twice: search(q='Lee''s deck') looks for
        // "lee's" and "deck".
        const QStringList wanted = words(match.captured(1).replace(QStringLiteral("''"), QStringLiteral("'")));
        QList<QJsonObject> found;
        for (const QJsonObject &item : items) {
            // Names alone are searched, not file contents, and folders can match as well.
            if (containsAll(item.value(QStringLiteral("name")).toString(), wanted))
                found.append(item);
        }
        return HttpResponse::json(200, page(found.mid(0, top(query, 10)), query));
    }
    // From here on segments has four or five entries, which makes at(3) and, after the size check
    // below, at(4) valid.
    if (segments.value(2) != QStringLiteral("items") || segments.size() < 4 || segments.size() > 5)
        return notFound();
    const QString id = segments.at(3);
    const auto item = std::find_if(items.begin(), items.end(), [&](const QJsonObject &candidate) {
        return candidate.value(QStringLiteral("id")).toString() == id;
    });
    if (item == items.end())
        return notFound();
    if (segments.size() == 4)
        return HttpResponse::json(200, selected(*item, query));
    if (segments.at(4) != QStringLiteral("content"))
        return notFound();
    // The id was looked up in items, not in contents. An item without bytes still gets this
    // redirect, and the 404 comes from the download server.
    HttpResponse redirect;
    redirect.status = 302;
    redirect.headers.append({"Location", m_downloads.url(QStringLiteral("/download/") + id).toEncoded()});
    return redirect;
}

// Works on a copy, so the stored event stays in UTC, however often it is read in other zones.
QJsonObject FakeGraph::inZone(QJsonObject event, const QByteArray &prefer) const
{
    // Finds the zone anywhere in the header, so other preferences may stand beside it:
    // outlook.timezone="Europe/Berlin" gives Europe/Berlin.
    static const QRegularExpression zonePattern(QStringLiteral("outlook\\.timezone=\"([^\"]+)\""));
    const QRegularExpressionMatch match = zonePattern.match(QString::fromUtf8(prefer));
    const QTimeZone zone(match.hasMatch() ? match.captured(1).toUtf8() : QByteArray("UTC"));
    // A zone name Qt doesn't know leaves the event with its stored times; it isn't an error.
    if (!zone.isValid())
        return event;
    for (const QString &key : {QStringLiteral("start"), QStringLiteral("end")}) {
        // For Europe/Berlin in July, 13:00 UTC becomes 15:00. The zone's id is written beside it,
        // so the pair still names the same moment.
        const QDateTime local = utcOf(event.value(key)).toTimeZone(zone);
        event.insert(key, QJsonObject{{QStringLiteral("dateTime"),
                                       QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
                                           QStringLiteral(".0000000")},
                                      {QStringLiteral("timeZone"), QString::fromUtf8(zone.id())}});
    }
    return event;
}

HttpResponse FakeGraph::calendarAnswer(const HttpRequest &request, const QStringList &segments, const Query &query)
{
    const QByteArray prefer = request.header("prefer");
    if (segments.at(1) == QStringLiteral("calendarView")) {
        if (request.method != "GET" || segments.size() != 2)
            return notFound();
        // A bound with "Z" or an offset is an exact moment; without one, Qt reads it as the
        // machine's local time.
        const QDateTime from = QDateTime::fromString(queryValue(query, QStringLiteral("startDateTime")), Qt::ISODate);
        const QDateTime to = QDateTime::fromString(queryValue(query, QStringLiteral("endDateTime")), Qt::ISODate);
        if (!from.isValid() || !to.isValid())
            return graphError(400, QStringLiteral("ErrorInvalidParameter"), QStringLiteral("startDateTime is required"));
        QList<QJsonObject> found;
        for (const QJsonObject &event : events) {
            // An event counts when it overlaps the range, even in part. For a view from 13:00 to
            // 14:00, one from 13:30 to 15:00 is in, while one that ends at 13:00 or starts at
            // 14:00 is out.
            if (utcOf(event.value(QStringLiteral("start"))) < to && utcOf(event.value(QStringLiteral("end"))) > from)
                found.append(event);
        }
        std::stable_sort(found.begin(), found.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return utcOf(a.value(QStringLiteral("start"))) < utcOf(b.value(QStringLiteral("start")));
        });
        // page() isn't used because each event needs its zone applied first. The order matters:
        // inZone() writes start and end, so running it after selected() would bring them back when
        // $select left them out.
        QJsonArray value;
        for (const QJsonObject &event : found.mid(0, top(query, 10)))
            value.append(selected(inZone(event, prefer), query));
        return HttpResponse::json(200, {{QStringLiteral("value"), value}});
    }

    if (segments.size() == 2 && request.method == "POST") {
        QJsonObject event = request.json();
        // Refused before an id is taken, so the event list and the counter stay as they were.
        if (event.contains(QStringLiteral("isOnlineMeeting")) && !onlineMeetings) {
            return graphError(400, QStringLiteral("ErrorInvalidRequest"),
                              QStringLiteral("Online meetings aren't available for this account."));
        }
        // The counter runs on when events are deleted, so ids aren't used twice: AAMkNew1, then
        // AAMkNew2.
        const QString id = QStringLiteral("AAMkNew%1").arg(m_nextEvent++);
        // These inserts replace members of the same name in the body, so a client can't choose its
        // own id or organiser.
        event.insert(QStringLiteral("id"), id);
        event.insert(QStringLiteral("isOrganizer"), true);
        event.insert(QStringLiteral("organizer"), me);
        event.insert(QStringLiteral("type"), QStringLiteral("singleInstance"));
        event.insert(QStringLiteral("webLink"), QStringLiteral("https://outlook.example/calendar/item/") + id);
        if (event.value(QStringLiteral("isOnlineMeeting")).toBool()) {
            event.insert(QStringLiteral("onlineMeeting"),
                         QJsonObject{{QStringLiteral("joinUrl"), QStringLiteral("https://teams.example/l/meetup/") + id}});
        }
        // Stored with the times as sent. utcOf() will read them as UTC, so the body has to give
        // them in UTC.
        events.append(event);
        return HttpResponse::json(201, inZone(event, prefer));
    }
    // What remains concerns one event by id; a GET of the whole events collection ends here with
    // 404.
    if (segments.size() != 3)
        return notFound();
    const auto found = std::find_if(events.begin(), events.end(), [&](const QJsonObject &event) {
        return event.value(QStringLiteral("id")).toString() == segments.at(2);
    });
    if (found == events.end())
        return notFound();
    if (request.method == "GET")
        return HttpResponse::json(200, selected(inZone(*found, prefer), query));
    if (request.method == "DELETE") {
        // Erasing makes the iterator invalid, so nothing may use it after this.
        events.erase(found);
        return HttpResponse::text(204, {});
    }
    if (request.method == "PATCH") {
        const QJsonObject change = request.json();
        // Merges at the top level: members not named in the body stay, while a nested object is
        // replaced whole. A new "start" needs both its dateTime and its zone, for example.
        for (auto it = change.begin(); it != change.end(); ++it)
            found->insert(it.key(), it.value());
        return HttpResponse::json(200, inZone(*found, prefer));
    }
    return notFound();
}

// Replaces messages, items and events but just adds to contents. It reads me for recipients and
// organiser, so a different presenter has to be set before the call.
void FakeGraph::addSamples(const QDate &today)
{
    const QTimeZone utc = QTimeZone::utc();
    // Whole hours in UTC, counted from the given day: at(-1, 9) is 09:00 the day before.
    const auto at = [&](int days, int hour) { return QDateTime(today.addDays(days), QTime(hour, 0), utc); };
    const QJsonObject sam = recipient(QStringLiteral("Sam Guest"), QStringLiteral("sam@example.com"));
    const QJsonObject lee = recipient(QStringLiteral("Lee Finance"), QStringLiteral("lee@example.com"));

    // The times come from at() in UTC and share one text form, so the sort in messagesAnswer()
    // puts AAMkMsg1, a day old, ahead of AAMkMsg2, two days old.
    messages = {
        {{QStringLiteral("id"), QStringLiteral("AAMkMsg1")},
         {QStringLiteral("subject"), QStringLiteral("Q3 budget review")},
         {QStringLiteral("from"), lee},
         {QStringLiteral("toRecipients"), QJsonArray{me}},
         {QStringLiteral("ccRecipients"), QJsonArray{sam}},
         {QStringLiteral("receivedDateTime"), at(-1, 9).toString(Qt::ISODate)},
         {QStringLiteral("bodyPreview"), QStringLiteral("The Q3 numbers are in.\r\nMarketing is 4% over plan.")},
         {QStringLiteral("body"),
          QJsonObject{{QStringLiteral("contentType"), QStringLiteral("text")},
                      {QStringLiteral("content"), QStringLiteral("Hi Pat,\n\nThe Q3 numbers are in.\nMarketing is 4% "
                                                                 "over plan; the rest is on track.\n\nLee")}}},
         {QStringLiteral("webLink"), QStringLiteral("https://outlook.example/mail/AAMkMsg1")}},
        {{QStringLiteral("id"), QStringLiteral("AAMkMsg2")},
         {QStringLiteral("subject"), QStringLiteral("Offsite agenda")},
         {QStringLiteral("from"), sam},
         {QStringLiteral("toRecipients"), QJsonArray{me}},
         {QStringLiteral("receivedDateTime"), at(-2, 14).toString(Qt::ISODate)},
         {QStringLiteral("bodyPreview"), QStringLiteral("Draft agenda for the offsite attached.")},
         {QStringLiteral("body"), QJsonObject{{QStringLiteral("contentType"), QStringLiteral("text")},
                                              {QStringLiteral("content"), QStringLiteral("Draft agenda attached.")}}},
         {QStringLiteral("webLink"), QStringLiteral("https://outlook.example/mail/AAMkMsg2")}},
    };

    const auto file = [](const QString &id, const QString &name, const QString &mime, qint64 size) {
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("size"), double(size)},
                           {QStringLiteral("file"), QJsonObject{{QStringLiteral("mimeType"), mime}}},
                           {QStringLiteral("webUrl"), QStringLiteral("https://onedrive.example/") + id},
                           {QStringLiteral("lastModifiedDateTime"), QStringLiteral("2026-09-01T10:00:00Z")}};
    };
    // The size in the metadata is taken from the same bytes that are served, so the two agree when
    // this text is edited.
    const QByteArray notes = "# Q3 planning notes\n\n- Marketing 4% over plan\n- Hiring on track\n";
    // A folder carries a "folder" member in place of "file", which is how Graph clients tell them
    // apart.
    items = {file(QStringLiteral("01NOTES"), QStringLiteral("Q3 planning notes.md"), QStringLiteral("text/markdown"),
                  notes.size()),
             file(QStringLiteral("01DECK"), QStringLiteral("Q3 review.pptx"),
                  QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"), 120000),
             {{QStringLiteral("id"), QStringLiteral("01FOLDER")},
              {QStringLiteral("name"), QStringLiteral("Q3 planning")},
              {QStringLiteral("folder"), QJsonObject{{QStringLiteral("childCount"), 2}}},
              {QStringLiteral("webUrl"), QStringLiteral("https://onedrive.example/01FOLDER")},
              {QStringLiteral("lastModifiedDateTime"), QStringLiteral("2026-09-02T08:00:00Z")}}};
    // 01DECK gets no bytes, so asking for its content leads through the redirect to a 404.
    contents.insert(QStringLiteral("01NOTES"), notes);

    // An event not organised by the presenter gets Sam as its organiser, so isOrganizer and
    // organizer agree.
    const auto event = [&](const QString &id, const QString &subject, const QDateTime &start, int hours, bool organizer,
                           const QJsonArray &attendees) {
        return QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("subject"), subject},
            {QStringLiteral("start"), utcTime(start)},
            {QStringLiteral("end"), utcTime(start.addSecs(hours * 3600))},
            {QStringLiteral("isAllDay"), false},
            {QStringLiteral("isOrganizer"), organizer},
            {QStringLiteral("organizer"), organizer ? me : sam},
            {QStringLiteral("attendees"), attendees},
            {QStringLiteral("location"), QJsonObject{{QStringLiteral("displayName"), QStringLiteral("Room 4")}}},
            {QStringLiteral("type"), QStringLiteral("singleInstance")},
            {QStringLiteral("webLink"), QStringLiteral("https://outlook.example/calendar/item/") + id}};
    };
    // An attendee is a recipient with a "type" beside its emailAddress; the copy leaves the shared
    // recipient unchanged.
    const auto attendee = [](const QJsonObject &person) {
        QJsonObject copy = person;
        copy.insert(QStringLiteral("type"), QStringLiteral("required"));
        return copy;
    };
    // The sync runs from 13:00 to 14:00 UTC on the given day and is the presenter's own; the
    // review, from 09:00 to 10:00 the next day, is Sam's.
    events = {event(QStringLiteral("AAMkSync"), QStringLiteral("Weekly sync"), at(0, 13), 1, true,
                    QJsonArray{attendee(sam), attendee(lee)}),
              event(QStringLiteral("AAMkReview"), QStringLiteral("Q3 budget review"), at(1, 9), 1, false,
                    QJsonArray{attendee(me)})};
}

#include "moc_FakeGraph.cpp"
