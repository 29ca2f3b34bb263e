#pragma once

#include "platform/base/KestroError.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QTimeZone>

#include <optional>

// What the calendar write tools share: the argument schemas, the readers of a
// tool call's arguments, the strict date-time rules, the time span of an event
// and the rule by which an event moves. Qt's ISO reader is too lenient for
// arguments an agent writes (it takes a bare date, a space for the "T" and an
// offset without its colon), so the readers here are anchored and range-checked.
namespace EventInput {

struct Times
{
    QDateTime start;
    QDateTime end;

    friend bool operator==(const Times &a, const Times &b) { return a.start == b.start && a.end == b.end; }
};

// A tool input the tool will not act on. The tool server that runs the tool
// answers it as an error result carrying the message instead of failing the call.
class Refusal : public KestroError
{
public:
    using KestroError::KestroError;
};

// The schema pieces, built once and shared with the ask agent's write actions.
const QJsonObject &eventIdProperty();
const QJsonObject &eventProperty();
QJsonObject emailList(const QString &description);
const QJsonObject &createProperties();
const QStringList &createRequired();
const QJsonObject &updateProperties();
const QJsonObject &deleteProperties();
const QStringList &changeRequired();

QJsonObject schema(const QJsonObject &properties, const QStringList &required);
// Compact JSON with every object's members sorted by key.
QByteArray schemaData(const QJsonObject &object);

// The string under the key, trimmed; empty when absent or of another kind.
QString text(const QJsonObject &arguments, const QString &key);
// The strings under the key (an array, or one string), trimmed, blanks dropped.
QStringList list(const QJsonObject &arguments, const QString &key);
// The date-time under the key; absent when the text is empty. Throws Refusal
// when there is a text that is no date-time.
std::optional<QDateTime> date(const QJsonObject &arguments, const QString &key, const QTimeZone &zone);

// An internet date-time with its own offset ("Z" or ±hh:mm), with or without
// fractional seconds.
std::optional<QDateTime> internetDateTime(const QString &text);
// The wall-clock time "yyyy-MM-ddTHH:mm:ss" (or without the seconds when
// allowMinutes is set) read in the zone. A time skipped by a daylight-saving
// change reads forward by the gap; a repeated hour takes its later occurrence.
std::optional<QDateTime> wallDateTime(const QString &text, const QTimeZone &zone, bool allowMinutes = false);
// An internet date-time first, then a wall-clock time in the zone.
std::optional<QDateTime> parseDate(const QString &text, const QTimeZone &zone);

// Google Calendar's event form: "start"/"end" objects with "dateTime". An
// all-day event (only "date") gives absent.
std::optional<QDateTime> eventDateTime(const QJsonObject &event, const QString &key,
                                       const QTimeZone &zone = QTimeZone::systemTimeZone());
std::optional<Times> eventTimes(const QJsonObject &event, const QTimeZone &zone = QTimeZone::systemTimeZone());

// A new start alone keeps the length; a new end alone keeps the start.
Times moved(const Times &old, const std::optional<QDateTime> &start, const std::optional<QDateTime> &end);

// "2026-09-30T15:00:00+02:00", or with "Z" where the zone's offset is zero.
QString isoText(const QDateTime &moment, const QTimeZone &zone);
// "2026-09-30 15:00–16:00 (Europe/Berlin)"; the end shows its time only.
QString dayText(const Times &times, const QTimeZone &zone);
// An event's title as the tools' messages quote it: “title”.
QString quoted(const QString &title);

} // namespace EventInput
