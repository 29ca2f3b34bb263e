// The calendar providers' window requests and the reading of their answers.
#include "tools/CalendarAPI.h"

#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

// Checks how the two calendar providers build a request for a time window and how they turn a JSON
// item into a CalendarEvent or into nothing. No request is sent: requests are inspected as objects
// and answers are JSON literals. The tables in the `_data` slots pair an item with the event
// expected from it, and an expected event with an empty key stands for an item that must be
// skipped. The expected events come from made(), whose times go through seconds(), while object()
// reads the input. The metatype declaration is what lets Qt Test carry a CalendarEvent in a table
// column.
Q_DECLARE_METATYPE(CalendarEvent)

namespace {

// Malformed JSON, or a top-level array, gives an empty object instead of a failure. A row that
// expects a skipped event therefore needs well-formed JSON, or it passes for a reason other than
// the one it is named after.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Goes through milliseconds so that a fraction survives: a time ending in 00.250Z gives a value
// ending in .25. The text needs a Z or an offset, since Qt reads an ISO time without one as local
// time.
double seconds(const char *iso)
{
    return double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch()) / 1000.0;
}

// The values go in by position, so a change in the order CalendarEvent takes them must be followed
// here; the three flags at the end could swap places without a compile error. The key is written
// with its provider prefix, as in "google:a" for the id "a".
CalendarEvent made(const char *key, const char *title, const char *start, const char *end, int attendees, bool video,
                   bool declined = false, bool allDay = false)
{
    return CalendarEvent{QString::fromLatin1(key),
                         QString::fromLatin1(title),
                         seconds(start),
                         seconds(end),
                         attendees,
                         video,
                         declined,
                         allDay};
}

const QDateTime windowStart = QDateTime(QDate(2025, 3, 4), QTime(9, 30), QTimeZone::utc());
// The 600 ms are there for the request tests, which expect 12:30:15Z: the fraction is cut off,
// where rounding would give 12:30:16Z.
const QDateTime windowEnd = QDateTime(QDate(2025, 3, 4), QTime(12, 30, 15, 600), QTimeZone::utc());

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in `_data` fills the table
// first, and the slot of the same name then runs once for each row.
class TestCalendarApi : public QObject
{
    Q_OBJECT

private slots:
    void googleRequest()
    {
        // The base address ends in a slash here and has none in the Outlook test; either way the
        // joined path must hold a single slash at the seam and keep the base's own path.
        const QNetworkRequest request = GoogleCalendarAPI::request(
            GoogleCalendarAPI::eventsURL(QUrl("http://127.0.0.1:9/google/")), windowStart, windowEnd);
        QCOMPARE(request.url().path(), QStringLiteral("/google/calendar/v3/calendars/primary/events"));
        // The lists are compared in order, so moving a query parameter fails the test even if its
        // value stays the same. The comparison uses decoded values, which keeps it free of how
        // commas, colons and brackets are escaped in the URL.
        const QList<std::pair<QString, QString>> expected{
            {"timeMin", "2025-03-04T09:30:00Z"},
            {"timeMax", "2025-03-04T12:30:15Z"},
            {"singleEvents", "true"},
            {"orderBy", "startTime"},
            {"maxResults", "100"},
            {"fields", "items(id,status,summary,start,end,location,description,hangoutLink,attendees(self,"
                       "responseStatus),conferenceData(entryPoints(uri)))"},
        };
        QCOMPARE(QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded), expected);
        QCOMPARE(request.transferTimeout(), 60000);
        // The request carries no credentials at this stage; the bearer token is added when
        // ConnectedCalendars::load sends it.
        QVERIFY(request.rawHeaderList().isEmpty());
    }

    void outlookRequest()
    {
        const QNetworkRequest request = OutlookCalendarAPI::request(
            OutlookCalendarAPI::calendarViewURL(QUrl("http://127.0.0.1:9/graph/v1.0")), windowStart, windowEnd);
        QCOMPARE(request.url().path(), QStringLiteral("/graph/v1.0/me/calendarView"));
        const QList<std::pair<QString, QString>> expected{
            {"startDateTime", "2025-03-04T09:30:00Z"},
            {"endDateTime", "2025-03-04T12:30:15Z"},
            {"$orderby", "start/dateTime"},
            {"$top", "100"},
            {"$select", "id,subject,start,end,isAllDay,isCancelled,responseStatus,attendees,isOnlineMeeting,"
                        "onlineMeeting,location,bodyPreview"},
        };
        QCOMPARE(QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded), expected);
        QCOMPARE(request.transferTimeout(), 60000);
        // The header asks Graph for times in UTC. The parser depends on that, because it reads the
        // times as UTC and takes no zone as an argument.
        QCOMPARE(request.rawHeaderList(), QList<QByteArray>{"Prefer"});
        QCOMPARE(request.rawHeader("Prefer"), QByteArray("outlook.timezone=\"UTC\""));
    }

    // Without an argument the address functions use their built-in origin. The scheme and the end
    // of the path are checked, and the host is deliberately not compared.
    void builtInOrigins()
    {
        QCOMPARE(GoogleCalendarAPI::eventsURL().scheme(), QStringLiteral("https"));
        QVERIFY(GoogleCalendarAPI::eventsURL().path().endsWith("/calendar/v3/calendars/primary/events"));
        QCOMPARE(OutlookCalendarAPI::calendarViewURL().scheme(), QStringLiteral("https"));
        QVERIFY(OutlookCalendarAPI::calendarViewURL().path().endsWith("/me/calendarView"));
    }

    void google_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<CalendarEvent>("expected"); // empty key: skipped
        const QByteArray utc("UTC");
        // A fragment without outer braces, to be placed inside an item. The offsets differ on
        // purpose: 10:00+01:00 is 09:00Z, so the event lasts two hours, until 11:00Z.
        const QByteArray times(
            R"("start":{"dateTime":"2025-03-04T10:00:00+01:00"},"end":{"dateTime":"2025-03-04T11:00:00Z"})");
        const CalendarEvent plain = made("google:a", "Sync", "2025-03-04T09:00:00Z", "2025-03-04T11:00:00Z", 0, false);
        // Appends further fields to a complete item, so a non-empty argument must begin with a
        // comma.
        const auto with = [&](const char *json) { return "{\"id\":\"a\",\"summary\":\"Sync\"," + times + json + '}'; };
        // Works on a copy of the plain event, so a row states just the fields that its extra JSON
        // should alter and all the others are still compared.
        const auto changed = [&](auto change) {
            CalendarEvent copy = plain;
            change(copy);
            return copy;
        };
        QTest::addRow("plain") << with("") << utc << plain;
        QTest::addRow("cancelled") << with(R"(,"status":"cancelled" )") << utc << CalendarEvent{};
        QTest::addRow("confirmed") << with(R"(,"status":"confirmed" )") << utc << plain;
        // The id has to be a string, as the event's key is made from it; a number is not
        // converted, and the item is skipped.
        QTest::addRow("id a number") << QByteArray("{\"id\":4," + times + '}') << utc << CalendarEvent{};
        // A bare date means midnight in the given zone: Berlin is at UTC+1 in early March, so 4
        // March starts at 23:00Z on the 3rd. The end date is the first day no longer covered. The
        // missing summary becomes "Meeting".
        QTest::addRow("all day in Berlin")
            << QByteArray(R"({"id":"d","start":{"date":"2025-03-04"},"end":{"date":"2025-03-05"}})")
            << QByteArray("Europe/Berlin")
            << made("google:d", "Meeting", "2025-03-03T23:00:00Z", "2025-03-04T23:00:00Z", 0, false, false, true);
        QTest::addRow("all day in New York")
            << QByteArray(R"({"id":"d","start":{"date":"2025-03-04"},"end":{"date":"2025-03-05"}})")
            << QByteArray("America/New_York")
            << made("google:d", "Meeting", "2025-03-04T05:00:00Z", "2025-03-05T05:00:00Z", 0, false, false, true);
        // A day the clocks change lasts 23 or 25 hours; a day whose midnight is
        // skipped starts at its first moment.
        QTest::addRow("all day as Berlin springs forward")
            << QByteArray(R"({"id":"d","start":{"date":"2026-03-29"},"end":{"date":"2026-03-30"}})")
            << QByteArray("Europe/Berlin")
            << made("google:d", "Meeting", "2026-03-28T23:00:00Z", "2026-03-29T22:00:00Z", 0, false, false, true);
        // Midnight on 25 October is still UTC+2 (22:00Z the day before) and the next one is UTC+1
        // (23:00Z), which makes 25 hours. Adding a fixed 24 hours to the start would be an hour
        // short here and an hour long in the spring row.
        QTest::addRow("all day as Berlin falls back")
            << QByteArray(R"({"id":"d","start":{"date":"2026-10-25"},"end":{"date":"2026-10-26"}})")
            << QByteArray("Europe/Berlin")
            << made("google:d", "Meeting", "2026-10-24T22:00:00Z", "2026-10-25T23:00:00Z", 0, false, false, true);
        // At midnight the clocks go from UTC-4 to UTC-3, so the day's first moment is 01:00 local
        // time, 04:00Z. The next midnight is 03:00Z, 23 hours later.
        QTest::addRow("all day from a skipped midnight in Santiago")
            << QByteArray(R"({"id":"d","start":{"date":"2026-09-06"},"end":{"date":"2026-09-07"}})")
            << QByteArray("America/Santiago")
            << made("google:d", "Meeting", "2026-09-06T04:00:00Z", "2026-09-07T03:00:00Z", 0, false, false, true);
        // An impossible date must not roll over into March; the whole item is dropped.
        QTest::addRow("all day, a date that doesn't exist")
            << QByteArray(R"({"id":"d","start":{"date":"2026-02-30"},"end":{"date":"2026-03-01"}})")
            << QByteArray("Europe/Berlin") << CalendarEvent{};
        QTest::addRow("all day, a date with a time")
            << QByteArray(R"({"id":"d","start":{"date":"2026-03-04T00:00"},"end":{"date":"2026-03-05"}})")
            << QByteArray("Europe/Berlin") << CalendarEvent{};
        QTest::addRow("fractional seconds")
            << QByteArray(R"({"id":"f","start":{"dateTime":"2025-03-04T10:00:00.250+01:00"},"end":{"dateTime":"2025-03-04T11:00:00Z"}})")
            << utc << made("google:f", "Meeting", "2025-03-04T09:00:00.250Z", "2025-03-04T11:00:00Z", 0, false);
        // A dateTime that is present but unreadable does not fall back to the date beside it.
        QTest::addRow("bad dateTime beside a date")
            << QByteArray(R"({"id":"b","start":{"dateTime":"soon","date":"2025-03-04"},"end":{"dateTime":"2025-03-04T11:00:00Z"}})")
            << utc << CalendarEvent{};
        QTest::addRow("no end") << QByteArray(R"({"id":"e","start":{"dateTime":"2025-03-04T11:00:00Z"}})") << utc
                                << CalendarEvent{};
        // The presence of the field is enough, even with a null value.
        QTest::addRow("hangoutLink null")
            << with(R"(,"hangoutLink":null)") << utc << changed([](CalendarEvent &e) { e.hasVideoLink = true; });
        // A conference entry point counts whatever its address is; here it is a telephone number,
        // not a web link.
        QTest::addRow("entry point") << with(R"(,"conferenceData":{"entryPoints":[{"uri":"tel:1"}]})") << utc
                                     << changed([](CalendarEvent &e) { e.hasVideoLink = true; });
        // The search ignores case, and it runs on the decoded text, where the JSON escape `\/` has
        // become a plain slash.
        QTest::addRow("zoom in capitals") << with(R"(,"description":"Join HTTPS:\/\/US02WEB.ZOOM.US/J/123" )") << utc
                                          << changed([](CalendarEvent &e) { e.hasVideoLink = true; });
        QTest::addRow("zoom host without path") << with(R"(,"location":"zoom.us" )") << utc << plain;
        // A decline counts when it stands on the attendee marked as self. The empty object still
        // counts as an attendee, hence two.
        QTest::addRow("my decline") << with(R"(,"attendees":[{"self":true,"responseStatus":"declined"},{}])") << utc
                                    << changed([](CalendarEvent &e) { e.declined = true, e.attendees = 2; });
        QTest::addRow("another's decline") << with(R"(,"attendees":[{"responseStatus":"declined"},{"self":true}])")
                                           << utc << changed([](CalendarEvent &e) { e.attendees = 2; });
        // One entry that isn't an object voids the whole list, so the count is 0 and not 1.
        // Outlook's list is treated differently, as its "three attendees" row shows.
        QTest::addRow("attendees not all objects") << with(R"(,"attendees":[{},3])") << utc << plain;
        QTest::addRow("title of spaces") << QByteArray("{\"id\":\"a\",\"summary\":\"  \\n \"," + times + '}') << utc
                                         << changed([](CalendarEvent &e) { e.title = "Meeting"; });
    }

    void google()
    {
        QFETCH(QByteArray, item);
        QFETCH(QByteArray, zone);
        QFETCH(CalendarEvent, expected);
        // Presence is compared first, so a skipped item and an unexpected event both fail before
        // the fields are looked at.
        const auto parsed = GoogleCalendarAPI::event(object(item), QTimeZone(zone));
        QCOMPARE(parsed.has_value(), !expected.key.isEmpty());
        if (parsed)
            QCOMPARE(*parsed, expected);
    }

    void outlook_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<CalendarEvent>("expected"); // empty key: skipped
        // The start names a Pacific zone, yet 09:00Z is expected: the timeZone field is not
        // applied. The seven-digit fraction and the end without one must both be readable.
        const QByteArray times(
            R"("start":{"dateTime":"2025-03-04T09:00:00.0000000","timeZone":"Pacific Standard Time"},"end":{"dateTime":"2025-03-04T10:00:00"})");
        const CalendarEvent plain = made("outlook:o", "Plan", "2025-03-04T09:00:00Z", "2025-03-04T10:00:00Z", 0, false);
        const auto with = [&](const char *json) { return "{\"id\":\"o\",\"subject\":\"Plan\"," + times + json + '}'; };
        const auto changed = [&](auto change) {
            CalendarEvent copy = plain;
            change(copy);
            return copy;
        };
        QTest::addRow("plain, fraction dropped") << with("") << plain;
        QTest::addRow("cancelled") << with(R"(,"isCancelled":true)") << CalendarEvent{};
        QTest::addRow("not cancelled") << with(R"(,"isCancelled":false)") << plain;
        // A time without seconds is not completed with zeros; the item is skipped.
        QTest::addRow("short dateTime")
            << QByteArray(R"({"id":"o","start":{"dateTime":"2025-03-04T09:00"},"end":{"dateTime":"2025-03-04T10:00:00"}})")
            << CalendarEvent{};
        // Three entries give 4, one more than the list holds, and the entry that isn't an object
        // is counted too. An empty list stays at 0, so the extra one is added only to a list with
        // entries.
        QTest::addRow("three attendees") << with(R"(,"attendees":[{},{},3])")
                                         << changed([](CalendarEvent &e) { e.attendees = 4; });
        QTest::addRow("empty attendees") << with(R"(,"attendees":[])") << plain;
        // A join address is enough even when the meeting flag says false, and the flag alone is
        // enough in the next row.
        QTest::addRow("join address") << with(R"(,"isOnlineMeeting":false,"onlineMeeting":{"joinUrl":"x"})")
                                      << changed([](CalendarEvent &e) { e.hasVideoLink = true; });
        QTest::addRow("online meeting") << with(R"(,"isOnlineMeeting":true)")
                                        << changed([](CalendarEvent &e) { e.hasVideoLink = true; });
        QTest::addRow("teams in the place") << with(R"(,"location":{"displayName":"teams.microsoft.com/l/x"})")
                                            << changed([](CalendarEvent &e) { e.hasVideoLink = true; });
        QTest::addRow("webex in the preview") << with(R"(,"bodyPreview":"https:\/\/acme.webex.com/meet" )")
                                              << changed([](CalendarEvent &e) { e.hasVideoLink = true; });
        QTest::addRow("declined") << with(R"(,"responseStatus":{"response":"declined"})")
                                  << changed([](CalendarEvent &e) { e.declined = true; });
        // The flag marks the event but leaves its times as they were sent; no midnight is worked
        // out as for Google's bare dates.
        QTest::addRow("all day") << with(R"(,"isAllDay":true)") << changed([](CalendarEvent &e) { e.allDay = true; });
        // A number isn't taken for true. The event is kept as an ordinary one instead of being
        // skipped.
        QTest::addRow("all day not a Bool") << with(R"(,"isAllDay":1)") << plain;
        QTest::addRow("no subject") << QByteArray("{\"id\":\"o\"," + times + '}')
                                    << changed([](CalendarEvent &e) { e.title = "Meeting"; });
    }

    void outlook()
    {
        QFETCH(QByteArray, item);
        QFETCH(CalendarEvent, expected);
        const auto parsed = OutlookCalendarAPI::event(object(item));
        QCOMPARE(parsed.has_value(), !expected.key.isEmpty());
        if (parsed)
            QCOMPARE(*parsed, expected);
    }

    void answers()
    {
        // Each parser gets the other provider's list name here. A missing list means no events,
        // not a failure.
        QVERIFY(GoogleCalendarAPI::parse(object(R"({"value":[]})"), QTimeZone::utc()).isEmpty());
        QVERIFY(OutlookCalendarAPI::parse(object(R"({"items":[]})")).isEmpty());
        // The zone is passed as a function, not as a value. Tokyo is at UTC+9, so the all-day
        // event of 4 March must start at 15:00Z on the 3rd.
        const CalendarAPI google = GoogleCalendarAPI::api(QUrl("http://127.0.0.1:9"),
                                                          [] { return QTimeZone("Asia/Tokyo"); });
        const QList<CalendarEvent> events = google.parse(object(
            R"({"items":[{"id":"1","start":{"date":"2025-03-04"},"end":{"date":"2025-03-05"}},{"id":"2","status":"cancelled"},)"
            R"({"id":"3","start":{"dateTime":"2025-03-04T10:00:00Z"},"end":{"dateTime":"2025-03-04T11:00:00Z"}}]})"));
        // The cancelled item in the middle is dropped without ending the reading, and the others
        // keep their order. A wrong size leaves the test at once, which guards the indexing below.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].key, QStringLiteral("google:1"));
        QCOMPARE(events[0].start, seconds("2025-03-03T15:00:00Z"));
        QCOMPARE(events[1].key, QStringLiteral("google:3"));
        const QList<CalendarEvent> outlook = OutlookCalendarAPI::api().parse(object(
            R"({"value":[{"id":"x","start":{"dateTime":"2025-03-04T09:00:00"},"end":{"dateTime":"2025-03-04T10:00:00"}}]})"));
        QCOMPARE(outlook.size(), 1);
        QCOMPARE(outlook[0].key, QStringLiteral("outlook:x"));
    }

    // Texts that are absent are passed over and an empty list has no link. The address needs no
    // scheme in front of it.
    void videoLinks()
    {
        QVERIFY(!hasVideoLink({}));
        QVERIFY(!hasVideoLink({std::nullopt, QString("nothing here")}));
        QVERIFY(hasVideoLink({std::nullopt, QString("https://MEET.google.com/abc")}));
        QVERIFY(hasVideoLink({QString("teams.live.com/meet/1")}));
        QVERIFY(hasVideoLink({QString("https://zoomgov.com/j/1")}));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestCalendarApi)
#include "tst_tools_calendarapi.moc"
