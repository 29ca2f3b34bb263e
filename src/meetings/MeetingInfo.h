#pragma once

#include "meetings/Meeting.h"
#include "meetings/MeetingContent.h"

#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>

// The facts the meeting list, the meeting page's header and the dock show about a
// meeting. Static functions over Meeting records, with one process-wide cache of
// parsed content keyed by meeting id and revision, so views that redraw often
// don't parse the state again.
//
// The cache takes any thread: the meeting store fills it on its own thread for
// the meetings the window shows first. `now` is a date the caller supplies
// (seconds since 1970); `live` tells whether the meeting is the live one.
class MeetingInfo
{
public:
    MeetingInfo() = delete;

    // The meeting's parsed content, from the cache while its revision is unchanged.
    static MeetingContent content(const Meeting &meeting);
    // Whether content() answers from the cache, without parsing.
    static bool hasContent(const Meeting &meeting);
    // Drops the cached content of a deleted meeting.
    static void forget(const QUuid &id);

    // context.startedAt when the page gave one, else createdAt; seconds since 1970.
    static double startDate(const Meeting &meeting);
    // The state the card page starts the live meeting from: the saved one, with
    // context.startedAt taken from createdAt when it has none, so the page counts
    // from the meeting's creation (as startDate does), not from its own load.
    static QJsonObject pageState(const Meeting &meeting);
    // Whole minutes from start to now (live) or to the last transcript line; at
    // least 1. None for a finished meeting without lines.
    static std::optional<int> minutes(const Meeting &meeting, bool live, double now);
    // The first time after `now` at which the live figure of minutes() may be another.
    static double nextMinuteTurn(const Meeting &meeting, double now);
    // "Yesterday · 42 min · 3 assists", "Live now · 5 min".
    static QString rowSubtitle(const Meeting &meeting, bool live, double now, const QLocale &locale = QLocale(),
                               const QTimeZone &timeZone = QTimeZone::systemTimeZone());
    // "Today · 3:05 PM · 42 min", "Live now · 5 min".
    static QString headerSubtitle(const Meeting &meeting, bool live, double now, const QLocale &locale = QLocale(),
                                  const QTimeZone &timeZone = QTimeZone::systemTimeZone());
    // The sidebar's search: the name, then the transcript lines.
    static bool matches(const Meeting &meeting, const QString &search);
    // The dock's list: the content's items (cards while live) and the app's own.
    static QList<DidItem> didItems(const Meeting &meeting, bool live);
    // How many things the assistant did successfully.
    static int assists(const Meeting &meeting);
    // "Today", "Yesterday" or the abbreviated month and day.
    static QString dayLabel(double date, double now, const QLocale &locale = QLocale(),
                            const QTimeZone &timeZone = QTimeZone::systemTimeZone());
};
