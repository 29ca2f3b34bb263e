/*
 * Describes the arguments of the create, update and delete event tools as JSON schemas, and turns
 * the arguments that arrive into checked text, lists and moments. A date goes through parseDate(),
 * which tries the form with an offset and then wall time in the zone the caller gives; date()
 * makes a Refusal of text that neither form accepts. Stored events are read by the same parser
 * through eventTimes(), moved() combines their times with the new ones, and isoText() and
 * dayText() write moments back as text. The functions share no changing state: the schemas and
 * patterns are constants built on first use.
 */
#include "tools/EventInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

namespace EventInput {

namespace {

QJsonObject typed(const char *type, const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)}, {QStringLiteral("description"), description}};
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The year is padded to four digits, so 846 gives "0846", the width the patterns below expect.
QString dateText(const QDate &date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(twoDigits(date.month()), twoDigits(date.day()));
}

QString minutesText(const QTime &time)
{
    return twoDigits(time.hour()) + u':' + twoDigits(time.minute());
}

// Fields already matched as digits; the ranges are checked here, so "2026-02-30"
// or "24:00" never turn into a neighbouring moment.
std::optional<QDate> checkedDate(const QRegularExpressionMatch &match)
{
    // Relies on groups 1 to 3 being year, month and day, which each pattern that feeds it must
    // keep. QDate has no year 0, so "0000-01-01" is refused as well.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Checks upper bounds only, as the values come from digit groups and can't be negative. A leap
// second such as 23:59:60 is refused.
std::optional<QTime> checkedTime(int hour, int minute, int second, int msec = 0)
{
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return QTime(hour, minute, second, msec);
}

// The wall time in the zone. Qt gives an invalid value for a time a
// daylight-saving change skips, whose instant is the wall time read as UTC; such
// a time is read with the offset in force before the change instead, which moves
// it forward by the gap (02:30 on a spring-forward night becomes 03:30).
QDateTime wallMoment(const QDate &date, const QTime &time, const QTimeZone &zone)
{
    const QDateTime moment(date, time, zone);
    if (moment.isValid())
        return moment;
    const QDateTime asUtc(date, time, QTimeZone::utc());
    // Daylight-saving changes lie months apart, so a day earlier still has the
    // offset from before this one.
    const int before = zone.offsetFromUtc(asUtc.addSecs(-86400));
    // In New York on 2026-03-08, 02:30 does not exist. The offset a day earlier is -18000, so
    // 02:30 read as UTC moves on five hours to 07:30 UTC, which the zone shows as 03:30.
    return asUtc.addSecs(-before).toTimeZone(zone);
}

} // namespace

const QJsonObject &eventIdProperty()
{
    static const QJsonObject value = typed(
        "string", QStringLiteral("The event's id, as this calendar's list_events or search_events gave it"));
    return value;
}

const QJsonObject &eventProperty()
{
    static const QJsonObject value = typed(
        "string", QStringLiteral("The event as listed: its title, day and time (\"Weekly sync with Orlen, Fri Oct "
                                 "16, 3:00 PM\"). The room sees it to confirm; the change goes by eventId"));
    return value;
}

QJsonObject emailList(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("array")},
                       {QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}},
                       {QStringLiteral("description"), description}};
}

const QJsonObject &createProperties()
{
    static const QJsonObject value{
        {QStringLiteral("title"), typed("string", QStringLiteral("The event's name"))},
        {QStringLiteral("start"),
         typed("string", QStringLiteral("When it starts, ISO 8601, in the presenter's time zone"))},
        {QStringLiteral("end"), typed("string", QStringLiteral("When it ends, ISO 8601, after start"))},
        {QStringLiteral("attendees"), emailList(QStringLiteral("Email addresses to invite"))},
        {QStringLiteral("description"), typed("string", QStringLiteral("What the meeting is for"))},
    };
    return value;
}

// Attendees and description are left out, so they stay optional. Each name here must be a key of
// createProperties().
const QStringList &createRequired()
{
    static const QStringList value{QStringLiteral("title"), QStringLiteral("start"), QStringLiteral("end")};
    return value;
}

// The promise that a new start alone keeps the event's length is carried out by moved(); change
// the two together.
const QJsonObject &updateProperties()
{
    static const QJsonObject value{
        {QStringLiteral("eventId"), eventIdProperty()},
        {QStringLiteral("event"), eventProperty()},
        {QStringLiteral("title"), typed("string", QStringLiteral("A new name"))},
        {QStringLiteral("start"),
         typed("string",
               QStringLiteral(
                   "A new start, ISO 8601, in the presenter's time zone. Without end, the event keeps its length"))},
        {QStringLiteral("end"), typed("string", QStringLiteral("A new end, ISO 8601, after the start"))},
        {QStringLiteral("addAttendees"), emailList(QStringLiteral("Email addresses to invite"))},
        {QStringLiteral("removeAttendees"), emailList(QStringLiteral("Email addresses to take off the event"))},
        {QStringLiteral("description"), typed("string", QStringLiteral("A new description"))},
    };
    return value;
}

const QJsonObject &deleteProperties()
{
    static const QJsonObject value{{QStringLiteral("eventId"), eventIdProperty()},
                                   {QStringLiteral("event"), eventProperty()}};
    return value;
}

// Used for both changing and deleting, so every name here must be a key in both property sets.
const QStringList &changeRequired()
{
    static const QStringList value{QStringLiteral("eventId"), QStringLiteral("event")};
    return value;
}

QJsonObject schema(const QJsonObject &properties, const QStringList &required)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("required"), QJsonArray::fromStringList(required)}};
}

QByteArray schemaData(const QJsonObject &object)
{
    // QJsonObject keeps its members sorted by key, so the compact text is already
    // in key order.
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return data.isEmpty() ? QByteArrayLiteral(R"({"type":"object"})") : data;
}

// A missing key, a value that is not a string and a blank string all give an empty result, so
// callers can't tell them apart.
QString text(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue value = arguments.value(key);
    return value.isString() ? value.toString().trimmed() : QString();
}

// Accepts a lone string as a list of one, so " ann " gives ["ann"]. Elements that are blank or not
// strings are skipped without an error; order and duplicates are kept.
QStringList list(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue value = arguments.value(key);
    QJsonArray elements;
    if (value.isArray())
        elements = value.toArray();
    else if (value.isString())
        elements.append(value);
    QStringList strings;
    for (const QJsonValue &element : elements) {
        if (!element.isString())
            continue;
        const QString trimmed = element.toString().trimmed();
        if (!trimmed.isEmpty())
            strings.append(trimmed);
    }
    return strings;
}

// Nothing means the argument was not given, which includes blank text and values that are not
// strings. Text that is present but unreadable throws instead, so a mistyped time is not taken for
// one left out.
std::optional<QDateTime> date(const QJsonObject &arguments, const QString &key, const QTimeZone &zone)
{
    const QString value = text(arguments, key);
    if (value.isEmpty())
        return std::nullopt;
    if (auto moment = parseDate(value, zone))
        return moment;
    throw Refusal(key + QStringLiteral(" must be an ISO 8601 date-time, like 2026-09-30T15:00:00"));
}

// Needs seconds and either Z or an offset, so the text alone fixes the instant and no zone is
// asked for. The result is in UTC.
std::optional<QDateTime> internetDateTime(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto day = checkedDate(match);
    // Milliseconds are the finest a QDateTime holds; further digits are dropped.
    const QString fraction = match.captured(7);
    // Padding with zeros before cutting to three digits keeps the place value: "5" becomes 500,
    // "05" becomes 50 and "123456" becomes 123.
    const int msec = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    const auto time = checkedTime(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), msec);
    if (!day || !time)
        return std::nullopt;
    int offset = 0;
    // Group 8 holds the Z. When it is empty the pattern must have matched a signed offset, so
    // groups 9 to 11 are filled.
    if (match.captured(8).isEmpty()) {
        const int hours = match.captured(10).toInt();
        const int minutes = match.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (match.captured(9) == u'-' ? -1 : 1);
    }
    // The offset is how far local time is ahead of UTC, so it is taken away: 15:00:00+02:00 has
    // offset 7200 and gives 13:00 UTC.
    return QDateTime(*day, *time, QTimeZone::utc()).addSecs(-offset);
}

// Takes only text without an offset or a fraction of a second. Text without seconds passes only
// with allowMinutes.
std::optional<QDateTime> wallDateTime(const QString &text, const QTimeZone &zone, bool allowMinutes)
{
    static const QRegularExpression seconds(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$)"));
    static const QRegularExpression minutes(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$)"));
    QRegularExpressionMatch match = seconds.match(text);
    if (!match.hasMatch() && allowMinutes)
        match = minutes.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto day = checkedDate(match);
    // The minutes pattern has no group 6; its capture is then empty and toInt() gives 0, so
    // "T15:00" means 15:00:00.
    const auto time = checkedTime(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!day || !time || !zone.isValid())
        return std::nullopt;
    return wallMoment(*day, *time, zone);
}

// The two forms can't both match, as one demands an offset and the other forbids it. Text with an
// offset therefore ignores the zone, and a date without a time matches neither.
std::optional<QDateTime> parseDate(const QString &text, const QTimeZone &zone)
{
    if (auto moment = internetDateTime(text))
        return moment;
    return wallDateTime(text, zone, true);
}

// An all-day event has a "date" member in place of "dateTime", so it gives nothing here. A
// dateTime without an offset is read in the given zone; a time zone named in the event is not
// consulted.
std::optional<QDateTime> eventDateTime(const QJsonObject &event, const QString &key, const QTimeZone &zone)
{
    const QJsonValue member = event.value(key);
    if (!member.isObject())
        return std::nullopt;
    const QJsonValue dateTime = member.toObject().value(QStringLiteral("dateTime"));
    if (!dateTime.isString())
        return std::nullopt;
    return parseDate(dateTime.toString(), zone);
}

std::optional<Times> eventTimes(const QJsonObject &event, const QTimeZone &zone)
{
    const auto start = eventDateTime(event, QStringLiteral("start"), zone);
    const auto end = eventDateTime(event, QStringLiteral("end"), zone);
    if (!start || !end)
        return std::nullopt;
    return Times{*start, *end};
}

// With an event from 15:00 to 15:45, a new start of 16:00 alone gives 16:00 to 16:45, while a new
// end alone keeps the start at 15:00. The length is measured between instants, so it stays the
// same elapsed time across a daylight-saving change.
Times moved(const Times &old, const std::optional<QDateTime> &start, const std::optional<QDateTime> &end)
{
    const QDateTime newStart = start.value_or(old.start);
    const QDateTime newEnd = end ? *end : newStart.addMSecs(old.start.msecsTo(old.end));
    // Equal times are refused too. An old event of zero length therefore can't be moved by its
    // start alone.
    if (newEnd <= newStart)
        throw Refusal(QStringLiteral("end must be after start"));
    return Times{newStart, newEnd};
}

// Writes whole seconds; milliseconds are dropped. An offset of zero is written as Z, whichever
// zone it comes from.
QString isoText(const QDateTime &moment, const QTimeZone &zone)
{
    QDateTime local = moment.toTimeZone(zone);
    // An offset with seconds (local mean time, before a zone's first change) has
    // no ±hh:mm form; UTC writes the same moment exactly.
    if (local.offsetFromUtc() % 60 != 0)
        local = moment.toUTC();
    const int offset = local.offsetFromUtc();
    QString zoneText = QStringLiteral("Z");
    if (offset != 0) {
        const int magnitude = qAbs(offset);
        // The sign is taken off before dividing, so both parts stay positive: -12600 gives 12600 /
        // 3600 = 3 and 210 % 60 = 30, written "-03:30".
        zoneText = QString(offset < 0 ? u'-' : u'+') + twoDigits(magnitude / 3600) + u':' + twoDigits(magnitude / 60 % 60);
    }
    return dateText(local.date()) + u'T' + minutesText(local.time()) + u':' + twoDigits(local.time().second()) + zoneText;
}

// Gives text like "2026-09-30 15:00–15:45 (Europe/Berlin)". The date is the start's in that zone,
// and the end shows only its time of day.
QString dayText(const Times &times, const QTimeZone &zone)
{
    const QDateTime start = times.start.toTimeZone(zone);
    const QDateTime end = times.end.toTimeZone(zone);
    return dateText(start.date()) + u' ' + minutesText(start.time()) + QChar(0x2013) + minutesText(end.time()) +
           QStringLiteral(" (") + QString::fromUtf8(zone.id()) + u')';
}

QString quoted(const QString &title)
{
    return QChar(0x201C) + title + QChar(0x201D);
}

} // namespace EventInput
