/*
 * Builds the Google Calendar and Microsoft Graph requests for one window of events and reads both
 * kinds of answer into CalendarEvents. The two halves follow the same path: api() pairs a request
 * builder with a parser, parse hands the listed items to event, and event drops an item that has
 * no id, is cancelled or has a time it can't read. Query building, titles, time conversion and the
 * search for video links are shared. Ids get a provider prefix, so equal ids from the two services
 * stay apart.
 */
#include "tools/CalendarAPI.h"

#include "platform/base/JsonRead.h"
#include "tools/EventInput.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

constexpr int windowTimeoutMs = 60'000;

// Times in requests: UTC, whole seconds, "Z".
QString requestTime(const QDateTime &moment)
{
    return EventInput::isoText(moment, QTimeZone::utc());
}

QNetworkRequest windowRequest(QUrl url, const QList<std::pair<QString, QString>> &items)
{
    QUrlQuery query;
    query.setQueryItems(items);
    // setQuery replaces a query the URL already had, so the items given are the whole query.
    url.setQuery(query);
    QNetworkRequest request(url);
    // Qt aborts the transfer when no bytes move for this long, so a stalled server can't hold the
    // request open.
    request.setTransferTimeout(windowTimeoutMs);
    return request;
}

double seconds(const QDateTime &moment)
{
    // Divided as a double so that parts of a second survive: 1500 ms becomes 1.5.
    return double(moment.toMSecsSinceEpoch()) / 1000.0;
}

QUrl withPath(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString basePath = url.path();
    // The path brings its own leading slash, so the base must not end in one: "/v1/" with
    // "/me/calendarView" gives "/v1/me/calendarView", and a bare "/" is emptied first.
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

} // namespace

QString eventTitle(const QJsonValue &value)
{
    const QString title = value.isString() ? value.toString().trimmed() : QString();
    return title.isEmpty() ? QStringLiteral("Meeting") : title;
}

bool hasVideoLink(const QList<std::optional<QString>> &texts)
{
    // The fragments must be lowercase, as they are looked for in lowercased text. They match
    // anywhere, so a subdomain in front of "zoom.us/" counts too; the slash keeps a mere mention
    // of "zoom.us" from passing as a link.
    static const QStringList fragments{
        QStringLiteral("meet.google.com"),     QStringLiteral("zoom.us/"),       QStringLiteral("zoomgov.com/"),
        QStringLiteral("teams.microsoft.com"), QStringLiteral("teams.live.com"), QStringLiteral("webex.com/"),
    };
    for (const auto &text : texts) {
        if (!text)
            continue;
        const QString lower = text->toLower();
        for (const QString &fragment : fragments) {
            if (lower.contains(fragment))
                return true;
        }
    }
    return false;
}

namespace GoogleCalendarAPI {

QUrl eventsURL(const QUrl &apiBase)
{
    // The build's own address is put together once, on the first call; a base passed in is joined
    // anew each time.
    static const QUrl builtIn = withPath(QUrl(QStringLiteral(KESTRO_GOOGLE_API_BASE)),
                                         QStringLiteral("/calendar/v3/calendars/primary/events"));
    return apiBase.isEmpty() ? builtIn : withPath(apiBase, QStringLiteral("/calendar/v3/calendars/primary/events"));
}

QNetworkRequest request(const QUrl &eventsURL, const QDateTime &start, const QDateTime &end)
{
    // singleEvents makes Google list a series as its separate occurrences, and ordering by
    // startTime is accepted only together with it. The fields value trims the answer to what event
    // and time read, so a field they start to read must be added here as well, or it will look
    // missing.
    return windowRequest(
        eventsURL,
        {
            {QStringLiteral("timeMin"), requestTime(start)},
            {QStringLiteral("timeMax"), requestTime(end)},
            {QStringLiteral("singleEvents"), QStringLiteral("true")},
            {QStringLiteral("orderBy"), QStringLiteral("startTime")},
            {QStringLiteral("maxResults"), QStringLiteral("100")},
            {QStringLiteral("fields"),
             QStringLiteral("items(id,status,summary,start,end,location,description,hangoutLink,attendees(self,"
                            "responseStatus),conferenceData(entryPoints(uri)))")},
        });
}

std::optional<Time> time(const QJsonValue &value, const QTimeZone &zone)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // A timed event has "dateTime" and an all-day one has "date"; which of them is found decides
    // the allDay flag.
    if (const auto dateTime = JsonRead::string(object.value(QStringLiteral("dateTime")))) {
        // A "dateTime" that does not read is the answer; "date" is not tried then.
        const auto moment = EventInput::internetDateTime(*dateTime);
        if (!moment)
            return std::nullopt;
        return Time{*moment, false};
    }
    if (const auto date = JsonRead::string(object.value(QStringLiteral("date")))) {
        // Wants four, two and two digits, so 2024-05-01 matches and 2024-5-1 doesn't.
        static const QRegularExpression pattern(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})$)"));
        const QRegularExpressionMatch match = pattern.match(*date);
        if (!match.hasMatch())
            return std::nullopt;
        const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        // Digits that match the pattern may still name no real day: 2024-02-30 gets this far and
        // is refused here.
        if (!day.isValid() || !zone.isValid())
            return std::nullopt;
        // The day's first moment: a zone whose clocks skip midnight starts later.
        return Time{day.startOfDay(zone), true};
    }
    return std::nullopt;
}

std::optional<CalendarEvent> event(const QJsonObject &item, const QTimeZone &zone)
{
    const auto id = JsonRead::string(item.value(QStringLiteral("id")));
    // An item without a status is kept; only the exact text "cancelled" drops it.
    if (!id || item.value(QStringLiteral("status")) == QStringLiteral("cancelled"))
        return std::nullopt;
    const auto start = time(item.value(QStringLiteral("start")), zone);
    const auto end = time(item.value(QStringLiteral("end")), zone);
    if (!start || !end)
        return std::nullopt;
    const QJsonValue attendeesValue = item.value(QStringLiteral("attendees"));
    const QList<QJsonObject> attendees = JsonRead::objectList(attendeesValue);
    const QJsonValue conference = item.value(QStringLiteral("conferenceData"));
    const QList<QJsonObject> entryPoints = conference.isObject() ? JsonRead::objectList(conference.toObject().value(
                                                                       QStringLiteral("entryPoints")))
                                                                 : QList<QJsonObject>();

    // A hangoutLink counts by being there, and so does a single entry point, whatever they hold.
    // Location and description are searched only when both are missing.
    bool video = item.contains(QStringLiteral("hangoutLink")) || !entryPoints.isEmpty();
    if (!video) {
        video = hasVideoLink({JsonRead::string(item.value(QStringLiteral("location"))),
                              JsonRead::string(item.value(QStringLiteral("description")))});
    }
    bool declined = false;
    for (const QJsonObject &attendee : attendees) {
        // Only the presenter's own answer matters: another guest who declined leaves the flag
        // false. The comparison needs a JSON true, so an attendee without "self" is passed over.
        if (attendee.value(QStringLiteral("self")) == QJsonValue(true) &&
            attendee.value(QStringLiteral("responseStatus")) == QStringLiteral("declined")) {
            declined = true;
            break;
        }
    }
    // The attendee count includes the presenter's own entry when Google lists it. Whether the
    // event is all-day is taken from its start alone.
    return CalendarEvent{QStringLiteral("google:") + *id,
                         eventTitle(item.value(QStringLiteral("summary"))),
                         seconds(start->moment),
                         seconds(end->moment),
                         int(attendees.size()),
                         video,
                         declined,
                         start->allDay};
}

QList<CalendarEvent> parse(const QJsonObject &answer, const QTimeZone &zone)
{
    QList<CalendarEvent> events;
    // Items that can't be read are left out one by one, so one bad item doesn't cost the rest of
    // the list.
    for (const QJsonObject &item : JsonRead::objectList(answer.value(QStringLiteral("items")))) {
        if (auto found = event(item, zone))
            events.append(std::move(*found));
    }
    return events;
}

CalendarAPI api(const QUrl &eventsURL, ZoneSource zone)
{
    // Settled before the parser below copies zone, because calling an empty std::function throws.
    if (!zone)
        zone = [] { return QTimeZone::systemTimeZone(); };
    // Both functions capture by value, since they are called after api() has returned.
    return CalendarAPI{
        [eventsURL](const QDateTime &start, const QDateTime &end) { return request(eventsURL, start, end); },
        [zone](const QJsonObject &answer) { return parse(answer, zone()); }};
}

} // namespace GoogleCalendarAPI

namespace OutlookCalendarAPI {

QUrl calendarViewURL(const QUrl &graphRoot)
{
    // As with Google, the build's own address is made once and an empty root selects it.
    static const QUrl builtIn = withPath(QUrl(QStringLiteral(KESTRO_GRAPH_API_ROOT)),
                                         QStringLiteral("/me/calendarView"));
    return graphRoot.isEmpty() ? builtIn : withPath(graphRoot, QStringLiteral("/me/calendarView"));
}

QNetworkRequest request(const QUrl &calendarViewURL, const QDateTime &start, const QDateTime &end)
{
    // calendarView lists a series as its occurrences within the window, so no extra option is
    // needed as it is for Google. $select must name the fields that event reads; one left out
    // would look missing there.
    QNetworkRequest request = windowRequest(
        calendarViewURL,
        {
            {QStringLiteral("startDateTime"), requestTime(start)},
            {QStringLiteral("endDateTime"), requestTime(end)},
            {QStringLiteral("$orderby"), QStringLiteral("start/dateTime")},
            {QStringLiteral("$top"), QStringLiteral("100")},
            {QStringLiteral("$select"),
             QStringLiteral("id,subject,start,end,isAllDay,isCancelled,responseStatus,attendees,isOnlineMeeting,"
                            "onlineMeeting,location,bodyPreview")},
        });
    // Every time in the answer in UTC, so the reader can ignore "timeZone".
    request.setRawHeader("Prefer", R"(outlook.timezone="UTC")");
    return request;
}

std::optional<QDateTime> time(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto dateTime = JsonRead::string(value.toObject().value(QStringLiteral("dateTime")));
    if (!dateTime)
        return std::nullopt;
    // Graph writes seven fractional digits and no offset, as in "2024-05-01T09:30:00.0000000". The
    // first 19 characters end with the seconds, which leaves "2024-05-01T09:30:00" for the
    // wall-clock reader.
    return EventInput::wallDateTime(dateTime->left(19), QTimeZone::utc());
}

std::optional<CalendarEvent> event(const QJsonObject &item)
{
    const auto id = JsonRead::string(item.value(QStringLiteral("id")));
    if (!id || item.value(QStringLiteral("isCancelled")) == QJsonValue(true))
        return std::nullopt;
    const auto start = time(item.value(QStringLiteral("start")));
    const auto end = time(item.value(QStringLiteral("end")));
    if (!start || !end)
        return std::nullopt;
    const QJsonValue attendeesValue = item.value(QStringLiteral("attendees"));
    // Three listed guests give a count of 4. A missing or empty list stays at 0 and doesn't become
    // 1, so an event without guests counts nobody.
    const qsizetype invited = attendeesValue.isArray() ? attendeesValue.toArray().size() : 0;
    // The organiser is not among the attendees Graph lists.
    const int attendees = invited == 0 ? 0 : int(invited) + 1;
    const QJsonValue meeting = item.value(QStringLiteral("onlineMeeting"));
    const auto joinUrl = meeting.isObject() ? JsonRead::string(meeting.toObject().value(QStringLiteral("joinUrl")))
                                            : std::optional<QString>();

    // The flag or a join address settles it; location and body preview are searched only when
    // there is neither.
    bool video = item.value(QStringLiteral("isOnlineMeeting")) == QJsonValue(true) || joinUrl.has_value();
    if (!video) {
        const QJsonValue location = item.value(QStringLiteral("location"));
        video = hasVideoLink(
            {location.isObject() ? JsonRead::string(location.toObject().value(QStringLiteral("displayName"))) : std::nullopt,
             JsonRead::string(item.value(QStringLiteral("bodyPreview")))});
    }
    const QJsonValue response = item.value(QStringLiteral("responseStatus"));
    // Graph puts the signed-in user's own answer on the event itself, so the attendees needn't be
    // searched as they are for Google.
    const bool declined = response.isObject() &&
                          response.toObject().value(QStringLiteral("response")) == QStringLiteral("declined");
    // Here an all-day event's start has a clock time like the others, so its shape tells nothing
    // and the flag has to be read. A missing flag, or one that is no boolean, means false.
    const QJsonValue allDay = item.value(QStringLiteral("isAllDay"));
    return CalendarEvent{QStringLiteral("outlook:") + *id,
                         eventTitle(item.value(QStringLiteral("subject"))),
                         seconds(*start),
                         seconds(*end),
                         attendees,
                         video,
                         declined,
                         allDay.isBool() && allDay.toBool()};
}

QList<CalendarEvent> parse(const QJsonObject &answer)
{
    QList<CalendarEvent> events;
    for (const QJsonObject &item : JsonRead::objectList(answer.value(QStringLiteral("value")))) {
        if (auto found = event(item))
            events.append(std::move(*found));
    }
    return events;
}

CalendarAPI api(const QUrl &calendarViewURL)
{
    // The address is captured by value because the function is called later. The parser takes no
    // zone, as the times are asked for in UTC.
    return CalendarAPI{[calendarViewURL](const QDateTime &start, const QDateTime &end) {
                           return request(calendarViewURL, start, end);
                       },
                       [](const QJsonObject &answer) { return parse(answer); }};
}

} // namespace OutlookCalendarAPI
