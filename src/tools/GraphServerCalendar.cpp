// The Outlook calendar listing.
#include "platform/base/Clock.h"
#include "platform/base/JsonRead.h"
#include "tools/GraphJson.h"
#include "tools/GraphServer.h"

using GraphJson::isSet;

namespace {

// Seconds added to the start when no end is given: seven times 24 hours, so 604800.
constexpr qint64 defaultSpan = 7 * 24 * 3600;
// Longest range one call may ask for, in seconds. Held in 64 bits because listEvents multiplies it
// by 1000 to compare milliseconds, and 7948800000 would not fit in 32.
constexpr qint64 longestSpan = 92 * 24 * 3600;
// How many attendees a block names; the number printed before the names still counts them all.
constexpr int namedAttendees = 8;

// Passes UTC whatever the zone of the moment, for the bounds sent to Graph and for the "No events"
// text.
QString isoText(const QDateTime &moment)
{
    return EventInput::isoText(moment, QTimeZone::utc());
}

// Empty both for a missing or non-string value and for an empty string; a caller that must tell
// them apart has to look at the value itself.
QString textOf(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

QString locationName(const QJsonObject &event)
{
    const QJsonValue location = event.value(QStringLiteral("location"));
    return location.isObject() ? textOf(location.toObject(), QStringLiteral("displayName")) : QString();
}

// One text per attendee, in Graph's order. A missing or non-array value gives an empty list, since
// toArray() is then empty.
QStringList people(const QJsonValue &attendees)
{
    QStringList texts;
    for (const QJsonValue &attendee : attendees.toArray())
        texts.append(GraphServer::person(attendee));
    return texts;
}

} // namespace

// Fixes the range, fetches the calendar view for it, then filters by the query here rather than at
// Graph, and writes one block of lines per event that is left.
QCoro::Task<QString> GraphServer::listEvents(QJsonObject arguments, Http::Abort abort)
{
    // Held in the coroutine's frame, so the server lives until the listing is done even if the
    // caller lets go of it while the request is waiting.
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    auto start = parseDate(QStringLiteral("start"), arguments, m_timeZone);
    if (!start) {
        // The clock counts seconds, Qt milliseconds. The zone matters here: it decides which date
        // "today" is.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(qint64(m_clock.now() * 1000.0), m_timeZone);
        start = now.date().startOfDay(m_timeZone);
    }
    auto end = parseDate(QStringLiteral("end"), arguments, m_timeZone);
    if (!end)
        end = start->addSecs(defaultSpan);
    // A date alone means the start of that day, so the same date for start and end gives an empty
    // range and is refused here.
    if (*end <= *start)
        throw BadInput(QStringLiteral("end must be after start"));
    if (start->msecsTo(*end) > longestSpan * 1000)
        throw BadInput(QStringLiteral("at most 92 days at a time"));

    const QString zoneName = QString::fromUtf8(m_timeZone.id());
    const QueryItems items{
        {QStringLiteral("startDateTime"), isoText(*start)},
        {QStringLiteral("endDateTime"), isoText(*end)},
        {QStringLiteral("$orderby"), QStringLiteral("start/dateTime")},
        {QStringLiteral("$top"), QStringLiteral("100")},
        {QStringLiteral("$select"),
         QStringLiteral("id,subject,start,end,isAllDay,location,organizer,isOrganizer,attendees,webLink,isCancelled")}};
    // Asks Graph to write event times in the presenter's zone, the one named at the head of the
    // answer.
    const QByteArray prefer = QByteArrayLiteral("outlook.timezone=\"") + zoneName.toUtf8() + '"';
    const QJsonObject answer = co_await getJSON(QStringLiteral("/me/calendarView"), items, abort, prefer);

    const auto query = stringArgument(QStringLiteral("query"), arguments);
    const QString lowered = query ? query->toLower() : QString();
    // Splitting at spaces makes the order of the words irrelevant; without a query the list is
    // empty and the filter below is skipped.
    const QStringList words = lowered.split(u' ', Qt::SkipEmptyParts);

    QStringList blocks;
    for (const QJsonObject &event : JsonRead::objectList(answer.value(QStringLiteral("value")))) {
        if (isSet(event, QStringLiteral("isCancelled")))
            continue;
        const QStringList attendees = people(event.value(QStringLiteral("attendees")));
        if (query) {
            // Subject, place and attendees are searched as one lower-case text, so words may match
            // in different fields: "budget room" finds the subject "Q3 Budget" at "Room 4". Parts
            // of words match too.
            const QString searched = (textOf(event, QStringLiteral("subject")) + u' ' + locationName(event) + u' ' +
                                      attendees.join(u' '))
                                         .toLower();
            bool all = true;
            for (const QString &word : words)
                all = all && searched.contains(word);
            if (!all)
                continue;
        }

        const QJsonValue startValue = event.value(QStringLiteral("start"));
        // day() is given the bare dateTime value here, while timeOfDay() below takes the whole
        // start or end object.
        const QJsonValue startTime = startValue.isObject() ? startValue.toObject().value(QStringLiteral("dateTime"))
                                                           : QJsonValue();
        const QString times = isSet(event, QStringLiteral("isAllDay"))
                                  ? QStringLiteral(" all day")
                                  : u' ' + timeOfDay(startValue) + QChar(0x2013) +
                                        timeOfDay(event.value(QStringLiteral("end")));
        const QString subject = textOf(event, QStringLiteral("subject"));
        // Only a missing or non-string subject becomes "(no title)"; an empty one is printed as it
        // is.
        const bool titled = event.value(QStringLiteral("subject")).isString();
        QStringList lines{QStringLiteral("- ") + day(startTime) + times + u' ' +
                          (titled ? subject : QStringLiteral("(no title)"))};
        const QString place = locationName(event);
        if (!place.isEmpty())
            lines.append(QStringLiteral("  at ") + place);
        QString organizer = QStringLiteral("  organizer ") + person(event.value(QStringLiteral("organizer")));
        if (isSet(event, QStringLiteral("isOrganizer")))
            organizer += QStringLiteral(" (the presenter)");
        if (!attendees.isEmpty()) {
            // With 12 attendees this says "12 attendees: " and then names the first eight.
            organizer += QStringLiteral("; ") + QString::number(attendees.size()) + QStringLiteral(" attendees: ") +
                         attendees.mid(0, namedAttendees).join(QStringLiteral(", "));
        }
        lines.append(organizer);
        if (event.value(QStringLiteral("id")).isString())
            lines.append(QStringLiteral("  id: ") + textOf(event, QStringLiteral("id")));
        if (event.value(QStringLiteral("webLink")).isString())
            lines.append(QStringLiteral("  ") + textOf(event, QStringLiteral("webLink")));
        blocks.append(lines.join(u'\n'));
    }

    // Reached both when Graph returned nothing and when cancelled events or the query removed
    // everything.
    if (blocks.isEmpty()) {
        QString text = QStringLiteral("No events");
        if (query)
            text += QStringLiteral(" matching \"") + lowered + u'"';
        co_return text + QStringLiteral(" from ") + isoText(*start) + QStringLiteral(" to ") + isoText(*end) + u'.';
    }
    co_return QStringLiteral("Times in ") + zoneName + QStringLiteral(".\n") + blocks.join(u'\n');
}
