// The Outlook calendar writes, each checked against the event first.
#include "platform/base/JsonRead.h"
#include "tools/GraphJson.h"
#include "tools/EventInput.h"
#include "tools/GraphServer.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QSet>

using GraphJson::isSet;

namespace {

QString subjectOf(const QJsonObject &event)
{
    const QJsonValue subject = event.value(QStringLiteral("subject"));
    return subject.isString() ? subject.toString() : QStringLiteral("(no title)");
}

// False for a missing or null value as well as for an empty array, so no sentence about guests is
// added in those cases.
bool hasElements(const QJsonValue &value)
{
    return value.isArray() && !value.toArray().isEmpty();
}

// The shape Graph expects for a guest to invite. New guests are marked as required; updateEvent
// keeps the type of those already on the event.
QJsonObject writtenAttendee(const QString &address)
{
    return QJsonObject{{QStringLiteral("emailAddress"), QJsonObject{{QStringLiteral("address"), address}}},
                       {QStringLiteral("type"), QStringLiteral("required")}};
}

// The content type is plain text, so characters such as "<" in a description are not read as HTML.
QJsonObject textBody(const QString &text)
{
    return QJsonObject{{QStringLiteral("contentType"), QStringLiteral("text")}, {QStringLiteral("content"), text}};
}

} // namespace

// The gate in front of both updateEvent and deleteEvent: they send nothing of their own until this
// has returned. It refuses, in this order, a missing id, an unknown event, a cancelled one, one
// organized by somebody else, and a whole series.
QCoro::Task<GraphServer::OwnEvent> GraphServer::ownEvent(QJsonObject arguments, Http::Abort abort)
{
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    const auto id = stringArgument(QStringLiteral("eventId"), arguments);
    if (!id)
        throw BadInput(QStringLiteral("eventId is required: find the event with list_events"));
    const QString path = itemPath(QStringLiteral("/me/events/"), *id);

    // More than the checks below need: the callers also use start, end, isAllDay, attendees and
    // webLink to work out the change and to word their answers.
    const QueryItems items{
        {QStringLiteral("$select"),
         QStringLiteral("subject,start,end,isAllDay,isOrganizer,isCancelled,organizer,attendees,type,webLink")}};
    QJsonObject event;
    bool missing = false;
    try {
        // The dateTime text carries no offset of its own and graphDate reads it as UTC, so asking
        // for another zone here would shift the times.
        event = co_await getJSON(path, items, abort, QByteArrayLiteral(R"(outlook.timezone="UTC")"));
    } catch (const MCPError &error) {
        // Only a 404 means that the id is wrong, which the model can mend by listing again. Other
        // failures, such as a refused token, go on unchanged.
        if (error.kind() != MCPError::Kind::Http || error.code() != 404)
            throw;
        missing = true;
    }
    if (missing) {
        throw BadInput(QStringLiteral("No event ") + *id +
                       QStringLiteral(" on the presenter's Outlook calendar; find it again with list_events"));
    }

    const QString title = EventInput::quoted(subjectOf(event));
    // Tested before the organizer, so a cancelled event of somebody else is reported as cancelled.
    if (isSet(event, QStringLiteral("isCancelled")))
        throw BadInput(title + QStringLiteral(" is already cancelled"));
    // A missing isOrganizer is not taken as permission: the flag must be set for the event to
    // pass.
    if (!isSet(event, QStringLiteral("isOrganizer"))) {
        throw BadInput(title + QStringLiteral(" is organized by ") + person(event.value(QStringLiteral("organizer"))) +
                       QStringLiteral(", not the presenter, so Quillo can't change it"));
    }
    // The series master stands for every occurrence, so a change or delete sent to its id would
    // reach the whole series. Single events and occurrences pass.
    if (event.value(QStringLiteral("type")) == QStringLiteral("seriesMaster")) {
        throw BadInput(title + QStringLiteral(" repeats, and Quillo changes one occurrence at a time: use the id of "
                                              "that day's occurrence from list_events"));
    }
    // The path already holds the encoded id; the callers send their PATCH or DELETE to it as it
    // stands.
    co_return OwnEvent{path, event};
}

// Reads and checks the arguments before the first request, so a bad one leaves the calendar
// untouched. Then it posts the event, at most twice, and builds the answer from the arguments and
// the links Graph returned.
QCoro::Task<QString> GraphServer::createEvent(QJsonObject arguments, Http::Abort abort)
{
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    const auto title = stringArgument(QStringLiteral("title"), arguments);
    if (!title)
        throw BadInput(QStringLiteral("title is required"));
    const auto start = EventInput::date(arguments, QStringLiteral("start"), m_timeZone);
    if (!start)
        throw BadInput(QStringLiteral("start and end are required"));
    const auto end = EventInput::date(arguments, QStringLiteral("end"), m_timeZone);
    if (!end)
        throw BadInput(QStringLiteral("start and end are required"));
    // An event of no length is refused too, as equal times fail this test.
    if (*end <= *start)
        throw BadInput(QStringLiteral("end must be after start"));
    const QStringList attendees = EventInput::list(arguments, QStringLiteral("attendees"));
    const auto description = stringArgument(QStringLiteral("description"), arguments);

    // Times go out in UTC: 09:00 in a zone two hours ahead is written as 07:00:00 with the time
    // zone "UTC".
    QJsonObject body{{QStringLiteral("subject"), *title},
                     {QStringLiteral("start"), dateTimeObject(*start)},
                     {QStringLiteral("end"), dateTimeObject(*end)},
                     {QStringLiteral("isOnlineMeeting"), true}};
    if (!attendees.isEmpty()) {
        QJsonArray list;
        for (const QString &address : attendees)
            list.append(writtenAttendee(address));
        body.insert(QStringLiteral("attendees"), list);
    }
    if (description)
        body.insert(QStringLiteral("body"), textBody(*description));

    // An account without online meetings refuses the flag with a 400; the event
    // is then made without it.
    QJsonObject answer;
    // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and
    // the second request is sent after it.
    bool offline = false;
    try {
        answer = co_await sendJSON(QByteArrayLiteral("POST"), QStringLiteral("/me/events"), body, abort);
    } catch (const MCPError &error) {
        // Only a 400 leads to a second POST, because it says the event was turned down. After
        // other failures the first may have been made, and posting again could create it twice.
        if (error.kind() != MCPError::Kind::Http || error.code() != 400)
            throw;
        offline = true;
    }
    if (offline) {
        body.remove(QStringLiteral("isOnlineMeeting"));
        // This attempt has no handler: if the 400 had another cause, the same refusal comes back
        // here and ends the call.
        answer = co_await sendJSON(QByteArrayLiteral("POST"), QStringLiteral("/me/events"), body, abort);
    }

    QString first = QStringLiteral("Created ") + EventInput::quoted(*title) + QStringLiteral(": ") +
                    EventInput::dayText({*start, *end}, m_timeZone) + u'.';
    if (!attendees.isEmpty())
        first += QStringLiteral(" Invites sent.");
    QStringList lines{first};
    if (answer.value(QStringLiteral("webLink")).isString())
        lines.append(answer.value(QStringLiteral("webLink")).toString());
    // Without an online meeting this is null or absent, and the answer then has no "Join" line.
    const QJsonValue meeting = answer.value(QStringLiteral("onlineMeeting"));
    const QJsonValue join = meeting.isObject() ? meeting.toObject().value(QStringLiteral("joinUrl")) : QJsonValue();
    if (join.isString())
        lines.append(QStringLiteral("Join: ") + join.toString());
    co_return lines.join(u'\n');
}

// Collects only the fields that are to change and sends them as one PATCH, which leaves the others
// alone. The event fetched by ownEvent supplies what the arguments leave out: the old times, the
// present guests and the title for messages.
QCoro::Task<QString> GraphServer::updateEvent(QJsonObject arguments, Http::Abort abort)
{
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    const OwnEvent own = co_await ownEvent(arguments, abort);
    const QString oldTitle = subjectOf(own.event);
    QJsonObject change;
    if (const auto title = stringArgument(QStringLiteral("title"), arguments))
        change.insert(QStringLiteral("subject"), *title);
    if (const auto description = stringArgument(QStringLiteral("description"), arguments))
        change.insert(QStringLiteral("body"), textBody(*description));

    const auto start = EventInput::date(arguments, QStringLiteral("start"), m_timeZone);
    const auto end = EventInput::date(arguments, QStringLiteral("end"), m_timeZone);
    // Stays empty for an all-day event. It serves twice: as the base for a move, and as the time
    // named in the answer even when nothing moves.
    std::optional<EventInput::Times> times;
    if (!isSet(own.event, QStringLiteral("isAllDay")))
        times = eventTimes(own.event);
    if (start || end) {
        if (!times) {
            throw BadInput(EventInput::quoted(oldTitle) +
                           QStringLiteral(" is an all-day event; Quillo moves only events with a start and end time"));
        }
        // Takes the old times as well as the new, since either end may be missing. By the tool's
        // description, 10:00-10:30 with only a start of 14:00 becomes 14:00-14:30.
        times = EventInput::moved(*times, start, end);
        // Both ends are written even if one was given, because moving the start alone also shifts
        // the end.
        change.insert(QStringLiteral("start"), dateTimeObject(times->start));
        change.insert(QStringLiteral("end"), dateTimeObject(times->end));
    }

    const QStringList additions = EventInput::list(arguments, QStringLiteral("addAttendees"));
    QSet<QString> removals;
    // Lower case, so that a guest is found however the address was typed. The lookup below relies
    // on attendeeAddress giving lower case too.
    for (const QString &address : EventInput::list(arguments, QStringLiteral("removeAttendees")))
        removals.insert(address.toLower());
    if (!additions.isEmpty() || !removals.isEmpty()) {
        // A PATCH replaces the whole attendee list, so the guests who stay must be sent again;
        // sending only the additions would drop them.
        QJsonArray attendees;
        QSet<QString> known;
        for (const QJsonObject &attendee : JsonRead::objectList(own.event.value(QStringLiteral("attendees")))) {
            const QString address = attendeeAddress(attendee);
            // A removed guest is not entered in known either, so an address in both lists is taken
            // out and then added again as a new required guest.
            if (removals.contains(address))
                continue;
            const QJsonValue mail = attendee.value(QStringLiteral("emailAddress"));
            const QJsonValue type = attendee.value(QStringLiteral("type"));
            // Copies just the address object and the type, so an optional guest stays optional;
            // the responses in the fetched event are not sent back.
            attendees.append(QJsonObject{
                {QStringLiteral("emailAddress"), mail.isUndefined() ? QJsonValue(QJsonObject()) : mail},
                {QStringLiteral("type"), type.isUndefined() ? QJsonValue(QStringLiteral("required")) : type}});
            known.insert(address);
        }
        for (const QString &address : additions) {
            // Skips addresses that are already on the event, which would otherwise be listed
            // twice.
            if (!known.contains(address.toLower()))
                attendees.append(writtenAttendee(address));
        }
        // Set even when the list came out empty: that is how the last guest is removed.
        change.insert(QStringLiteral("attendees"), attendees);
    }
    // Comes after all the arguments are read, and keeps an empty PATCH from being sent.
    if (change.isEmpty()) {
        throw BadInput(
            QStringLiteral("nothing to change: give a new title, start, end, description, or guests to add or remove"));
    }

    const QJsonObject answer = co_await sendJSON(QByteArrayLiteral("PATCH"), own.path, change, abort);
    const QJsonValue subject = answer.value(QStringLiteral("subject"));
    QString first = QStringLiteral("Updated ") + EventInput::quoted(subject.isString() ? subject.toString() : oldTitle);
    if (times)
        first += QStringLiteral(": ") + EventInput::dayText(*times, m_timeZone);
    first += u'.';
    const QJsonValue answered = answer.value(QStringLiteral("attendees"));
    // Graph's answer is preferred, as it shows the guests after the change; the list fetched
    // earlier stands in only when the answer holds no array. An empty array in the answer
    // therefore leaves the sentence out.
    if (hasElements(answered.isArray() ? answered : own.event.value(QStringLiteral("attendees"))))
        first += QStringLiteral(" Outlook sends the guests the update.");
    QStringList lines{first};
    // The link from the earlier fetch is used when the answer has none.
    if (answer.value(QStringLiteral("webLink")).isString())
        lines.append(answer.value(QStringLiteral("webLink")).toString());
    else if (own.event.value(QStringLiteral("webLink")).isString())
        lines.append(own.event.value(QStringLiteral("webLink")).toString());
    co_return lines.join(u'\n');
}

// The answer is worded from the event fetched before the DELETE, since afterwards it can no longer
// be looked up for its title, times and guests.
QCoro::Task<QString> GraphServer::deleteEvent(QJsonObject arguments, Http::Abort abort)
{
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    const OwnEvent own = co_await ownEvent(arguments, abort);
    co_await makeRequest(own.path, QueryItems(), QByteArray(), QByteArrayLiteral("DELETE"), abort);
    QString line = QStringLiteral("Cancelled ") + EventInput::quoted(subjectOf(own.event));
    // An all-day event is named without a time, as in updateEvent.
    if (!isSet(own.event, QStringLiteral("isAllDay"))) {
        if (const auto times = eventTimes(own.event))
            line += QStringLiteral(" on ") + EventInput::dayText(*times, m_timeZone);
    }
    line += u'.';
    if (hasElements(own.event.value(QStringLiteral("attendees"))))
        line += QStringLiteral(" Outlook sends the guests the cancellation.");
    co_return line;
}
