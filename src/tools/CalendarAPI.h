#pragma once

#include "meetings/CalendarEvent.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QTimeZone>
#include <QUrl>

#include <functional>
#include <optional>

// The provider half of the calendar feed: the request that lists one window of
// events, and the reading of the answer into CalendarEvents. Nothing here throws
// or logs; a malformed item is skipped and a malformed optional field falls back.
struct CalendarAPI
{
    std::function<QNetworkRequest(const QDateTime &start, const QDateTime &end)> request;
    std::function<QList<CalendarEvent>(const QJsonObject &answer)> parse;
};

// The trimmed string, or "Meeting" when it is empty, missing or no string.
QString eventTitle(const QJsonValue &value);
// Whether one of the texts (the missing ones left out) holds a video-call address.
bool hasVideoLink(const QList<std::optional<QString>> &texts);

// The time zone all-day dates are read in; by default the system's at each parse.
using ZoneSource = std::function<QTimeZone()>;

namespace GoogleCalendarAPI {

// The events of the presenter's primary calendar on the given API origin
// (Google's public host unless the build names another).
QUrl eventsURL(const QUrl &apiBase = {});
QNetworkRequest request(const QUrl &eventsURL, const QDateTime &start, const QDateTime &end);
QList<CalendarEvent> parse(const QJsonObject &answer, const QTimeZone &zone);
std::optional<CalendarEvent> event(const QJsonObject &item, const QTimeZone &zone);

struct Time
{
    QDateTime moment;
    bool allDay = false;
};
// A "dateTime" with its offset, else a "date" at its midnight in the zone.
std::optional<Time> time(const QJsonValue &value, const QTimeZone &zone);

CalendarAPI api(const QUrl &eventsURL = GoogleCalendarAPI::eventsURL(), ZoneSource zone = {});

} // namespace GoogleCalendarAPI

namespace OutlookCalendarAPI {

// The Graph root (Microsoft's public one unless the build names another) with
// /me/calendarView.
QUrl calendarViewURL(const QUrl &graphRoot = {});
QNetworkRequest request(const QUrl &calendarViewURL, const QDateTime &start, const QDateTime &end);
QList<CalendarEvent> parse(const QJsonObject &answer);
std::optional<CalendarEvent> event(const QJsonObject &item);
// The first 19 characters of "dateTime" read as UTC; the request asks for UTC.
std::optional<QDateTime> time(const QJsonValue &value);

CalendarAPI api(const QUrl &calendarViewURL = OutlookCalendarAPI::calendarViewURL());

} // namespace OutlookCalendarAPI
